// The NE linker: one ELF32 i386 relocatable object (the whole module, merged by `ld -r`), the
// module definition, extra import lists and the 16-bit resources, turned into an NE image.
//
// Segment 1 (CODE) holds every allocated executable section; segment 2 (DGROUP) a section named
// .dgroup.image first, then the other allocated data sections in file order, then the
// zero-filled (NOBITS) ones, which count in its allocation but are not stored. Absolute
// references (R_386_32, R_386_16) resolve to the symbol's offset in its own segment, except that
// data may not hold near pointers into CODE; relative ones (R_386_PC32, R_386_PC16) resolve only
// within one segment. The undefined symbols __seg_CODE and
// __seg_DGROUP (16-bit) become segment fixups; __far_NAME (32-bit) a far-address fixup to the
// export NAME through the entry table or to the import NAME by ordinal. Each export NAME of the
// definition is the symbol __export_NAME in CODE; __libentry is a library's start-up routine,
// __appentry an application's, which runs on the stack at the end of DGROUP (STACKSIZE).
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "elf.h"
#include "module_definition.h"
#include "ne/image.h"
#include "res16_file.h"

namespace nelink {

inline constexpr const char* kSegmentSymbolPrefix = "__seg_";
inline constexpr const char* kFarSymbolPrefix = "__far_";
inline constexpr const char* kExportSymbolPrefix = "__export_";
inline constexpr const char* kStartupSymbol = "__libentry";
inline constexpr const char* kApplicationStartSymbol = "__appentry";
inline constexpr const char* kDataImageSection = ".dgroup.image";
inline constexpr std::uint16_t kCodeSegment = 1;
inline constexpr std::uint16_t kDataSegment = 2;
inline constexpr const char* kSegmentNames[] = {"", "CODE", "DGROUP"};

// Something the linker cannot place; the message names the symbol, section, segment or table.
class LinkError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct LinkInput {
    ModuleDefinition definition;
    std::vector<ImportDefinition> extraImports;  // from the import lists, in order
    std::vector<res16::Entry> resources;
    elf::Object object;
};

// The sizes of the linked segments, for the caller to report.
struct SegmentSizes {
    std::uint32_t code = 0;
    std::uint32_t dataStored = 0;  // DGROUP's bytes in the file
    std::uint32_t dataZeroed = 0;  // DGROUP's zero-filled bytes after them
    std::uint32_t heap = 0;        // the local heap after those
};

// Where a section or a named symbol went, for the link map.
struct Placed {
    std::uint16_t segment = 0;  // kCodeSegment or kDataSegment
    std::uint32_t offset = 0;
    std::uint32_t size = 0;  // sections only
    std::string name;
};

struct LinkResult {
    ne::Image image;
    SegmentSizes sizes;
    std::vector<Placed> sections;  // in placement order
    std::vector<Placed> symbols;   // every named symbol in a segment, by segment and offset
};

// Throws LinkError.
LinkResult Link(const LinkInput& input);

// The link map: the segments' sizes, then each section and each symbol as SEGMENT:OFFSET, so
// that a fault's far address can be traced to its routine.
std::string MapText(const LinkResult& result);

}  // namespace nelink
