// The 16-bit compiled resource file (.res, as `wrc -m16 -O res16` writes it): a sequence of
// entries, each a type and a name (0xFF then a number, or a zero-terminated name), a memory-flags
// word, a data-size dword, then the data, with no padding between entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ne/bytes.h"
#include "ne/image.h"

namespace res16 {

struct Entry {
    ne::ResourceId type;
    ne::ResourceId name;
    std::uint16_t flags = 0;  // ne::resource::kFlag*
    std::vector<std::uint8_t> data;

    bool operator==(const Entry&) const = default;
};

// The header of the entry at `offset`: everything but the data.
struct Header {
    ne::ResourceId type;
    ne::ResourceId name;
    std::uint16_t flags = 0;
    std::uint32_t dataSize = 0;
    std::size_t headerSize = 0;  // bytes from `offset` to the data
};

// A type or name given by number: the mark, then the number's word.
inline constexpr std::uint8_t kOrdinalMark = 0xFF;
inline constexpr std::size_t kOrdinalNumber = 1;
inline constexpr std::size_t kOrdinalSize = 3;
// What follows the type and the name.
inline constexpr std::size_t kMemoryFlags = 0;
inline constexpr std::size_t kDataSize = 2;
inline constexpr std::size_t kFieldsSize = 6;

// Throws ne::FormatError naming "resource file" and the offset.
Header ReadHeader(const ne::ByteView& in, std::size_t offset);
// Every entry of a file. Throws ne::FormatError.
std::vector<Entry> ReadFile(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> WriteFile(const std::vector<Entry>& entries);

}  // namespace res16
