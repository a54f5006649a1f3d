#include "platform/win32/advapi32/registry.h"

#include <cstring>
#include <map>

#include "platform/win32/advapi32/registry_store.h"
#include "platform/win32/advapi32/token_model.h"
#include "platform/win32/machine/fault_plan.h"
#include "platform/win32/machine/machine.h"

namespace {

using win32::Machine;
using win32::RegKey;
using win32::RegistryStore;

constexpr REGSAM kChangeRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC |
                                 WRITE_OWNER;

struct OpenKey {
    Machine *machine;
    RegKey *key;
    REGSAM access;
};

// Open handles. Values are multiples of 4 from 0x100, well below the
// predefined keys, so that a stray small number or a freed handle is
// refused; a value is never handed out twice.
std::map<ULONG_PTR, OpenKey> gHandles;
ULONG_PTR gNextHandle = 0x100;

bool SecurityApplies(const Machine &m)
{
    return win32::IsNt(m.Settings().os);
}

bool UnderLocalMachine(Machine &m, const RegKey *key)
{
    const RegKey *hklm = m.Registry().Root(win32::RegRoot::LocalMachine);
    for (const RegKey *k = key; k != nullptr; k = k->parent) {
        if (k == hklm) return true;
    }
    return false;
}

// The rights the machine's user may have on `key`.
REGSAM AllowedRights(Machine &m, const RegKey *key)
{
    if (!SecurityApplies(m) || UserIsAdministrator(m) || !UnderLocalMachine(m, key)) {
        return KEY_ALL_ACCESS | MAXIMUM_ALLOWED;
    }
    return KEY_READ;
}

// Resolves a handle to its key and rights; 0 or a Windows error.
LONG Lookup(HKEY handle, OpenKey &out)
{
    Machine *m = win32::CurrentMachine();
    if (m == nullptr) return ERROR_INVALID_HANDLE;
    const auto value = reinterpret_cast<ULONG_PTR>(handle);
    win32::RegRoot root;
    switch (value) {
    case 0x80000000u: root = win32::RegRoot::ClassesRoot; break;
    case 0x80000001u: root = win32::RegRoot::CurrentUser; break;
    case 0x80000002u: root = win32::RegRoot::LocalMachine; break;
    case 0x80000003u: root = win32::RegRoot::Users; break;
    default: {
        auto it = gHandles.find(value);
        if (it == gHandles.end() || it->second.machine != m) return ERROR_INVALID_HANDLE;
        if (it->second.key->deleted) return ERROR_KEY_DELETED;
        out = it->second;
        return ERROR_SUCCESS;
    }
    }
    RegKey *key = m->Registry().Root(root);
    out = OpenKey{m, key, AllowedRights(*m, key)};
    return ERROR_SUCCESS;
}

LONG Need(const OpenKey &open, REGSAM rights)
{
    if (!SecurityApplies(*open.machine)) return ERROR_SUCCESS;
    return (open.access & rights) == rights ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Checks `desired` against what the user may have on `key`; returns the
// rights the handle gets.
LONG Grant(const OpenKey &parent, RegKey *key, REGSAM desired, REGSAM &granted)
{
    const REGSAM allowed = AllowedRights(*parent.machine, key);
    if (desired & MAXIMUM_ALLOWED) {
        granted = allowed & ~MAXIMUM_ALLOWED;
        return ERROR_SUCCESS;
    }
    if (SecurityApplies(*parent.machine) && (desired & ~allowed & (kChangeRights | KEY_READ)) != 0) {
        return ERROR_ACCESS_DENIED;
    }
    granted = desired;
    return ERROR_SUCCESS;
}

HKEY NewHandle(Machine *m, RegKey *key, REGSAM access)
{
    const ULONG_PTR value = gNextHandle;
    gNextHandle += 4;
    gHandles[value] = OpenKey{m, key, access};
    return reinterpret_cast<HKEY>(value);
}

// Key and value names with a control character are refused: the REGEDIT4
// file the registry lives in has no way to write them. (Windows takes
// them; no program of this system needs them.)
bool BadName(const char *name)
{
    for (const char *p = name; p != nullptr && *p != '\0'; ++p) {
        if (static_cast<unsigned char>(*p) < 0x20) return true;
    }
    return false;
}

// Counts a change of the registry in the machine's fault plan; true when
// it is to fail.
bool WriteFails(const char *operation, const std::string &detail)
{
    return win32::FaultInjected(win32::FaultKind::Registry, operation, detail);
}

LONG Save(const OpenKey &open)
{
    return open.machine->Registry().Save() == 0 ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

}  // namespace

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM desired, PHKEY result)
{
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    OpenKey parent;
    if (LONG e = Lookup(key, parent); e != ERROR_SUCCESS) return e;
    RegKey *target = RegistryStore::Find(parent.key, subKey != nullptr ? subKey : "");
    if (target == nullptr) return ERROR_FILE_NOT_FOUND;
    REGSAM granted = 0;
    if (LONG e = Grant(parent, target, desired, granted); e != ERROR_SUCCESS) return e;
    *result = NewHandle(parent.machine, target, granted);
    return ERROR_SUCCESS;
}

LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result)
{
    return RegOpenKeyExA(key, subKey, 0, MAXIMUM_ALLOWED, result);
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM desired, LPVOID, PHKEY result,
                     LPDWORD disposition)
{
    if (result == nullptr || subKey == nullptr || BadName(subKey)) return ERROR_INVALID_PARAMETER;
    OpenKey parent;
    if (LONG e = Lookup(key, parent); e != ERROR_SUCCESS) return e;
    if (RegKey *existing = RegistryStore::Find(parent.key, subKey)) {
        REGSAM granted = 0;
        if (LONG e = Grant(parent, existing, desired, granted); e != ERROR_SUCCESS) return e;
        if (WriteFails("RegCreateKeyExA", existing->FullName())) return ERROR_ACCESS_DENIED;
        *result = NewHandle(parent.machine, existing, granted);
        if (disposition != nullptr) *disposition = REG_OPENED_EXISTING_KEY;
        return ERROR_SUCCESS;
    }
    if (LONG e = Need(parent, KEY_CREATE_SUB_KEY); e != ERROR_SUCCESS) return e;
    if (SecurityApplies(*parent.machine) && (AllowedRights(*parent.machine, parent.key) & KEY_CREATE_SUB_KEY) == 0) {
        return ERROR_ACCESS_DENIED;
    }
    REGSAM granted = 0;
    if (LONG e = Grant(parent, parent.key, desired, granted); e != ERROR_SUCCESS) return e;
    if (WriteFails("RegCreateKeyExA", parent.key->FullName() + "\\" + subKey)) return ERROR_ACCESS_DENIED;
    RegKey *created = RegistryStore::Create(parent.key, subKey);
    parent.machine->Trace("reg.key.create", created->FullName());
    *result = NewHandle(parent.machine, created, granted);
    if (disposition != nullptr) *disposition = REG_CREATED_NEW_KEY;
    return Save(parent);
}

LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result)
{
    return RegCreateKeyExA(key, subKey != nullptr ? subKey : "", 0, nullptr, 0, MAXIMUM_ALLOWED, nullptr, result,
                           nullptr);
}

LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE *data, DWORD size)
{
    OpenKey open;
    if (LONG e = Lookup(key, open); e != ERROR_SUCCESS) return e;
    if (LONG e = Need(open, KEY_SET_VALUE); e != ERROR_SUCCESS) return e;
    if ((data == nullptr && size != 0) || BadName(valueName)) return ERROR_INVALID_PARAMETER;
    const std::string name = valueName != nullptr ? valueName : "";
    if (WriteFails("RegSetValueExA", open.key->FullName() + "\\" + (name.empty() ? "@" : name))) {
        return ERROR_ACCESS_DENIED;
    }
    std::string bytes(reinterpret_cast<const char *>(data), data != nullptr ? size : 0);
    if (win32::RegValue *v = open.key->FindValue(name)) {
        v->type = type;
        v->data = std::move(bytes);
    } else {
        open.key->values.push_back({name, type, std::move(bytes)});
    }
    open.machine->Trace("reg.value.set", open.key->FullName() + "\\" + (name.empty() ? "@" : name));
    return Save(open);
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size)
{
    OpenKey open;
    if (LONG e = Lookup(key, open); e != ERROR_SUCCESS) return e;
    if (LONG e = Need(open, KEY_QUERY_VALUE); e != ERROR_SUCCESS) return e;
    if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
    const win32::RegValue *v = open.key->FindValue(valueName != nullptr ? valueName : "");
    if (v == nullptr) return ERROR_FILE_NOT_FOUND;
    if (type != nullptr) *type = v->type;
    const auto needed = static_cast<DWORD>(v->data.size());
    if (size == nullptr) return ERROR_SUCCESS;
    if (data != nullptr) {
        if (*size < needed) {
            *size = needed;
            return ERROR_MORE_DATA;
        }
        std::memcpy(data, v->data.data(), needed);
    }
    *size = needed;
    return ERROR_SUCCESS;
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey)
{
    if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
    OpenKey parent;
    if (LONG e = Lookup(key, parent); e != ERROR_SUCCESS) return e;
    RegKey *target = RegistryStore::Find(parent.key, subKey);
    if (target == nullptr) return ERROR_FILE_NOT_FOUND;
    if (target->parent == nullptr) return ERROR_ACCESS_DENIED;  // a root
    if (SecurityApplies(*parent.machine)) {
        if ((AllowedRights(*parent.machine, target) & DELETE) == 0) return ERROR_ACCESS_DENIED;
        if (!target->subkeys.empty()) return ERROR_ACCESS_DENIED;
    }
    if (WriteFails("RegDeleteKeyA", target->FullName())) return ERROR_ACCESS_DENIED;
    parent.machine->Trace("reg.key.delete", target->FullName());
    parent.machine->Registry().Delete(target);
    return Save(parent);
}

LONG RegDeleteValueA(HKEY key, LPCSTR valueName)
{
    OpenKey open;
    if (LONG e = Lookup(key, open); e != ERROR_SUCCESS) return e;
    if (LONG e = Need(open, KEY_SET_VALUE); e != ERROR_SUCCESS) return e;
    win32::RegValue *v = open.key->FindValue(valueName != nullptr ? valueName : "");
    if (v == nullptr) return ERROR_FILE_NOT_FOUND;
    if (WriteFails("RegDeleteValueA", open.key->FullName() + "\\" + (v->name.empty() ? "@" : v->name))) {
        return ERROR_ACCESS_DENIED;
    }
    open.machine->Trace("reg.value.delete", open.key->FullName() + "\\" + (v->name.empty() ? "@" : v->name));
    open.key->values.erase(open.key->values.begin() + (v - open.key->values.data()));
    return Save(open);
}

LONG RegCloseKey(HKEY key)
{
    const auto value = reinterpret_cast<ULONG_PTR>(key);
    if (value >= 0x80000000u && value <= 0x80000003u) return ERROR_SUCCESS;
    return gHandles.erase(value) != 0 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPSTR keyClass,
                   LPDWORD classSize, FILETIME *lastWriteTime)
{
    OpenKey open;
    if (LONG e = Lookup(key, open); e != ERROR_SUCCESS) return e;
    if (LONG e = Need(open, KEY_ENUMERATE_SUB_KEYS); e != ERROR_SUCCESS) return e;
    if (name == nullptr || nameSize == nullptr) return ERROR_INVALID_PARAMETER;
    if (index >= open.key->subkeys.size()) return ERROR_NO_MORE_ITEMS;
    const std::string &n = open.key->subkeys[index]->name;
    if (*nameSize <= n.size()) return ERROR_MORE_DATA;
    std::memcpy(name, n.c_str(), n.size() + 1);
    *nameSize = static_cast<DWORD>(n.size());
    if (keyClass != nullptr && classSize != nullptr && *classSize > 0) keyClass[0] = '\0';
    if (classSize != nullptr) *classSize = 0;
    if (lastWriteTime != nullptr) *lastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPDWORD type, LPBYTE data,
                   LPDWORD dataSize)
{
    OpenKey open;
    if (LONG e = Lookup(key, open); e != ERROR_SUCCESS) return e;
    if (LONG e = Need(open, KEY_QUERY_VALUE); e != ERROR_SUCCESS) return e;
    if (name == nullptr || nameSize == nullptr || (data != nullptr && dataSize == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    if (index >= open.key->values.size()) return ERROR_NO_MORE_ITEMS;
    const win32::RegValue &v = open.key->values[index];
    if (*nameSize <= v.name.size()) return ERROR_MORE_DATA;
    if (data != nullptr && *dataSize < v.data.size()) {
        *dataSize = static_cast<DWORD>(v.data.size());
        return ERROR_MORE_DATA;
    }
    std::memcpy(name, v.name.c_str(), v.name.size() + 1);
    *nameSize = static_cast<DWORD>(v.name.size());
    if (type != nullptr) *type = v.type;
    if (data != nullptr) std::memcpy(data, v.data.data(), v.data.size());
    if (dataSize != nullptr) *dataSize = static_cast<DWORD>(v.data.size());
    return ERROR_SUCCESS;
}
