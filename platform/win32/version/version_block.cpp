#include "platform/win32/version/version_block.h"

#include <algorithm>

#include "platform/win32/version/le_bytes.h"

namespace win32::version {
namespace {

constexpr std::size_t Align4(std::size_t n)
{
    return (n + 3) & ~std::size_t{3};
}

char16_t FoldAscii(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool KeyMatches(const std::u16string &key, const char *name, std::size_t length)
{
    if (key.size() != length) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (FoldAscii(key[i]) != FoldAscii(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool ReadBlock(const std::uint8_t *resource, std::size_t offset, std::size_t limit, Block &block)
{
    if (offset > limit || limit - offset < kBlockHeaderSize) {
        return false;
    }
    const std::uint8_t *p = resource + offset;
    std::size_t length = le::Get16(p);
    std::size_t valueLength = le::Get16(p + 2);
    std::uint16_t type = le::Get16(p + 4);
    if (length < kBlockHeaderSize || length > limit - offset || type > 1) {
        return false;
    }
    block.offset = offset;
    block.end = offset + length;
    block.key.clear();
    std::size_t at = offset + kBlockHeaderSize;
    for (;;) {
        if (block.end - at < 2) {
            return false;  // key not terminated inside the block
        }
        char16_t c = static_cast<char16_t>(le::Get16(resource + at));
        at += 2;
        if (c == 0) {
            break;
        }
        block.key.push_back(c);
    }
    block.text = type == 1;
    block.valueLength = valueLength;
    block.valueBytes = block.text ? valueLength * 2 : valueLength;
    block.valueOffset = Align4(at);
    if (block.valueBytes == 0) {
        block.valueOffset = std::min(block.valueOffset, block.end);
    } else if (block.valueOffset > block.end || block.end - block.valueOffset < block.valueBytes) {
        return false;
    }
    block.childrenOffset = std::min(Align4(block.valueOffset + block.valueBytes), block.end);
    return true;
}

std::size_t RootLength(const std::uint8_t *resource, std::size_t size)
{
    Block root;
    if (!ReadBlock(resource, 0, size, root) || !KeyMatches(root.key, "VS_VERSION_INFO", 15)) {
        return 0;
    }
    return root.end;
}

bool FindBlock(const std::uint8_t *resource, std::size_t size, const char *path, Block &block)
{
    std::size_t rootLength = RootLength(resource, size);
    if (rootLength == 0 || path == nullptr || !ReadBlock(resource, 0, rootLength, block)) {
        return false;
    }
    const char *p = path;
    for (;;) {
        while (*p == '\\') {
            ++p;
        }
        if (*p == '\0') {
            return true;
        }
        const char *name = p;
        while (*p != '\0' && *p != '\\') {
            ++p;
        }
        std::size_t nameLength = static_cast<std::size_t>(p - name);
        // Children follow one another, each aligned to 4 bytes; every child
        // is at least a header long, so the walk ends.
        bool found = false;
        Block child;
        for (std::size_t at = block.childrenOffset; at < block.end; at = (child.end + 3) & ~std::size_t{3}) {
            if (!ReadBlock(resource, at, block.end, child)) {
                return false;
            }
            if (KeyMatches(child.key, name, nameLength)) {
                found = true;
                break;
            }
        }
        if (!found) {
            return false;
        }
        block = child;
    }
}

}  // namespace win32::version
