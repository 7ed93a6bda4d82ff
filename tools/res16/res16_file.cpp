// Reading and writing the 16-bit compiled resource file.
#include "res16_file.h"

#include <string>

namespace res16 {
namespace {

constexpr const char* kTable = "resource file";

// Moves `at` past the id only on success, so type, name and fields can be read in sequence.
ne::ResourceId readId(const ne::ByteView& in, std::size_t& at) {
    if (in.u8(at, kTable) == kOrdinalMark) {
        const std::uint16_t number = in.u16(at + kOrdinalNumber, kTable);
        at += kOrdinalSize;
        return ne::ResourceId{number, {}};
    }
    ne::ResourceId id{0, in.cString(at, in.size(), kTable)};
    // Empty text marks an id as a number elsewhere, so an empty name would be taken for number 0.
    if (id.text.empty()) {
        throw ne::FormatError(std::string(kTable) + " at " + ne::Hex(at) + ": an empty name");
    }
    at += id.text.size() + 1;
    return id;
}

// The inverse of `readId`: the text decides the form, and the number is ignored when there is
// text.
void writeId(ne::ByteWriter& out, const ne::ResourceId& id) {
    if (id.text.empty()) {
        out.u8(kOrdinalMark);
        out.u16(id.number);
    } else {
        out.text(id.text);
        out.u8(0);
    }
}

}  // namespace

Header ReadHeader(const ne::ByteView& in, std::size_t offset) {
    Header h;
    std::size_t at = offset;
    h.type = readId(in, at);
    h.name = readId(in, at);
    h.flags = in.u16(at + kMemoryFlags, kTable);
    h.dataSize = in.u32(at + kDataSize, kTable);
    // `at` now stands after the name. Two numbered ids give 6 + 6 = 12; a name "ABC" in place of
    // one takes 4 bytes, giving 13.
    h.headerSize = at + kFieldsSize - offset;
    // Checks that the data fits as well, so callers can step by header plus data without passing
    // the end.
    in.require(offset + h.headerSize, h.dataSize, kTable);
    return h;
}

// Keeps each entry as it stands, stray dialog headers included, unlike `ReadCompilerOutput`.
std::vector<Entry> ReadFile(std::span<const std::uint8_t> bytes) {
    const ne::ByteView in(bytes);
    std::vector<Entry> entries;
    for (std::size_t at = 0; at < bytes.size();) {
        const Header h = ReadHeader(in, at);
        const auto data = in.bytes(at + h.headerSize, h.dataSize, kTable);
        entries.push_back(Entry{h.type, h.name, h.flags, {data.begin(), data.end()}});
        at += h.headerSize + h.dataSize;
    }
    return entries;
}

std::vector<std::uint8_t> WriteFile(const std::vector<Entry>& entries) {
    ne::ByteWriter out;
    for (const Entry& e : entries) {
        writeId(out, e.type);
        writeId(out, e.name);
        out.u16(e.flags);
        // The size comes from the data itself, so entries whose data was rewritten need no other
        // update.
        out.u32(static_cast<std::uint32_t>(e.data.size()));
        out.append(e.data);
    }
    return out.take();
}

}  // namespace res16
