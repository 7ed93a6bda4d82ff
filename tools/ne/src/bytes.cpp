// Bounds-checked little-endian reads and appending writes.
#include "ne/bytes.h"

#include <cstdio>

namespace ne {

// Pads with zeros to at least `digits` digits and never shortens a longer number: Hex(0xC0, 4)
// gives "0x00C0". Sixteen digits hold a full 64-bit value, which with the prefix and the
// terminating zero fits the buffer.
std::string Hex(std::uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

void ByteView::require(std::size_t offset, std::size_t length, std::string_view table) const {
    // The length is compared with what remains after the offset, because offset + length could
    // wrap around. In a 100-byte file, offset 96 allows length 4 but not 5, and offset 100 allows
    // only length 0.
    if (offset > bytes_.size() || length > bytes_.size() - offset) {
        throw FormatError(std::string(table) + " at " + Hex(offset) + ": " +
                          std::to_string(length) + " bytes run past the end of the file (" +
                          Hex(bytes_.size()) + " bytes)");
    }
}

std::uint8_t ByteView::u8(std::size_t offset, std::string_view table) const {
    require(offset, 1, table);
    return bytes_[offset];
}

std::uint16_t ByteView::u16(std::size_t offset, std::string_view table) const {
    require(offset, 2, table);
    return static_cast<std::uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
}

std::uint32_t ByteView::u32(std::size_t offset, std::string_view table) const {
    require(offset, 4, table);
    // Each byte is widened before its shift, because a byte of 0x80 or more shifted by 24 would
    // overflow an int.
    return static_cast<std::uint32_t>(bytes_[offset]) |
           static_cast<std::uint32_t>(bytes_[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes_[offset + 2]) << 16 |
           static_cast<std::uint32_t>(bytes_[offset + 3]) << 24;
}

std::span<const std::uint8_t> ByteView::bytes(std::size_t offset, std::size_t length,
                                              std::string_view table) const {
    require(offset, length, table);
    return bytes_.subspan(offset, length);
}

std::string ByteView::cString(std::size_t offset, std::size_t limit, std::string_view table) const {
    std::string text;
    for (std::size_t at = offset;; ++at) {
        // `limit` is an offset from the start of the file, not a length, and the terminating zero
        // must lie before it. The u8 read still guards the end of the file if `limit` lies beyond
        // it.
        if (at >= limit) {
            throw FormatError(std::string(table) + " at " + Hex(offset) +
                              ": the string is not terminated before " + Hex(limit));
        }
        const std::uint8_t c = u8(at, table);
        if (c == 0) {
            return text;
        }
        text += static_cast<char>(c);
    }
}

void ByteWriter::u16(std::uint16_t value) {
    u8(static_cast<std::uint8_t>(value));
    u8(static_cast<std::uint8_t>(value >> 8));
}

void ByteWriter::u32(std::uint32_t value) {
    u16(static_cast<std::uint16_t>(value));
    u16(static_cast<std::uint16_t>(value >> 16));
}

void ByteWriter::append(std::span<const std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

void ByteWriter::text(std::string_view text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
}

void ByteWriter::padTo(std::size_t alignment) {
    // The outer remainder turns a full step into none: with alignment 4, a size of 13 gets 3 zeros
    // and a size of 12 gets 0. The alignment must not be 0.
    zeros((alignment - bytes_.size() % alignment) % alignment);
}

void ByteWriter::put16At(std::size_t offset, std::uint16_t value) {
    // Overwrites bytes already written and never grows the buffer; at() throws std::out_of_range
    // past the end.
    bytes_.at(offset) = static_cast<std::uint8_t>(value);
    bytes_.at(offset + 1) = static_cast<std::uint8_t>(value >> 8);
}

void ByteWriter::put32At(std::size_t offset, std::uint32_t value) {
    put16At(offset, static_cast<std::uint16_t>(value));
    put16At(offset + 2, static_cast<std::uint16_t>(value >> 16));
}

}  // namespace ne
