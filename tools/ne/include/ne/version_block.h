// The 16-bit version resource (VS_VERSION_INFO): a tree of blocks, each a wLength word, a
// wValueLength word (in bytes), an ANSI key, its value, then its children. The platform's rule
// for where things start, counted from each block's own first byte: the value at the key's end
// rounded up to 4, the children after the value rounded up to 4, and each next sibling at the
// previous one's wLength rounded up to 4.
// Target win16_ne, the NE format library of the tools and the NE loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ne {

// A block's header, from its first byte; the key follows it.
inline constexpr std::size_t kBlockLength = 0;
inline constexpr std::size_t kBlockValueLength = 2;
inline constexpr std::size_t kBlockHeaderSize = 4;

// Where the rule lets a part start: `n` bytes from the block's first byte, rounded up.
inline constexpr std::size_t kBlockAlignment = 4;
constexpr std::size_t VersionAligned(std::size_t n) {
    return (n + kBlockAlignment - 1) & ~(kBlockAlignment - 1);
}

struct VersionBlock {
    std::string key;
    std::vector<std::uint8_t> value;
    std::vector<VersionBlock> children;

    bool operator==(const VersionBlock&) const = default;
};

// VS_FIXEDFILEINFO, the root block's value.
struct FixedFileInfo {
    std::uint32_t signature = 0;  // kFixedFileInfoSignature
    std::uint32_t structVersion = 0;
    std::uint32_t fileVersionMs = 0;
    std::uint32_t fileVersionLs = 0;
    std::uint32_t productVersionMs = 0;
    std::uint32_t productVersionLs = 0;
    std::uint32_t fileFlagsMask = 0;
    std::uint32_t fileFlags = 0;
    std::uint32_t fileOs = 0;
    std::uint32_t fileType = 0;
    std::uint32_t fileSubtype = 0;
    std::uint32_t fileDateMs = 0;
    std::uint32_t fileDateLs = 0;
};
inline constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
inline constexpr std::size_t kFixedFileInfoSize = 52;

// Reads a block by the platform's rule. Throws FormatError naming "version block" and the
// offset for a block that does not fit its parent, an unterminated key or a misplaced child.
VersionBlock ParseVersionBlock(std::span<const std::uint8_t> bytes);

// Writes a block by the platform's rule (every block starts on a 4-byte boundary, wLength
// counts the padding of a parent's children but not a leaf's own end). Throws LayoutError for
// a block over 64 KB.
std::vector<std::uint8_t> WriteVersionBlock(const VersionBlock& block);

// The block at a VerQueryValue-style path below `root` ("\\StringFileInfo\\040904E4\\FileVersion";
// "\\" is the root itself), matching keys without regard to case; null if there is none.
const VersionBlock* FindVersionBlock(const VersionBlock& root, std::string_view path);

// A string value without its terminating zero.
std::string VersionString(const VersionBlock& block);

// The root's fixed information; throws FormatError if the value is not a VS_FIXEDFILEINFO.
FixedFileInfo ReadFixedFileInfo(const VersionBlock& root);

}  // namespace ne
