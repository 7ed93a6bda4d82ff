// Little-endian access to a file's bytes: a bounds-checked view for reading input that came from
// outside, whose every refusal names the table and the offset, and an appending writer.
// Target win16_ne, the NE format library of the tools and the NE loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ne {

// A malformed file: the message names the table (or record) and the file offset.
class FormatError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "0x1A2B": how offsets appear in messages and dumps.
std::string Hex(std::uint64_t value, int digits = 4);

// Reads of little-endian fields at absolute offsets. A read that would leave the bytes throws
// FormatError naming `table` and the offset; nothing is read out of bounds.
class ByteView {
  public:
    explicit ByteView(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t size() const { return bytes_.size(); }
    // Throws unless [offset, offset + length) lies inside the bytes.
    void require(std::size_t offset, std::size_t length, std::string_view table) const;
    std::uint8_t u8(std::size_t offset, std::string_view table) const;
    std::uint16_t u16(std::size_t offset, std::string_view table) const;
    std::uint32_t u32(std::size_t offset, std::string_view table) const;
    std::span<const std::uint8_t> bytes(std::size_t offset, std::size_t length,
                                        std::string_view table) const;
    // A zero-terminated string that must end before `limit` (and before the end).
    std::string cString(std::size_t offset, std::size_t limit, std::string_view table) const;

  private:
    std::span<const std::uint8_t> bytes_;
};

// Appends little-endian fields; `put16At` patches a field already written.
class ByteWriter {
  public:
    std::size_t size() const { return bytes_.size(); }
    void u8(std::uint8_t value) { bytes_.push_back(value); }
    void u16(std::uint16_t value);
    void u32(std::uint32_t value);
    void append(std::span<const std::uint8_t> bytes);
    void text(std::string_view text);  // the characters only, no terminator
    void zeros(std::size_t count) { bytes_.resize(bytes_.size() + count, 0); }
    void padTo(std::size_t alignment);  // zeros up to the next multiple of `alignment`
    void put16At(std::size_t offset, std::uint16_t value);
    void put32At(std::size_t offset, std::uint32_t value);
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

  private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace ne
