// The service control manager calls (winsvc.h) on the current machine.
#include <cstring>
#include <map>
#include <set>

#include "platform/win32/advapi32/registry.h"
#include "platform/win32/advapi32/service_database.h"
#include "platform/win32/advapi32/token_model.h"
#include "platform/win32/advapi32/winsvc.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/machine/event_log.h"
#include "platform/win32/machine/fault_plan.h"
#include "platform/win32/machine/system_state.h"
#include "platform/win32/machine/windows_path.h"

namespace win32 {
namespace {

constexpr DWORD kStandardRead = READ_CONTROL;

// What a user who is not an administrator may do.
constexpr DWORD kUserManagerRights = SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE |
                                     SC_MANAGER_QUERY_LOCK_STATUS | kStandardRead;
constexpr DWORD kUserServiceRights = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                                     SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE |
                                     SERVICE_USER_DEFINED_CONTROL | kStandardRead;

struct ScHandle {
    bool manager = false;
    std::string service;  // the service's key name
    DWORD access = 0;
};

// The service control manager's objects of the process.
struct ServiceManagerState {
    explicit ServiceManagerState(Machine &m) : machine(m) {}
    // The process ends: its handles close, and the services marked for
    // deletion that no longer run go.
    ~ServiceManagerState()
    {
        // The services that were stopping have stopped by then.
        for (const auto &[name, calls] : std::map<std::string, int>(stopping))
            FinishStop(name);
        for (const std::string &name : std::set<std::string>(marked)) {
            if (machine.System().Find(name, true) == nullptr)
                Remove(name);
        }
    }

    int OpenCount(const std::string &name) const
    {
        int n = 0;
        for (const auto &[h, sc] : handles)
            n += !sc.manager && EqualNoCase(sc.service, name);
        return n;
    }

    // Marked by this program, or by an earlier one (the key's DeleteFlag).
    bool Marked(const std::string &name) const
    {
        for (const std::string &m : marked) {
            if (EqualNoCase(m, name))
                return true;
        }
        const RegKey *key = FindServiceKey(machine, name);
        return key != nullptr && MarkedForDeletion(*key);
    }

    // A service that was stopping has stopped; it goes when it is marked for
    // deletion and no handle is open.
    void FinishStop(const std::string &name)
    {
        stopping.erase(name);
        if (machine.System().Stop(name, true))
            LogEvent(machine, "service", "stopped " + name);
        if (Marked(name) && OpenCount(name) == 0)
            Remove(name);
    }

    // One call of the manager has passed: stopping services come nearer to
    // having stopped.
    void Tick()
    {
        for (const auto &[name, calls] : std::map<std::string, int>(stopping)) {
            if (calls == 0) {
                FinishStop(name);
            } else {
                stopping[name] = calls - 1;
            }
        }
    }

    bool Stopping(const std::string &name) const
    {
        for (const auto &[n, calls] : stopping) {
            if (EqualNoCase(n, name))
                return true;
        }
        return false;
    }

    void Remove(const std::string &name)
    {
        for (auto it = marked.begin(); it != marked.end();) {
            it = EqualNoCase(*it, name) ? marked.erase(it) : std::next(it);
        }
        if (RegKey *key = FindServiceKey(machine, name)) {
            machine.Registry().Delete(key);
            machine.Registry().Save();
        }
        LogEvent(machine, "service", "deleted " + name);
    }

    Machine &machine;
    std::map<ULONG_PTR, ScHandle> handles;
    std::set<std::string> marked;
    std::map<std::string, int> stopping;  // stop pending, by key name: calls left
};

// Maps generic rights to the specific rights of the object.
DWORD MapGeneric(DWORD access, bool manager)
{
    DWORD out = access & 0x0FFFFFFF;
    if (manager) {
        if (access & GENERIC_READ)
            out |= kStandardRead | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS;
        if (access & GENERIC_WRITE)
            out |= kStandardRead | SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG;
        if (access & GENERIC_EXECUTE)
            out |= kStandardRead | SC_MANAGER_CONNECT | SC_MANAGER_LOCK;
        if (access & GENERIC_ALL)
            out |= SC_MANAGER_ALL_ACCESS;
    } else {
        if (access & GENERIC_READ) {
            out |= kStandardRead | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                   SERVICE_INTERROGATE | SERVICE_ENUMERATE_DEPENDENTS;
        }
        if (access & GENERIC_WRITE)
            out |= kStandardRead | SERVICE_CHANGE_CONFIG;
        if (access & GENERIC_EXECUTE) {
            out |= kStandardRead | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE |
                   SERVICE_USER_DEFINED_CONTROL;
        }
        if (access & GENERIC_ALL)
            out |= SERVICE_ALL_ACCESS;
    }
    return out;
}

// Grants `desired` on an object of the kind, or 0 with ERROR_ACCESS_DENIED.
bool Grant(Machine &m, DWORD desired, bool manager, DWORD &granted)
{
    const DWORD all = manager ? SC_MANAGER_ALL_ACCESS : SERVICE_ALL_ACCESS;
    const DWORD allowed =
        UserIsAdministrator(m) ? all : (manager ? kUserManagerRights : kUserServiceRights);
    const bool maximum = (desired & 0x02000000) != 0;
    const DWORD wanted =
        MapGeneric(desired & ~0x02000000u, manager) | (manager ? SC_MANAGER_CONNECT : 0);
    if ((wanted & ~allowed) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    granted = maximum ? allowed : wanted;
    return true;
}

// The machine, the process's state and the handle's record; null with the
// last error set.
ScHandle *Lookup(SC_HANDLE handle, DWORD need, Machine *&m, ServiceManagerState *&state)
{
    m = CurrentMachine();
    if (m == nullptr || Is9x(m->Settings().os)) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return nullptr;
    }
    state = &m->System().Part<ServiceManagerState>();
    state->Tick();
    auto it = state->handles.find(reinterpret_cast<ULONG_PTR>(handle));
    if (it == state->handles.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if ((it->second.access & need) != need) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return &it->second;
}

SC_HANDLE NewScHandle(Machine &m, ServiceManagerState &state, ScHandle record)
{
    const ULONG_PTR h = m.System().NewHandle();
    state.handles[h] = std::move(record);
    return reinterpret_cast<SC_HANDLE>(h);
}

// A service handle's record and configuration; false with the last error set.
ScHandle *LookupService(SC_HANDLE handle, DWORD need, Machine *&m, ServiceManagerState *&state,
                        ServiceConfig &config)
{
    ScHandle *sc = Lookup(handle, 0, m, state);
    if (sc == nullptr)
        return nullptr;
    if (sc->manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if ((sc->access & need) != need) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    RegKey *key = FindServiceKey(*m, sc->service);
    if (key == nullptr || !ReadServiceConfig(*key, config)) {
        // Its key was deleted behind the manager's back.
        SetLastError(state->Marked(sc->service) ? ERROR_SERVICE_MARKED_FOR_DELETE
                                                : ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    return sc;
}

void FillStatus(Machine &m, const ServiceConfig &c, SERVICE_STATUS &status)
{
    const bool running = m.System().Find(c.name, true) != nullptr;
    const bool stopping = m.System().Part<ServiceManagerState>().Stopping(c.name);
    status = SERVICE_STATUS{};
    status.dwServiceType = c.type;
    status.dwCurrentState = stopping  ? SERVICE_STOP_PENDING
                            : running ? SERVICE_RUNNING
                                      : SERVICE_STOPPED;
    if (stopping) {
        status.dwCheckPoint = 1;
        status.dwWaitHint = 1000;
        return;
    }
    status.dwControlsAccepted =
        running ? (IsDriverType(c.type) ? SERVICE_ACCEPT_STOP
                                        : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN)
                : 0;
}

bool ValidServiceName(const char *name)
{
    if (name == nullptr || *name == '\0' || std::strlen(name) > 256)
        return false;
    return std::strchr(name, '\\') == nullptr && std::strchr(name, '/') == nullptr;
}

bool ValidType(DWORD type)
{
    const DWORD base = type & ~SERVICE_INTERACTIVE_PROCESS;
    if (base == SERVICE_KERNEL_DRIVER || base == SERVICE_FILE_SYSTEM_DRIVER) {
        return (type & SERVICE_INTERACTIVE_PROCESS) == 0;
    }
    return base == SERVICE_WIN32_OWN_PROCESS || base == SERVICE_WIN32_SHARE_PROCESS;
}

// The dependencies list (NUL-separated, ending in two NULs): services and,
// marked with "+", groups.
void SplitDependencies(const char *list, std::string &services, std::string &groups)
{
    for (const char *p = list; p != nullptr && *p != '\0'; p += std::strlen(p) + 1) {
        if (*p == '+') {
            groups += std::string(p + 1) + '\0';
        } else {
            services += std::string(p) + '\0';
        }
    }
}

// Counts a call of the manager in the machine's fault plan; true, with the
// last error set, when it is to fail.
bool CallFails(const char *operation, const std::string &detail, DWORD error = ERROR_ACCESS_DENIED)
{
    if (!FaultInjected(FaultKind::Service, operation, detail))
        return false;
    SetLastError(error);
    return true;
}

}  // namespace
}  // namespace win32

using win32::Machine;
using win32::ScHandle;
using win32::ServiceConfig;
using win32::ServiceManagerState;

SC_HANDLE OpenSCManagerA(LPCSTR machineName, LPCSTR databaseName, DWORD desiredAccess)
{
    Machine *m = win32::CurrentMachine();
    if (m == nullptr || win32::Is9x(m->Settings().os)) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return nullptr;
    }
    if (machineName != nullptr && *machineName != '\0') {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    if (databaseName != nullptr && !win32::EqualNoCase(databaseName, SERVICES_ACTIVE_DATABASEA)) {
        SetLastError(ERROR_DATABASE_DOES_NOT_EXIST);
        return nullptr;
    }
    DWORD granted = 0;
    if (!win32::Grant(*m, desiredAccess, true, granted))
        return nullptr;
    if (win32::CallFails("OpenSCManagerA", ""))
        return nullptr;
    ServiceManagerState &state = m->System().Part<ServiceManagerState>();
    state.Tick();
    return win32::NewScHandle(*m, state, ScHandle{true, {}, granted});
}

SC_HANDLE CreateServiceA(SC_HANDLE manager, LPCSTR serviceName, LPCSTR displayName,
                         DWORD desiredAccess, DWORD serviceType, DWORD startType,
                         DWORD errorControl, LPCSTR binaryPathName, LPCSTR loadOrderGroup,
                         LPDWORD tagId, LPCSTR dependencies, LPCSTR serviceStartName,
                         LPCSTR password)
{
    Machine *m = nullptr;
    ServiceManagerState *state = nullptr;
    ScHandle *mgr = win32::Lookup(manager, SC_MANAGER_CREATE_SERVICE, m, state);
    if (mgr == nullptr)
        return nullptr;
    if (!mgr->manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!win32::ValidServiceName(serviceName)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    const bool driver = win32::IsDriverType(serviceType);
    const bool hasAccount =
        serviceStartName != nullptr && !win32::EqualNoCase(serviceStartName, "LocalSystem");
    if (binaryPathName == nullptr || *binaryPathName == '\0' || !win32::ValidType(serviceType) ||
        startType > SERVICE_DISABLED || errorControl > SERVICE_ERROR_CRITICAL ||
        (!driver && startType < SERVICE_AUTO_START) ||
        ((serviceType & SERVICE_INTERACTIVE_PROCESS) != 0 && hasAccount) ||
        (tagId != nullptr && !driver)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (state->Marked(serviceName)) {
        SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
        return nullptr;
    }
    if (win32::FindServiceKey(*m, serviceName) != nullptr) {
        SetLastError(ERROR_SERVICE_EXISTS);
        return nullptr;
    }
    const std::string display =
        displayName != nullptr && *displayName != '\0' ? displayName : serviceName;
    for (const auto &key : win32::ServicesKey(*m)->subkeys) {
        ServiceConfig other;
        if (win32::ReadServiceConfig(*key, other) &&
            (win32::EqualNoCase(other.displayName, display) ||
             win32::EqualNoCase(other.name, display))) {
            SetLastError(ERROR_DUPLICATE_SERVICE_NAME);
            return nullptr;
        }
    }
    DWORD granted = 0;
    if (!win32::Grant(*m, desiredAccess, false, granted))
        return nullptr;
    if (win32::CallFails("CreateServiceA", serviceName))
        return nullptr;

    // A key without Type (Parameters written before) becomes the service.
    const bool keyExisted = win32::ServicesKey(*m)->FindSubkey(serviceName) != nullptr;
    win32::RegKey *key = win32::ServicesKey(*m)->AddSubkey(serviceName);
    auto set = [&](const char *name, DWORD type, std::string data) {
        win32::RegValue *v = key->FindValue(name);
        if (v == nullptr) {
            key->values.push_back({name, type, std::move(data)});
        } else {
            v->type = type;
            v->data = std::move(data);
        }
    };
    set("Type", REG_DWORD, win32::DwordBytes(serviceType));
    set("Start", REG_DWORD, win32::DwordBytes(startType));
    set("ErrorControl", REG_DWORD, win32::DwordBytes(errorControl));
    set("ImagePath", REG_EXPAND_SZ, std::string(binaryPathName) + '\0');
    set("DisplayName", REG_SZ, display + '\0');
    if (!driver)
        set("ObjectName", REG_SZ,
            std::string(hasAccount ? serviceStartName : "LocalSystem") + '\0');
    if (loadOrderGroup != nullptr && *loadOrderGroup != '\0')
        set("Group", REG_SZ, std::string(loadOrderGroup) + '\0');
    if (tagId != nullptr) {
        *tagId = 1;
        set("Tag", REG_DWORD, win32::DwordBytes(*tagId));
    }
    std::string services, groups;
    win32::SplitDependencies(dependencies, services, groups);
    if (!services.empty())
        set("DependOnService", REG_MULTI_SZ, services + '\0');
    if (!groups.empty())
        set("DependOnGroup", REG_MULTI_SZ, groups + '\0');
    // The password is kept nowhere: the simulated services log on as nobody.
    (void)password;
    if (m->Registry().Save() != 0) {
        if (!keyExisted)
            m->Registry().Delete(key);
        SetLastError(ERROR_CANTWRITE);
        return nullptr;
    }
    win32::LogEvent(*m, "service",
                    "created " + std::string(serviceName) + " (" + binaryPathName + ")");
    return win32::NewScHandle(*m, *state, ScHandle{false, key->name, granted});
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR serviceName, DWORD desiredAccess)
{
    Machine *m = nullptr;
    ServiceManagerState *state = nullptr;
    ScHandle *mgr = win32::Lookup(manager, SC_MANAGER_CONNECT, m, state);
    if (mgr == nullptr)
        return nullptr;
    if (!mgr->manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (serviceName == nullptr || *serviceName == '\0') {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    win32::RegKey *key = win32::FindServiceKey(*m, serviceName);
    if (key == nullptr) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    DWORD granted = 0;
    if (!win32::Grant(*m, desiredAccess, false, granted))
        return nullptr;
    if (win32::CallFails("OpenServiceA", key->name))
        return nullptr;
    return win32::NewScHandle(*m, *state, ScHandle{false, key->name, granted});
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status)
{
    Machine *m = nullptr;
    ServiceManagerState *state = nullptr;
    ServiceConfig c;
    if (win32::LookupService(service, SERVICE_QUERY_STATUS, m, state, c) == nullptr)
        return FALSE;
    if (status == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (win32::CallFails("QueryServiceStatus", c.name))
        return FALSE;
    win32::FillStatus(*m, c, *status);
    return TRUE;
}

BOOL StartServiceA(SC_HANDLE service, DWORD, LPCSTR *)
{
    Machine *m = nullptr;
    ServiceManagerState *state = nullptr;
    ServiceConfig c;
    if (win32::LookupService(service, SERVICE_START, m, state, c) == nullptr)
        return FALSE;
    if (state->Marked(c.name)) {
        SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
        return FALSE;
    }
    if (win32::CallFails("StartServiceA", c.name, ERROR_SERVICE_REQUEST_TIMEOUT))
        return FALSE;
    if (DWORD e = win32::StartServiceProgram(*m, c); e != 0) {
        SetLastError(e);
        return FALSE;
    }
    return TRUE;
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status)
{
    DWORD need = 0;
    switch (control) {
    case SERVICE_CONTROL_STOP: need = SERVICE_STOP; break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE: need = SERVICE_PAUSE_CONTINUE; break;
    case SERVICE_CONTROL_INTERROGATE: need = SERVICE_INTERROGATE; break;
    default:
        if (control < 128 || control > 255) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        need = SERVICE_USER_DEFINED_CONTROL;
        break;
    }
    Machine *m = nullptr;
    ServiceManagerState *state = nullptr;
    ServiceConfig c;
    if (win32::LookupService(service, need, m, state, c) == nullptr)
        return FALSE;
    if (status == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (m->System().Find(c.name, true) == nullptr) {
        win32::FillStatus(*m, c, *status);
        SetLastError(ERROR_SERVICE_NOT_ACTIVE);
        return FALSE;
    }
    if (win32::CallFails("ControlService", c.name, ERROR_SERVICE_REQUEST_TIMEOUT)) {
        win32::FillStatus(*m, c, *status);
        return FALSE;
    }
    if (control == SERVICE_CONTROL_STOP) {
        const int calls = m->System().Settings().stopPendingCalls;
        if (state->Stopping(c.name)) {
            win32::FillStatus(*m, c, *status);
            SetLastError(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
            return FALSE;
        }
        if (calls > 0) {
            state->stopping[c.name] = calls;
            win32::LogEvent(*m, "service", "stopping " + c.name);
        } else {
            m->System().Stop(c.name, true);
            win32::LogEvent(*m, "service", "stopped " + c.name);
        }
    } else if (control != SERVICE_CONTROL_INTERROGATE) {
        win32::FillStatus(*m, c, *status);
        SetLastError(ERROR_INVALID_SERVICE_CONTROL);
        return FALSE;
    }
    win32::FillStatus(*m, c, *status);
    return TRUE;
}

BOOL DeleteService(SC_HANDLE service)
{
    Machine *m = nullptr;
    ServiceManagerState *state = nullptr;
    ServiceConfig c;
    if (win32::LookupService(service, DELETE, m, state, c) == nullptr)
        return FALSE;
    if (state->Marked(c.name)) {
        SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
        return FALSE;
    }
    if (win32::CallFails("DeleteService", c.name))
        return FALSE;
    state->marked.insert(c.name);
    if (win32::RegKey *key = win32::FindServiceKey(*m, c.name))
        win32::MarkForDeletion(*m, *key);
    win32::LogEvent(*m, "service", "marked " + c.name + " for deletion");
    return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE handle)
{
    Machine *m = nullptr;
    ServiceManagerState *state = nullptr;
    ScHandle *sc = win32::Lookup(handle, 0, m, state);
    if (sc == nullptr)
        return FALSE;
    const std::string name = sc->manager ? std::string() : sc->service;
    state->handles.erase(reinterpret_cast<ULONG_PTR>(handle));
    // The last handle of a service marked for deletion: it goes once it
    // does not run.
    if (!name.empty() && state->Marked(name) && state->OpenCount(name) == 0 &&
        m->System().Find(name, true) == nullptr) {
        state->Remove(name);
    }
    return TRUE;
}
