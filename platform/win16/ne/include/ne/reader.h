// The bounds-checked reader of NE files: it parses a whole file into an ne::Image or refuses it
// with a FormatError whose message names the table and the file offset. Every offset, count and
// reference in the file is checked against the file and the tables it points into, so a loader
// may use a read Image without further checks: segment and entry numbers exist, every
// relocation place (each link of a chain included) lies inside its segment's data, every
// imported module exists, and every resource's data was in the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ne/image.h"

namespace ne {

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
