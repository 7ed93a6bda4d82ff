// The 16-bit version block, read and written by the platform's alignment rule.
#include "ne/version_block.h"

#include <strings.h>

#include "ne/bytes.h"
#include "ne/writer.h"

namespace ne {
namespace {

constexpr const char* kTable = "version block";

// Reads the block at start and calls itself for each child, passing the block's own end as the
// child's limit, so nesting can't reach outside the parent. Alignment is measured from start, not
// from the buffer's beginning.
VersionBlock parseBlock(const ByteView& in, std::size_t start, std::size_t limit) {
    const std::size_t length = in.u16(start + kBlockLength, kTable);
    const std::size_t valueLength = in.u16(start + kBlockValueLength, kTable);
    const std::size_t end = start + length;
    // The smallest block is a header and the key's terminating zero. Refusing less also keeps the
    // child loop below moving, since it steps by this length.
    if (length < kBlockHeaderSize + 1 || end > limit) {
        throw FormatError(std::string(kTable) + " at " + Hex(start) + ": length " +
                          std::to_string(length) + " does not fit in its parent (ending at " +
                          Hex(limit) + ")");
    }
    VersionBlock block;
    block.key = in.cString(start + kBlockHeaderSize, end, kTable);
    const std::size_t value = start + VersionAligned(kBlockHeaderSize + block.key.size() + 1);
    if (value + valueLength > end) {
        throw FormatError(std::string(kTable) + " at " + Hex(start) + ": the value of " +
                          block.key + " runs past the block");
    }
    const auto bytes = in.bytes(value, valueLength, kTable);
    block.value.assign(bytes.begin(), bytes.end());
    // Padding may carry child past end after the last one, which simply ends the loop.
    for (std::size_t child = start + VersionAligned(value + valueLength - start); child < end;) {
        block.children.push_back(parseBlock(in, child, end));
        // VersionBlock doesn't keep the length, so it is read again from the bytes that the
        // recursive call has just checked.
        child += VersionAligned(in.u16(child + kBlockLength, kTable));
    }
    return block;
}

// Lengths are known only once the children are written, so the header is reserved as zeros and
// patched last. Padding goes by the whole output's size, which matches parseBlock's rule because
// each block starts aligned.
void writeBlock(ByteWriter& out, const VersionBlock& block) {
    const std::size_t start = out.size();
    out.zeros(kBlockHeaderSize);
    out.text(block.key);
    out.u8(0);
    out.padTo(kBlockAlignment);
    out.append(block.value);
    // A parent's length takes in its last child's padding, as the resource compilers write it.
    for (const VersionBlock& child : block.children) {
        // This pad separates the first child from the value; later children already start aligned.
        out.padTo(kBlockAlignment);
        writeBlock(out, child);
        out.padTo(kBlockAlignment);
    }
    const std::size_t length = out.size() - start;
    // Checked before the casts below, which would otherwise drop the high bits.
    if (length > 0xFFFF || block.value.size() > 0xFFFF) {
        throw LayoutError("version block " + block.key + " is over 64 KB");
    }
    out.put16At(start + kBlockLength, static_cast<std::uint16_t>(length));
    out.put16At(start + kBlockValueLength, static_cast<std::uint16_t>(block.value.size()));
}

}  // namespace

VersionBlock ParseVersionBlock(std::span<const std::uint8_t> bytes) {
    const ByteView in(bytes);
    return parseBlock(in, 0, bytes.size());
}

std::vector<std::uint8_t> WriteVersionBlock(const VersionBlock& block) {
    ByteWriter out;
    writeBlock(out, block);
    return out.take();
}

// An empty path gives the root, and leading, doubled or trailing backslashes are skipped. The
// first child that matches is followed without backtracking. The result points into root's tree.
const VersionBlock* FindVersionBlock(const VersionBlock& root, std::string_view path) {
    const VersionBlock* at = &root;
    while (!path.empty()) {
        if (path.front() == '\\') {
            path.remove_prefix(1);
            continue;
        }
        const std::string_view key = path.substr(0, path.find('\\'));
        path.remove_prefix(key.size());
        const VersionBlock* found = nullptr;
        for (const VersionBlock& child : at->children) {
            // The key is a view with no terminator of its own, so equal sizes are required first
            // and the comparison is bounded.
            if (child.key.size() == key.size() &&
                strncasecmp(child.key.c_str(), key.data(), key.size()) == 0) {
                found = &child;
                break;
            }
        }
        if (found == nullptr) {
            return nullptr;
        }
        at = found;
    }
    return at;
}

std::string VersionString(const VersionBlock& block) {
    std::string text(block.value.begin(), block.value.end());
    return text.substr(0, text.find('\0'));
}

FixedFileInfo ReadFixedFileInfo(const VersionBlock& root) {
    const ByteView in(root.value);
    if (root.value.size() < kFixedFileInfoSize || in.u32(0, kTable) != kFixedFileInfoSignature) {
        throw FormatError(std::string(kTable) +
                          " at 0x0000: the root's value is not fixed file "
                          "information");
    }
    // The initializer below goes by position, so FixedFileInfo's members must stay in stored
    // order, signature first.
    std::uint32_t fields[kFixedFileInfoSize / 4];
    for (std::size_t i = 0; i < kFixedFileInfoSize / 4; ++i) {
        fields[i] = in.u32(i * 4, kTable);
    }
    return FixedFileInfo{fields[0],  fields[1],  fields[2], fields[3], fields[4],
                         fields[5],  fields[6],  fields[7], fields[8], fields[9],
                         fields[10], fields[11], fields[12]};
}

}  // namespace ne
