// The tree of blocks a version resource is made of. Every block is
//
//   WORD  wLength       bytes of the block, its children included
//   WORD  wValueLength  value size: bytes for binary, characters for text
//   WORD  wType         0 binary, 1 text
//   WCHAR szKey[]       the block's name, NUL-terminated (UTF-16)
//   ...   padding to 4 bytes, the value, padding to 4 bytes, the children
//
// with offsets counted from the start of the resource. The root is
// "VS_VERSION_INFO" with a VS_FIXEDFILEINFO as value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace win32::version {

inline constexpr std::size_t kBlockHeaderSize = 6;

// One block, located inside a resource of `size` bytes: all offsets and
// lengths have been checked against the resource and the parent block.
struct Block {
    std::size_t offset = 0;       // start of the block
    std::size_t end = 0;          // offset + wLength
    std::size_t valueOffset = 0;  // start of the value
    std::size_t valueBytes = 0;   // bytes of the value
    std::size_t valueLength = 0;  // wValueLength as stored
    bool text = false;            // wType 1
    std::size_t childrenOffset = 0;
    std::u16string key;
};

// Reads the block at `offset`, which must lie inside [offset, limit) of the
// resource. False for a block that does not fit or whose key is not
// terminated inside it.
bool ReadBlock(const std::uint8_t *resource, std::size_t offset, std::size_t limit, Block &block);

// Follows a path such as "\StringFileInfo\040904E4\FileVersion" from the
// root; "\" or "" is the root itself. Names match without regard to ASCII
// case. False when a step names no child or the tree is malformed.
bool FindBlock(const std::uint8_t *resource, std::size_t size, const char *path, Block &block);

// The total size of the resource as its root block states it, or 0 when the
// first bytes are not a well-formed root block (named "VS_VERSION_INFO").
std::size_t RootLength(const std::uint8_t *resource, std::size_t size);

}  // namespace win32::version
