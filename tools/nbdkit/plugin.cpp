// The nbdkit plugin: serves every disk the jexi2o driver shows to the
// operating system as an NBD export, through the whole simulated stack.
//
//   nbdkit --foreground -U sock ./nbdkit-jex-plugin.so adapters.toml
//          [win9x=true] [control=PATH] [listing=PATH]
//
// The driver is brought up after nbdkit has forked into the background (the
// port driver and the firmware run threads of their own). Exports are named
// by adapter, bus and target ("a0b0t0"); the default export is the first.
// `control` opens the management socket (owner only) at PATH; `listing`
// writes the exports, one a line ("NAME SIZE DESCRIPTION"), once they are
// known.
#define NBDKIT_API_VERSION 2
#include <nbdkit-plugin.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "tools/nbdkit/control_server.h"
#include "tools/nbdkit/disk_host.h"

#define THREAD_MODEL NBDKIT_THREAD_MODEL_PARALLEL

namespace {

struct PluginSettings {
    std::string config;
    bool win9x = false;
    std::string control;
    std::string listing;
};

// The one host of the process: nbdkit loads the plugin once, and the driver,
// as on a real system, exists once.
PluginSettings settings;
std::unique_ptr<hosting::DiskHost> host;
std::unique_ptr<hosting::ControlServer> control;

int JexConfig(const char *key, const char *value)
{
    if (std::strcmp(key, "config") == 0) {
        settings.config = value;
    } else if (std::strcmp(key, "win9x") == 0) {
        const int flag = nbdkit_parse_bool(value);
        if (flag == -1) {
            return -1;
        }
        settings.win9x = flag == 1;
    } else if (std::strcmp(key, "control") == 0) {
        settings.control = value;
    } else if (std::strcmp(key, "listing") == 0) {
        settings.listing = value;
    } else {
        nbdkit_error("unknown parameter '%s'", key);
        return -1;
    }
    return 0;
}

int JexConfigComplete()
{
    if (settings.config.empty()) {
        nbdkit_error("give the adapter configuration file: config=FILE (or the file name alone)");
        return -1;
    }
    return 0;
}

bool WriteListing(const std::string &path)
{
    const std::string temp = path + ".tmp";
    std::FILE *f = std::fopen(temp.c_str(), "w");
    if (f == nullptr) {
        return false;
    }
    for (const hosting::Export &e : host->Exports()) {
        std::fprintf(f, "%s %llu %s\n", e.name.c_str(),
                     static_cast<unsigned long long>(e.blocks * e.block_size), e.description.c_str());
    }
    return std::fclose(f) == 0 && std::rename(temp.c_str(), path.c_str()) == 0;
}

int JexAfterFork()
{
    host = std::make_unique<hosting::DiskHost>();
    hosting::HostOptions options;
    options.win9x = settings.win9x;
    options.log = [](const std::string &line) { nbdkit_error("%s", line.c_str()); };
    const std::string error = host->Start(settings.config, options);
    if (!error.empty()) {
        nbdkit_error("%s", error.c_str());
        return -1;
    }
    for (const hosting::Export &e : host->Exports()) {
        nbdkit_debug("export %s: %llu blocks of %u bytes, %s", e.name.c_str(),
                     static_cast<unsigned long long>(e.blocks), e.block_size, e.description.c_str());
    }
    if (host->Exports().empty()) {
        nbdkit_error("the driver shows no disk on its %zu adapters", host->AdapterCount());
    }
    if (!settings.control.empty()) {
        control = std::make_unique<hosting::ControlServer>(*host);
        const std::string problem = control->Listen(settings.control);
        if (!problem.empty()) {
            nbdkit_error("%s", problem.c_str());
            return -1;
        }
    }
    if (!settings.listing.empty() && !WriteListing(settings.listing)) {
        nbdkit_error("%s: %m", settings.listing.c_str());
        return -1;
    }
    return 0;
}

void JexUnload()
{
    control.reset();
    if (host != nullptr) {
        nbdkit_debug("requests: at most %u reads and writes with the driver at once", host->MostInFlight());
        host->Stop();
        host.reset();
    }
}

int JexListExports(int, int, struct nbdkit_exports *exports)
{
    for (const hosting::Export &e : host->Exports()) {
        if (nbdkit_add_export(exports, e.name.c_str(), e.description.c_str()) == -1) {
            return -1;
        }
    }
    return 0;
}

const char *JexDefaultExport(int, int)
{
    const hosting::Export *first = host->Find("");
    return first != nullptr ? first->name.c_str() : "";
}

void *JexOpen(int)
{
    const char *name = nbdkit_export_name();
    const hosting::Export *disk = host->Find(name != nullptr ? name : "");
    if (disk == nullptr) {
        nbdkit_error("no export '%s' (the driver shows %zu disks)", name != nullptr ? name : "",
                     host->Exports().size());
        errno = ENOENT;
        return nullptr;
    }
    return const_cast<hosting::Export *>(disk);
}

const char *JexExportDescription(void *handle)
{
    return static_cast<const hosting::Export *>(handle)->description.c_str();
}

int64_t JexGetSize(void *handle)
{
    const auto *disk = static_cast<const hosting::Export *>(handle);
    return static_cast<int64_t>(disk->blocks * disk->block_size);
}

int JexBlockSize(void *handle, uint32_t *minimum, uint32_t *preferred, uint32_t *maximum)
{
    const auto *disk = static_cast<const hosting::Export *>(handle);
    *minimum = disk->block_size;
    *preferred = 4096 > disk->block_size ? 4096 : disk->block_size;
    // nbdkit itself refuses a read or write of more than 64 MiB, whatever
    // the plugin would take.
    constexpr uint32_t kLargestRequest = 64u << 20;
    *maximum = kLargestRequest - kLargestRequest % disk->block_size;
    return 0;
}

int JexCanFlush(void *)
{
    return 1;
}

int JexCanFua(void *handle)
{
    // The driver forces unit access on a write unless the adapter's NVRAM
    // says never to; then nbdkit emulates it with a flush.
    return static_cast<const hosting::Export *>(handle)->fua ? NBDKIT_FUA_NATIVE : NBDKIT_FUA_EMULATE;
}

int JexCanMultiConn(void *)
{
    // Every connection reaches the same driver and adapter cache, and a
    // flush on one makes the writes of all durable.
    return 1;
}

int Answer(int error)
{
    if (error == 0) {
        return 0;
    }
    nbdkit_set_error(error);
    return -1;
}

int JexPread(void *handle, void *buffer, uint32_t count, uint64_t offset, uint32_t)
{
    return Answer(host->Read(*static_cast<const hosting::Export *>(handle), buffer, count, offset));
}

int JexPwrite(void *handle, const void *buffer, uint32_t count, uint64_t offset, uint32_t flags)
{
    const bool fua = (flags & NBDKIT_FLAG_FUA) != 0;
    return Answer(host->Write(*static_cast<const hosting::Export *>(handle), buffer, count, offset, fua));
}

int JexFlush(void *handle, uint32_t)
{
    const auto &disk = *static_cast<const hosting::Export *>(handle);
    const std::uint32_t before = host->VolatileBlocks(disk);
    const int error = host->Flush(disk);
    nbdkit_debug("flush %s: SYNCHRONIZE CACHE, %u cached blocks before, %u after", disk.name.c_str(), before,
                 host->VolatileBlocks(disk));
    return Answer(error);
}

struct nbdkit_plugin plugin = [] {
    struct nbdkit_plugin p {};
    p.name = "jex";
    p.longname = "JEX I2O adapters through the jexi2o driver";
    p.version = "1.0";
    p.description = "Serves the disks the jexi2o miniport shows on simulated I2O adapters.";
    p.unload = JexUnload;
    p.config = JexConfig;
    p.config_complete = JexConfigComplete;
    p.config_help =
        "[config=]FILE     adapter configuration (TOML)\n"
        "win9x=BOOL        bring the driver up as under Windows 95/98\n"
        "control=PATH      management socket (owner only)\n"
        "listing=PATH      write the exports there once known";
    p.open = JexOpen;
    p.get_size = JexGetSize;
    p.can_flush = JexCanFlush;
    p.errno_is_preserved = 0;
    p.can_fua = JexCanFua;
    p.pread = JexPread;
    p.pwrite = JexPwrite;
    p.flush = JexFlush;
    p.magic_config_key = "config";
    p.can_multi_conn = JexCanMultiConn;
    p.after_fork = JexAfterFork;
    p.list_exports = JexListExports;
    p.default_export = JexDefaultExport;
    p.export_description = JexExportDescription;
    p.block_size = JexBlockSize;
    return p;
}();

}  // namespace

NBDKIT_REGISTER_PLUGIN(plugin)
