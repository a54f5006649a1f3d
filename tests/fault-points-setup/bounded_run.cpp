/*
 * Forks a child for the work and polls it from the parent until it ends or the deadline passes.
 * The outcome travels back only in the wait status, where two reserved exit codes stand for a leak
 * and a sanitizer report. The parent decodes that status into the result's flags, which Describe
 * turns into one phrase.
 */
#include "tests/fault-points-setup/bounded_run.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace jex::test {
namespace {

// The child's exit status when the leak checker found a leak, and when a
// sanitizer ended it (whatever exit code or abort its options ask for).
constexpr int kLeakStatus = 97;
constexpr int kSanitizerStatus = 98;

#if defined(__SANITIZE_ADDRESS__)
void EndWithSanitizerStatus()
{
    ::_exit(kSanitizerStatus);
}
#endif

}  // namespace

std::string BoundedResult::Describe() const
{
    if (timedOut) return "hang (killed after the time bound)";
    if (signal != 0) return "crash (signal " + std::to_string(signal) + ")";
    if (sanitized) return "a sanitizer report (a crash or undefined behaviour)";
    if (leaked) return "memory leak";
    return "exit status " + std::to_string(status);
}

BoundedResult RunBounded(const std::function<int()> &work, int seconds)
{
    // Empties the parent's stdio buffers first; text still pending would be copied into the child
    // and written again by its own flush.
    std::fflush(nullptr);
    BoundedResult result;
    const pid_t pid = ::fork();
    // Without a child the result keeps its defaults, so Clean() is false and Describe() gives
    // "exit status -1".
    if (pid < 0) return result;
    if (pid == 0) {
#if defined(__SANITIZE_ADDRESS__)
        __sanitizer_set_death_callback(EndWithSanitizerStatus);
#endif
        int status = work();
#if defined(__SANITIZE_ADDRESS__)
        // _exit skips the leak check at normal exit, so it is run here; a leak replaces the work's
        // own status.
        if (__lsan_do_recoverable_leak_check() != 0) status = kLeakStatus;
#endif
        std::fflush(nullptr);
        ::_exit(status);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int raw = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &raw, WNOHANG);
        if (done == pid) break;
        // Tested after waitpid, so a child that has just ended is not called a hang. The blocking
        // wait after the kill reaps it.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &raw, 0);
            result.timedOut = true;
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(raw)) {
        result.exited = true;
        result.status = WEXITSTATUS(raw);
        result.leaked = result.status == kLeakStatus;
        result.sanitized = result.status == kSanitizerStatus;
    } else if (WIFSIGNALED(raw)) {
        result.signal = WTERMSIG(raw);
    }
    return result;
}

}  // namespace jex::test
