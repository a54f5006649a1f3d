// A machine's fault plan: makes the N-th operation of a kind fail the way
// Windows fails it, so that a program can be tried with every point of a
// run failing in turn (fail the 1st write, then the 2nd, ..., until a run
// completes without reaching the armed point).
//
// Kinds, and the operations each counts (one count per call that would
// change the machine: a call refused for its arguments, or one that does
// nothing, is no operation):
//
//   disk      _open for writing or creating, _write with bytes to write
//             (the streams and LZ copies write through it), CopyFileA,
//             MoveFileA and MoveFileExA to another drive (a rename works
//             on a full drive) and delayed (which writes the registry),
//             CreateDirectoryA. A failed one fails as a full drive:
//             ERROR_DISK_FULL (errno ENOSPC); a failed _write writes nothing,
//             as Windows' runtime does when the bytes do not fit.
//   registry  RegCreateKeyExA (creating or opening), RegSetValueExA,
//             RegDeleteKeyA, RegDeleteValueA: ERROR_ACCESS_DENIED.
//   profile   WritePrivateProfileStringA that changes a file: FALSE with
//             ERROR_ACCESS_DENIED, the file untouched.
//   service   OpenSCManagerA, OpenServiceA, CreateServiceA,
//             QueryServiceStatus, StartServiceA, ControlService,
//             DeleteService, on the kinds that have a service control
//             manager: ERROR_ACCESS_DENIED, or ERROR_SERVICE_REQUEST_TIMEOUT
//             for StartServiceA and ControlService.
//
// Every operation is counted whether or not a fault is armed, so a run
// without one tells how many points each kind has. A failed one is traced
// as the machine's "fault" event ("disk _write C:\ZORUVO\ZORUVO.EXE"). The plan lives with the
// machine object (SystemState::Part) and is not saved: it lasts for the
// program runs of one `jex setup` or one test.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace win32 {

class Machine;

enum class FaultKind { Disk, Registry, Profile, Service };
inline constexpr int kFaultKinds = 4;

// "disk", "registry", "profile", "service".
const char *FaultKindName(FaultKind kind);

// Parses "KIND:N" (N from 1). False with a message saying what to give.
bool ParseFaultOption(const std::string &text, FaultKind &kind, std::uint64_t &n, std::string &error);

// One operation a plan counted.
struct FaultPoint {
    FaultKind kind = FaultKind::Disk;
    std::uint64_t ordinal = 0;  // 1 for the first operation of its kind
    std::string operation;      // the call: "_write", "RegSetValueExA", ...
    std::string detail;         // what it acted on: a Windows path, a key and value, a service
};

class FaultPlan {
  public:
    explicit FaultPlan(Machine &) {}

    // Makes the n-th operation of `kind`, counted from the start of the
    // plan, fail; n = 0 disarms the kind.
    void Arm(FaultKind kind, std::uint64_t n) { armed_[Index(kind)] = n; }

    // Counts one operation; true when it is an armed one, which the caller
    // then fails.
    bool Fails(FaultKind kind, const char *operation, const std::string &detail);

    // Operations of the kind counted so far.
    std::uint64_t Count(FaultKind kind) const { return counts_[Index(kind)]; }
    // The operations made to fail, in order.
    const std::vector<FaultPoint> &Failed() const { return failed_; }
    // Keeps every operation counted from now on in the journal (off at
    // first, so that a long run does not grow it).
    void KeepJournal(bool keep) { keepJournal_ = keep; }
    // The operations counted while the journal was kept, in order.
    const std::vector<FaultPoint> &Journal() const { return journal_; }

  private:
    static std::size_t Index(FaultKind kind) { return static_cast<std::size_t>(kind); }

    std::array<std::uint64_t, kFaultKinds> armed_{};
    std::array<std::uint64_t, kFaultKinds> counts_{};
    std::vector<FaultPoint> failed_;
    std::vector<FaultPoint> journal_;
    bool keepJournal_ = false;
};

// The plan of a machine.
FaultPlan &FaultsOf(Machine &machine);

// Counts an operation of the current machine's plan; true when it is to
// fail. False without a current machine. The one call each hooked
// operation makes, after its own checks and before it changes anything.
bool FaultInjected(FaultKind kind, const char *operation, const std::string &detail);

}  // namespace win32
