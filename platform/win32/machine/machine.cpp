#include "platform/win32/machine/machine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win32/advapi32/registry_store.h"
#include "platform/win32/include/winerror.h"
#include "platform/win32/machine/system_state.h"
#include "platform/win32/machine/windows_path.h"

namespace win32 {
namespace {

Machine *gCurrent = nullptr;

constexpr const char *kSettingsFile = "machine.toml";
constexpr const char *kRegistryFile = "registry.reg";
constexpr const char *kLogFile = "ran.log";

bool IsDirectory(const std::string &hostPath)
{
    struct stat st;
    return ::stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry of `dir` whose name equals `name` without regard to case: the
// exact name when it exists, else the first match in directory order.
bool FindEntry(const std::string &dir, const std::string &name, std::string &found)
{
    struct stat st;
    if (::lstat((dir + "/" + name).c_str(), &st) == 0) {
        found = name;
        return true;
    }
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr) return false;
    bool ok = false;
    while (dirent *e = ::readdir(d)) {
        if (EqualNoCase(e->d_name, name)) {
            found = e->d_name;
            ok = true;
            break;
        }
    }
    ::closedir(d);
    return ok;
}

// Clusters taken by the files and folders below `dir` (folders one each).
std::uint64_t CountClusters(const std::string &dir, std::uint64_t clusterBytes)
{
    std::uint64_t clusters = 0;
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr) return 0;
    while (dirent *e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            clusters += 1 + CountClusters(path, clusterBytes);
        } else {
            clusters += (static_cast<std::uint64_t>(st.st_size) + clusterBytes - 1) / clusterBytes;
        }
    }
    ::closedir(d);
    return clusters;
}

std::string HostPathOf(const std::string &machineFolder, const std::string &folder)
{
    if (!folder.empty() && folder[0] == '/') return folder;
    return machineFolder + "/" + folder;
}

}  // namespace

int WriteFileAtomically(const std::string &hostPath, const std::string &bytes)
{
    const std::string temp = hostPath + ".tmp-" + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int e = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(temp.c_str());
            return e;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int e = errno;
        ::unlink(temp.c_str());
        return e;
    }
    // Keep the permission bits (the read-only attribute) of a file replaced.
    struct stat st;
    if (::stat(hostPath.c_str(), &st) == 0) ::chmod(temp.c_str(), st.st_mode & 07777);
    if (::rename(temp.c_str(), hostPath.c_str()) != 0) {
        int e = errno;
        ::unlink(temp.c_str());
        return e;
    }
    return 0;
}

bool ReadHostFile(const std::string &hostPath, std::string &bytes)
{
    int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    bytes = std::move(out);
    return true;
}

Machine::Machine(std::string folder) : folder_(std::move(folder)) {}

Machine::~Machine()
{
    if (gCurrent == this) gCurrent = nullptr;
}

std::unique_ptr<Machine> Machine::Open(const std::string &folder, std::string &error)
{
    std::unique_ptr<Machine> m(new Machine(folder));
    std::string text;
    if (!ReadHostFile(folder + "/" + kSettingsFile, text)) {
        error = folder + ": no " + kSettingsFile + " (make a machine with `jex machine new`)";
        return nullptr;
    }
    if (!ParseSettings(text, m->settings_, error)) {
        error = folder + "/" + kSettingsFile + ": " + error;
        return nullptr;
    }
    m->registry_ = std::make_unique<RegistryStore>(folder + "/" + kRegistryFile);
    if (!m->registry_->Load(error)) {
        error = folder + "/" + kRegistryFile + ": " + error;
        return nullptr;
    }
    m->currentDirectory = m->settings_.windowsDir;
    if (!m->System().Load(error)) {
        error = folder + ": " + error;
        return nullptr;
    }
    return m;
}

bool Machine::SaveSettings(std::string &error) const
{
    // Settings the next open would refuse (a disk number or a text it does
    // not read) are not written: the machine would be lost with them.
    const std::string text = FormatSettings(settings_);
    MachineSettings again;
    std::string why;
    if (!ParseSettings(text, again, why)) {
        error = folder_ + "/" + kSettingsFile + ": the settings would not read back: " + why;
        return false;
    }
    int e = WriteFileAtomically(folder_ + "/" + kSettingsFile, text);
    if (e != 0) {
        error = folder_ + "/" + kSettingsFile + ": " + std::strerror(e);
        return false;
    }
    return true;
}

DWORD Machine::DriveFolder(char letter, std::string &folder) const
{
    const DriveSettings *d = settings_.FindDrive(letter);
    if (d == nullptr) return ERROR_PATH_NOT_FOUND;
    if (!d->removable) {
        folder = HostPathOf(folder_, d->folder);
        return 0;
    }
    if (d->disk <= 0 || d->medium.empty()) return ERROR_NOT_READY;
    folder = HostPathOf(folder_, d->medium) + "/disk" + std::to_string(d->disk);
    return IsDirectory(folder) ? 0 : ERROR_NOT_READY;
}

std::string Machine::DriveFolder(char letter) const
{
    std::string folder;
    return DriveFolder(letter, folder) == 0 ? folder : std::string();
}

PathInfo Machine::Resolve(const char *path) const
{
    PathInfo info;
    WindowsPath wp;
    info.error = ParseWindowsPath(path, currentDirectory, wp);
    if (info.error != 0) return info;
    info.drive = wp.drive;
    std::string host;
    info.error = DriveFolder(wp.drive, host);
    if (info.error != 0) return info;
    if (!IsDirectory(host)) {
        info.error = ERROR_PATH_NOT_FOUND;
        return info;
    }
    WindowsPath found;
    found.drive = wp.drive;
    info.root = wp.parts.empty();
    info.directory = true;
    for (std::size_t i = 0; i < wp.parts.size(); ++i) {
        const std::string &name = wp.parts[i];
        const bool last = i + 1 == wp.parts.size();
        if (!info.directory) {  // a file used as a directory
            info.error = ERROR_PATH_NOT_FOUND;
            return info;
        }
        if (last && IsDeviceName(name)) {
            info.device = true;
            info.directory = false;
            info.host = "/dev/null";
            found.parts.push_back(name);
            info.full = found.Text();
            return info;
        }
        std::string entry;
        if (!FindEntry(host, name, entry)) {
            if (!last) {
                info.error = ERROR_PATH_NOT_FOUND;
                return info;
            }
            info.error = ERROR_FILE_NOT_FOUND;
            entry = name;
        }
        host += "/" + entry;
        found.parts.push_back(entry);
        info.directory = info.error == 0 && IsDirectory(host);
    }
    info.host = host;
    info.full = found.Text();
    return info;
}

bool Machine::InsertDisk(char letter, const std::string &medium, int disk, std::string &error)
{
    DriveSettings *d = settings_.FindDrive(letter);
    if (d == nullptr || !d->removable) {
        error = std::string("drive ") + letter + ": is not a removable drive of this machine";
        return false;
    }
    const DriveSettings before = *d;
    if (disk > 0) {
        const std::string folder = HostPathOf(folder_, medium) + "/disk" + std::to_string(disk);
        if (!IsDirectory(folder)) {
            error = folder + ": no such disk folder";
            return false;
        }
        d->medium = medium;
    }
    d->disk = disk < 0 ? 0 : disk;
    if (!SaveSettings(error)) {
        *d = before;  // nothing changed, in the folder or here
        return false;
    }
    ForgetUsage(d->letter);
    Trace("disk.insert", std::string{d->letter, ':', ' '} + (d->disk > 0 ? "disk " + std::to_string(d->disk) : "empty"));
    return true;
}

bool Machine::HoldFile(const char *path)
{
    PathInfo info = Resolve(path);
    if (!info.Exists() || info.directory) return false;
    held_.insert(info.host);
    return true;
}

void Machine::ReleaseFile(const char *path)
{
    held_.erase(Resolve(path).host);
}

bool Machine::IsHeld(const PathInfo &info) const
{
    return info.Exists() && held_.count(info.host) != 0;
}

std::uint64_t Machine::UsedClusters(char drive) const
{
    auto it = usedClusters_.find(drive);
    if (it != usedClusters_.end()) return it->second;
    const DriveSettings *d = settings_.FindDrive(drive);
    std::string folder;
    if (d == nullptr || DriveFolder(drive, folder) != 0) return 0;
    std::uint64_t used = CountClusters(folder, d->ClusterBytes());
    usedClusters_[drive] = used;
    return used;
}

bool Machine::Space(char letter, DriveSpace &space) const
{
    const DriveSettings *d = settings_.FindDrive(letter);
    if (d == nullptr || DriveFolder(letter).empty()) return false;
    const std::uint64_t used = UsedClusters(d->letter);
    space.bytesPerSector = d->bytesPerSector;
    space.sectorsPerCluster = d->sectorsPerCluster;
    space.totalClusters = d->totalClusters;
    space.freeClusters = used >= d->totalClusters ? 0 : d->totalClusters - used;
    return true;
}

bool Machine::WriteProtected(char drive) const
{
    const DriveSettings *d = settings_.FindDrive(drive);
    return d != nullptr && d->writeProtected;
}

bool Machine::GrowthFits(char drive, std::uint64_t oldSize, std::uint64_t newSize) const
{
    const DriveSettings *d = settings_.FindDrive(drive);
    if (d == nullptr) return true;  // a host path
    if (d->writeProtected) return false;
    const std::uint64_t cb = d->ClusterBytes();
    const std::uint64_t oldClusters = (oldSize + cb - 1) / cb;
    const std::uint64_t newClusters = (newSize + cb - 1) / cb;
    if (newClusters <= oldClusters) return true;
    DriveSpace space;
    if (!Space(drive, space)) return false;
    return newClusters - oldClusters <= space.freeClusters;
}

void Machine::BookGrowth(char drive, std::uint64_t oldSize, std::uint64_t newSize)
{
    const DriveSettings *d = settings_.FindDrive(drive);
    auto it = usedClusters_.find(drive);
    if (d == nullptr || it == usedClusters_.end()) return;
    const std::uint64_t cb = d->ClusterBytes();
    it->second += (newSize + cb - 1) / cb - (oldSize + cb - 1) / cb;
}

void Machine::ForgetUsage(char drive) const
{
    usedClusters_.erase(drive);
}

void Machine::LogCommand(const std::string &line) const
{
    if (FILE *f = std::fopen((folder_ + "/" + kLogFile).c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

Machine *CurrentMachine()
{
    return gCurrent;
}

MachineScope::MachineScope(Machine &machine) : previous_(gCurrent)
{
    gCurrent = &machine;
}

MachineScope::~MachineScope()
{
    gCurrent = previous_;
}

}  // namespace win32
