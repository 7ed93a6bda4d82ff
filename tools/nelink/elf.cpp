// The ELF32 object reader.
#include "elf.h"

#include "ne/bytes.h"

namespace nelink::elf {
namespace {

constexpr const char* kElfHeader = "ELF header";
constexpr const char* kSectionHeaders = "section header table";
constexpr const char* kSymbolTable = "symbol table";

[[noreturn]] void refuse(std::string_view table, std::size_t offset, const std::string& why) {
    throw ne::FormatError(std::string(table) + " at " + ne::Hex(offset) + ": " + why);
}

// The members follow the order of an ELF32 section header, and readSectionHeader fills them by
// position.
struct RawSection {
    std::uint32_t name, type, flags, offset, size, link, info, alignment, entrySize;
};

// Works in four passes that must keep their order: the header gives the raw section headers, these
// give the sections, symbols take names from the sections, and relocations are checked against
// both. Any inconsistency throws a FormatError with the table and file offset. read() moves the
// result out, so a Reader is good for one call.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> bytes) : in_(bytes) {}

    Object read() {
        readHeader();
        readSections();
        readSymbols();
        readRelocations();
        return std::move(object_);
    }

  private:
    ne::ByteView in_;
    Object object_;
    // Has the same indexes as object_.sections, because every section is kept, the null one
    // included. ELF's links between sections can then be used as they are.
    std::vector<RawSection> raw_;
    // Zero means none, since ELF reserves section 0 as the null section.
    std::size_t symbolTable_ = 0;

    void readHeader() {
        using namespace header;
        in_.require(0, kSize, kElfHeader);
        if (in_.u32(kMagic, kElfHeader) != kMagicValue) {
            refuse(kElfHeader, kMagic, "not an ELF file");
        }
        if (in_.u8(kClass, kElfHeader) != kClass32 ||
            in_.u8(kDataEncoding, kElfHeader) != kLittleEndian) {
            refuse(kElfHeader, kClass, "not a 32-bit little-endian ELF file");
        }
        if (in_.u16(kType, kElfHeader) != kRelocatable ||
            in_.u16(kMachine, kElfHeader) != kMachine386) {
            refuse(kElfHeader, kType, "not a relocatable i386 object");
        }
        const std::size_t offset = in_.u32(kSectionHeaderOffset, kElfHeader);
        const std::size_t entrySize = in_.u16(kSectionHeaderSize, kElfHeader);
        const std::size_t count = in_.u16(kSectionHeaderCount, kElfHeader);
        // The reader steps through the table by entrySize, so a size other than the one it knows
        // is refused.
        if (count == 0 || entrySize != section::kHeaderSize) {
            refuse(kSectionHeaders, offset, "expected section headers of 40 bytes");
        }
        // Checks the whole table before any entry is read. Both factors come from 16-bit fields
        // and the entry size is fixed at 40, so the product is at most 65535 * 40 and can't
        // overflow.
        in_.require(offset, count * entrySize, kSectionHeaders);
        for (std::size_t i = 0; i < count; ++i) {
            raw_.push_back(readSectionHeader(offset + i * entrySize));
        }
        const std::size_t names = in_.u16(kSectionNameTable, kElfHeader);
        // stringAt indexes raw_ without a check of its own, so the index has to be proved here.
        if (names >= count) {
            refuse(kElfHeader, kSectionNameTable,
                   "the section-name table " + std::to_string(names) + " does not exist");
        }
        sectionNames_ = names;
    }

    RawSection readSectionHeader(std::size_t at) const {
        const auto u32 = [&](std::size_t field) { return in_.u32(at + field, kSectionHeaders); };
        using namespace section;
        return RawSection{u32(kName), u32(kType), u32(kFlags),     u32(kOffset),   u32(kSize),
                          u32(kLink), u32(kInfo), u32(kAlignment), u32(kEntrySize)};
    }

    std::size_t sectionNames_ = 0;

    // The caller must make sure that table is below raw_.size(). The offset counts from the string
    // table's start, and the section's end bounds the read.
    std::string stringAt(std::size_t table, std::size_t offset, std::string_view what) const {
        const RawSection& s = raw_[table];
        if (s.type != kSectionStringTable) {
            refuse(what, s.offset, "section " + std::to_string(table) + " is not a string table");
        }
        in_.require(s.offset, s.size, what);
        if (offset >= s.size) {
            refuse(what, s.offset + offset, "a name lies outside its string table");
        }
        // Widened before the addition, so that on a 64-bit host two large 32-bit values can't wrap
        // around.
        return in_.cString(s.offset + offset, std::size_t{s.offset} + s.size, what);
    }

    void readSections() {
        for (std::size_t i = 0; i < raw_.size(); ++i) {
            const RawSection& r = raw_[i];
            Section s;
            s.name = stringAt(sectionNames_, r.name, "section-name table");
            s.type = r.type;
            s.flags = r.flags;
            s.size = r.size;
            // ELF gives 0 and 1 the same meaning, no alignment, so later code sees just 1.
            s.alignment = r.alignment == 0 ? 1 : r.alignment;
            // A power of two shares no bit with the number below it: 16 & 15 is 0, while 12 & 11
            // is 8 and is refused.
            if ((s.alignment & (s.alignment - 1)) != 0) {
                refuse(kSectionHeaders, r.offset,
                       "section " + s.name + " has alignment " + std::to_string(s.alignment));
            }
            // A NoBits section such as .bss takes no room in the file: it keeps its size but has
            // no bytes.
            if (r.type != kSectionNoBits && r.type != 0) {
                const auto bytes = in_.bytes(r.offset, r.size, "section " + s.name);
                s.bytes.assign(bytes.begin(), bytes.end());
            }
            if (r.type == kSectionSymbolTable) {
                if (symbolTable_ != 0) {
                    refuse(kSectionHeaders, r.offset, "more than one symbol table");
                }
                symbolTable_ = i;
            }
            if (r.type == kSectionRela) {
                refuse(kSectionHeaders, r.offset,
                       "section " + s.name +
                           " holds RELA relocations, which i386 "
                           "objects do not use");
            }
            object_.sections.push_back(std::move(s));
        }
    }

    void readSymbols() {
        // Stands for ELF's null symbol, so relocations can use their symbol numbers as indexes. It
        // exists even without a symbol table, and the loop below starts at the second entry.
        object_.symbols.emplace_back();
        if (symbolTable_ == 0) {
            return;
        }
        const RawSection& t = raw_[symbolTable_];
        if (t.link >= raw_.size()) {
            refuse(kSymbolTable, t.offset, "its string table does not exist");
        }
        for (std::size_t at = t.offset + symbol::kSize; at + symbol::kSize <= t.offset + t.size;
             at += symbol::kSize) {
            Symbol s;
            s.name =
                stringAt(t.link, in_.u32(at + symbol::kName, kSymbolTable), "symbol-name table");
            s.value = in_.u32(at + symbol::kValue, kSymbolTable);
            // The byte packs two values: 0x12 is binding 1, global, and type 2, a function.
            const std::uint8_t info = in_.u8(at + symbol::kInfo, kSymbolTable);
            s.binding = info >> 4;
            s.type = info & 0x0F;
            s.section = in_.u16(at + symbol::kSection, kSymbolTable);
            // Undefined and reserved values, such as those for absolute and common symbols, aren't
            // indexes into the section table and are let through.
            if (s.section != kUndefined && s.section < kFirstReserved && s.section >= raw_.size()) {
                refuse(kSymbolTable, at,
                       "symbol " + s.name + " names section " + std::to_string(s.section) +
                           ", which does not exist");
            }
            // Section symbols usually have no name of their own, so they take their section's. The
            // size test keeps reserved values from being used as an index.
            if (s.type == kTypeSection && s.section < object_.sections.size()) {
                s.name = object_.sections[s.section].name;
            }
            object_.symbols.push_back(std::move(s));
        }
    }

    void readRelocations() {
        // Indexed by the section being relocated, not by the one that holds the records; sections
        // without relocations keep an empty list.
        object_.relocations.resize(raw_.size());
        for (std::size_t i = 0; i < raw_.size(); ++i) {
            const RawSection& r = raw_[i];
            if (r.type != kSectionRel) {
                continue;
            }
            const std::string table = "relocations " + object_.sections[i].name;
            // Symbol numbers mean something only in the table they were written for, and just one
            // table was read. Section 0 can't be a target.
            if (r.info == 0 || r.info >= raw_.size() || r.link != symbolTable_) {
                refuse(table, r.offset, "they name no section or another symbol table");
            }
            const Section& target = object_.sections[r.info];
            for (std::size_t at = r.offset; at + rel::kSize <= std::size_t{r.offset} + r.size;
                 at += rel::kSize) {
                Relocation relocation;
                relocation.offset = in_.u32(at + rel::kOffset, table);
                const std::uint32_t info = in_.u32(at + rel::kInfo, table);
                // The cast keeps the low 8 bits as the type and the rest is the symbol: 0x0502 is
                // type 2 for symbol 5. REL records hold no addend; it sits in the target section's
                // bytes.
                relocation.type = static_cast<std::uint8_t>(info);
                relocation.symbol = info >> 8;
                if (relocation.symbol >= object_.symbols.size()) {
                    refuse(table, at,
                           "symbol " + std::to_string(relocation.symbol) + " does not exist");
                }
                if (relocation.offset >= target.size) {
                    refuse(table, at, "the place lies outside section " + target.name);
                }
                // Several relocation sections may name the same target; their records are appended
                // in section order.
                object_.relocations[r.info].push_back(relocation);
            }
        }
    }
};

}  // namespace

Object ReadObject(std::span<const std::uint8_t> bytes) {
    return Reader(bytes).read();
}

}  // namespace nelink::elf
