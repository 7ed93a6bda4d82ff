// The NE reader on damaged files: every cut-short file and every broken reference is refused
// with a message naming the table and the offset, never read out of bounds.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "assemble.h"
#include "file_io.h"
#include "ne/format.h"
#include "ne/reader.h"
#include "ne/writer.h"

namespace nelink::testing {
namespace {

// A small, valid file with every table: two segments with relocations, an entry, both name
// tables, an imported module and the module's resources.
class DamagedFile : public ::testing::Test {
  protected:
    // The file is linked once for the whole suite and shared through the two static pointers.
    // Tests must treat it as read-only and damage a copy, or a later test would start from a
    // broken file.
    static void SetUpTestSuite() {
        LinkInput input;
        input.definition = ParseModuleDefinition(
            Definition("    WEP @1 RESIDENTNAME\n", "    vnrtDraw = VNRT.136\n"), "test.def");
        input.resources = res16::ReadFile(tools::ReadWholeFile(WIN16_RESOURCES));
        input.object = elf::ReadObject(Assemble(kSmallModuleSource));
        file_ = new std::vector<std::uint8_t>(ne::WriteImage(Link(input).image));
        // The layout comes from reading the finished file back, so the offsets used for damage and
        // for expected messages are the ones the reader itself found.
        layout_ = new ne::Layout(ne::ReadImage(*file_).layout);
    }
    static void TearDownTestSuite() {
        delete file_;
        delete layout_;
    }

    // Writes the low byte first, as NE fields are stored. The at() calls throw std::out_of_range
    // on a bad offset, so a wrong position in a test case cannot silently write outside the
    // buffer.
    static void put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
        bytes.at(at) = static_cast<std::uint8_t>(value);
        bytes.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
    }
    // The file offset of relocation record `index` of data segment 2.
    static std::size_t dataRelocation(std::size_t index) {
        const std::size_t dataSize = 8;  // two far addresses
        // segmentData is indexed from zero, so [1] is segment 2. The 2 skips the word that counts
        // the relocations, which follows the data directly; dataRelocation(0) - 2 is therefore the
        // place of that count.
        return layout_->segmentData[1] + dataSize + 2 + index * ne::relocation::kRecordSize;
    }

    static std::vector<std::uint8_t>* file_;
    static ne::Layout* layout_;
};

std::vector<std::uint8_t>* DamagedFile::file_ = nullptr;
ne::Layout* DamagedFile::layout_ = nullptr;

TEST_F(DamagedFile, EveryShorterFileIsRefused) {
    // Sizes run from 0 to one byte less than the whole file. Each cut is a span over the same
    // buffer, so nothing is copied. An exception of another type than FormatError is not caught
    // here and fails the test.
    for (std::size_t size = 0; size < file_->size(); ++size) {
        const std::span<const std::uint8_t> cut(file_->data(), size);
        try {
            ne::ReadImage(cut);
            // Only the resource data's final padding may be missing... and it may not.
            ADD_FAILURE() << "a file cut to " << size << " bytes was read";
        } catch (const ne::FormatError& e) {
            EXPECT_NE(std::string(e.what()).find(" at 0x"), std::string::npos) << e.what();
        }
    }
}

// One way to break the file. apply changes a fresh copy, and message builds the start of the
// expected text; both get the layout of the undamaged file, since a damaged one yields none.
struct Damage {
    const char* fault;
    std::function<void(std::vector<std::uint8_t>&, const ne::Layout&)> apply;
    std::function<std::string(const ne::Layout&)> message;
};

std::string at(const char* table, std::size_t offset, const char* why) {
    return std::string(table) + " at " + ne::Hex(offset) + ": " + why;
}

TEST_F(DamagedFile, BrokenFieldsAreRefusedNamingTableAndOffset) {
    using L = const ne::Layout&;
    using B = std::vector<std::uint8_t>&;
    // This variable has the same name as the namespace. A name before :: is looked up only among
    // namespaces, types and templates, so ne::header still means the namespace while a bare ne is
    // the header's offset.
    const std::size_t ne = layout_->headerOffset;
    const Damage cases[] = {
        {"no MZ", [](B b, L) { b[0] = 'X'; },
         [](L) { return at("DOS header", 0, "no MZ signature"); }},
        {"NE header inside the DOS header",
         [](B b, L) { put16(b, ne::dos::kNewHeaderOffset, 0x20); },
         [](L) {
             return at("DOS header", 0x3C,
                       "the NE header offset 0x0020 lies inside the DOS header");
         }},
        {"no NE", [ne](B b, L) { b[ne] = 'X'; },
         [ne](L) { return at("NE header", ne, "no NE signature"); }},
        {"automatic data segment missing",
         [ne](B b, L) { put16(b, ne + ne::header::kAutoDataSegment, 9); },
         [ne](L) {
             return at("NE header", ne + 0x0E, "segment 9 does not exist (the file has 2)");
         }},
        {"alignment shift too large",
         [ne](B b, L) { put16(b, ne + ne::header::kAlignmentShift, 20); },
         [ne](L) { return at("NE header", ne + 0x32, "alignment shift 20 is too large"); }},
        {"segment count past the file",
         [ne](B b, L) { put16(b, ne + ne::header::kSegmentCount, 0xFFFF); },
         [](L l) {
             // The count 0xFFFF times 8 bytes a segment record gives 65535 * 8 = 524280.
             return std::string("segment table at ") + ne::Hex(l.segmentTable) +
                    ": 524280 bytes run past";
         }},
        {"segment data past the file",
         [](B b, L l) { put16(b, l.segmentTable + ne::segment::kSector, 0xFFF0); },
         [](L) { return std::string("data of segment 1 at 0xFFF00: "); }},
        {"relocation count past the file", [](B b, L) { put16(b, dataRelocation(0) - 2, 0x7FFF); },
         [](L) {
             // The count 0x7FFF times 8 bytes a relocation record gives 32767 * 8 = 262136. The
             // offset named is that of the first record, not of the count that was changed.
             return std::string("relocations of segment 2 at ") + ne::Hex(dataRelocation(0)) +
                    ": 262136 bytes run past";
         }},
        {"relocation place past the segment",
         [](B b, L) { put16(b, dataRelocation(0) + ne::relocation::kSourceOffset, 6); },
         [](L) {
             // Place 6 is itself inside the 8 bytes of data, but a far address takes 4 bytes and
             // would end at 10, so the whole width must be checked.
             return at("relocations of segment 2", dataRelocation(0),
                       "place 0x0006 lies past the segment's data (0x0008 bytes)");
         }},
        {"chain that loops", [](B b, L l) { put16(b, l.segmentData[1], 0); },
         [](L) {
             // The first word of the segment's data is the link stored at place 0. Setting it to 0
             // makes the place its own successor, which would never end without a loop check.
             return at("relocations of segment 2", dataRelocation(0),
                       "the chain of places loops at 0x0000");
         }},
        {"import from a missing module",
         [](B b, L) { put16(b, dataRelocation(1) + ne::relocation::kTargetSegment, 5); },
         [](L) {
             // Record 1 is the import and record 0 the internal reference, in the order the small
             // module's relocations are written. The cases here depend on that order.
             return at("relocations of segment 2", dataRelocation(1), "module 5 does not exist");
         }},
        {"internal reference to a missing entry",
         [](B b, L) { put16(b, dataRelocation(0) + ne::relocation::kTargetValue, 99); },
         [](L) {
             return at("relocations of segment 2", dataRelocation(0), "entry 99 does not exist");
         }},
        {"unknown source type", [](B b, L) { b[dataRelocation(0)] = 9; },
         [](L) {
             return at("relocations of segment 2", dataRelocation(0), "unknown source type 9");
         }},
        {"entry in a missing segment",
         [](B b, L l) {
             b[l.entryTable + ne::entry::kBundleHeaderSize + ne::entry::kMoveableSegment] = 7;
         },
         [](L l) {
             // The offset is that of the segment byte itself: 2 bytes of bundle header, then 3
             // bytes into the moveable entry, makes 5. The next case names the start of the entry
             // instead, at 2.
             return at("entry table", l.entryTable + 5,
                       "segment 7 does not exist (the file has 2)");
         }},
        {"entry past its segment",
         [](B b, L l) {
             put16(b, l.entryTable + ne::entry::kBundleHeaderSize + ne::entry::kMoveableOffset,
                   0x100);
         },
         [](L l) {
             return at("entry table", l.entryTable + 2, "entry 1 lies past the end of segment 1");
         }},
        {"entry table shorter than its entries",
         [ne](B b, L) { put16(b, ne + ne::header::kEntryTableLength, 4); },
         [](L l) { return at("entry table", l.entryTable + 2, "entry 1 runs past the table"); }},
        {"resource alignment shift too large", [](B b, L l) { put16(b, l.resourceTable, 40); },
         [](L l) {
             return at("resource table", l.resourceTable, "alignment shift 40 is too large");
         }},
        {"resource data past the file",
         [](B b, L l) {
             // This is the offset field of the first resource record, just after the first type
             // record. It counts alignment units: with a shift of 4, 0xFFFF becomes 0xFFFF0.
             put16(b, l.resourceTable + ne::resource::kFirstType + ne::resource::kTypeRecordSize,
                   0xFFFF);
         },
         [](L l) {
             return "resource data listed at " + ne::Hex(l.resourceTable + 10) + " at 0xFFFF0";
         }},
        {"resource name outside the file",
         [](B b, L l) {
             // An id without its top bit set is the offset of a name from the start of the
             // resource table. The read of that name's length byte is what fails, hence the 1 byte
             // in the message.
             put16(b,
                   l.resourceTable + ne::resource::kFirstType + ne::resource::kTypeRecordSize +
                       ne::resource::kResourceId,
                   0x7000);
         },
         [](L l) {
             return std::string("resource table at ") + ne::Hex(l.resourceTable + 0x7000) +
                    ": 1 bytes run past";
         }},
        {"resident name past its table", [](B b, L l) { b[l.residentNames] = 0xFF; },
         [](L l) {
             return at("resident-name table", l.residentNames,
                       "a name runs past the end of the table");
         }},
        {"module name outside the imported-name table",
         [](B b, L l) { put16(b, l.moduleReferences, 0xF000); },
         [](L l) {
             // Module references are offsets into the imported-name table, so the bad value shows
             // up there and not in the reference table that was changed.
             return std::string("imported-name table at ") + ne::Hex(l.importedNames + 0xF000) +
                    ": 1 bytes run past";
         }},
        {"non-resident names past the file",
         [ne](B b, L) { put16(b, ne + ne::header::kNonResidentNamesFileOffset, 0xFFF0); },
         [](L l) {
             // This offset counts from the start of the file, not from the NE header. Only its low
             // word is overwritten, and the table's length stays as it was, so the message can use
             // the undamaged length.
             return std::string("non-resident-name table at 0xFFF0: ") +
                    std::to_string(l.nonResidentNamesLength) + " bytes run past";
         }},
    };
    for (const Damage& c : cases) {
        std::vector<std::uint8_t> bytes = *file_;
        c.apply(bytes, *layout_);
        const std::string expected = c.message(*layout_);
        try {
            ne::ReadImage(bytes);
            ADD_FAILURE() << c.fault << ": read";
        } catch (const ne::FormatError& e) {
            // rfind with position 0 can match only at the start, so this tests for a prefix.
            // Messages may go on after the expected text, as those for ranges past the file do.
            EXPECT_EQ(std::string(e.what()).rfind(expected, 0), 0u)
                << c.fault << "\n  said: " << e.what() << "\n  want: " << expected;
        }
    }
}

TEST_F(DamagedFile, AnUndamagedFileReadsAndWritesBackByteForByte) {
    EXPECT_EQ(ne::WriteImage(ne::ReadImage(*file_).image), *file_);
}

TEST(FixupPlaces, FollowsTheChainStoredInTheSegment) {
    ne::Segment s;
    // As little-endian words the data reads 4 at place 0, 2 at place 2, the end mark 0xFFFF at
    // place 4 and 0 at place 6. From 0 the chain goes to 4 and ends there.
    s.data = {0x04, 0x00, 0x02, 0x00, 0xFF, 0xFF, 0, 0};
    ne::Relocation r;
    r.sourceType = ne::relocation::kSourceSegment;
    EXPECT_EQ(ne::FixupPlaces(s, r), (std::vector<std::uint16_t>{0, 4}));
    // In an additive fixup the stored word is a number to add to, not a link, so only the record's
    // own place is returned.
    r.additive = true;
    EXPECT_EQ(ne::FixupPlaces(s, r), (std::vector<std::uint16_t>{0})) << "no chain when additive";
    r.additive = false;
    r.sourceOffset = 2;
    EXPECT_THROW(ne::FixupPlaces(s, r), ne::FormatError) << "the place at 2 links to itself";
    // The chain may run backwards: 6 links to 0, 0 to 4, and 4 ends it. Places come back in chain
    // order, unsorted.
    r.sourceOffset = 6;
    EXPECT_EQ(ne::FixupPlaces(s, r), (std::vector<std::uint16_t>{6, 0, 4}));
}

}  // namespace
}  // namespace nelink::testing
