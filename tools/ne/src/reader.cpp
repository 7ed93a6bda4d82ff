// The NE reader: every table is parsed with bounds-checked reads, then every cross-reference
// (segment numbers, ordinals, modules, relocation chains) is checked before the image is given
// out.
#include "ne/reader.h"

#include <algorithm>
#include <set>
#include <string>

#include "ne/bytes.h"
#include "ne/format.h"

namespace ne {
namespace {

using namespace table;
constexpr std::uint16_t kMaxSegmentAlignmentShift = 15;

// Never returns, so the code after a failed check may rely on what was checked.
[[noreturn]] void refuse(std::string_view table, std::size_t offset, const std::string& why) {
    throw FormatError(TableMessage(table, offset, why));
}

// Holds the half-built image while the tables are read. An object serves one file only, since
// read() moves the results out at its end.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> bytes) : in_(bytes) {}

    // The order matters. The header gives the offsets and counts of the other tables, entries are
    // checked against the segments' allocations, and relocations need the segments, modules and
    // entries all in place.
    ReadResult read() {
        readDosHeader();
        readHeader();
        readSegments();
        readResources();
        // The resident names end where the module references begin, in every file's order.
        image_.residentNames =
            readNames(layout_.residentNames,
                      layout_.moduleReferences > layout_.residentNames ? layout_.moduleReferences
                                                                       : in_.size(),
                      kResidentNames);
        readNonResidentNames();
        readModules();
        readEntries();
        readRelocations();
        return ReadResult{std::move(image_), std::move(layout_)};
    }

  private:
    ByteView in_;
    Image image_;
    Layout layout_;
    std::size_t ne_ = 0;
    // Kept apart from image_.segments so that segment numbers in the header can be checked before
    // the segments are read.
    std::uint16_t segmentCount_ = 0;
    std::uint16_t moduleCount_ = 0;

    // Turns a 16-bit header field, which counts from the NE header, into a file offset: with the
    // header at 0x80, a field of 0x40 gives 0xC0. Only the start is checked here; the method that
    // reads the table checks its extent.
    std::size_t tableOffset(std::size_t field, std::string_view table) {
        const std::size_t at = ne_ + in_.u16(ne_ + field, kNeHeader);
        // A start exactly at the end of the file passes, so an empty table there is accepted.
        // Reading a byte from it would still throw.
        if (at > in_.size()) {
            refuse(table, at, "the table starts past the end of the file");
        }
        return at;
    }

    void readDosHeader() {
        if (in_.u16(0, kDosHeader) != dos::kMagic) {
            refuse(kDosHeader, 0, "no MZ signature");
        }
        ne_ = in_.u32(dos::kNewHeaderOffset, kDosHeader);
        // The stub is everything before the NE header, so this also ensures that it holds a
        // complete DOS header.
        if (ne_ < dos::kHeaderSize) {
            refuse(kDosHeader, dos::kNewHeaderOffset,
                   "the NE header offset " + Hex(ne_) + " lies inside the DOS header");
        }
        // Checked once for the whole header, so a truncated one is refused before any of its
        // fields is used.
        in_.require(ne_, header::kSize, kNeHeader);
        const auto stub = in_.bytes(0, ne_, kDosHeader);
        image_.dosStub.assign(stub.begin(), stub.end());
        layout_.headerOffset = ne_;
    }

    void readHeader() {
        if (in_.u16(ne_, kNeHeader) != header::kMagic) {
            refuse(kNeHeader, ne_, "no NE signature");
        }
        Header& h = image_.header;
        const auto u8 = [&](std::size_t field) { return in_.u8(ne_ + field, kNeHeader); };
        const auto u16 = [&](std::size_t field) { return in_.u16(ne_ + field, kNeHeader); };
        h.linkerVersion = u8(header::kLinkerVersion);
        h.linkerRevision = u8(header::kLinkerRevision);
        h.flags = u16(header::kFlags);
        h.autoDataSegment = u16(header::kAutoDataSegment);
        h.heapSize = u16(header::kHeapSize);
        h.stackSize = u16(header::kStackSize);
        h.entryIp = u16(header::kEntryIp);
        h.entryCs = u16(header::kEntryCs);
        h.stackSp = u16(header::kStackSp);
        h.stackSs = u16(header::kStackSs);
        h.alignmentShift = u16(header::kAlignmentShift);
        // The image keeps the shift in effect, not the raw 0, so later code needs no special case.
        if (h.alignmentShift == 0) {
            h.alignmentShift = header::kDefaultAlignmentShift;
        }
        // With the largest sector, 0xFFFF, a shift of 15 gives 0x7FFF8000, so a segment's offset
        // still fits in 32 bits.
        if (h.alignmentShift > kMaxSegmentAlignmentShift) {
            refuse(kNeHeader, ne_ + header::kAlignmentShift,
                   "alignment shift " + std::to_string(h.alignmentShift) + " is too large");
        }
        h.targetOs = u8(header::kTargetOs);
        h.otherFlags = u8(header::kOtherFlags);
        h.expectedWindowsVersion = u16(header::kExpectedWindowsVersion);
        segmentCount_ = u16(header::kSegmentCount);
        moduleCount_ = u16(header::kModuleReferenceCount);
        layout_.fileCrc = in_.u32(ne_ + header::kFileCrc, kNeHeader);
        layout_.moveableEntryCount = u16(header::kMoveableEntryCount);
        layout_.segmentTable = tableOffset(header::kSegmentTableOffset, kSegmentTable);
        layout_.resourceTable = tableOffset(header::kResourceTableOffset, kResourceTable);
        layout_.residentNames = tableOffset(header::kResidentNamesOffset, kResidentNames);
        layout_.moduleReferences = tableOffset(header::kModuleReferenceOffset, kModuleReferences);
        layout_.importedNames = tableOffset(header::kImportedNamesOffset, kImportedNames);
        layout_.entryTable = tableOffset(header::kEntryTableOffset, kEntryTable);
        layout_.entryTableLength = u16(header::kEntryTableLength);
        // Unlike the other table offsets this one is 32 bits wide and counts from the start of the
        // file, so it does not go through tableOffset. Its range is checked when the names are
        // read.
        layout_.nonResidentNames = in_.u32(ne_ + header::kNonResidentNamesFileOffset, kNeHeader);
        layout_.nonResidentNamesLength = u16(header::kNonResidentNamesLength);
        // Number 0 is let through for both fields, since a file may have no automatic data segment
        // or no entry point.
        checkSegmentNumber(h.autoDataSegment, true, kNeHeader, ne_ + header::kAutoDataSegment);
        checkSegmentNumber(h.entryCs, true, kNeHeader, ne_ + header::kEntryCs);
    }

    // Segment numbers count from 1, so with 3 segments 1 to 3 are valid. Callers that go on to
    // index image_.segments pass false for zeroAllowed, because number - 1 would wrap for 0.
    void checkSegmentNumber(std::uint16_t number, bool zeroAllowed, std::string_view table,
                            std::size_t offset) const {
        if ((number == 0 && !zeroAllowed) || number > segmentCount_) {
            refuse(table, offset,
                   "segment " + std::to_string(number) + " does not exist (the file has " +
                       std::to_string(segmentCount_) + ")");
        }
    }

    void readSegments() {
        const std::size_t shift = image_.header.alignmentShift;
        in_.require(layout_.segmentTable, segmentCount_ * segment::kEntrySize, kSegmentTable);
        for (std::size_t i = 0; i < segmentCount_; ++i) {
            const std::size_t at = layout_.segmentTable + i * segment::kEntrySize;
            Segment s;
            const std::size_t sector = in_.u16(at + segment::kSector, kSegmentTable);
            const std::size_t stored = in_.u16(at + segment::kFileLength, kSegmentTable);
            s.flags = in_.u16(at + segment::kFlags, kSegmentTable);
            const std::uint32_t minimum = in_.u16(at + segment::kMinAllocation, kSegmentTable);
            // A 16-bit field cannot hold 64 KB, so a size of 0 stands for it, here and in the file
            // length below.
            s.allocation = minimum == 0 ? segment::kMaxSize : minimum;
            const std::size_t offset = sector << shift;
            // Sector 0 is tested first, because it means that the segment has no data, whatever
            // length is stored. With shift 4, sector 3 and length 0x200 give the 0x200 bytes at
            // 0x30.
            const std::size_t length = sector == 0 ? 0 : stored == 0 ? segment::kMaxSize : stored;
            // Raises the allocation to cover the data, so entry and target offsets can later be
            // checked against the allocation alone.
            if (length > s.allocation) {
                s.allocation = static_cast<std::uint32_t>(length);
            }
            const auto data = in_.bytes(offset, length, "data of segment " + std::to_string(i + 1));
            s.data.assign(data.begin(), data.end());
            // The 0 marks a segment without data; readRelocations tests for it.
            layout_.segmentData.push_back(sector == 0 ? 0 : offset);
            image_.segments.push_back(std::move(s));
        }
    }

    // The flag bit tells the two forms apart: with it the other bits are the number, without it
    // the field is the offset of a length-prefixed name, counted from the resource table and not
    // from the NE header.
    ResourceId readResourceId(std::uint16_t field, std::size_t fieldOffset) {
        if ((field & resource::kIntegerId) != 0) {
            return ResourceId{static_cast<std::uint16_t>(field & ~resource::kIntegerId), {}};
        }
        const std::size_t at = layout_.resourceTable + field;
        const std::size_t length = in_.u8(at + name::kLength, kResourceTable);
        // An empty text is how a ResourceId says that it is a number, so an empty name would turn
        // into number 0.
        if (length == 0) {
            refuse(kResourceTable, fieldOffset, "a resource name is empty");
        }
        const auto text = in_.bytes(at + name::kText, length, kResourceTable);
        return ResourceId{0, std::string(text.begin(), text.end())};
    }

    void readResources() {
        // A file without resources gives both tables the same offset. Reading on would take the
        // resident names for resource records.
        if (layout_.resourceTable == layout_.residentNames) {
            return;  // no resource table
        }
        const std::size_t table = layout_.resourceTable;
        const std::uint16_t shift = in_.u16(table + resource::kTableAlignmentShift, kResourceTable);
        if (shift > resource::kMaxAlignmentShift) {
            refuse(kResourceTable, table + resource::kTableAlignmentShift,
                   "alignment shift " + std::to_string(shift) + " is too large");
        }
        image_.resourceAlignmentShift = shift;
        std::size_t at = table + resource::kFirstType;
        // A type id of 0 ends the table. The body moves `at` past the type's record and its
        // resources, so the next id is read from the following type.
        for (std::uint16_t typeId = in_.u16(at + resource::kTypeId, kResourceTable); typeId != 0;
             typeId = in_.u16(at + resource::kTypeId, kResourceTable)) {
            ResourceType type;
            type.type = readResourceId(typeId, at + resource::kTypeId);
            const std::size_t count = in_.u16(at + resource::kTypeCount, kResourceTable);
            at += resource::kTypeRecordSize;
            for (std::size_t i = 0; i < count; ++i, at += resource::kNameRecordSize) {
                type.resources.push_back(readResource(at, shift));
            }
            image_.resources.push_back(std::move(type));
        }
    }

    Resource readResource(std::size_t at, std::uint16_t shift) {
        in_.require(at, resource::kNameRecordSize, kResourceTable);
        Resource r;
        // Offset and length are both stored in units of 1 << shift: with shift 4, a length field
        // of 3 means 48 bytes. The data may therefore include padding after the resource's real
        // end.
        const auto units = [&](std::size_t field) {
            return static_cast<std::size_t>(in_.u16(at + field, kResourceTable)) << shift;
        };
        const std::size_t offset = units(resource::kDataSector);
        const std::size_t length = units(resource::kDataLength);
        r.flags = in_.u16(at + resource::kResourceFlags, kResourceTable);
        r.name = readResourceId(in_.u16(at + resource::kResourceId, kResourceTable),
                                at + resource::kResourceId);
        const auto data = in_.bytes(offset, length, "resource data listed at " + Hex(at));
        r.data.assign(data.begin(), data.end());
        // One flat list across all types, so its index runs on from one type to the next.
        layout_.resourceData.push_back(offset);
        return r;
    }

    // Each record is a length byte, the text and an ordinal word, and a length of 0 ends the list.
    // A 5-letter name at 0x100 has its ordinal at 0x106, and the next record starts at 0x108.
    // `limit` is a file offset that no record may cross.
    std::vector<Name> readNames(std::size_t at, std::size_t limit, std::string_view table) {
        std::vector<Name> names;
        for (std::size_t length = in_.u8(at + name::kLength, table); length != 0;
             length = in_.u8(at + name::kLength, table)) {
            const std::size_t ordinal = at + name::kText + length;
            if (ordinal + name::kOrdinalSize > limit) {
                refuse(table, at, "a name runs past the end of the table");
            }
            const auto text = in_.bytes(at + name::kText, length, table);
            names.push_back(Name{std::string(text.begin(), text.end()), in_.u16(ordinal, table)});
            at = ordinal + name::kOrdinalSize;
        }
        return names;
    }

    void readNonResidentNames() {
        // Without a length the offset has no meaning and is not checked.
        if (layout_.nonResidentNamesLength == 0) {
            return;
        }
        in_.require(layout_.nonResidentNames, layout_.nonResidentNamesLength, kNonResidentNames);
        image_.nonResidentNames =
            readNames(layout_.nonResidentNames,
                      layout_.nonResidentNames + layout_.nonResidentNamesLength, kNonResidentNames);
    }

    // Serves both module references and imports by name. `table` and `field` name the record that
    // holds the offset, so an empty name is reported where it is used rather than where it is
    // stored.
    std::string importedName(std::size_t offset, std::string_view table, std::size_t field) {
        const std::size_t at = layout_.importedNames + offset;
        const std::size_t length = in_.u8(at + name::kLength, kImportedNames);
        if (length == 0) {
            refuse(table, field, "the imported name at " + Hex(at) + " is empty");
        }
        const auto text = in_.bytes(at + name::kText, length, kImportedNames);
        return std::string(text.begin(), text.end());
    }

    void readModules() {
        for (std::size_t i = 0; i < moduleCount_; ++i) {
            // Each reference is one word, an offset into the imported names. The order must be
            // kept, because relocations give modules by position, counting from 1.
            const std::size_t at = layout_.moduleReferences + 2 * i;
            image_.modules.push_back(
                importedName(in_.u16(at, kModuleReferences), kModuleReferences, at));
        }
    }

    void readEntries() {
        std::size_t at = layout_.entryTable;
        const std::size_t end = at + layout_.entryTableLength;
        in_.require(at, layout_.entryTableLength, kEntryTable);
        // The file stores no ordinals: they follow from the position, starting at 1. The variable
        // is wider than 16 bits so that running past 65535 can be seen.
        std::uint32_t ordinal = 1;
        while (at < end) {
            const std::size_t count = in_.u8(at + entry::kBundleCount, kEntryTable);
            if (count == 0) {
                break;
            }
            const std::uint8_t type = in_.u8(at + entry::kBundleType, kEntryTable);
            at += entry::kBundleHeaderSize;
            // Tests the bundle's last ordinal: 36 entries from 65500 end at 65535 and pass, 37 are
            // refused.
            if (ordinal + count - 1 > 0xFFFF) {
                refuse(kEntryTable, at, "ordinals run past 65535");
            }
            // An unused bundle has no entry records after its header, so only the ordinals move
            // on. This leaves gaps in the entries, but their order stays ascending, as findEntry
            // needs.
            if (type == entry::kBundleUnused) {
                ordinal += count;
                continue;
            }
            // Any other type is the segment number shared by the whole bundle. It is checked here,
            // before readEntry uses it as an index.
            if (type != entry::kBundleMoveable && type != entry::kBundleConstant) {
                checkSegmentNumber(type, false, kEntryTable,
                                   at - entry::kBundleHeaderSize + entry::kBundleType);
            }
            for (std::size_t i = 0; i < count; ++i) {
                // readEntry takes `at` by reference and moves it past the record, whose size
                // depends on the type.
                image_.entries.push_back(readEntry(at, type, end, ordinal++));
            }
        }
    }

    Entry readEntry(std::size_t& at, std::uint8_t type, std::size_t end, std::uint32_t ordinal) {
        Entry e;
        e.ordinal = static_cast<std::uint16_t>(ordinal);
        e.moveable = type == entry::kBundleMoveable;
        const std::size_t size = e.moveable ? entry::kMoveableEntrySize : entry::kFixedEntrySize;
        // Tested against the end of the table, since a record could overrun it and still lie
        // inside the file.
        if (at + size > end) {
            refuse(kEntryTable, at, "entry " + std::to_string(ordinal) + " runs past the table");
        }
        e.flags = in_.u8(at + entry::kEntryFlags, kEntryTable);
        if (e.moveable) {
            e.segment = in_.u8(at + entry::kMoveableSegment, kEntryTable);
            e.offset = in_.u16(at + entry::kMoveableOffset, kEntryTable);
            checkSegmentNumber(e.segment, false, kEntryTable, at + entry::kMoveableSegment);
        } else {
            e.segment = type;
            e.offset = in_.u16(at + entry::kFixedOffset, kEntryTable);
        }
        // A constant has no segment and its offset is a plain value, so there is nothing to
        // compare. Otherwise the offset must be inside the segment: with allocation 0x200, 0x1FF
        // passes and 0x200 does not.
        if (e.segment != entry::kBundleConstant &&
            e.offset >= image_.segments[e.segment - 1].allocation) {
            refuse(kEntryTable, at,
                   "entry " + std::to_string(ordinal) + " lies past the end of segment " +
                       std::to_string(e.segment));
        }
        at += size;
        return e;
    }

    void readRelocations() {
        layout_.relocationRecords.assign(image_.segments.size(), 0);
        for (std::size_t i = 0; i < image_.segments.size(); ++i) {
            Segment& s = image_.segments[i];
            if ((s.flags & segment::kFlagRelocations) == 0) {
                continue;
            }
            const std::string table = RelocationTable(i + 1);
            // The records are found by the end of the segment's data, so without data there is no
            // place to look for them.
            if (layout_.segmentData[i] == 0) {
                refuse(table, layout_.segmentTable + i * segment::kEntrySize,
                       "a segment without data has relocations");
            }
            // A count word follows the data directly, then the records: data of 0x120 bytes at
            // 0x400 puts the count at 0x520 and the first record at 0x522.
            std::size_t at = layout_.segmentData[i] + s.data.size();
            const std::size_t count = in_.u16(at, table);
            at += 2;
            // The whole block is checked first, so a false count is refused before any record is
            // stored.
            in_.require(at, count * relocation::kRecordSize, table);
            layout_.relocationRecords[i] = at;
            for (std::size_t r = 0; r < count; ++r, at += relocation::kRecordSize) {
                s.relocations.push_back(readRelocation(at, i + 1, table));
            }
        }
    }

    Relocation readRelocation(std::size_t at, std::size_t number, const std::string& table) {
        Relocation r;
        r.sourceType = in_.u8(at + relocation::kSourceType, table);
        const std::uint8_t flags = in_.u8(at + relocation::kFlags, table);
        r.targetType = flags & relocation::kTargetMask;
        r.additive = (flags & relocation::kFlagAdditive) != 0;
        r.sourceOffset = in_.u16(at + relocation::kSourceOffset, table);
        r.targetValue = in_.u16(at + relocation::kTargetValue, table);
        // Must come before FixupPlaces, which would give an unknown type a width instead of
        // refusing it.
        if (SourceWidth(r.sourceType) == 0) {
            refuse(table, at, "unknown source type " + std::to_string(r.sourceType));
        }
        // An internal target keeps its segment number in one byte, while the other kinds use the
        // full word, for example as a module number.
        if (r.targetType == relocation::kTargetInternal) {
            r.targetSegment = in_.u8(at + relocation::kTargetSegment, table);
            checkInternalTarget(r, at, table);
        } else {
            r.targetSegment = in_.u16(at + relocation::kTargetSegment, table);
        }
        if (r.targetType == relocation::kTargetImportOrdinal ||
            r.targetType == relocation::kTargetImportName) {
            if (r.targetSegment == 0 || r.targetSegment > image_.modules.size()) {
                refuse(table, at, "module " + std::to_string(r.targetSegment) + " does not exist");
            }
        }
        // The value is an offset into the imported names here. The text replaces it and the value
        // is cleared, so the image does not depend on the file's layout.
        if (r.targetType == relocation::kTargetImportName) {
            r.importedName = importedName(r.targetValue, table, at);
            r.targetValue = 0;
        }
        try {
            // Called only for its checks, and the places are dropped. Its message knows neither
            // table nor record, so the handler wraps it in one that names both.
            FixupPlaces(image_.segments[number - 1], r);
        } catch (const FormatError& e) {
            refuse(table, at, e.what());
        }
        return r;
    }

    void checkInternalTarget(const Relocation& r, std::size_t at, const std::string& table) {
        // For this marker the target value is an entry ordinal, not an offset. The look-up works
        // because readEntries has already run.
        if (r.targetSegment == relocation::kMoveableSegment) {
            if (image_.findEntry(r.targetValue) == nullptr) {
                refuse(table, at, "entry " + std::to_string(r.targetValue) + " does not exist");
            }
            return;
        }
        checkSegmentNumber(r.targetSegment, false, table, at + relocation::kTargetSegment);
        // A segment fix-up stores no offset, so its target value is not checked. For the other
        // types a value equal to the allocation, just past the last byte, is accepted.
        if (r.sourceType != relocation::kSourceSegment &&
            r.targetValue > image_.segments[r.targetSegment - 1].allocation) {
            refuse(table, at,
                   "the target lies past the end of segment " + std::to_string(r.targetSegment));
        }
    }
};

}  // namespace

std::string RelocationTable(std::size_t segment) {
    return "relocations of segment " + std::to_string(segment);
}

std::string TableMessage(std::string_view table, std::size_t offset, const std::string& why) {
    return std::string(table) + " at " + Hex(offset) + ": " + why;
}

// Returns 0 for an unknown type, which readRelocation uses as its test for a valid one.
std::size_t SourceWidth(std::uint8_t sourceType) {
    switch (sourceType) {
        case relocation::kSourceLowByte:
            return 1;
        case relocation::kSourceSegment:
        case relocation::kSourceOffset16:
            return 2;
        case relocation::kSourceFarAddress:
            return 4;
        default:
            return 0;
    }
}

// Follows the list that runs through the data itself: each place holds the offset of the next
// until the end mark. If the word at 0x10 is 0x24 and the word at 0x24 is the end mark, source
// offset 0x10 gives 0x10 and 0x24. The data must not be patched yet, because a fix-up overwrites
// the links.
std::vector<std::uint16_t> FixupPlaces(const Segment& segment, const Relocation& relocation) {
    // A chained place must hold the link word as well as the fixed-up bytes.
    const std::size_t width =
        std::max<std::size_t>(SourceWidth(relocation.sourceType), relocation.additive ? 1 : 2);
    std::vector<std::uint16_t> places;
    std::set<std::uint16_t> seen;
    std::uint16_t place = relocation.sourceOffset;
    for (;;) {
        // The sum is computed in size_t, so a place of 0xFFFF with width 2 gives 0x10001 and is
        // refused instead of wrapping to 1.
        if (place + width > segment.data.size()) {
            throw FormatError("place " + Hex(place) + " lies past the segment's data (" +
                              Hex(segment.data.size()) + " bytes)");
        }
        // Each place may occur once, which also bounds the loop, as there are only 65536 possible
        // places.
        if (!seen.insert(place).second) {
            throw FormatError("the chain of places loops at " + Hex(place));
        }
        places.push_back(place);
        // An additive fix-up has a single place, whose content is a number to add to and must not
        // be followed as a link.
        if (relocation.additive) {
            return places;
        }
        place = static_cast<std::uint16_t>(segment.data[place] | segment.data[place + 1] << 8);
        if (place == relocation::kEndOfChain) {
            return places;
        }
    }
}

ReadResult ReadImage(std::span<const std::uint8_t> bytes) {
    return Reader(bytes).read();
}

}  // namespace ne
