#include "setup/system/snmp_agent.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win32/advapi32/registry.h"
#include "platform/win32/kernel32/crt.h"
#include "platform/win32/user32/winuser.h"
#include "setup/engine/install_history.h"
#include "setup/shell/setup_state.h"
#include "setup/system/registry_keys.h"
#include "setup/system/system_paths.h"

namespace {

constexpr const char AGENT_KEY[] = "SOFTWARE\\JEX\\SNMP\\SCSI_SYSTEM_AGENT\\CurrentVersion";
constexpr const char EXTENSION_AGENTS_KEY[] =
    "SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters\\ExtensionAgents";

// Lines are read in pieces of at most this many characters.
constexpr int LINE_PIECE = 255;

// 1 when the SNMP master agent's key of the OS kind opens.
int IsMasterAgentPresent()
{
    const char *key = IsWin9xKind(gSetup.osKind)
                          ? "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunServices"
                          : "SYSTEM\\CurrentControlSet\\Services\\SNMP";
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS, &opened) != ERROR_SUCCESS)
        return 0;
    RegCloseKey(opened);
    return 1;
}

// The pieces of the edited file, kept in memory until it is written back.
struct TEXT_BUFFER {
    char *bytes;
    std::size_t length;
    std::size_t capacity;
};

int AppendText(TEXT_BUFFER *buffer, const char *text)
{
    const std::size_t add = std::strlen(text);
    if (buffer->length + add + 1 > buffer->capacity) {
        std::size_t capacity = buffer->capacity == 0 ? 4096 : buffer->capacity * 2;
        while (capacity < buffer->length + add + 1)
            capacity *= 2;
        char *grown = static_cast<char *>(std::realloc(buffer->bytes, capacity));
        if (grown == nullptr)
            return 0;
        buffer->bytes = grown;
        buffer->capacity = capacity;
    }
    std::memcpy(buffer->bytes + buffer->length, text, add + 1);
    buffer->length += add;
    return 1;
}

}  // namespace

int EnableSnmpLoggerModule(const char *path)
{
    FILE *in = _fsopen(path, "r", _SH_DENYWR);
    if (in == nullptr)
        return 0;
    TEXT_BUFFER edited = {nullptr, 0, 0};
    char piece[LINE_PIECE + 1];
    int kept = 1;
    while (kept && std::fgets(piece, sizeof piece, in) != nullptr) {
        kept = AppendText(&edited,
                          std::strstr(piece, "JEXSNMP") != nullptr ? "module=jexsnmp\n" : piece);
    }
    std::fclose(in);
    // The file is written back only when all of it was read, so nothing is lost.
    int written = 0;
    if (kept) {
        FILE *out = _fsopen(path, "w", _SH_DENYWR);
        if (out != nullptr) {
            written = edited.length == 0 || std::fputs(edited.bytes, out) >= 0 ? 1 : 0;
            if (std::fclose(out) != 0)
                written = 0;
        }
    }
    std::free(edited.bytes);
    return written;
}

int RegisterSnmpAgent()
{
    char path[SYSTEM_PATH_SIZE];
    if (!IsWin9xKind(gSetup.osKind) &&
        JoinPath(path, sizeof path, gSetup.installDir, "jexelog.ini")) {
        EnableSnmpLoggerModule(path);
    }
    if (!IsMasterAgentPresent()) {
        MessageBoxA(gSetup.mainWindow,
                    "The Microsoft SNMP master-agent has not been\nfound, you must install it "
                    "later for JEX SNMP\n"
                    "subagent to work.\n ",
                    "WARNING!!", MB_ICONWARNING);
    }
    if (!JoinPath(path, sizeof path, gSetup.installDir, "JEXAGENT.DLL"))
        return 0;
    if (!WriteTextValue(AGENT_KEY, "Pathname", path, 1))
        return 0;
    return WriteTextValue(EXTENSION_AGENTS_KEY, "jexscsi", AGENT_KEY, 1);
}

void UpdateSnmpAgentRegistration()
{
    const int remaining = GetRecordCount();
    if (remaining != 0) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, AGENT_KEY, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
            return;
        char directory[HISTORY_DIR_MAX + 1];
        char path[SYSTEM_PATH_SIZE];
        if (ReadRecordDirectory(remaining, directory) &&
            JoinPath(path, sizeof path, directory, "JEXAGENT.DLL")) {
            RegSetValueExA(key, "Pathname", 0, REG_SZ, reinterpret_cast<const BYTE *>(path),
                           static_cast<DWORD>(std::strlen(path)) + 1);
        }
        RegCloseKey(key);
        return;
    }
    const char *const chain[] = {"SNMP", "SCSI_SYSTEM_AGENT", "CurrentVersion"};
    DeleteKeyChain("SOFTWARE\\JEX", chain, 3);
    HKEY agents = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, EXTENSION_AGENTS_KEY, 0, KEY_ALL_ACCESS, &agents) !=
        ERROR_SUCCESS)
        return;
    RegDeleteValueA(agents, "jexscsi");
    RegCloseKey(agents);
}
