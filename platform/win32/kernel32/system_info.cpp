// System facts from the machine's settings: the last error, the Windows
// version, the Windows and system directories, the program's own path, the
// environment, the error mode, the local time and the drives' space.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "platform/win32/kernel32/crt.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/machine/machine.h"
#include "platform/win32/machine/windows_path.h"

namespace {

thread_local DWORD gLastError = 0;
UINT gErrorModeWithoutMachine = 0;

// Copies `text` the way GetWindowsDirectoryA and its kin do.
UINT CopyOut(const std::string &text, LPSTR buffer, UINT size)
{
    if (buffer == nullptr || size <= text.size()) return static_cast<UINT>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<UINT>(text.size());
}

DWORD Clamp32(std::uint64_t n)
{
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(n);
}

// The drive of a root path such as "C:\"; 0 for another form.
char RootDrive(LPCSTR root)
{
    win32::Machine *m = win32::CurrentMachine();
    if (root == nullptr) {
        return m != nullptr && !m->currentDirectory.empty() ? m->currentDirectory[0] : 'C';
    }
    if (std::isalpha(static_cast<unsigned char>(root[0])) && root[1] == ':' && (root[2] == '\\' || root[2] == '/') &&
        root[3] == '\0') {
        return static_cast<char>(std::toupper(static_cast<unsigned char>(root[0])));
    }
    return 0;
}

}  // namespace

DWORD GetLastError()
{
    return gLastError;
}

void SetLastError(DWORD error)
{
    gLastError = error;
}

BOOL GetVersionExA(LPOSVERSIONINFOA info)
{
    if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    win32::Machine *m = win32::CurrentMachine();
    if (m == nullptr || m->Settings().versionCallFails) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return FALSE;
    }
    const win32::OsVersion &os = m->Settings().os;
    info->dwMajorVersion = os.major;
    info->dwMinorVersion = os.minor;
    // Windows 95/98 keep the major and minor version in the high word of
    // the build number.
    info->dwBuildNumber = win32::Is9x(os) ? (os.major << 24 | os.minor << 16 | (os.build & 0xFFFF)) : os.build;
    info->dwPlatformId = os.platformId;
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    std::memcpy(info->szCSDVersion, os.csdVersion.data(), std::min<std::size_t>(os.csdVersion.size(), 127));
    return TRUE;
}

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size)
{
    win32::Machine *m = win32::CurrentMachine();
    if (m == nullptr) {
        SetLastError(ERROR_NOT_READY);
        return 0;
    }
    return CopyOut(m->Settings().windowsDir, buffer, size);
}

UINT GetSystemDirectoryA(LPSTR buffer, UINT size)
{
    win32::Machine *m = win32::CurrentMachine();
    if (m == nullptr) {
        SetLastError(ERROR_NOT_READY);
        return 0;
    }
    return CopyOut(m->Settings().systemDir, buffer, size);
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size)
{
    win32::Machine *m = win32::CurrentMachine();
    if (module != nullptr || m == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    const std::string &path = m->moduleFileName;
    if (buffer == nullptr || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() < size) {
        std::memcpy(buffer, path.c_str(), path.size() + 1);
        return static_cast<DWORD>(path.size());
    }
    std::memcpy(buffer, path.data(), size);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size)
{
    win32::Machine *m = win32::CurrentMachine();
    if (m != nullptr && name != nullptr) {
        for (const auto &[key, value] : m->Settings().environment) {
            if (win32::EqualNoCase(key, name)) return CopyOut(value, buffer, size);
        }
    }
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
}

void Sleep(DWORD milliseconds)
{
    if (milliseconds == 0) {
        std::this_thread::yield();
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

UINT SetErrorMode(UINT mode)
{
    win32::Machine *m = win32::CurrentMachine();
    UINT &current = m != nullptr ? m->errorMode : gErrorModeWithoutMachine;
    const UINT previous = current;
    current = mode;
    return previous;
}

void GetLocalTime(SYSTEMTIME *out)
{
    if (out == nullptr) return;
    const __time64_t now = _time64(nullptr);
    tm parts;
    win32::LocalTimeParts(now, parts);
    const tm *t = &parts;
    out->wYear = static_cast<WORD>(t->tm_year + 1900);
    out->wMonth = static_cast<WORD>(t->tm_mon + 1);
    out->wDayOfWeek = static_cast<WORD>(t->tm_wday);
    out->wDay = static_cast<WORD>(t->tm_mday);
    out->wHour = static_cast<WORD>(t->tm_hour);
    out->wMinute = static_cast<WORD>(t->tm_min);
    out->wSecond = static_cast<WORD>(t->tm_sec);
    out->wMilliseconds = 0;
}

BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector, LPDWORD freeClusters,
                       LPDWORD totalClusters)
{
    win32::Machine *m = win32::CurrentMachine();
    const char drive = RootDrive(root);
    if (m == nullptr || drive == 0) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    std::string folder;
    if (DWORD e = m->DriveFolder(drive, folder); e != 0) {
        SetLastError(e);
        return FALSE;
    }
    win32::DriveSpace space;
    if (!m->Space(drive, space)) {
        SetLastError(ERROR_NOT_READY);
        return FALSE;
    }
    if (sectorsPerCluster) *sectorsPerCluster = space.sectorsPerCluster;
    if (bytesPerSector) *bytesPerSector = space.bytesPerSector;
    if (freeClusters) *freeClusters = Clamp32(space.freeClusters);
    if (totalClusters) *totalClusters = Clamp32(space.totalClusters);
    return TRUE;
}

BOOL GetDiskFreeSpaceExA(LPCSTR directory, ULARGE_INTEGER *freeToCaller, ULARGE_INTEGER *totalBytes,
                         ULARGE_INTEGER *totalFree)
{
    win32::Machine *m = win32::CurrentMachine();
    win32::WindowsPath wp;
    if (m == nullptr || win32::ParseWindowsPath(directory != nullptr ? directory : ".", m->currentDirectory, wp) != 0) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    win32::DriveSpace space;
    std::string folder;
    if (DWORD e = m->DriveFolder(wp.drive, folder); e != 0 || !m->Space(wp.drive, space)) {
        SetLastError(e != 0 ? e : ERROR_NOT_READY);
        return FALSE;
    }
    const std::uint64_t cluster = std::uint64_t{space.bytesPerSector} * space.sectorsPerCluster;
    if (freeToCaller) freeToCaller->QuadPart = space.freeClusters * cluster;
    if (totalFree) totalFree->QuadPart = space.freeClusters * cluster;
    if (totalBytes) totalBytes->QuadPart = space.totalClusters * cluster;
    return TRUE;
}

UINT GetDriveTypeA(LPCSTR root)
{
    win32::Machine *m = win32::CurrentMachine();
    const char drive = RootDrive(root);
    if (m == nullptr || drive == 0) return DRIVE_NO_ROOT_DIR;
    const win32::DriveSettings *d = m->Settings().FindDrive(drive);
    if (d == nullptr) return DRIVE_NO_ROOT_DIR;
    return d->removable ? DRIVE_REMOVABLE : DRIVE_FIXED;
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer)
{
    win32::Machine *m = win32::CurrentMachine();
    if (m == nullptr) {
        SetLastError(ERROR_NOT_READY);
        return 0;
    }
    return CopyOut(m->currentDirectory, buffer, size);
}

BOOL SetCurrentDirectoryA(LPCSTR path)
{
    win32::Machine *m = win32::CurrentMachine();
    if (m == nullptr) {
        SetLastError(ERROR_NOT_READY);
        return FALSE;
    }
    win32::PathInfo info = m->Resolve(path);
    if (!info.Exists() || !info.directory) {
        SetLastError(info.Exists() ? ERROR_DIRECTORY : info.error);
        return FALSE;
    }
    m->currentDirectory = info.full;
    return TRUE;
}

DWORD GetFullPathNameA(LPCSTR path, DWORD size, LPSTR buffer, LPSTR *filePart)
{
    win32::Machine *m = win32::CurrentMachine();
    win32::WindowsPath wp;
    if (DWORD e = win32::ParseWindowsPath(path, m != nullptr ? m->currentDirectory : "C:\\", wp, true); e != 0) {
        SetLastError(e);
        return 0;
    }
    std::string full = wp.Text();
    // A path that ends in a separator keeps it.
    const std::size_t n = path != nullptr ? std::strlen(path) : 0;
    if (n > 0 && (path[n - 1] == '\\' || path[n - 1] == '/') && !wp.parts.empty()) full += '\\';
    const UINT result = CopyOut(full, buffer, size);
    if (filePart != nullptr && result < size) {
        const std::size_t cut = full.find_last_of('\\');
        *filePart = (cut + 1 < full.size()) ? buffer + cut + 1 : nullptr;
    }
    return result;
}
