// The NE writer. Tables are written first with their offsets into the file left to patch; the
// segment and resource data follow, each on its alignment unit.
#include "ne/writer.h"

#include <string>

#include "ne/bytes.h"
#include "ne/format.h"

namespace ne {
namespace {

// The longest name whose length fits in the single byte before it.
constexpr std::size_t kMaxNameLength = 255;

// The DOS program of the stub: push cs / pop ds / mov dx, message / mov ah, 9 / int 21h /
// mov ax, 4C01h / int 21h, with the message right after it.
constexpr std::uint8_t kStubCode[] = {0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09,
                                      0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21};
// DOS function 9 prints up to the dollar sign. The mov dx operand is 14, the size of kStubCode, so
// a change in the code's length must change that operand too.
constexpr char kStubMessage[] = "This module needs Windows 3.1 or later.\r\n$";
// An offset in the segment where the stub's code is loaded, because DefaultDosStub leaves the
// initial SS and CS at zero.
constexpr std::uint16_t kStubStackTop = 0x0100;
constexpr std::uint16_t kStubExtraParagraphs = 0x0010;  // room for the stack above the code

[[noreturn]] void refuse(const std::string& why) {
    throw LayoutError("cannot write the NE file: " + why);
}

// Refuses a value above 0xFFFF instead of cutting it; what names the quantity in the error.
std::uint16_t fit16(std::size_t value, const std::string& what) {
    if (value > 0xFFFF) {
        refuse(what + " (" + Hex(value, 1) + ") does not fit in 16 bits");
    }
    return static_cast<std::uint16_t>(value);
}

// An empty name is refused because a zero length byte is what ends a name list.
void lengthPrefixed(ByteWriter& out, const std::string& text, const std::string& table) {
    if (text.empty() || text.size() > kMaxNameLength) {
        refuse("a name of " + std::to_string(text.size()) + " characters in the " + table);
    }
    out.u8(static_cast<std::uint8_t>(text.size()));
    out.text(text);
}

// Each name is followed by its ordinal. The closing zero is written even for an empty list.
void names(ByteWriter& out, const std::vector<Name>& list, const std::string& table) {
    for (const Name& name : list) {
        lengthPrefixed(out, name.text, table);
        out.u16(name.ordinal);
    }
    out.u8(0);
}

// A bundle has one type byte. For fixed entries it is their segment number, so they can share a
// bundle only within one segment; moveable entries share a marker and each carries its own
// segment.
std::uint8_t bundleType(const Entry& e) {
    return e.moveable ? entry::kBundleMoveable : e.segment;
}

// Builds the file front to back in out_, remembering where records were left blank and filling
// them in once the data has a place. An instance serves for one write(), since the lists grow as
// it runs and the buffer is taken at the end. The image is held by reference and must outlive the
// writer.
class Writer {
  public:
    explicit Writer(const Image& image) : image_(image) {}

    std::vector<std::uint8_t> write() {
        writeStub();
        ne_ = out_.size();
        // Space for the whole header has to exist before its fields can be patched in place.
        out_.zeros(header::kSize);
        writeHeaderFields();
        // Each patchTable call records the current position, so it must come directly before the
        // table it belongs to.
        patchTable(header::kSegmentTableOffset);
        writeSegmentTable();
        patchTable(header::kResourceTableOffset);
        writeResourceTable();
        patchTable(header::kResidentNamesOffset);
        names(out_, image_.residentNames, "resident-name table");
        patchTable(header::kModuleReferenceOffset);
        // Has to run before writeImportedNames and writeSegmentData, because it collects the
        // imported names and fixes the offsets that both depend on.
        writeModuleReferences();
        patchTable(header::kImportedNamesOffset);
        writeImportedNames();
        patchTable(header::kEntryTableOffset);
        writeEntryTable();
        writeNonResidentNames();
        writeSegmentData();
        writeResourceData();
        return out_.take();
    }

  private:
    const Image& image_;
    ByteWriter out_;
    // Where the NE header starts in the file. Table offsets count from here, except that of the
    // non-resident names, which counts from the start of the file.
    std::size_t ne_ = 0;
    std::vector<std::size_t> segmentRecords_;   // where each segment's table entry is
    std::vector<std::size_t> resourceRecords_;  // where each resource's name record is
    std::vector<std::size_t> moduleOffsets_;    // in the imported-name table
    std::vector<std::string> importedNames_;    // after the modules: names imported by name
    // Parallel to importedNames_: the offset at index i belongs to the name at index i.
    std::vector<std::size_t> importedNameOffsets_;

    void writeStub() {
        const std::vector<std::uint8_t> stub =
            image_.dosStub.empty() ? DefaultDosStub() : image_.dosStub;
        if (stub.size() < dos::kHeaderSize) {
            refuse("the DOS stub is shorter than its header");
        }
        out_.append(stub);
        // The NE header comes right after the stub, so the stub's size is its file offset. A value
        // already in a caller's stub is overwritten.
        out_.put32At(dos::kNewHeaderOffset, static_cast<std::uint32_t>(stub.size()));
    }

    void put16(std::size_t field, std::uint16_t value) { out_.put16At(ne_ + field, value); }

    // The field is 16 bits wide, so a table that starts more than 0xFFFF bytes after the NE header
    // is refused.
    void patchTable(std::size_t field) {
        put16(field, fit16(out_.size() - ne_, "a table's offset from the NE header"));
    }

    void writeHeaderFields() {
        const Header& h = image_.header;
        out_.put16At(ne_, header::kMagic);
        // The version is the low byte and so comes first in the file: version 5, revision 10 is
        // stored as 0x0A05.
        out_.put16At(ne_ + header::kLinkerVersion,
                     static_cast<std::uint16_t>(h.linkerVersion | h.linkerRevision << 8));
        put16(header::kFlags, h.flags);
        put16(header::kAutoDataSegment, h.autoDataSegment);
        put16(header::kHeapSize, h.heapSize);
        put16(header::kStackSize, h.stackSize);
        put16(header::kEntryIp, h.entryIp);
        put16(header::kEntryCs, h.entryCs);
        put16(header::kStackSp, h.stackSp);
        put16(header::kStackSs, h.stackSs);
        put16(header::kSegmentCount, fit16(image_.segments.size(), "the segment count"));
        put16(header::kModuleReferenceCount, fit16(image_.modules.size(), "the module count"));
        put16(header::kAlignmentShift, h.alignmentShift);
        put16(header::kExpectedWindowsVersion, h.expectedWindowsVersion);
        out_.put16At(ne_ + header::kTargetOs,
                     static_cast<std::uint16_t>(h.targetOs | h.otherFlags << 8));
        // Counted from the entries themselves, so the header can't disagree with the entry table.
        std::size_t moveable = 0;
        for (const Entry& e : image_.entries) {
            moveable += e.moveable ? 1 : 0;
        }
        put16(header::kMoveableEntryCount, fit16(moveable, "the moveable entry count"));
    }

    // The records stay zero until writeSegmentData knows where each segment's data lies; a segment
    // without data keeps its zero offset and length.
    void writeSegmentTable() {
        for (std::size_t i = 0; i < image_.segments.size(); ++i) {
            segmentRecords_.push_back(out_.size());
            out_.zeros(segment::kEntrySize);
        }
    }

    void writeResourceTable() {
        // With no resources but a nonzero shift, an empty table is still written.
        if (image_.resources.empty() && image_.resourceAlignmentShift == 0) {
            return;  // no table: its offset equals the resident-name table's
        }
        // The name strings come after all the records, yet the records hold the strings' offsets
        // from the table's start, so the records' total size is needed first. One type with two
        // resources takes 2 + 2 + 8 + 24 = 36 bytes, and its first string is at 36.
        std::size_t records = resource::kFirstType + resource::kEndOfTypesSize;
        for (const ResourceType& type : image_.resources) {
            records +=
                resource::kTypeRecordSize + type.resources.size() * resource::kNameRecordSize;
        }
        ByteWriter nameText;
        // Turns an id into its 16-bit field. A number gets the kIntegerId bit, so one that already
        // has that bit is refused. A text is appended to nameText and gives its offset, taken
        // before the append; equal texts are stored once for each use.
        const auto id = [&](const ResourceId& rid) -> std::uint16_t {
            if (rid.text.empty()) {
                if ((rid.number & resource::kIntegerId) != 0) {
                    refuse("resource number " + std::to_string(rid.number) + " is too large");
                }
                return static_cast<std::uint16_t>(rid.number | resource::kIntegerId);
            }
            const std::size_t at = records + nameText.size();
            lengthPrefixed(nameText, rid.text, "resource table");
            return fit16(at, "a resource name's offset");
        };
        out_.u16(image_.resourceAlignmentShift);
        for (const ResourceType& type : image_.resources) {
            out_.u16(id(type.type));
            out_.u16(fit16(type.resources.size(), "a resource type's count"));
            out_.u32(0);
            for (const Resource& r : type.resources) {
                resourceRecords_.push_back(out_.size());
                out_.zeros(resource::kResourceFlags);  // the data's place, written with the data
                out_.u16(r.flags);
                out_.u16(id(r.name));
                out_.u32(0);
            }
        }
        // A zero type id ends the type records; the zero byte after the strings ends the names.
        out_.u16(0);
        out_.append(nameText.bytes());
        out_.u8(0);
    }

    // Writes the module offsets and, in the same pass, plans the imported-name table that is
    // written later. With KERNEL as the first module, its offset is 1, and its length byte and six
    // letters put the next name at 8.
    void writeModuleReferences() {
        std::size_t offset = 1;  // the imported-name table starts with an empty name
        for (const std::string& module : image_.modules) {
            out_.u16(fit16(offset, "a module's offset in the imported-name table"));
            moduleOffsets_.push_back(offset);
            offset += name::kText + module.size();
        }
        for (const Segment& s : image_.segments) {
            for (const Relocation& r : s.relocations) {
                if (r.targetType != relocation::kTargetImportName) {
                    continue;
                }
                // Names are compared exactly, case included, and one used by several relocations
                // is stored once.
                bool known = false;
                for (const std::string& name : importedNames_) {
                    known = known || name == r.importedName;
                }
                if (!known) {
                    importedNames_.push_back(r.importedName);
                    importedNameOffsets_.push_back(offset);
                    offset += name::kText + r.importedName.size();
                }
            }
        }
    }

    // Must write the names in the order in which writeModuleReferences assigned offsets: the empty
    // name, the modules, then the imported names. Their lengths are checked here, and a bad one
    // stops the whole write.
    void writeImportedNames() {
        out_.u8(0);
        for (const std::string& module : image_.modules) {
            lengthPrefixed(out_, module, "imported-name table");
        }
        for (const std::string& name : importedNames_) {
            lengthPrefixed(out_, name, "imported-name table");
        }
    }

    std::uint16_t importedNameOffset(const std::string& name) const {
        for (std::size_t i = 0; i < importedNames_.size(); ++i) {
            if (importedNames_[i] == name) {
                return fit16(importedNameOffsets_[i], "an imported name's offset");
            }
        }
        refuse("the imported name " + name + " is not in the table");
    }

    // An unused bundle is a count and a type with no entries after it. A gap longer than
    // kMaxBundleCount is split over several bundles, and a gap of zero writes nothing.
    void writeGap(std::uint32_t count) {
        for (; count > 0;) {
            const std::uint32_t part = std::min<std::uint32_t>(count, entry::kMaxBundleCount);
            out_.u8(static_cast<std::uint8_t>(part));
            out_.u8(entry::kBundleUnused);
            count -= part;
        }
    }

    // A fixed entry takes 3 bytes and a moveable one 6, which adds the int 3Fh instruction and the
    // segment number. The ordinal isn't stored; it follows from the entry's position.
    void writeEntry(const Entry& e) {
        out_.u8(e.flags);
        if (e.moveable) {
            out_.u16(entry::kInt3F);
            out_.u8(e.segment);
        }
        out_.u16(e.offset);
    }

    // Entries must be sorted by ordinal, starting from 1. Ordinals 1, 2 and 5 in one segment give
    // a bundle of two, an unused bundle of two for 3 and 4, and a bundle of one.
    void writeEntryTable() {
        const std::size_t table = out_.size();
        const std::vector<Entry>& entries = image_.entries;
        std::uint32_t next = 1;
        for (std::size_t i = 0; i < entries.size();) {
            // This catches duplicates too: after ordinal 2, next is 3, so a second 2 is refused.
            // It also keeps the subtraction for the gap from wrapping around.
            if (entries[i].ordinal < next) {
                refuse("entry " + std::to_string(entries[i].ordinal) + " is out of order");
            }
            // A fixed entry's segment number becomes the bundle's type byte, so a number equal to
            // one of the two markers would be read as something else.
            if (!entries[i].moveable && (entries[i].segment == entry::kBundleUnused ||
                                         entries[i].segment == entry::kBundleMoveable)) {
                refuse("entry " + std::to_string(entries[i].ordinal) + " has no segment");
            }
            writeGap(entries[i].ordinal - next);
            // A bundle grows while the ordinals stay consecutive and the type is the same, up to
            // the most that one bundle may hold.
            std::size_t run = 1;
            while (i + run < entries.size() && run < entry::kMaxBundleCount &&
                   entries[i + run].ordinal == entries[i].ordinal + run &&
                   bundleType(entries[i + run]) == bundleType(entries[i])) {
                ++run;
            }
            out_.u8(static_cast<std::uint8_t>(run));
            out_.u8(bundleType(entries[i]));
            for (std::size_t k = 0; k < run; ++k) {
                writeEntry(entries[i + k]);
            }
            next = entries[i].ordinal + static_cast<std::uint32_t>(run);
            i += run;
        }
        // A zero count ends the table and is included in its length.
        out_.u8(0);
        put16(header::kEntryTableLength, fit16(out_.size() - table, "the entry table's length"));
    }

    // An empty list writes no bytes, not even the terminator, and leaves both the offset and the
    // length at zero.
    void writeNonResidentNames() {
        const std::size_t table = out_.size();
        if (!image_.nonResidentNames.empty()) {
            names(out_, image_.nonResidentNames, "non-resident-name table");
        }
        out_.put32At(ne_ + header::kNonResidentNamesFileOffset,
                     image_.nonResidentNames.empty() ? 0 : static_cast<std::uint32_t>(table));
        put16(header::kNonResidentNamesLength,
              fit16(out_.size() - table, "the non-resident-name table's length"));
    }

    // Pads the output to the unit and returns the position counted in units. With a shift of 4, a
    // size of 0x1234 is padded to 0x1240 and gives 0x124. A larger shift reaches further into the
    // file before the 16 bits run out.
    std::uint16_t alignedUnit(std::uint16_t shift, const std::string& what) {
        out_.padTo(std::size_t{1} << shift);
        return fit16(out_.size() >> shift, what + "'s offset in alignment units");
    }

    // Each record is 8 bytes. An internal target stores its segment in one byte with a zero after
    // it; other kinds use the full 16 bits of targetSegment.
    void writeRelocation(const Relocation& r) {
        out_.u8(r.sourceType);
        out_.u8(
            static_cast<std::uint8_t>(r.targetType | (r.additive ? relocation::kFlagAdditive : 0)));
        out_.u16(r.sourceOffset);
        if (r.targetType == relocation::kTargetInternal) {
            out_.u8(static_cast<std::uint8_t>(r.targetSegment));
            out_.u8(0);
        } else {
            out_.u16(r.targetSegment);
        }
        // An import by name stores the name's offset in the imported-name table, and targetValue
        // is ignored.
        out_.u16(r.targetType == relocation::kTargetImportName ? importedNameOffset(r.importedName)
                                                               : r.targetValue);
    }

    void writeSegmentData() {
        const std::uint16_t shift = image_.header.alignmentShift;
        for (std::size_t i = 0; i < image_.segments.size(); ++i) {
            const Segment& s = image_.segments[i];
            const std::string name = "segment " + std::to_string(i + 1);
            const std::size_t record = segmentRecords_[i];
            // In NE a zero in either size field stands for 64 KB, which is also what the 16-bit
            // casts make of 0x10000. An allocation of 0 would therefore be misread and is refused.
            if (s.data.size() > segment::kMaxSize || s.allocation > segment::kMaxSize ||
                s.allocation < s.data.size() || s.allocation == 0) {
                refuse(name + " has " + std::to_string(s.data.size()) +
                       " bytes of data in an "
                       "allocation of " +
                       std::to_string(s.allocation));
            }
            const bool relocated = (s.flags & segment::kFlagRelocations) != 0;
            if (!relocated && !s.relocations.empty()) {
                refuse(name + " has relocations without its relocation flag");
            }
            out_.put16At(record + segment::kFlags, s.flags);
            out_.put16At(record + segment::kMinAllocation,
                         static_cast<std::uint16_t>(s.allocation));
            // A zero sector marks a segment with no data in the file. Relocations are stored right
            // behind the data, so they can't exist without it.
            if (s.data.empty()) {
                if (relocated) {
                    refuse(name + " has relocations but no data");
                }
                continue;
            }
            out_.put16At(record + segment::kSector, alignedUnit(shift, name));
            out_.put16At(record + segment::kFileLength, static_cast<std::uint16_t>(s.data.size()));
            out_.append(s.data);
            // The flag promises a count after the data, so the count is written even when the list
            // is empty.
            if (relocated) {
                out_.u16(fit16(s.relocations.size(), name + "'s relocation count"));
                for (const Relocation& r : s.relocations) {
                    writeRelocation(r);
                }
            }
        }
    }

    void writeResourceData() {
        const std::uint16_t shift = image_.resourceAlignmentShift;
        const std::size_t unit = std::size_t{1} << shift;
        // Counts resources across all types. The loops must visit them in writeResourceTable's
        // order, or the places would land in the wrong records.
        std::size_t record = 0;
        for (const ResourceType& type : image_.resources) {
            for (const Resource& r : type.resources) {
                const std::size_t at = resourceRecords_[record++];
                out_.put16At(at + resource::kDataSector, alignedUnit(shift, "a resource"));
                // The length is in whole units, rounded up: 100 bytes with a shift of 4 give 7.
                out_.put16At(at + resource::kDataLength,
                             fit16((r.data.size() + unit - 1) / unit, "a resource's length"));
                out_.append(r.data);
            }
        }
        // The next resource's alignment pads the one before it; the last needs this, so that the
        // file holds its full rounded length.
        out_.padTo(unit);
    }
};

}  // namespace

std::vector<std::uint8_t> DefaultDosStub() {
    ByteWriter stub;
    stub.zeros(dos::kHeaderSize);
    stub.append(kStubCode);
    stub.text(kStubMessage);
    stub.padTo(16);
    const std::size_t size = stub.size();
    stub.put16At(0, dos::kMagic);
    // DOS counts pages of 512 bytes, including a partly filled last one. A size of 128 gives 128
    // and 1 page; a size of 512 gives 0 and 1, where 0 means that the last page is full.
    stub.put16At(dos::kBytesInLastPage, static_cast<std::uint16_t>(size % dos::kPageSize));
    stub.put16At(dos::kPageCount,
                 static_cast<std::uint16_t>((size + dos::kPageSize - 1) / dos::kPageSize));
    stub.put16At(dos::kHeaderParagraphs, static_cast<std::uint16_t>(dos::kHeaderSize / 16));
    stub.put16At(dos::kMinExtraParagraphs, kStubExtraParagraphs);
    stub.put16At(dos::kMaxExtraParagraphs, 0xFFFF);
    // The initial IP, CS and SS stay zero from the reserved header, so the program starts at the
    // first byte of kStubCode.
    stub.put16At(dos::kInitialSp, kStubStackTop);
    stub.put16At(dos::kRelocationTableOffset, static_cast<std::uint16_t>(dos::kHeaderSize));
    return stub.take();
}

std::vector<std::uint8_t> WriteImage(const Image& image) {
    return Writer(image).write();
}

}  // namespace ne
