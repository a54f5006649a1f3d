#include "platform/win32/machine/fault_plan.h"

#include <cctype>
#include <cstdlib>

#include "platform/win32/machine/machine.h"
#include "platform/win32/machine/system_state.h"

namespace win32 {

const char *FaultKindName(FaultKind kind)
{
    switch (kind) {
    case FaultKind::Disk: return "disk";
    case FaultKind::Registry: return "registry";
    case FaultKind::Profile: return "profile";
    case FaultKind::Service: return "service";
    }
    return "?";
}

bool ParseFaultOption(const std::string &text, FaultKind &kind, std::uint64_t &n, std::string &error)
{
    const std::size_t colon = text.find(':');
    const std::string name = text.substr(0, colon);
    bool known = false;
    for (int k = 0; k < kFaultKinds; ++k) {
        if (name == FaultKindName(static_cast<FaultKind>(k))) {
            kind = static_cast<FaultKind>(k);
            known = true;
        }
    }
    const std::string number = colon == std::string::npos ? "" : text.substr(colon + 1);
    bool digits = !number.empty() && number.size() <= 18;
    for (char c : number) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (!known || !digits || std::strtoull(number.c_str(), nullptr, 10) == 0) {
        error = "\"" + text + "\": give KIND:N with KIND disk, registry, profile or service and N from 1";
        return false;
    }
    n = std::strtoull(number.c_str(), nullptr, 10);
    return true;
}

bool FaultPlan::Fails(FaultKind kind, const char *operation, const std::string &detail)
{
    const std::uint64_t ordinal = ++counts_[Index(kind)];
    if (keepJournal_) journal_.push_back(FaultPoint{kind, ordinal, operation, detail});
    if (armed_[Index(kind)] != ordinal) return false;
    failed_.push_back(FaultPoint{kind, ordinal, operation, detail});
    return true;
}

FaultPlan &FaultsOf(Machine &machine)
{
    return machine.System().Part<FaultPlan>();
}

bool FaultInjected(FaultKind kind, const char *operation, const std::string &detail)
{
    Machine *m = CurrentMachine();
    if (m == nullptr) return false;
    const bool fails = FaultsOf(*m).Fails(kind, operation, detail);
    if (fails) m->Trace("fault", std::string(FaultKindName(kind)) + " " + operation + " " + detail);
    return fails;
}

}  // namespace win32
