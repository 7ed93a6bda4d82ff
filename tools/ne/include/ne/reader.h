// The bounds-checked reader of NE files: it parses a whole file into an ne::Image or refuses it
// with a FormatError whose message names the table and the file offset. Every offset, count and
// reference in the file is checked against the file and the tables it points into, so a loader
// may use a read Image without further checks: segment and entry numbers exist, every
// relocation place (each link of a chain included) lies inside its segment's data, every
// imported module exists, and every resource's data was in the file.
// Target win16_ne, the NE format library of the tools and the NE loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ne/image.h"

namespace ne {

// The names of the tables as refusals give them ("segment table at 0x00C0: ..."), for the reader
// and for a loader that refuses what the reader let through.
namespace table {
inline constexpr const char* kDosHeader = "DOS header";
inline constexpr const char* kNeHeader = "NE header";
inline constexpr const char* kSegmentTable = "segment table";
inline constexpr const char* kResourceTable = "resource table";
inline constexpr const char* kResidentNames = "resident-name table";
inline constexpr const char* kNonResidentNames = "non-resident-name table";
inline constexpr const char* kModuleReferences = "module-reference table";
inline constexpr const char* kImportedNames = "imported-name table";
inline constexpr const char* kEntryTable = "entry table";
}  // namespace table

// "relocations of segment 2": the name of a segment's relocation records.
std::string RelocationTable(std::size_t segment);

// A refusal's text: "segment table at 0x00C0: why".
std::string TableMessage(std::string_view table, std::size_t offset, const std::string& why);

// Where the reader found each table: file offsets, for dumps and messages.
struct Layout {
    std::size_t headerOffset = 0;
    std::size_t segmentTable = 0;
    std::size_t resourceTable = 0;
    std::size_t residentNames = 0;
    std::size_t moduleReferences = 0;
    std::size_t importedNames = 0;
    std::size_t entryTable = 0;
    std::size_t entryTableLength = 0;
    std::size_t nonResidentNames = 0;
    std::size_t nonResidentNamesLength = 0;
    std::uint32_t fileCrc = 0;
    std::uint16_t moveableEntryCount = 0;
    std::vector<std::size_t> segmentData;   // file offset of each segment's data (0: none)
    std::vector<std::size_t> resourceData;  // file offset of each resource, in table order
    // File offset of each segment's relocation records (the first past their count; 0: none).
    std::vector<std::size_t> relocationRecords;
};

struct ReadResult {
    Image image;
    Layout layout;
};

// Parses `bytes` (the whole file). Throws FormatError for a malformed file; reads nothing
// outside `bytes`. The result owns copies of everything it needs.
ReadResult ReadImage(std::span<const std::uint8_t> bytes);

// The bytes a relocation's source type fixes up at each place.
std::size_t SourceWidth(std::uint8_t sourceType);

// Every place a relocation fixes up, in order: the source offset and, unless it is additive,
// the chain of places stored in the segment's data. Throws FormatError for a chain that leaves
// the segment or loops (never for an Image that ReadImage returned).
std::vector<std::uint16_t> FixupPlaces(const Segment& segment, const Relocation& relocation);

}  // namespace ne
