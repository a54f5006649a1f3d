// The test fixture of the adapter tests: a temporary folder, a register
// host and one adapter on it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/adapter/adapter.h"
#include "platform/adapter/register_host.h"
#include "tests/support/temp_dir.h"

namespace adapter::test {

using FakeHost = RegisterHost;

// A test with a temporary folder, a fake host and one adapter on it.
class AdapterFixture : public ::testing::Test {
  protected:
    void Make(const AdapterConfig &config)
    {
        adapter_ = std::make_unique<Adapter>(config);
        ASSERT_EQ(adapter_->Open(), "");
        host_.adapter = adapter_.get();
        adapter_->Attach(&host_);
    }
    void MakeOperational(const AdapterConfig &config, std::uint32_t frames = 16)
    {
        Make(config);
        ASSERT_EQ(host_.BringUp(frames), "");
    }

    jex::test::TempDir dir_;
    FakeHost host_;
    std::unique_ptr<Adapter> adapter_;
};

// An adapter with one port and `disks` disks of `blocks` blocks in `dir`.
AdapterConfig SmallConfig(const std::string &dir, int disks = 1, std::uint64_t blocks = 2048);

}  // namespace adapter::test
