// GetFileVersionInfoSizeA, GetFileVersionInfoA and VerQueryValueA over the
// version resource of PE32 and PE32+ files.
//
// The block the caller gets is laid out as Windows NT lays it out: the
// resource as it is in the file (length L), then at the next multiple of 4 the
// marker "FE2X", then as much room again, where VerQueryValueA puts the ANSI
// copies of texts. A text at offset u of the resource is copied to offset
// u / 2 of that room, which keeps every copy apart and inside it.
#include <cstring>
#include <vector>

#include "platform/win32/include/winerror.h"
#include "platform/win32/kernel32/io.h"
#include "platform/win32/version/le_bytes.h"
#include "platform/win32/version/pe_resource.h"
#include "platform/win32/version/version_block.h"
#include "platform/win32/version/winver.h"

namespace {

constexpr std::uint8_t kMarker[4] = {'F', 'E', '2', 'X'};

std::size_t Align4(std::size_t n)
{
    return (n + 3) & ~std::size_t{3};
}

// The version resource of a file, cut to its root block's length; empty
// when the file cannot be read or holds no well-formed one.
std::vector<std::uint8_t> LoadVersionResource(LPCSTR path)
{
    std::vector<std::uint8_t> data;
    if (path == nullptr) {
        return data;
    }
    int fd = _open(path, _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        return data;
    }
    win32::pe::FileSource file(fd);
    win32::pe::PeStatus status = win32::pe::ReadResource(file, win32::pe::RT_VERSION_ID, data);
    _close(fd);
    std::size_t length = status == win32::pe::PeStatus::Ok
                             ? win32::version::RootLength(data.data(), data.size())
                             : 0;
    data.resize(length);
    return data;
}

}  // namespace

DWORD GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle)
{
    if (handle != nullptr) {
        *handle = 0;
    }
    std::vector<std::uint8_t> resource = LoadVersionResource(path);
    if (resource.empty()) {
        return 0;
    }
    return static_cast<DWORD>(Align4(resource.size()) * 2 + sizeof(kMarker));
}

BOOL GetFileVersionInfoA(LPCSTR path, DWORD handle, DWORD size, LPVOID data)
{
    (void)handle;  // ignored, as on Win32
    if (data == nullptr) {
        return FALSE;
    }
    std::vector<std::uint8_t> resource = LoadVersionResource(path);
    std::size_t markerAt = Align4(resource.size());
    std::size_t whole = markerAt * 2 + sizeof(kMarker);
    // Only a whole block: VerQueryValueA relies on the marker and the room
    // behind it, so a cut copy could send it past the caller's buffer.
    if (resource.empty() || size < whole) {
        return FALSE;
    }
    auto *out = static_cast<std::uint8_t *>(data);
    std::memset(out, 0, whole);
    std::memcpy(out, resource.data(), resource.size());
    std::memcpy(out + markerAt, kMarker, sizeof(kMarker));
    return TRUE;
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID *buffer, PUINT length)
{
    if (block == nullptr || subBlock == nullptr || buffer == nullptr || length == nullptr) {
        return FALSE;
    }
    // The block is the caller's copy from GetFileVersionInfoA; as on Windows
    // its own length field says how far it reaches.
    auto *bytes = static_cast<std::uint8_t *>(const_cast<void *>(block));
    std::size_t size = win32::le::Get16(bytes);
    win32::version::Block found;
    if (!win32::version::FindBlock(bytes, size, subBlock, found)) {
        return FALSE;
    }
    if (found.offset == 0) {
        // The root: its value must be a whole VS_FIXEDFILEINFO.
        if (found.valueBytes < sizeof(VS_FIXEDFILEINFO) ||
            win32::le::Get32(bytes + found.valueOffset) != VS_FFI_SIGNATURE) {
            return FALSE;
        }
        *buffer = bytes + found.valueOffset;
        *length = sizeof(VS_FIXEDFILEINFO);
        return TRUE;
    }
    if (!found.text) {
        *buffer = bytes + found.valueOffset;
        *length = static_cast<UINT>(found.valueBytes);
        return TRUE;
    }
    std::size_t markerAt = Align4(size);
    if (std::memcmp(bytes + markerAt, kMarker, sizeof(kMarker)) != 0) {
        return FALSE;  // not a block made by GetFileVersionInfoA: no room for ANSI
    }
    char *ansi = reinterpret_cast<char *>(bytes + markerAt + sizeof(kMarker) + found.valueOffset / 2);
    std::size_t chars = found.valueLength;
    for (std::size_t i = 0; i < chars; ++i) {
        std::uint16_t c = win32::le::Get16(bytes + found.valueOffset + 2 * i);
        ansi[i] = static_cast<char>(c < 0x100 ? c : '?');
    }
    // A stored text normally counts its NUL; make sure the copy has one.
    if (chars == 0 || ansi[chars - 1] != '\0') {
        ansi[chars] = '\0';
        ++chars;
    }
    *buffer = ansi;
    *length = static_cast<UINT>(chars);
    return TRUE;
}
