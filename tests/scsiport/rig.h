// A machine with fake PCI functions and the test miniport, for the port
// driver's tests.
#pragma once

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/scsiport/machine.h"
#include "tests/scsiport/fake_function.h"
#include "tests/scsiport/test_miniport.h"

namespace scsiport::test {

struct Rig {
    // `functions` fake functions with the test ids, in slots 1, 2, ...
    explicit Rig(int functions = 1, MachineConfig config = {}, Nanoseconds latency = 1000)
    {
        ResetTestDriver();
        for (int i = 0; i < functions; ++i) {
            fakes.push_back(std::make_unique<FakeFunction>(kTestVendor, kTestDevice, latency));
            FunctionSlot slot;
            slot.device = static_cast<std::uint8_t>(i + 1);
            slot.hardware = fakes.back().get();
            config.functions.push_back(slot);
        }
        machine = std::make_unique<Machine>(config);
        g_test.machine = machine.get();
        g_test.clock_of = machine.get();
    }

    ULONG Load() { return machine->LoadMiniport(TestDriverEntry); }

    // Fails the calling test on any verifier finding.
    void ExpectClean() const
    {
        EXPECT_EQ(machine->Findings().Count(), 0u) << machine->Findings().Format();
    }

    std::vector<std::unique_ptr<FakeFunction>> fakes;
    std::unique_ptr<Machine> machine;
};

}  // namespace scsiport::test
