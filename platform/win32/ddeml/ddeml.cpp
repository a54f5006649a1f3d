// The DDEML client calls (ddeml.h) over the machine's DDE servers.
#include "platform/win32/ddeml/ddeml.h"

#include <cstring>
#include <map>
#include <string>

#include "platform/win32/machine/event_log.h"
#include "platform/win32/machine/system_state.h"
#include "platform/win32/machine/windows_path.h"
#include "platform/win32/programs/progman.h"

namespace win32 {
namespace {

constexpr const char *kProgman = "PROGMAN";

// What a nonzero execute result is: a value no data handle ever has.
constexpr ULONG_PTR kExecuteDone = 1;

struct DdeInstance {
    UINT lastError = DMLERR_NO_ERROR;
    std::map<ULONG_PTR, std::string> strings;  // string handles
};

struct DdeData {
    DWORD instance = 0;
    std::string bytes;
};

// The DDE objects of the process.
struct DdeState {
    explicit DdeState(Machine &) {}
    std::map<DWORD, DdeInstance> instances;
    std::map<ULONG_PTR, DWORD> conversations;  // to Program Manager, by instance
    std::map<ULONG_PTR, DdeData> data;
};

DdeState *State()
{
    Machine *m = CurrentMachine();
    return m != nullptr ? &m->System().Part<DdeState>() : nullptr;
}

DdeInstance *FindInstance(DdeState *s, DWORD id)
{
    if (s == nullptr)
        return nullptr;
    auto it = s->instances.find(id);
    return it != s->instances.end() ? &it->second : nullptr;
}

// The text of a string handle; null when it is none of the instance's.
const std::string *StringOf(DdeInstance &inst, HSZ hsz)
{
    auto it = inst.strings.find(reinterpret_cast<ULONG_PTR>(hsz));
    return it != inst.strings.end() ? &it->second : nullptr;
}

bool Fail(DdeInstance *inst, UINT error)
{
    if (inst != nullptr)
        inst->lastError = error;
    return false;
}

HDDEDATA NewData(Machine &m, DdeState &s, DWORD instance, std::string bytes)
{
    const ULONG_PTR h = m.System().NewHandle();
    s.data[h] = DdeData{instance, std::move(bytes)};
    return reinterpret_cast<HDDEDATA>(h);
}

}  // namespace
}  // namespace win32

using win32::DdeInstance;
using win32::DdeState;

UINT DdeInitializeA(LPDWORD instance, PFNCALLBACK, DWORD, DWORD)
{
    win32::Machine *m = win32::CurrentMachine();
    if (instance == nullptr)
        return DMLERR_INVALIDPARAMETER;
    if (m == nullptr)
        return DMLERR_SYS_ERROR;
    DdeState &s = m->System().Part<DdeState>();
    if (*instance != 0) {
        // Re-initialising an existing instance changes nothing here.
        return s.instances.count(*instance) != 0 ? DMLERR_NO_ERROR : DMLERR_INVALIDPARAMETER;
    }
    const DWORD id = static_cast<DWORD>(m->System().NewHandle());
    s.instances[id] = DdeInstance{};
    *instance = id;
    return DMLERR_NO_ERROR;
}

BOOL DdeUninitialize(DWORD instance)
{
    DdeState *s = win32::State();
    if (win32::FindInstance(s, instance) == nullptr)
        return FALSE;
    for (auto it = s->conversations.begin(); it != s->conversations.end();) {
        it = it->second == instance ? s->conversations.erase(it) : std::next(it);
    }
    for (auto it = s->data.begin(); it != s->data.end();) {
        it = it->second.instance == instance ? s->data.erase(it) : std::next(it);
    }
    s->instances.erase(instance);
    return TRUE;
}

HSZ DdeCreateStringHandleA(DWORD instance, LPCSTR text, int codePage)
{
    DdeInstance *inst = win32::FindInstance(win32::State(), instance);
    if (inst == nullptr)
        return nullptr;
    if (text == nullptr || std::strlen(text) > 255 || (codePage != 0 && codePage != CP_WINANSI)) {
        win32::Fail(inst, DMLERR_INVALIDPARAMETER);
        return nullptr;
    }
    if (*text == '\0')
        return nullptr;  // the empty string has no handle
    const ULONG_PTR h = win32::CurrentMachine()->System().NewHandle();
    inst->strings[h] = text;
    return reinterpret_cast<HSZ>(h);
}

BOOL DdeFreeStringHandle(DWORD instance, HSZ hsz)
{
    DdeInstance *inst = win32::FindInstance(win32::State(), instance);
    if (inst == nullptr)
        return FALSE;
    return inst->strings.erase(reinterpret_cast<ULONG_PTR>(hsz)) != 0 ? TRUE : FALSE;
}

DWORD DdeQueryStringA(DWORD instance, HSZ hsz, LPSTR buffer, DWORD size, int)
{
    DdeInstance *inst = win32::FindInstance(win32::State(), instance);
    const std::string *text = inst != nullptr ? win32::StringOf(*inst, hsz) : nullptr;
    if (text == nullptr)
        return 0;
    if (buffer == nullptr)
        return static_cast<DWORD>(text->size());
    if (size == 0)
        return 0;
    const std::size_t n = std::min<std::size_t>(text->size(), size - 1);
    std::memcpy(buffer, text->data(), n);
    buffer[n] = '\0';
    return static_cast<DWORD>(n);
}

HCONV DdeConnect(DWORD instance, HSZ service, HSZ topic, PCONVCONTEXT)
{
    DdeState *s = win32::State();
    DdeInstance *inst = win32::FindInstance(s, instance);
    if (inst == nullptr)
        return nullptr;
    auto matches = [&](HSZ hsz) {
        if (hsz == nullptr)
            return true;
        const std::string *text = win32::StringOf(*inst, hsz);
        return text != nullptr && win32::EqualNoCase(*text, win32::kProgman);
    };
    win32::Machine &m = *win32::CurrentMachine();
    if (!matches(service) || !matches(topic) || !win32::ProgmanRuns(m)) {
        win32::Fail(inst, DMLERR_NO_CONV_ESTABLISHED);
        return nullptr;
    }
    const ULONG_PTR h = m.System().NewHandle();
    s->conversations[h] = instance;
    return reinterpret_cast<HCONV>(h);
}

BOOL DdeDisconnect(HCONV conv)
{
    DdeState *s = win32::State();
    return s != nullptr && s->conversations.erase(reinterpret_cast<ULONG_PTR>(conv)) != 0 ? TRUE
                                                                                          : FALSE;
}

HDDEDATA DdeClientTransaction(LPBYTE data, DWORD size, HCONV conv, HSZ item, UINT format, UINT type,
                              DWORD timeout, LPDWORD result)
{
    DdeState *s = win32::State();
    if (s == nullptr)
        return nullptr;
    auto it = s->conversations.find(reinterpret_cast<ULONG_PTR>(conv));
    if (it == s->conversations.end())
        return nullptr;
    DdeInstance *inst = win32::FindInstance(s, it->second);
    const DWORD instance = it->second;
    win32::Machine &m = *win32::CurrentMachine();
    if (result != nullptr)
        *result = DDE_FNOTPROCESSED;
    if (timeout == TIMEOUT_ASYNC) {
        win32::Fail(inst, DMLERR_INVALIDPARAMETER);
        return nullptr;
    }
    if (type == XTYP_EXECUTE) {
        std::string command;
        if (size == 0xFFFFFFFF) {
            auto d = s->data.find(reinterpret_cast<ULONG_PTR>(data));
            if (d == s->data.end()) {
                win32::Fail(inst, DMLERR_INVALIDPARAMETER);
                return nullptr;
            }
            command = d->second.bytes;
        } else if (data != nullptr) {
            command.assign(reinterpret_cast<const char *>(data), size);
        }
        command = command.substr(0, command.find('\0'));
        if (!win32::ProgmanExecute(m, command)) {
            win32::Fail(inst, DMLERR_NOTPROCESSED);
            return nullptr;
        }
        if (result != nullptr)
            *result = DDE_FACK;
        return reinterpret_cast<HDDEDATA>(win32::kExecuteDone);
    }
    if (type == XTYP_REQUEST) {
        const std::string *name = item != nullptr ? win32::StringOf(*inst, item) : nullptr;
        std::string answer;
        if (name == nullptr || format != CF_TEXT || !win32::ProgmanRequest(m, *name, answer)) {
            win32::Fail(inst, name == nullptr ? DMLERR_INVALIDPARAMETER : DMLERR_NOTPROCESSED);
            return nullptr;
        }
        if (result != nullptr)
            *result = DDE_FACK;
        return win32::NewData(m, *s, instance, answer + '\0');
    }
    win32::Fail(inst, DMLERR_NOTPROCESSED);  // Program Manager takes no pokes or advise loops
    return nullptr;
}

DWORD DdeGetData(HDDEDATA data, LPBYTE destination, DWORD max, DWORD offset)
{
    DdeState *s = win32::State();
    if (s == nullptr)
        return 0;
    auto it = s->data.find(reinterpret_cast<ULONG_PTR>(data));
    if (it == s->data.end())
        return 0;
    const std::string &bytes = it->second.bytes;
    if (destination == nullptr)
        return static_cast<DWORD>(bytes.size());
    if (offset >= bytes.size())
        return 0;
    const std::size_t n = std::min<std::size_t>(max, bytes.size() - offset);
    std::memcpy(destination, bytes.data() + offset, n);
    return static_cast<DWORD>(n);
}

HDDEDATA DdeCreateDataHandle(DWORD instance, LPBYTE source, DWORD size, DWORD offset, HSZ, UINT,
                             UINT)
{
    DdeState *s = win32::State();
    DdeInstance *inst = win32::FindInstance(s, instance);
    if (inst == nullptr)
        return nullptr;
    std::string bytes;
    if (source != nullptr && size > offset)
        bytes.assign(reinterpret_cast<const char *>(source) + offset, size - offset);
    return win32::NewData(*win32::CurrentMachine(), *s, instance, std::move(bytes));
}

BOOL DdeFreeDataHandle(HDDEDATA data)
{
    DdeState *s = win32::State();
    return s != nullptr && s->data.erase(reinterpret_cast<ULONG_PTR>(data)) != 0 ? TRUE : FALSE;
}

UINT DdeGetLastError(DWORD instance)
{
    DdeInstance *inst = win32::FindInstance(win32::State(), instance);
    if (inst == nullptr)
        return DMLERR_DLL_NOT_INITIALIZED;
    const UINT e = inst->lastError;
    inst->lastError = DMLERR_NO_ERROR;
    return e;
}
