// The management control channel: every control code as an IOCTL and as
// the tunnelled SCSI command.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/driver-requests/requests_rig.h"

namespace jexi2o::test {
namespace {

using scsiport::OsFlavour;

enum class Route { Ioctl, TunnelMapped, TunnelUnmapped };

class ControlCodes : public ::testing::TestWithParam<std::tuple<OsFlavour, Route>> {
protected:
    void SetUp() override
    {
        rig_ = std::make_unique<DriverRig>(std::get<0>(GetParam()));
        rig_->Add(AdapterWithDisks(rig_->Dir(), "a", 1, 2));
        rig_->Add(AdapterWithDisks(rig_->Dir(), "b", 1, 1));
        ASSERT_EQ(rig_->Load(), STATUS_SUCCESS);
    }
    UCHAR Send(Control &c)
    {
        switch (std::get<1>(GetParam())) {
        case Route::Ioctl:
            return SendIoctl(rig_->Machine(), c);
        case Route::TunnelMapped:
            return SendTunnelled(rig_->Machine(), c, 0, 0);
        case Route::TunnelUnmapped:
            return SendTunnelled(rig_->Machine(), c, 3, 9);
        }
        return 0xFF;
    }
    std::unique_ptr<DriverRig> rig_;
};

TEST_P(ControlCodes, AnswerAsTheTableSays)
{
    HBA_EXTENSION *hba = rig_->Extension(0);
    struct Case {
        const char *name;
        std::uint32_t code;
        std::uint32_t length;
        std::uint32_t input0;  // written at data offset 0 (and 4, 8 for code 19)
        std::uint32_t return_code;
        std::vector<std::uint8_t> expected;  // data bytes from offset 0; empty: untouched
    };
    std::vector<std::uint8_t> signature(reinterpret_cast<const std::uint8_t *>(&GlobalJexI2oSig),
                                        reinterpret_cast<const std::uint8_t *>(&GlobalJexI2oSig) + 81);
    std::vector<std::uint8_t> signature_200 = signature;
    signature_200.resize(200, 0);
    std::vector<std::uint8_t> info(28, 0);
    info[0] = 26;
    info[2] = 0;
    JexI2oPutUlong(info.data() + 4, hba->PhysicalBase);
    info[12] = 6;
    std::vector<std::uint8_t> two = {2, 0, 0, 0};
    std::vector<std::uint8_t> zero4 = {0, 0, 0, 0};
    const std::uint32_t tid0 = JexI2oGetDevFromTable(hba, 0, 0, 0)->Tid;
    const Case cases[] = {
        {"0 no operation", 0, 8, 0, 0, {}},
        {"1 refused", 1, 8, 0, 11, {}},
        {"3 signature", 3, 81, 0, 0, signature},
        {"3 signature 200", 3, 200, 0, 0, signature_200},
        {"3 short", 3, 80, 0, 12, {}},
        {"4 cleared and refused", 4, 92, 0, 11, std::vector<std::uint8_t>(92, 0)},
        {"4 short", 4, 91, 0, 12, {}},
        {"5 adapter information", 5, 28, 0, 0, info},
        {"5 short", 5, 27, 0, 12, {}},
        {"6 refused", 6, 8, 0, 11, {}},
        {"10 refused", 10, 8, 0, 11, {}},
        {"11 nothing registered", 11, 81, 0, 11, {}},
        {"12 refused", 12, 8, 0, 11, {}},
        {"16 refused", 16, 8, 0, 11, {}},
        {"17 count adapters", 17, 4, 0, 0, two},
        {"17 short", 17, 3, 0, 12, {}},
        {"19 short", 19, 15, 0, 12, {}},
        {"21 blink code", 21, 4, 0, 0, zero4},
        {"21 short", 21, 3, 0, 12, {}},
        {"23 short", 23, 7, 0, 12, {}},
        {"24 refused", 24, 8, 0, 11, {}},
        {"1000 refused", 1000, 8, 0, 11, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Control control = MakeControl(c.code, c.length);
        EXPECT_EQ(Send(control), SRB_STATUS_SUCCESS);
        EXPECT_EQ(control.Header().ReturnCode, c.return_code);
        if (c.expected.empty()) {
            EXPECT_EQ(std::vector<std::uint8_t>(control.Data(), control.Data() + c.length),
                      std::vector<std::uint8_t>(c.length, 0xA5));
        } else {
            EXPECT_EQ(std::vector<std::uint8_t>(control.Data(), control.Data() + c.expected.size()), c.expected);
        }
    }

    // 18: only option bits are set.
    const ULONG flags = hba->Flags;
    Control set = MakeControl(18, 4);
    JexI2oPutUlong(set.Data(), 0xFFFFFFFF);
    EXPECT_EQ(Send(set), SRB_STATUS_SUCCESS);
    EXPECT_EQ(set.Header().ReturnCode, 0u);
    EXPECT_EQ(hba->Flags, flags | 0xFFFF0000);

    // 19: a device's TID; LUN 1 and empty addresses are refused.
    struct Address {
        std::uint32_t bus, target, lun, return_code;
    };
    for (const Address &a : {Address{0, 0, 0, 0}, Address{0, 0, 1, 11}, Address{0, 5, 0, 11}, Address{9, 0, 0, 11}}) {
        Control get = MakeControl(19, 16);
        JexI2oPutUlong(get.Data(), a.bus);
        JexI2oPutUlong(get.Data() + 4, a.target);
        JexI2oPutUlong(get.Data() + 8, a.lun);
        EXPECT_EQ(Send(get), SRB_STATUS_SUCCESS);
        EXPECT_EQ(get.Header().ReturnCode, a.return_code) << a.bus << "/" << a.target << "/" << a.lun;
        EXPECT_EQ(JexI2oGetUlong(get.Data() + 12), a.return_code == 0 ? tid0 : 0xA5A5A5A5u);
    }
    ExpectNoFindings(rig_->Machine());
}

TEST_P(ControlCodes, BadSignaturesAreInvalidRequests)
{
    for (int byte : {0, 6, 7}) {
        Control control = MakeControl(0, 8);
        control.Header().Signature[byte] ^= 0x20;
        EXPECT_EQ(Send(control), SRB_STATUS_INVALID_REQUEST) << "byte " << byte;
        EXPECT_EQ(control.Header().ReturnCode, 11u) << "byte " << byte;
    }
    ExpectNoFindings(rig_->Machine());
}

TEST_P(ControlCodes, ClassDriverRegistrationUsesOnlyAddressesThePortDriverGave)
{
    HBA_EXTENSION *hba = rig_->Extension(0);
    std::uint8_t record[81];
    for (int i = 0; i < 81; ++i) {
        record[i] = static_cast<std::uint8_t>(i + 1);
    }
    const std::uint32_t word = rig_->Machine().PublishAddress(record, sizeof record);
    ASSERT_NE(word, 0u);

    Control reg = MakeControl(20, 24);
    JexI2oPutUlong(reg.Data(), word);
    EXPECT_EQ(Send(reg), SRB_STATUS_SUCCESS);
    EXPECT_EQ(reg.Header().ReturnCode, 0u);
    EXPECT_NE(JexI2oGetUlong(reg.Data() + 4), 0u);  // the window's address word
    EXPECT_NE(JexI2oGetUlong(reg.Data() + 4), 0xA5A5A5A5u);
    EXPECT_EQ(JexI2oGetUlong(reg.Data() + 8), hba->MaxSgElements);
    EXPECT_EQ(JexI2oGetUlong(reg.Data() + 12), hba->PciBusNumber);
    EXPECT_EQ(JexI2oGetUlong(reg.Data() + 16), hba->InterruptVector);
    EXPECT_EQ(JexI2oGetUlong(reg.Data() + 20), hba->Flags);

    Control get = MakeControl(11, 100);
    EXPECT_EQ(Send(get), SRB_STATUS_SUCCESS);
    EXPECT_EQ(get.Header().ReturnCode, 0u);
    EXPECT_EQ(std::memcmp(get.Data(), record, 81), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(get.Data() + 81, get.Data() + 100), std::vector<std::uint8_t>(19, 0));

    ExpectNoFindings(rig_->Machine());
}

std::string RouteName(const ::testing::TestParamInfo<std::tuple<OsFlavour, Route>> &param)
{
    const char *names[] = {"Ioctl", "TunnelMapped", "TunnelUnmapped"};
    return std::string(std::get<0>(param.param) == OsFlavour::WindowsNt ? "Nt" : "Win9x") +
           names[static_cast<int>(std::get<1>(param.param))];
}

INSTANTIATE_TEST_SUITE_P(Routes, ControlCodes,
                         ::testing::Combine(::testing::Values(OsFlavour::WindowsNt, OsFlavour::Windows9x),
                                            ::testing::Values(Route::Ioctl, Route::TunnelMapped,
                                                              Route::TunnelUnmapped)),
                         RouteName);

}  // namespace
}  // namespace jexi2o::test
