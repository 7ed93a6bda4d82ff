// The bounds-checked reader of ELF32 i386 relocatable objects (what `ld -m elf_i386 -r` writes):
// sections, the symbol table and the REL relocation sections, by section. A malformed object is
// refused with ne::FormatError naming the table and the offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace nelink::elf {

// The byte layout of an object: each offset is from the start of its header or record.
namespace header {
inline constexpr std::size_t kMagic = 0;
inline constexpr std::uint32_t kMagicValue = 0x464C457F;  // 7F "ELF"
inline constexpr std::size_t kClass = 4;
inline constexpr std::size_t kDataEncoding = 5;
inline constexpr std::size_t kType = 16;
inline constexpr std::size_t kMachine = 18;
inline constexpr std::size_t kSectionHeaderOffset = 32;
inline constexpr std::size_t kSectionHeaderSize = 46;
inline constexpr std::size_t kSectionHeaderCount = 48;
inline constexpr std::size_t kSectionNameTable = 50;
inline constexpr std::size_t kSize = 52;

inline constexpr std::uint8_t kClass32 = 1;
inline constexpr std::uint8_t kLittleEndian = 1;
inline constexpr std::uint16_t kRelocatable = 1;
inline constexpr std::uint16_t kMachine386 = 3;
}  // namespace header

namespace section {
inline constexpr std::size_t kName = 0;
inline constexpr std::size_t kType = 4;
inline constexpr std::size_t kFlags = 8;
inline constexpr std::size_t kOffset = 16;
inline constexpr std::size_t kSize = 20;
inline constexpr std::size_t kLink = 24;
inline constexpr std::size_t kInfo = 28;
inline constexpr std::size_t kAlignment = 32;
inline constexpr std::size_t kEntrySize = 36;
inline constexpr std::size_t kHeaderSize = 40;
}  // namespace section

namespace symbol {
inline constexpr std::size_t kName = 0;
inline constexpr std::size_t kValue = 4;
inline constexpr std::size_t kInfo = 12;  // binding in the high nibble, type in the low one
inline constexpr std::size_t kSection = 14;
inline constexpr std::size_t kSize = 16;
}  // namespace symbol

// A REL relocation: the place, then the symbol's index above the type's byte.
namespace rel {
inline constexpr std::size_t kOffset = 0;
inline constexpr std::size_t kInfo = 4;
inline constexpr std::size_t kSize = 8;
}  // namespace rel

inline constexpr std::uint32_t kSectionProgBits = 1;
inline constexpr std::uint32_t kSectionSymbolTable = 2;
inline constexpr std::uint32_t kSectionStringTable = 3;
inline constexpr std::uint32_t kSectionRela = 4;
inline constexpr std::uint32_t kSectionNote = 7;
inline constexpr std::uint32_t kSectionNoBits = 8;
inline constexpr std::uint32_t kSectionRel = 9;

inline constexpr std::uint32_t kFlagAlloc = 0x2;
inline constexpr std::uint32_t kFlagExecutable = 0x4;

inline constexpr std::uint16_t kUndefined = 0;
inline constexpr std::uint16_t kFirstReserved = 0xFF00;
inline constexpr std::uint16_t kAbsolute = 0xFFF1;
inline constexpr std::uint16_t kCommon = 0xFFF2;

inline constexpr std::uint8_t kBindLocal = 0;
inline constexpr std::uint8_t kBindGlobal = 1;
inline constexpr std::uint8_t kBindWeak = 2;
inline constexpr std::uint8_t kTypeSection = 3;

inline constexpr std::uint8_t kRelocNone = 0;
inline constexpr std::uint8_t kReloc32 = 1;
inline constexpr std::uint8_t kRelocPc32 = 2;
inline constexpr std::uint8_t kReloc16 = 20;
inline constexpr std::uint8_t kRelocPc16 = 21;

struct Section {
    std::string name;
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    std::uint32_t size = 0;
    std::uint32_t alignment = 1;
    std::vector<std::uint8_t> bytes;  // empty for NOBITS
};

struct Symbol {
    std::string name;
    std::uint32_t value = 0;
    std::uint8_t binding = 0;
    std::uint8_t type = 0;
    std::uint16_t section = 0;  // kUndefined, kAbsolute, kCommon or a section index
};

struct Relocation {
    std::uint32_t offset = 0;  // in the section it applies to
    std::uint8_t type = 0;
    std::uint32_t symbol = 0;  // index into Object::symbols
};

struct Object {
    std::vector<Section> sections;                     // by index; 0 is the null section
    std::vector<Symbol> symbols;                       // by index; 0 is the null symbol
    std::vector<std::vector<Relocation>> relocations;  // by the index of the section they patch
};

// Throws ne::FormatError: not ELF32 little-endian, not a relocatable i386 object, a table or
// string outside the file, a relocation outside its section or naming a missing symbol, RELA
// relocations, or more than one symbol table.
Object ReadObject(std::span<const std::uint8_t> bytes);

}  // namespace nelink::elf
