// The loops' own checks can fail: a profile file that does not parse, a
// restart that would delete what it does not replace, and a run that
// crashes, hangs, leaks or just ends.
#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <thread>

#include "tests/fault-points-setup/bounded_run.h"
#include "tests/fault-points-setup/machine_snapshot.h"

namespace jex::test {
namespace {

TEST(LoopChecks, ProfileProblems)
{
    struct Case {
        const char *name;
        const char *text;
        bool parses;
    } cases[] = {
        {"empty", "", true},
        {"sections, keys, comments and blanks", "; c\r\n\r\n[Main]\r\nTimesInstalled=1\r\n  ;x\r\n[C:\\Zoruvo]\r\nfile1=a\r\n",
         true},
        {"no CR", "[A]\nk=v\n", true},
        {"key before any section", "k=v\r\n[A]\r\n", false},
        {"a line cut short", "[Main]\r\nTimesInst", false},
        {"an unclosed section", "[Main\r\nk=v\r\n", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ProfileProblem(c.text).empty(), c.parses) << c.name << ": " << ProfileProblem(c.text);
    }
}

TEST(LoopChecks, DeletesAtRestartWithoutReplacement)
{
    const std::string pendingKey =
        "value HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\PendingFileRenameOperations";
    const std::string wininit = "drives/C/WINDOWS/WININIT.INI";
    using namespace std::string_literals;
    struct Case {
        const char *name;
        std::string pending;  // REG_MULTI_SZ bytes, or empty for none
        std::string rename;   // WININIT.INI text, or empty for none
        std::vector<std::string> lost;
    } cases[] = {
        {"nothing pending", "", "", {}},
        {"NT delete, then rename onto it", "\\??\\C:\\S\\A.DLL\0\0\\??\\C:\\S\\A.JEX\0!\\??\\C:\\S\\A.DLL\0\0"s, "", {}},
        {"NT delete alone", "\\??\\C:\\S\\B.DLL\0\0\\??\\C:\\S\\A.JEX\0!\\??\\C:\\S\\A.DLL\0\0"s, "",
         {"\\??\\c:\\s\\b.dll"}},
        {"95 delete, then rename onto it", "", "[Rename]\r\nNUL=C:\\S\\A.DLL\r\nC:\\S\\A.DLL=C:\\S\\A.JEX\r\n", {}},
        {"95 delete alone", "", "[Rename]\r\nNUL=C:\\S\\A.DLL\r\nC:\\S\\B.DLL=C:\\S\\B.JEX\r\n",
         {"\\??\\c:\\s\\a.dll"}},
    };
    for (const Case &c : cases) {
        MachineSnapshot s;
        if (!c.pending.empty()) s.registry[pendingKey] = "7:" + c.pending;
        if (!c.rename.empty()) s.files[wininit] = "420:" + c.rename;
        EXPECT_EQ(DeletedAtRestart(s, wininit), c.lost) << c.name;
    }
}

TEST(LoopChecks, BoundedRunsTellHowTheyEnded)
{
    const BoundedResult exited = RunBounded([] { return 3; }, 30);
    EXPECT_TRUE(exited.Clean());
    EXPECT_EQ(exited.status, 3);

    const BoundedResult crashed = RunBounded(
        [] {
            std::raise(SIGSEGV);
            return 0;
        },
        30);
    EXPECT_FALSE(crashed.Clean());
    // Under the sanitizers the report ends the child, else the signal.
    EXPECT_TRUE(crashed.sanitized || crashed.signal == SIGSEGV) << crashed.Describe();

    const BoundedResult hung = RunBounded(
        [] {
            for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return 0;
        },
        1);
    EXPECT_TRUE(hung.timedOut) << hung.Describe();
    EXPECT_FALSE(hung.Clean());
}

#if defined(__SANITIZE_ADDRESS__)
[[gnu::noinline]] void LeakOneBlock()
{
    volatile char *lost = static_cast<char *>(std::malloc(64));
    lost[0] = 1;
}

// The leak checker scans the live stack conservatively, and the frames it
// lays over the leaking one need not overwrite every slot of it: the
// pointer, still lying there, would keep the block reachable.
[[gnu::noinline]] void ClearDeadStack()
{
    volatile char scratch[16384];
    for (std::size_t i = 0; i < sizeof scratch; ++i) {
        scratch[i] = 0;
    }
}

TEST(LoopChecks, ALeakIsSeen)
{
    const BoundedResult leaked = RunBounded(
        [] {
            LeakOneBlock();
            ClearDeadStack();
            return 0;
        },
        30);
    EXPECT_TRUE(leaked.leaked) << leaked.Describe();
}
#endif

}  // namespace
}  // namespace jex::test
