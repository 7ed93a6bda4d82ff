// Mending the resource compiler's 16-bit output.
#include "repair.h"

#include <optional>
#include <string>

#include "ne/format.h"
#include "ne/version_block.h"

namespace res16 {
namespace {

// Both a type test and this size gate the check. A genuine dialog entry of 4 data bytes passes
// them too, so the header after it has the last word.
constexpr std::uint32_t kStrayHeaderDataSize = 4;
constexpr std::size_t kMaxPaddingSkew = 3;

// Looks where the entry's data would begin. If a header with the same type and name can be read
// there, the one at `offset` has no data of its own. With a numbered type and name the header
// takes 3 + 3 + 6 = 12 bytes, so the second is sought at `offset` + 12.
bool isStrayDialogHeader(const ne::ByteView& in, const Header& h, std::size_t offset) {
    if (!h.type.text.empty() || h.type.number != ne::resource::kTypeDialog ||
        h.dataSize != kStrayHeaderDataSize) {
        return false;
    }
    try {
        const Header next = ReadHeader(in, offset + h.headerSize);
        return next.type == h.type && next.name == h.name;
    } catch (const ne::FormatError&) {
        // Bytes that don't parse as a header are real data, so the failure means "keep this entry"
        // and must not reach the caller.
        return false;
    }
}

// Tolerant reading: the places where a part may start are the rule's place (`ruled`) and, when
// `from` is earlier or later, every place from `from` up to 3 bytes on, over zero bytes only.
class MisplacedReader {
  public:
    explicit MisplacedReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // Reads one block by trial: each place for the value is paired with each place for the
    // children until `siblings` can use up the rest of the block. The two methods call each other,
    // and nullopt sends the caller on to its next candidate.
    std::optional<ne::VersionBlock> block(std::size_t start, std::size_t limit) const {
        if (start + ne::kBlockHeaderSize > limit) {
            return std::nullopt;
        }
        const std::size_t length = word(start + ne::kBlockLength);
        const std::size_t valueLength = word(start + ne::kBlockValueLength);
        const std::size_t end = start + length;
        // The end must stay within the parent's, and a block with no byte after its header has no
        // room for the key's terminator.
        if (length <= ne::kBlockHeaderSize || end > limit) {
            return std::nullopt;
        }
        ne::VersionBlock b;
        std::size_t at = start + ne::kBlockHeaderSize;
        for (; at < end && bytes_[at] != 0; ++at) {
            b.key += static_cast<char>(bytes_[at]);
        }
        if (at == end) {
            return std::nullopt;
        }
        const std::size_t keyEnd = at + 1;
        // Alignment is counted from the block's own start, not from the start of the data.
        for (std::size_t value : places(keyEnd, start + ne::VersionAligned(keyEnd - start), end)) {
            if (value + valueLength > end) {
                continue;
            }
            // `assign` replaces what an earlier failed candidate left here.
            b.value.assign(bytes_.begin() + value, bytes_.begin() + value + valueLength);
            const std::size_t valueEnd = value + valueLength;
            for (std::size_t first :
                 places(valueEnd, start + ne::VersionAligned(valueEnd - start), end)) {
                if (auto children = siblings(first, end)) {
                    b.children = std::move(*children);
                    return b;
                }
            }
        }
        return std::nullopt;
    }

  private:
    std::span<const std::uint8_t> bytes_;

    // Low byte first: 0x34 0x12 gives 0x1234. There is no bounds check, so callers must have
    // checked the block's header.
    std::size_t word(std::size_t at) const { return bytes_[at] | bytes_[at + 1] << 8; }

    // Candidates in order of preference, the ruled place first. With `from` 21, `ruled` 24 and
    // zeros between, the result is 24, 21, 22, 23; if byte 22 is not zero, only 21 and 22 remain.
    std::vector<std::size_t> places(std::size_t from, std::size_t ruled, std::size_t end) const {
        std::vector<std::size_t> out;
        if (ruled <= end && zerosBetween(from, ruled)) {
            out.push_back(ruled);
        }
        for (std::size_t at = from; at <= from + kMaxPaddingSkew && at <= end; ++at) {
            if (at != ruled && zerosBetween(from, at)) {
                out.push_back(at);
            }
        }
        return out;
    }

    bool zerosBetween(std::size_t from, std::size_t to) const {
        for (std::size_t at = from; at < to; ++at) {
            if (at >= bytes_.size() || bytes_[at] != 0) {
                return false;
            }
        }
        return true;
    }

    // Children from `first` that account for every byte up to `end`.
    std::optional<std::vector<ne::VersionBlock>> siblings(std::size_t first,
                                                          std::size_t end) const {
        // Up to 3 zero bytes at the end are padding rather than a child, which makes an empty list
        // a success, distinct from nullopt.
        if (first >= end || (end - first <= kMaxPaddingSkew && zerosBetween(first, end))) {
            return std::vector<ne::VersionBlock>{};
        }
        auto child = block(first, end);
        if (!child) {
            return std::nullopt;
        }
        const std::size_t childEnd = first + word(first + ne::kBlockLength);
        for (std::size_t next :
             places(childEnd, first + ne::VersionAligned(childEnd - first), end)) {
            if (auto rest = siblings(next, end)) {
                // The later siblings are read first, so this child goes in front to keep file
                // order. It is moved only once they fit, leaving it whole for further tries.
                rest->insert(rest->begin(), std::move(*child));
                return rest;
            }
        }
        return std::nullopt;
    }
};

}  // namespace

std::vector<Entry> ReadCompilerOutput(std::span<const std::uint8_t> bytes) {
    const ne::ByteView in(bytes);
    std::vector<Entry> entries;
    for (std::size_t at = 0; at < bytes.size();) {
        const Header h = ReadHeader(in, at);
        if (isStrayDialogHeader(in, h, at)) {
            // Steps over the header alone, since its 4 claimed bytes are the start of the real
            // header, read on the next pass.
            at += h.headerSize;
            continue;
        }
        const auto data = in.bytes(at + h.headerSize, h.dataSize, "resource file");
        entries.push_back(Entry{h.type, h.name, h.flags, {data.begin(), data.end()}});
        at += h.headerSize + h.dataSize;
    }
    return entries;
}

ne::VersionBlock ReadMisplacedVersionBlock(std::span<const std::uint8_t> bytes) {
    auto block = MisplacedReader(bytes).block(0, bytes.size());
    if (!block) {
        throw ne::FormatError(
            "version block at 0x0000: no reading of its blocks fits their "
            "lengths");
    }
    return std::move(*block);
}

void RepairVersionBlocks(std::vector<Entry>& entries) {
    for (Entry& e : entries) {
        if (e.type.text.empty() && e.type.number == ne::resource::kTypeVersion) {
            // The block is fully read and rewritten before the old data is replaced. A throw
            // leaves earlier entries already changed.
            e.data = ne::WriteVersionBlock(ReadMisplacedVersionBlock(e.data));
        }
    }
}

}  // namespace res16
