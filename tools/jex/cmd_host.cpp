// `jex host CONFIG`: serves every disk the driver shows on the adapters of a
// configuration file as an NBD export. nbdkit runs the plugin (which brings
// the driver up on the port driver in real-time mode) on a unix socket, or
// on a loopback TCP port with --tcp; the management socket for `jex ctl`
// sits beside it. Ctrl-C (or SIGTERM) stops nbdkit, which shuts the driver
// down (the adapters' caches are flushed), and removes the sockets.
//
// `jex host --example DIR` writes a ready configuration instead.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <link.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tools/jex/command.h"
#include "tools/jex/host_example.h"
#include "tools/jex/host_runtime.h"

namespace {

constexpr int kReadySeconds = 120;
// How long nbdkit may take to stop (its requests end, the driver shuts down)
// before it is killed: a stop that never ends is reported, not waited for.
constexpr int kStopSeconds = 60;
// Requests nbdkit serves at once on one connection: each waits on a thread
// of its own while the driver works on it, so nbdkit's default of 16 would
// cap the queue depth the adapter sees at 16 whatever the client sends.
constexpr int kRequestThreads = 64;

struct HostArgs {
    std::string config;
    std::string dir;
    int tcp_port = 0;  // 0: a unix socket
    bool win9x = false;
    bool verbose = false;
};

std::string ProgramDir()
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return ".";
    }
    path[n] = '\0';
    std::string text(path);
    return text.substr(0, text.rfind('/'));
}

// The plugin is built beside the jex program; JEX_NBDKIT_PLUGIN names
// another.
std::string PluginPath()
{
    const char *given = std::getenv("JEX_NBDKIT_PLUGIN");
    return given != nullptr && given[0] != '\0' ? given : ProgramDir() + "/nbdkit-jex-plugin.so";
}

bool OnPath(const char *program)
{
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// A build with AddressSanitizer makes a plugin that needs the sanitizer's
// runtime loaded first; nbdkit itself is not built with it, so the runtime
// this program runs with is preloaded into nbdkit.
std::string SanitizerRuntime()
{
#if defined(__SANITIZE_ADDRESS__)
    std::string found;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            const char *name = info->dlpi_name;
            if (name != nullptr && std::strstr(name, "libasan.so") != nullptr) {
                *static_cast<std::string *>(data) = name;
                return 1;
            }
            return 0;
        },
        &found);
    return found;
#else
    return "";
#endif
}

volatile std::sig_atomic_t stop_signal = 0;

void OnStopSignal(int signal)
{
    stop_signal = signal;
}

struct Listing {
    std::string name;
    unsigned long long size = 0;
    std::string description;
};

std::vector<Listing> ReadListing(const std::string &path)
{
    std::vector<Listing> exports;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        Listing e;
        const std::size_t a = line.find(' ');
        const std::size_t b = line.find(' ', a + 1);
        if (a == std::string::npos) {
            continue;
        }
        e.name = line.substr(0, a);
        e.size = std::strtoull(line.substr(a + 1, b - a - 1).c_str(), nullptr, 10);
        e.description = b != std::string::npos ? line.substr(b + 1) : "";
        exports.push_back(e);
    }
    return exports;
}

pid_t StartNbdkit(const HostArgs &args, const std::string &nbd_socket, const std::string &control,
                  const std::string &listing)
{
    std::vector<std::string> argv = {"nbdkit", "--foreground", "--exit-with-parent", "--threads",
                                     std::to_string(kRequestThreads)};
    if (args.verbose) {
        argv.push_back("--verbose");
    }
    if (args.tcp_port != 0) {
        argv.insert(argv.end(), {"--ipaddr", "127.0.0.1", "--port", std::to_string(args.tcp_port)});
    } else {
        argv.insert(argv.end(), {"--unix", nbd_socket});
    }
    argv.insert(argv.end(), {PluginPath(), "config=" + args.config, "control=" + control, "listing=" + listing});
    if (args.win9x) {
        argv.push_back("win9x=true");
    }
    const std::string runtime = SanitizerRuntime();
    const pid_t child = ::fork();
    if (child != 0) {
        return child;
    }
    if (!runtime.empty()) {
        ::setenv("LD_PRELOAD", runtime.c_str(), 1);
        // nbdkit is not ours and keeps a few allocations to its end; leaks
        // of the host core are checked in-process by its own tests.
        const char *options = std::getenv("ASAN_OPTIONS");
        const std::string merged = std::string(options != nullptr ? options : "") + ":detect_leaks=0";
        ::setenv("ASAN_OPTIONS", merged.c_str(), 1);
    }
    std::vector<char *> raw;
    for (std::string &a : argv) {
        raw.push_back(a.data());
    }
    raw.push_back(nullptr);
    ::execvp("nbdkit", raw.data());
    std::fprintf(stderr, "jex host: nbdkit: %s\n", std::strerror(errno));
    std::_Exit(127);
}

std::string ExitText(int status)
{
    if (WIFEXITED(status)) {
        return "exited with " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return std::string("ended by signal ") + std::to_string(WTERMSIG(status));
    }
    return "ended";
}

void PrintExports(const std::vector<Listing> &exports, const HostArgs &args, const std::string &nbd_socket,
                  const std::string &control)
{
    std::printf("%zu exports:\n", exports.size());
    for (const Listing &e : exports) {
        const std::string uri = args.tcp_port != 0
                                    ? "nbd://127.0.0.1:" + std::to_string(args.tcp_port) + "/" + e.name
                                    : "nbd+unix:///" + e.name + "?socket=" + nbd_socket;
        std::printf("  %-8s %8.1f MiB  %-24s %s\n", e.name.c_str(), static_cast<double>(e.size) / 1048576.0,
                    e.description.c_str(), uri.c_str());
    }
    if (!exports.empty()) {
        const std::string uri = args.tcp_port != 0
                                    ? "nbd://127.0.0.1:" + std::to_string(args.tcp_port) + "/" + exports[0].name
                                    : "nbd+unix:///" + exports[0].name + "?socket=" + nbd_socket;
        std::printf("try:\n  qemu-io -f raw -c 'write -P 0x5a 0 64k' -c 'read -P 0x5a 0 64k' '%s'\n", uri.c_str());
    }
    std::printf("management: jex ctl --socket %s adapters\n", control.c_str());
    std::printf("Ctrl-C stops the host.\n");
    std::fflush(stdout);
}

int RunHost(int argc, char **argv)
{
    HostArgs args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--example") {
            if (i + 1 >= argc || argc != 3) {
                return jex::UsageError("host", "--example takes one folder");
            }
            const std::string error = jex::WriteHostExample(argv[i + 1]);
            if (!error.empty()) {
                std::fprintf(stderr, "jex host: %s\n", error.c_str());
                return 1;
            }
            std::printf("wrote %s/adapters.toml and four disk images; serve them with: jex host %s/adapters.toml\n",
                        argv[i + 1], argv[i + 1]);
            return 0;
        } else if (a == "--tcp" && i + 1 < argc) {
            char *end = nullptr;
            const long port = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || port < 1 || port > 65535) {
                return jex::UsageError("host", "--tcp takes a port number from 1 to 65535");
            }
            args.tcp_port = static_cast<int>(port);
        } else if (a == "--dir" && i + 1 < argc) {
            args.dir = argv[++i];
        } else if (a == "--win9x") {
            args.win9x = true;
        } else if (a == "--verbose") {
            args.verbose = true;
        } else if (args.config.empty() && !a.empty() && a[0] != '-') {
            args.config = a;
        } else {
            return jex::UsageError("host", ("unexpected argument \"" + a + "\"").c_str());
        }
    }
    if (args.config.empty()) {
        return jex::UsageError("host", "give a configuration file of adapters (or --example DIR)");
    }
    if (!OnPath("nbdkit")) {
        std::fprintf(stderr, "jex host: nbdkit is not installed (Debian: apt-get install nbdkit)\n");
        return 1;
    }
    if (::access(PluginPath().c_str(), R_OK) != 0) {
        std::fprintf(stderr, "jex host: the plugin %s is missing (built where nbdkit-plugin-dev is installed)\n",
                     PluginPath().c_str());
        return 1;
    }
    char resolved[4096];
    if (::realpath(args.config.c_str(), resolved) == nullptr) {
        std::fprintf(stderr, "jex host: %s: %s\n", args.config.c_str(), std::strerror(errno));
        return 1;
    }
    args.config = resolved;
    const std::string dir = jex::HostDir(args.dir);
    const std::string problem = jex::PrepareHostDir(dir);
    if (!problem.empty()) {
        std::fprintf(stderr, "jex host: %s\n", problem.c_str());
        return 1;
    }
    // Held (and inherited by nbdkit) until the host ends.
    std::string busy;
    const int lock = jex::LockHostDir(dir, &busy);
    if (lock < 0) {
        std::fprintf(stderr, "jex host: %s\n", busy.c_str());
        return 1;
    }
    const std::string nbd_socket = dir + "/nbd.sock";
    const std::string control = dir + "/control.sock";
    const std::string listing = dir + "/exports";
    // The folder is this host's now: whatever sockets are there were left by
    // a host that was killed, and nbdkit would not bind over its own.
    ::unlink(listing.c_str());
    ::unlink(nbd_socket.c_str());
    ::unlink(control.c_str());

    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    const pid_t child = StartNbdkit(args, nbd_socket, control, listing);
    if (child < 0) {
        std::fprintf(stderr, "jex host: fork: %s\n", std::strerror(errno));
        return 1;
    }
    int status = 0;
    bool ready = false;
    for (int tick = 0; tick < kReadySeconds * 20 && stop_signal == 0; ++tick) {
        if (::waitpid(child, &status, WNOHANG) == child) {
            std::fprintf(stderr, "jex host: nbdkit %s before the exports were ready\n", ExitText(status).c_str());
            return 1;
        }
        if (::access(listing.c_str(), R_OK) == 0) {
            ready = true;
            break;
        }
        ::usleep(50000);
    }
    if (ready) {
        PrintExports(ReadListing(listing), args, nbd_socket, control);
    } else if (stop_signal == 0) {
        std::fprintf(stderr, "jex host: the exports were not ready within %d s\n", kReadySeconds);
        stop_signal = SIGTERM;
    }
    while (stop_signal == 0) {
        const pid_t ended = ::waitpid(child, &status, 0);
        if (ended == child) {
            std::fprintf(stderr, "jex host: nbdkit %s\n", ExitText(status).c_str());
            ::unlink(listing.c_str());
            return 1;
        }
    }
    ::kill(child, SIGTERM);
    bool ended = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(kStopSeconds);
    while (!ended && std::chrono::steady_clock::now() < give_up) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        ended = done == child || (done < 0 && errno != EINTR);
        if (!ended) {
            ::usleep(50000);
        }
    }
    if (!ended) {
        std::fprintf(stderr, "jex host: nbdkit did not stop within %d s; killed\n", kStopSeconds);
        ::kill(child, SIGKILL);
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::unlink(listing.c_str());
    if (args.tcp_port == 0) {
        ::unlink(nbd_socket.c_str());
    }
    std::printf("stopped (nbdkit %s)\n", ExitText(status).c_str());
    return ready && ended && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

}  // namespace

JEX_COMMAND("host", "CONFIG [--tcp PORT] [--dir DIR] [--win9x] [--verbose] | --example DIR",
            "serve the driver's disks as NBD exports through nbdkit (Ctrl-C stops)", RunHost);
