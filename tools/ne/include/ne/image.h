// An NE file as plain structures: what the reader produces, the writer consumes and a loader
// works from. No file offsets are kept here (the writer lays the file out anew); the reader's
// Layout says where each table was found.
// Target win16_ne, the NE format library of the tools and the NE loader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ne {

// One relocation record of a segment.
struct Relocation {
    std::uint8_t sourceType = 0;  // relocation::kSource*
    std::uint8_t targetType = 0;  // relocation::kTarget*
    bool additive = false;
    std::uint16_t sourceOffset = 0;  // the first place (of a chain, when not additive)
    // Internal: the segment number, or relocation::kMoveableSegment. Import: the module's
    // 1-based index in Image::modules. OS fixup: its type.
    std::uint16_t targetSegment = 0;
    // Internal: the offset in that segment, or the entry's ordinal. Import by ordinal: the
    // ordinal. Unused for an import by name.
    std::uint16_t targetValue = 0;
    std::string importedName;  // an import by name: the procedure's name

    bool operator==(const Relocation&) const = default;
};

struct Segment {
    std::uint16_t flags = 0;         // segment::kFlag*
    std::vector<std::uint8_t> data;  // the bytes stored in the file
    std::uint32_t allocation = 0;    // bytes to allocate, at least data.size() (up to 64 KB)
    std::vector<Relocation> relocations;

    bool operator==(const Segment&) const = default;
};

// One ordinal of the entry table. Ordinals missing from Image::entries are gaps.
struct Entry {
    std::uint16_t ordinal = 0;
    std::uint8_t flags = 0;  // entry::kFlag*
    bool moveable = false;
    std::uint8_t segment = 0;  // 1-based; entry::kBundleConstant for a constant
    std::uint16_t offset = 0;

    bool operator==(const Entry&) const = default;
};

// An entry of the resident or non-resident name table.
struct Name {
    std::string text;
    std::uint16_t ordinal = 0;

    bool operator==(const Name&) const = default;
};

// A resource type or name: a number, or (when `text` is not empty) a name.
struct ResourceId {
    std::uint16_t number = 0;
    std::string text;

    bool operator==(const ResourceId&) const = default;
};

struct Resource {
    ResourceId name;
    std::uint16_t flags = 0;  // resource::kFlag*
    // The data as stored: its length is a whole number of alignment units, so it may end in
    // padding (Windows reports that rounded size too).
    std::vector<std::uint8_t> data;

    bool operator==(const Resource&) const = default;
};

struct ResourceType {
    ResourceId type;
    std::vector<Resource> resources;

    bool operator==(const ResourceType&) const = default;
};

struct Header {
    std::uint8_t linkerVersion = 0;
    std::uint8_t linkerRevision = 0;
    std::uint16_t flags = 0;            // header::kFlag*
    std::uint16_t autoDataSegment = 0;  // 1-based; 0: none
    std::uint16_t heapSize = 0;
    std::uint16_t stackSize = 0;
    std::uint16_t entryCs = 0;  // segment number of the start-up routine
    std::uint16_t entryIp = 0;
    std::uint16_t stackSs = 0;
    std::uint16_t stackSp = 0;
    std::uint16_t alignmentShift = 0;  // of segment data; the header's 0 reads as 9
    std::uint8_t targetOs = 0;
    std::uint8_t otherFlags = 0;
    std::uint16_t expectedWindowsVersion = 0;

    bool operator==(const Header&) const = default;
};

struct Image {
    std::vector<std::uint8_t> dosStub;  // everything before the NE header, DOS header included
    Header header;
    std::vector<Segment> segments;  // segment number n is segments[n - 1]
    std::uint16_t resourceAlignmentShift = 0;
    std::vector<ResourceType> resources;
    std::vector<Name> residentNames;     // the module name first, with ordinal 0
    std::vector<Name> nonResidentNames;  // the description first, with ordinal 0
    std::vector<std::string> modules;    // the module-reference table, by name
    std::vector<Entry> entries;          // in increasing ordinal order

    bool operator==(const Image&) const = default;

    // The entry with this ordinal, or null for a gap.
    const Entry* findEntry(std::uint16_t ordinal) const;
    // The resource of this type and number, or null.
    const Resource* findResource(std::uint16_t type, std::uint16_t number) const;
    // Where the local heap starts in the automatic data segment as a loader sizes that segment:
    // past the segment's allocation and the stack, with the heap after them. 0 when the module
    // has no automatic data segment.
    std::uint32_t localHeapStart() const;
};

}  // namespace ne
