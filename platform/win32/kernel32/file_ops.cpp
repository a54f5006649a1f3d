// Files and directories: attributes, delete, create and remove directory,
// copy and move, and moves delayed until the next restart.
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win32/advapi32/registry_store.h"
#include "platform/win32/kernel32/file_access.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/machine/fault_plan.h"
#include "platform/win32/machine/windows_path.h"

namespace {

using win32::PathInfo;

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

bool DirectoryEmpty(const std::string &host)
{
    DIR *d = ::opendir(host.c_str());
    if (d == nullptr) return false;
    bool empty = true;
    while (dirent *e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    ::closedir(d);
    return empty;
}

// The "\??\C:\..." form NT keeps in PendingFileRenameOperations.
std::string NtName(const char *path)
{
    win32::Machine *m = win32::CurrentMachine();
    PathInfo info = win32::ResolveForCall(path);
    if (!info.full.empty()) return "\\??\\" + info.full;
    win32::WindowsPath wp;
    win32::ParseWindowsPath(path, m != nullptr ? m->currentDirectory : "C:\\", wp);
    return "\\??\\" + wp.Text();
}

BOOL MoveNow(LPCSTR source, LPCSTR target, DWORD flags);

BOOL DelayMove(LPCSTR source, LPCSTR target, DWORD flags)
{
    win32::Machine *m = win32::CurrentMachine();
    if (m == nullptr) return Fail(ERROR_NOT_SUPPORTED);
    if (!m->Settings().user.IsAdministrator()) return Fail(ERROR_ACCESS_DENIED);
    if (win32::FaultInjected(win32::FaultKind::Disk, "MoveFileExA", NtName(source))) return Fail(ERROR_DISK_FULL);
    std::string entry = NtName(source) + '\0';
    if (target != nullptr && *target != '\0') {
        entry += ((flags & MOVEFILE_REPLACE_EXISTING) ? "!" : "") + NtName(target);
    }
    entry += '\0';
    win32::RegKey *key = win32::RegistryStore::Create(m->Registry().Root(win32::RegRoot::LocalMachine),
                                                      "SYSTEM\\CurrentControlSet\\Control\\Session Manager");
    win32::RegValue *v = key->FindValue("PendingFileRenameOperations");
    if (v == nullptr) {
        key->values.push_back({"PendingFileRenameOperations", 7, {}});
        v = &key->values.back();
    }
    // REG_MULTI_SZ: strings, each with its NUL, and one more NUL at the end.
    std::string data = v->data;
    if (!data.empty() && data.back() == '\0' && data.size() >= 2 && data[data.size() - 2] == '\0') data.pop_back();
    v->type = 7;
    v->data = data + entry + '\0';
    if (m->Registry().Save() != 0) return Fail(ERROR_CANTWRITE);
    m->Trace("file.move.delayed", NtName(source) + " -> " + (target != nullptr ? target : ""));
    return TRUE;
}

}  // namespace

DWORD GetFileAttributesA(LPCSTR path)
{
    PathInfo info = win32::ResolveForCall(path);
    if (!info.Exists()) {
        SetLastError(info.error);
        return INVALID_FILE_ATTRIBUTES;
    }
    return win32::HostAttributes(info);
}

BOOL SetFileAttributesA(LPCSTR path, DWORD attributes)
{
    PathInfo info = win32::ResolveForCall(path);
    if (!info.Exists()) return Fail(info.error);
    if (info.device) return Fail(ERROR_ACCESS_DENIED);
    if (win32::Machine *m = win32::CurrentMachine(); m != nullptr && m->WriteProtected(info.drive)) {
        return Fail(ERROR_WRITE_PROTECT);
    }
    DWORD e = win32::SetHostAttributes(info, attributes);
    return e == 0 ? TRUE : Fail(e);
}

BOOL DeleteFileA(LPCSTR path)
{
    PathInfo info = win32::ResolveForCall(path);
    if (!info.Exists()) return Fail(info.error);
    if (info.directory || info.device) return Fail(ERROR_ACCESS_DENIED);
    if (DWORD e = win32::CheckRemovable(info); e != 0) return Fail(e);
    if (::unlink(info.host.c_str()) != 0) return Fail(ERROR_ACCESS_DENIED);
    win32::NoteChange(info);
    win32::TraceChange("file.delete", info.full);
    return TRUE;
}

BOOL CreateDirectoryA(LPCSTR path, LPVOID)
{
    PathInfo info = win32::ResolveForCall(path);
    if (info.Exists()) return Fail(ERROR_ALREADY_EXISTS);
    if (info.error != ERROR_FILE_NOT_FOUND) return Fail(info.error);
    if (DWORD e = win32::CheckCreatable(info); e != 0) return Fail(e);
    if (win32::Machine *m = win32::CurrentMachine(); m != nullptr && !m->GrowthFits(info.drive, 0, 1)) {
        return Fail(ERROR_DISK_FULL);
    }
    if (win32::FaultInjected(win32::FaultKind::Disk, "CreateDirectoryA", info.full)) return Fail(ERROR_DISK_FULL);
    if (::mkdir(info.host.c_str(), 0755) != 0) return Fail(errno == EEXIST ? ERROR_ALREADY_EXISTS : ERROR_ACCESS_DENIED);
    win32::NoteChange(info);
    win32::TraceChange("dir.create", info.full);
    return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR path)
{
    PathInfo info = win32::ResolveForCall(path);
    if (!info.Exists()) return Fail(info.error);
    if (info.device || !info.directory) return Fail(ERROR_DIRECTORY);
    if (info.root) return Fail(ERROR_ACCESS_DENIED);
    if (DWORD e = win32::CheckChangeable(info); e != 0) return Fail(e);
    if (!DirectoryEmpty(info.host)) return Fail(ERROR_DIR_NOT_EMPTY);
    if (::rmdir(info.host.c_str()) != 0) return Fail(ERROR_ACCESS_DENIED);
    win32::NoteChange(info);
    win32::TraceChange("dir.remove", info.full);
    return TRUE;
}

BOOL CopyFileA(LPCSTR source, LPCSTR target, BOOL failIfExists)
{
    PathInfo from = win32::ResolveForCall(source);
    if (!from.Exists()) return Fail(from.error);
    if (from.directory) return Fail(ERROR_ACCESS_DENIED);
    PathInfo to = win32::ResolveForCall(target);
    if (to.Exists()) {
        if (failIfExists) return Fail(ERROR_FILE_EXISTS);
        if (to.directory) return Fail(ERROR_ACCESS_DENIED);
        if (DWORD e = win32::CheckChangeable(to); e != 0) return Fail(e);
    } else if (to.error != ERROR_FILE_NOT_FOUND) {
        return Fail(to.error);
    } else if (DWORD e = win32::CheckCreatable(to); e != 0) {
        return Fail(e);
    }
    if (from.host == to.host) return Fail(ERROR_SHARING_VIOLATION);
    if (to.device) return TRUE;
    if (win32::FaultInjected(win32::FaultKind::Disk, "CopyFileA", to.full)) return Fail(ERROR_DISK_FULL);
    if (DWORD e = win32::CopyHostFile(from, to); e != 0) return Fail(e);
    // The copy has the attributes of its source.
    to.error = 0;
    win32::SetHostAttributes(to, win32::HostAttributes(from) & ~FILE_ATTRIBUTE_DIRECTORY);
    win32::TraceChange("file.copy", from.full + " -> " + to.full);
    return TRUE;
}

BOOL MoveFileA(LPCSTR source, LPCSTR target)
{
    if (source == nullptr || target == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    return MoveNow(source, target, MOVEFILE_COPY_ALLOWED);
}

BOOL MoveFileExA(LPCSTR source, LPCSTR target, DWORD flags)
{
    if (source == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (win32::Machine *m = win32::CurrentMachine(); m != nullptr && !win32::IsNt(m->Settings().os)) {
        return Fail(ERROR_CALL_NOT_IMPLEMENTED);
    }
    if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) return DelayMove(source, target, flags);
    return MoveNow(source, target, flags);
}

namespace {

BOOL MoveNow(LPCSTR source, LPCSTR target, DWORD flags)
{
    PathInfo from = win32::ResolveForCall(source);
    if (!from.Exists()) return Fail(from.error);
    if (target == nullptr) {
        return from.directory ? RemoveDirectoryA(source) : DeleteFileA(source);
    }
    // Renaming needs no write access to the file itself: a read-only file
    // moves. A file held by a running program may be renamed on NT (the
    // program keeps running from it under its new name) but not moved to
    // another drive, which deletes it; Windows 95/98 refuse both.
    win32::Machine *machine = win32::CurrentMachine();
    const bool held = machine != nullptr && machine->IsHeld(from);
    if (machine != nullptr && machine->WriteProtected(from.drive)) return Fail(ERROR_WRITE_PROTECT);
    if (held && !win32::IsNt(machine->Settings().os)) return Fail(ERROR_SHARING_VIOLATION);
    if (win32::IsOpenByDescriptor(from.host)) return Fail(ERROR_SHARING_VIOLATION);
    PathInfo to = win32::ResolveForCall(target);
    // A device is no file to move from or to: its host path is the host's
    // own device node, which a move would delete or change.
    if (from.device || to.device) return Fail(ERROR_ACCESS_DENIED);
    if (to.Exists()) {
        if (!(flags & MOVEFILE_REPLACE_EXISTING) || to.directory) return Fail(ERROR_ALREADY_EXISTS);
        if (DWORD e = win32::CheckRemovable(to); e != 0) return Fail(e);
    } else if (to.error != ERROR_FILE_NOT_FOUND) {
        return Fail(to.error);
    } else if (DWORD e = win32::CheckCreatable(to); e != 0) {
        return Fail(e);
    }
    if (from.drive != to.drive) {
        if (from.directory || !(flags & MOVEFILE_COPY_ALLOWED)) return Fail(ERROR_NOT_SAME_DEVICE);
        if (held) return Fail(ERROR_SHARING_VIOLATION);
        // Only a move to another drive writes the file again; a rename
        // works on a full drive.
        if (win32::FaultInjected(win32::FaultKind::Disk, "MoveFile", to.full)) return Fail(ERROR_DISK_FULL);
        if (DWORD e = win32::CopyHostFile(from, to); e != 0) return Fail(e);
        to.error = 0;
        win32::SetHostAttributes(to, win32::HostAttributes(from));
        ::unlink(from.host.c_str());
        win32::NoteChange(from);
        win32::TraceChange("file.move", from.full + " -> " + to.full);
        return TRUE;
    }
    if (::rename(from.host.c_str(), to.host.c_str()) != 0) return Fail(ERROR_ACCESS_DENIED);
    if (held) machine->MoveHold(from.host, to.host);
    win32::NoteChange(from);
    win32::TraceChange("file.move", from.full + " -> " + to.full);
    return TRUE;
}

}  // namespace
