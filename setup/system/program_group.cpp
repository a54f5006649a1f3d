#include "setup/system/program_group.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/version_signature.h"
#include "platform/win32/kernel32/crt.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/user32/winuser.h"
#include "setup/engine/install_history.h"
#include "setup/engine/profile_text.h"
#include "setup/engine/version_signature_scan.h"
#include "setup/shell/setup_state.h"
#include "setup/system/group_description.h"
#include "setup/system/registry_keys.h"
#include "setup/system/system_paths.h"

namespace {

constexpr const char APP_PATHS_KEY[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Zoruvo.exe";

// Bytes of the group description that are read.
constexpr DWORD GROUP_DESCRIPTION_SIZE = 4096;

// A command with up to four texts of a group description or three paths.
constexpr int COMMAND_SIZE = GROUP_DESCRIPTION_SIZE + 128;

constexpr DWORD EXECUTE_TIMEOUT = 10000;  // milliseconds
constexpr DWORD REQUEST_TIMEOUT = 5000;   // milliseconds

// Formats a command and sends it; a command that would not fit its buffer
// is not sent at all, since a cut command could do something else.
__attribute__((format(printf, 2, 3))) void SendFormatted(DWORD instance, const char *format, ...)
{
    char command[COMMAND_SIZE];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(command, sizeof command, format, arguments);
    va_end(arguments);
    if (length < 0 || length >= static_cast<int>(sizeof command))
        return;
    SendProgmanCommand(instance, command);
}

void SetVersionFromProgram()
{
    char program[SYSTEM_PATH_SIZE];
    std::uint8_t record[VERSION_SIGNATURE_SIZE];
    if (!JoinPath(program, sizeof program, gSetup.installDir, "ZORUVO.EXE"))
        return;
    if (!ReadVersionSignature(program, record))
        return;  // the script's version stays
    char text[VERSION_TEXT_SIZE];
    FormatVersionText(record, text);
    CopyText(gSetup.versionText, sizeof gSetup.versionText, text);
}

// 1 when both files exist.
int BothExist(const char *a, const char *b)
{
    return _access(a, 0) == 0 && _access(b, 0) == 0 ? 1 : 0;
}

// Requests the group's description into `text` (GROUP_DESCRIPTION_SIZE + 1
// bytes, NUL-terminated; empty when there is none).
void ReadGroupDescription(DWORD instance, char *text)
{
    text[0] = '\0';
    HSZ service = DdeCreateStringHandleA(instance, "PROGMAN", CP_WINANSI);
    if (service == nullptr)
        return;
    HCONV conversation = DdeConnect(instance, service, service, nullptr);
    if (conversation != nullptr) {
        HSZ item = DdeCreateStringHandleA(instance, "JEX Vandrel", CP_WINANSI);
        if (item != nullptr) {
            HDDEDATA data = DdeClientTransaction(nullptr, 0, conversation, item, CF_TEXT,
                                                 XTYP_REQUEST, REQUEST_TIMEOUT, nullptr);
            if (data != nullptr) {
                const DWORD copied =
                    DdeGetData(data, reinterpret_cast<BYTE *>(text), GROUP_DESCRIPTION_SIZE, 0);
                text[copied <= GROUP_DESCRIPTION_SIZE ? copied : 0] = '\0';
                DdeFreeDataHandle(data);
            }
            DdeFreeStringHandle(instance, item);
        }
        DdeDisconnect(conversation);
    }
    DdeFreeStringHandle(instance, service);
}

// Adds back, last item first, the items that do not belong to `directory`,
// and a ReadMe item for the version recorded last when it has a READ.ME.
void AddBackItems(DWORD instance, const GROUP_ITEM *items, int count, const char *directory,
                  int remaining)
{
    for (int i = count - 1; i >= 0; --i) {
        const GROUP_ITEM &item = items[i];
        const bool readMe = CompareTextIgnoringCase(item.name, "ReadMe") == 0;
        if (!readMe) {
            if (CompareTextIgnoringCase(item.defaultDir, directory) != 0) {
                SendFormatted(instance, "[AddItem(%s,%s,%s,%s)]", item.commandLine, item.name,
                              item.iconPath, item.iconIndex);
            }
            continue;
        }
        char last[HISTORY_DIR_MAX + 1];
        char readMeFile[SYSTEM_PATH_SIZE];
        if (ReadRecordDirectory(remaining, last) &&
            JoinPath(readMeFile, sizeof readMeFile, last, "READ.ME") &&
            _access(readMeFile, 0) == 0) {
            SendFormatted(instance, "[AddItem(%s\\NOTEPAD.EXE %s\\read.me,ReadMe,%s\\NOTEPAD.EXE)]",
                          gSetup.windowsDir, last, gSetup.windowsDir);
        }
    }
}

}  // namespace

HDDEDATA SendProgmanCommand(DWORD instance, const char *command)
{
    HSZ service = DdeCreateStringHandleA(instance, "PROGMAN", CP_WINANSI);
    if (service == nullptr)
        return nullptr;
    HDDEDATA result = nullptr;
    HCONV conversation = DdeConnect(instance, service, service, nullptr);
    if (conversation != nullptr) {
        result = DdeClientTransaction(reinterpret_cast<BYTE *>(const_cast<char *>(command)),
                                      static_cast<DWORD>(std::strlen(command)) + 1, conversation,
                                      nullptr, 0, XTYP_EXECUTE, EXECUTE_TIMEOUT, nullptr);
        DdeDisconnect(conversation);
    }
    DdeFreeStringHandle(instance, service);
    return result;
}

int CreateProgramGroup(DWORD instance)
{
    char path[SYSTEM_PATH_SIZE];
    WriteTextValue(APP_PATHS_KEY, "Path", gSetup.installDir, 1);
    if (JoinPath(path, sizeof path, gSetup.installDir, "zoruvo.exe"))
        WriteTextValue(APP_PATHS_KEY, "", path, 1);

    if (SendProgmanCommand(instance, "[CreateGroup(JEX Vandrel)]") == nullptr) {
        MessageBoxA(gSetup.mainWindow, "Unable to add group to Program Manager", "Error",
                    MB_ICONINFORMATION);
        return 0;
    }
    SendProgmanCommand(instance, "[ShowGroup(JEX Vandrel, 2)]");
    SendProgmanCommand(instance, "[ShowGroup(JEX Vandrel, 1)]");
    SetVersionFromProgram();

    const char *install = gSetup.installDir;
    const char *windows = gSetup.windowsDir;
    SendFormatted(instance, "[AddItem(\"%s\\ZORUVO.EXE\",JEX Vandrel v%s)]", install,
                  gSetup.versionText);
    SendProgmanCommand(instance, "[ReplaceItem(\"UnInstall\")]");
    SendFormatted(instance,
                  "[AddItem(\"%s\\JEXUNINS.EXE\" -uninstall,UnInstall,\"%s\\JEXUNINS.EXE\",1)]",
                  windows, windows);
    if (gSetup.installCommServer && IsWin9xKind(gSetup.osKind)) {
        SendFormatted(instance, "[AddItem(\"%s\\Password.exe\",Password,\"%s\\Password.exe\",1)]",
                      install, install);
    }
    SendProgmanCommand(instance, "[ReplaceItem(\"ReadMe\")]");
    char notepad[SYSTEM_PATH_SIZE];
    char readMe[SYSTEM_PATH_SIZE];
    if (JoinPath(notepad, sizeof notepad, windows, "NOTEPAD.EXE") &&
        JoinPath(readMe, sizeof readMe, install, "README.TXT") && BothExist(notepad, readMe)) {
        SendFormatted(instance,
                      "[AddItem(\"%s\\NOTEPAD.EXE %s\\readme.txt\",ReadMe,\"%s\\NOTEPAD.EXE\")]",
                      windows, install, windows);
    }
    if (gSetup.installCommServer) {
        SendFormatted(instance, "[AddItem(\"%s\\JEXSCOM.EXE\",JEX Communications Server)]",
                      install);
    }
    return 1;
}

void RemoveVersionFromGroup(const char *directory, int remaining)
{
    const DWORD instance = gSetup.ddeInstance;
    char *text = static_cast<char *>(LocalAlloc(LMEM_FIXED, GROUP_DESCRIPTION_SIZE + 1));
    GROUP_ITEM *items = nullptr;
    int count = 0;
    if (text != nullptr) {
        ReadGroupDescription(instance, text);
        const int announced = AnnouncedItemCount(text);
        if (announced > 0)
            items =
                static_cast<GROUP_ITEM *>(LocalAlloc(LMEM_FIXED, sizeof(GROUP_ITEM) * announced));
        if (items != nullptr)
            count = ParseGroupDescription(text, items, announced);
    }

    SendProgmanCommand(instance, "[ShowGroup(JEX Vandrel, 2)]");
    SendProgmanCommand(instance, "[ShowGroup(JEX Vandrel, 1)]");
    for (int i = 0; i < count; ++i)
        SendFormatted(instance, "[ReplaceItem(%s)]", items[i].name);
    if (IsWin9xKind(gSetup.osKind)) {
        SendProgmanCommand(instance, "[DeleteGroup(JEX Vandrel)]");
    } else {
        AddBackItems(instance, items, count, directory, remaining);
    }
    if (items != nullptr)
        LocalFree(items);
    if (text != nullptr)
        LocalFree(text);
}
