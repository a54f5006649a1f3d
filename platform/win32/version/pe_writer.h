// A small PE writer of our own: it makes program files and DLLs that the
// tests and the sample media need, with a version resource and with
// initialised data of the caller's choosing (a version signature record,
// a text telling what the file stands for). The code section holds only an
// entry point that returns, so the files are well-formed images that do
// nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/win32/version/version_resource_writer.h"

namespace win32::pe {

struct PeImageSpec {
    bool pe32Plus = false;  // PE32+ for x64, else PE32 for i386
    bool dll = true;        // a DLL, else an application
    bool driver = false;    // a kernel-mode driver (subsystem native), for .sys files
    std::uint32_t timeDateStamp = 0;
    // The contents of the .data section.
    std::vector<std::uint8_t> data;
    // The version resource; none when empty.
    std::optional<win32::version::VersionInfo> version;
};

std::vector<std::uint8_t> BuildPeImage(const PeImageSpec &spec);

}  // namespace win32::pe
