// Runs a piece of work in a child process with a time bound, so that a
// crash, a sanitizer report, a leak or a hang of that work is seen as such
// by the caller instead of ending or stopping it.
#pragma once

#include <functional>
#include <string>

namespace jex::test {

struct BoundedResult {
    bool exited = false;    // ended by itself; `status` is its exit status
    int status = -1;
    int signal = 0;         // the signal that ended it, or 0
    bool timedOut = false;  // still running after the bound: killed
    bool leaked = false;    // the leak checker found memory lost by the work
    bool sanitized = false; // a sanitizer reported an error and ended it (a crash among them)

    bool Clean() const { return exited && !leaked && !sanitized; }
    std::string Describe() const;
};

// Forks; the child runs `work`, which returns the exit status, and ends
// without running the parent's exit handlers. Call with no other threads
// running. `seconds` bounds the child's whole life.
BoundedResult RunBounded(const std::function<int()> &work, int seconds);

}  // namespace jex::test
