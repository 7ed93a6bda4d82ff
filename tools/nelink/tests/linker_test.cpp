// The NE linker on small assembled objects: where sections land, how each kind of reference is
// resolved or turned into an NE fixup, the tables it builds, and what it refuses.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "assemble.h"
#include "file_io.h"
#include "ne/format.h"
#include "ne/reader.h"
#include "ne/writer.h"

namespace nelink::testing {
namespace {

using ne::relocation::kEndOfChain;

// Links small assembled sources and compares the image with places and values worked out by hand
// from the instruction sizes. The LinkedModule tests share one linked image, which they read
// through valueAt for stored bytes and relocationAt for fixups; a reference either has its final
// value in the bytes or has a fixup at its offset. The later tests link their own sources to check
// module order, a real definition, applications and refusals. Two of the tests also pass the image
// through WriteImage and ReadImage, so the file format is checked along with the linker.
std::uint32_t valueAt(const std::vector<std::uint8_t>& data, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
        // Little-endian: the bytes 44 33 22 11 give 0x11223344. The cast comes before the shift so
        // that a high byte is not shifted into the sign of an int, and at() throws if the place
        // lies past the end of the data.
        value |= static_cast<std::uint32_t>(data.at(at + i)) << (8 * i);
    }
    return value;
}

// Gives the first fixup whose source is exactly at the offset, or null. Null is also an expected
// answer: it shows that a near reference needed no fixup. The pointer is good for as long as the
// segment's relocations are unchanged.
const ne::Relocation* relocationAt(const ne::Segment& s, std::uint16_t offset) {
    for (const ne::Relocation& r : s.relocations) {
        if (r.sourceOffset == offset) {
            return &r;
        }
    }
    return nullptr;
}

// Code and data of every kind the module's build produces, each at a known place: CODE is .text
// (0x31 bytes) then .text.more (helper at 0x31); DGROUP is .dgroup.image (8 bytes) at 0, .rodata
// at 8, .data at 0x10 (4-aligned, 10 bytes), then .bss (16-aligned) at 0x20 for 100 bytes.
constexpr const char* kModuleSource = R"(
    .code16
    .text
    .globl __libentry
__libentry:
    movw $__seg_DGROUP, %ax
    movw %ax, %ds
    movw table + 4, %ax
    addr32 movl table + 8, %eax
    call helper
    lretw
    .org 0x20
    .globl __export_WEP
__export_WEP:
    lretw $2
    .org 0x30
    .globl __export_FOO
__export_FOO:
    lretw
    .section .text.more,"ax"
    .globl helper
helper:
    ret
    .data
    .balign 4
    .globl table
table:
    .long __far_FOO
    .long __far_vnrtDraw
    .word message
    .section .rodata
message: .asciz "hello"
    .section .dgroup.image,"aw"
    .long 0x11223344, 0x55667788
    .bss
    .balign 16
zeros: .space 100
)";

// helper follows the one-byte lretw at 0x30.
constexpr std::uint16_t kHelper = 0x31;
// The asciz text takes 6 bytes from 8 and ends at 0x0E, which the alignment of .data rounds up to
// 0x10.
constexpr std::uint16_t kTable = 0x10;
constexpr std::uint16_t kMessage = 0x08;

// The module is linked once for the whole suite, since each link runs the assembler and ld. The
// accessors give const references so that no test can change what the others see.
class LinkedModule : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The ordinals 1 and 3 leave a gap at 2, and the unused import is declared before the used
        // one. VNRT can then be module 1 only if OTHER gets no place in the module table.
        linked_ = new LinkResult(LinkSource(
            kModuleSource, Definition("    WEP @1 RESIDENTNAME\n    FOO @3\n",
                                      "    unused = OTHER.5\n    vnrtDraw = VNRT.136\n")));
    }
    static void TearDownTestSuite() { delete linked_; }

    static const ne::Image& image() { return linked_->image; }
    static const ne::Segment& code() { return image().segments.at(0); }
    static const ne::Segment& data() { return image().segments.at(1); }

    static LinkResult* linked_;
};

LinkResult* LinkedModule::linked_ = nullptr;

TEST_F(LinkedModule, SegmentsHoldTheirSectionsInOrderWithZeroFilledDataLast) {
    ASSERT_EQ(image().segments.size(), 2u);
    EXPECT_EQ(code().data.size(), kHelper + 1u);
    // 0xC3 is the near return of helper, so .text.more was placed right behind .text.
    EXPECT_EQ(code().data.at(kHelper), 0xC3) << "helper's ret";
    EXPECT_EQ(valueAt(data().data, 0, 4), 0x11223344u) << ".dgroup.image comes first";
    EXPECT_EQ(std::string(data().data.begin() + kMessage, data().data.begin() + kMessage + 5),
              "hello");
    EXPECT_EQ(data().data.size(), kTable + 10u) << ".bss is not stored";
    // The stored bytes end at 0x1A, and .bss starts at the next multiple of 16, 0x20. Its 100
    // bytes bring the allocation to 132.
    EXPECT_EQ(data().allocation, 0x20u + 100u);
    // The 6 padding bytes between 0x1A and 0x20 must be counted in one of the two sizes, or the
    // sum would fall short of the allocation.
    EXPECT_EQ(linked_->sizes.dataStored + linked_->sizes.dataZeroed, data().allocation);
    using namespace ne::segment;
    // The definition asks for the first three flags. The relocations flag comes from the linker,
    // because the segment has fixups.
    EXPECT_EQ(code().flags, kFlagPreload | kFlagMoveable | kFlagDiscardable | kFlagRelocations);
    EXPECT_EQ(data().flags, kFlagData | kFlagPreload | kFlagMoveable | kFlagRelocations);
}

TEST_F(LinkedModule, NearReferencesAreOffsetsInTheTargetsOwnSegment) {
    // The two instructions before it take 3 and 2 bytes, and the opcode is at 5, so the operand
    // starts at 6.
    EXPECT_EQ(valueAt(code().data, 6, 2), kTable + 4u) << "R_386_16 from code to data";
    // The instruction starts at 8 with two prefix bytes and an opcode, which puts its 32-bit
    // operand at 0xB.
    EXPECT_EQ(valueAt(code().data, 0xB, 4), kTable + 8u) << "R_386_32 from code to data";
    // A call counts from the next instruction, at 0x12: 0x31 - 0x12 = 0x1F.
    EXPECT_EQ(valueAt(code().data, 0x10, 2), kHelper - 0x12u) << "call within CODE";
    EXPECT_EQ(valueAt(data().data, kTable + 8, 2), kMessage) << "R_386_16 within DGROUP";
    // An offset within a segment stays the same wherever the loader puts the segment, so these
    // places must have no fixup.
    EXPECT_EQ(relocationAt(code(), 6), nullptr);
    EXPECT_EQ(relocationAt(data(), kTable + 8), nullptr);
}

TEST_F(LinkedModule, SegmentSymbolsBecomeSegmentFixups) {
    // Offset 1 is the immediate operand of the first movw, after its one-byte opcode.
    const ne::Relocation* r = relocationAt(code(), 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->sourceType, ne::relocation::kSourceSegment);
    EXPECT_EQ(r->targetType, ne::relocation::kTargetInternal);
    EXPECT_EQ(r->targetSegment, 2);
    EXPECT_FALSE(r->additive);
    // In a fixup that is not additive, the word at the place links to the next place with the same
    // target. This one has no next place, so it holds the end mark.
    EXPECT_EQ(valueAt(code().data, 1, 2), kEndOfChain) << "a one-place chain";
    EXPECT_EQ(code().relocations.size(), 1u);
}

TEST_F(LinkedModule, FarAddressesOfExportsGoThroughTheEntryTable) {
    const ne::Relocation* r = relocationAt(data(), kTable);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->sourceType, ne::relocation::kSourceFarAddress);
    EXPECT_EQ(r->targetType, ne::relocation::kTargetInternal);
    // CODE is moveable, so the fixup cannot name a fixed place. It has the moveable marker for a
    // segment and the ordinal for a value, and the loader finds the address in the entry table.
    EXPECT_EQ(r->targetSegment, ne::relocation::kMoveableSegment);
    EXPECT_EQ(r->targetValue, 3) << "FOO's ordinal";
    // Reading all four bytes also shows that the upper word, where the selector will go, is stored
    // as zero.
    EXPECT_EQ(valueAt(data().data, kTable, 4), kEndOfChain);
}

TEST_F(LinkedModule, FarAddressesOfImportsAreImportsByOrdinalOfUsedModulesOnly) {
    const ne::Relocation* r = relocationAt(data(), kTable + 4);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->sourceType, ne::relocation::kSourceFarAddress);
    EXPECT_EQ(r->targetType, ne::relocation::kTargetImportOrdinal);
    EXPECT_EQ(r->targetValue, 136);
    ASSERT_EQ(image().modules, std::vector<std::string>{"VNRT"}) << "OTHER is never used";
    // For an import this field is the module's position in the module table, counted from 1, and
    // not a segment.
    EXPECT_EQ(r->targetSegment, 1);
}

TEST_F(LinkedModule, EntriesAreTheExportSymbolsWithGapsForMissingOrdinals) {
    // The gap at ordinal 2 adds no placeholder to the list; findEntry gives null for it.
    ASSERT_EQ(image().entries.size(), 2u);
    const ne::Entry* wep = image().findEntry(1);
    const ne::Entry* foo = image().findEntry(3);
    ASSERT_NE(wep, nullptr);
    ASSERT_NE(foo, nullptr);
    EXPECT_EQ(image().findEntry(2), nullptr);
    // The .org lines of the source fix both offsets, whatever the length of the code before them.
    EXPECT_EQ(wep->offset, 0x20);
    EXPECT_EQ(foo->offset, 0x30);
    EXPECT_TRUE(wep->moveable);
    EXPECT_EQ(wep->segment, 1);
    EXPECT_EQ(wep->flags, ne::entry::kFlagExported | ne::entry::kFlagSharedData);
}

TEST_F(LinkedModule, HeaderNamesTheStartUpRoutineDataSegmentAndHeap) {
    const ne::Header& h = image().header;
    EXPECT_EQ(h.entryCs, 1);
    EXPECT_EQ(h.entryIp, 0);
    EXPECT_EQ(h.autoDataSegment, 2);
    EXPECT_EQ(h.heapSize, 256);
    // The test definition has no STACKSIZE line; a library runs on its caller's stack.
    EXPECT_EQ(h.stackSize, 0);
    // The mask limits the check to these two flags, so others may be set without failing it.
    EXPECT_EQ(h.flags & (ne::header::kFlagLibrary | ne::header::kFlagSingleData),
              ne::header::kFlagLibrary | ne::header::kFlagSingleData);
    EXPECT_EQ(h.expectedWindowsVersion, ne::header::kWindows31);
}

TEST_F(LinkedModule, NameTablesPutTheModuleAndTheDescriptionFirst) {
    // RESIDENTNAME puts WEP in this table, and FOO, without the mark, goes to the other. The first
    // name of each table has ordinal 0 because it is not an export.
    const std::vector<ne::Name> resident{{"TESTMOD", 0}, {"WEP", 1}};
    const std::vector<ne::Name> nonResident{{"Linker test module", 0}, {"FOO", 3}};
    EXPECT_EQ(image().residentNames, resident);
    EXPECT_EQ(image().nonResidentNames, nonResident);
}

TEST_F(LinkedModule, TheWrittenFileReadsBackAsTheSameImage) {
    // Compared part by part, so that a failure names the table that did not survive the round
    // trip.
    const ne::ReadResult read = ne::ReadImage(ne::WriteImage(image()));
    const ne::Image& back = read.image;
    EXPECT_EQ(back.header, image().header);
    EXPECT_EQ(back.segments, image().segments);
    EXPECT_EQ(back.entries, image().entries);
    EXPECT_EQ(back.residentNames, image().residentNames);
    EXPECT_EQ(back.nonResidentNames, image().nonResidentNames);
    EXPECT_EQ(back.modules, image().modules);
    EXPECT_EQ(back.resources, image().resources);
    EXPECT_EQ(back.resourceAlignmentShift, image().resourceAlignmentShift);
    // The count comes from the file's header, not from the image: WEP and FOO are both in moveable
    // CODE.
    EXPECT_EQ(read.layout.moveableEntryCount, 2);
}

// Imports from the definition and from import lists; the module order is their declaration's.
TEST(Linker, ImportListsAddImportsAndModulesKeepTheirDeclaredOrder) {
    const LinkResult linked = LinkSource(
        "    .code16\n    .text\n    .globl __libentry\n__libentry: lretw\n"
        "    .data\n    .long __far_GlobalAlloc\n    .long __far_vnrtDraw\n    .long "
        "__far_MessageBox\n",
        Definition("", "    vnrtDraw = VNRT.136\n"),
        "IMPORTS\n    GlobalAlloc = KERNEL.15\n    MessageBox = USER.1\n");
    // The definition's imports come before those of the import list. The data refers to
    // GlobalAlloc first, yet VNRT is module 1, so the order of use does not matter.
    EXPECT_EQ(linked.image.modules, (std::vector<std::string>{"VNRT", "KERNEL", "USER"}));
    const ne::Segment& data = linked.image.segments.at(1);
    ASSERT_EQ(data.relocations.size(), 3u);
    // The fixups are in the order of the data: GlobalAlloc of KERNEL (module 2), vnrtDraw of VNRT
    // (1), MessageBox of USER (3).
    EXPECT_EQ(data.relocations[0].targetSegment, 2);
    EXPECT_EQ(data.relocations[0].targetValue, 15);
    EXPECT_EQ(data.relocations[1].targetSegment, 1);
    EXPECT_EQ(data.relocations[2].targetSegment, 3);
    EXPECT_EQ(data.relocations[2].targetValue, 1);
}

// Every export of the module's own definition, ordinal 46 included, from one symbol each.
TEST(Linker, TheModuleDefinitionGivesAllNinetyOrdinals) {
    const std::string def = tools::ReadFileText(YXACTIVE_DEF);
    const ModuleDefinition parsed = ParseModuleDefinition(def, YXACTIVE_DEF);
    std::string source = "    .code16\n    .text\n    .globl __libentry\n__libentry: lretw\n";
    for (const ExportDefinition& e : parsed.exports) {
        // A one-byte routine for each export, in the order of the definition. An export's offset
        // then tells its position in that file.
        source += "    .globl __export_" + e.name + "\n__export_" + e.name + ": lretw\n";
    }
    source += "    .data\n    .word 0\n";
    LinkInput input;
    input.definition = parsed;
    input.object = elf::ReadObject(Assemble(source));
    // Written and read back, so the checks below hold for the file and not just for the image in
    // memory.
    const ne::Image image = ne::ReadImage(ne::WriteImage(Link(input).image)).image;
    ASSERT_EQ(image.entries.size(), 90u);
    for (std::uint16_t ordinal = 1; ordinal <= 90; ++ordinal) {
        const ne::Entry* e = image.findEntry(ordinal);
        ASSERT_NE(e, nullptr) << ordinal;
        // Holds as long as the definition lists its exports in rising order from 1 without gaps,
        // since __libentry takes offset 0.
        EXPECT_EQ(e->offset, ordinal) << "each thunk is one byte after __libentry's";
    }
    // The module's own name and 90 exports, so the export names are all resident.
    EXPECT_EQ(image.residentNames.size(), 91u);
    EXPECT_EQ(image.residentNames.front().text, "YXACTIVE");
    // The module name is at index 0, which makes index and ordinal agree for exports listed in
    // order.
    EXPECT_EQ(image.residentNames.at(46).text, "RUNTIMESTUB");
    EXPECT_EQ(image.residentNames.at(46).ordinal, 46);
    // With the export names all resident, the description is alone here.
    ASSERT_EQ(image.nonResidentNames.size(), 1u);
    EXPECT_EQ(image.nonResidentNames.front().text, "Vantora Yx Morphel Object");
    EXPECT_EQ(image.header.heapSize, parsed.heapSize);
}

// One source and definition that must not link. The source is appended to kStart, exports holds
// lines for Definition, and heap is the text after HEAPSIZE. The fault names the case in the
// test's name and in failure messages.
struct Refusal {
    const char* fault;
    std::string source;
    std::string exports;
    std::string heap;
    const char* message;  // what the error must say
};

// googletest finds this by its argument's type and uses it to print the parameter; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.fault;
}

class LinkerRefuses : public ::testing::TestWithParam<Refusal> {};

// Supplies the start-up routine, so that a case fails for its own fault and not for a missing
// __libentry. The routine is one byte long: a call put after it has its opcode at 1 and its
// operand at 2, hence .text+0x2 in the messages.
constexpr const char* kStart = "    .code16\n    .text\n    .globl __libentry\n__libentry: lretw\n";

TEST_P(LinkerRefuses, WithAMessageNamingTheCulprit) {
    const Refusal& c = GetParam();
    try {
        LinkSource(std::string(kStart) + c.source, Definition(c.exports, "", c.heap));
        ADD_FAILURE() << c.fault << ": linked";
    } catch (const LinkError& e) {
        // A part of the message is enough, so a case may leave out the advice at its end.
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
            << c.fault << ": " << e.what();
    }
}

// The sizes are chosen to cross 65536 by the part under test. In the DGROUP case 1000 + 64000
// bytes would fit, and the 1024-byte heap brings the sum to 66024. An undefined name appears in
// both a call and a data word, because the two take different relocation types.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkerRefuses,
    ::testing::Values(
        Refusal{"relative reference across segments",
                "    call datum\n    .data\n    .globl datum\ndatum: .word 0\n", "", "256",
                "relative reference at .text+0x2 to datum in segment DGROUP"},
        Refusal{"near code pointer in data", "    .data\n    .long __libentry\n", "", "256",
                "near reference at .data+0x0 to __libentry in segment CODE: data cannot hold a "
                "near code pointer; use __far___libentry"},
        Refusal{"16-bit near code pointer in data", "    .data\n    .word __libentry\n", "", "256",
                "near reference at .data+0x0 to __libentry in segment CODE"},
        Refusal{"unresolved name", "    call nowhere\n", "", "256",
                "undefined symbol nowhere (referenced at .text+0x2)"},
        Refusal{"unresolved name, absolute", "    .data\n    .long nowhere\n", "", "256",
                "undefined symbol nowhere (referenced at .data+0x0)"},
        Refusal{"code segment over 64 KB", "    .space 70000\n", "", "256",
                "segment CODE is over 64 KB with section .text"},
        Refusal{"data segment over 64 KB with its heap",
                "    .data\n    .space 1000\n    .bss\n    .space 64000\n", "", "1024",
                "segment DGROUP is over 64 KB: 1000 bytes of data, 64000 zero-filled and a "
                "1024-byte local heap"},
        Refusal{"export without its symbol", "", "    WEP @1\n    BAR @2\n", "256",
                "export WEP (ordinal 1) has no symbol __export_WEP"},
        Refusal{"export symbol outside CODE",
                "    .data\n    .globl __export_WEP\n__export_WEP: .word 0\n", "    WEP @1\n",
                "256", "export WEP (ordinal 1): symbol __export_WEP is not in segment CODE"},
        Refusal{"far address of a name that is neither export nor import",
                "    .data\n    .long __far_STRANGER\n", "", "256",
                "symbol __far_STRANGER (at .data+0x0): STRANGER is neither an export of TESTMOD "
                "nor an import"},
        Refusal{"32-bit selector", "    .data\n    .long __seg_DGROUP\n", "", "256",
                "symbol __seg_DGROUP (at .data+0x0): a selector is 16 bits"},
        Refusal{"unknown segment", "    .data\n    .word __seg_FAR\n", "", "256",
                "symbol __seg_FAR (at .data+0x0) names no segment"},
        Refusal{"16-bit far address", "    .data\n    .word __far_WEP\n", "", "256",
                "a far address is 32 bits"},
        Refusal{"relative far address", "    call __far_WEP\n", "", "256",
                "relative reference at .text+0x2 to __far_WEP: a jump or call cannot reach "
                "another segment"},
        Refusal{"addend on a fixup", "    .data\n    .long __far_WEP + 2\n", "    WEP @1\n", "256",
                "takes no addend"}),
    [](const ::testing::TestParamInfo<Refusal>& param) {
        // Test names may hold letters, digits and underscores only, so other characters become
        // underscores. Two faults must still differ after that, since names have to be unique.
        std::string name;
        for (const char* c = param.param.fault; *c != '\0'; ++c) {
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        }
        return name;
    });

// A NAME line makes an application: no library flag, its own start-up symbol, and its stack at
// the end of DGROUP, which the size check counts.
TEST(Linker, AnApplicationStartsAtItsEntryOnTheStackAtTheEndOfItsData) {
    const std::string program =
        "NAME TESTAPP\nEXETYPE WINDOWS\nDATA MULTIPLE\nHEAPSIZE 512\n"
        "STACKSIZE 4096\n";
    // The nop moves the entry to offset 1, which shows that the header takes it from the symbol
    // and not from the start of CODE.
    const LinkResult linked = LinkSource(
        "    .code16\n    .text\n    nop\n    .globl __appentry\n__appentry:\n    lretw\n",
        program);
    const ne::Header& h = linked.image.header;
    // The mask includes the library flag and the expected value does not, so this also checks that
    // it is clear.
    EXPECT_EQ(h.flags & (ne::header::kFlagLibrary | ne::header::kFlagMultipleData),
              ne::header::kFlagMultipleData);
    EXPECT_EQ(h.entryIp, 1);
    EXPECT_EQ(h.stackSs, 2);
    // SP 0 with SS on the automatic data segment leaves it to the loader to set the stack pointer
    // from the sizes in the header.
    EXPECT_EQ(h.stackSp, 0);
    EXPECT_EQ(h.stackSize, 4096);
    EXPECT_EQ(linked.image.residentNames.at(0).text, "TESTAPP");
    // Turns the outcome into a string, so a link that wrongly succeeds shows up as "linked" in the
    // comparison. Errors of other types pass through and fail the test.
    const auto refused = [&](const std::string& source, const std::string& definition) {
        try {
            LinkSource(source, definition);
        } catch (const LinkError& e) {
            return std::string(e.what());
        }
        return std::string("linked");
    };
    const std::string entry = "    .code16\n    .text\n    .globl __appentry\n__appentry:\n";
    EXPECT_EQ(refused(entry, "NAME TESTAPP\n"),
              "module definition: an application needs a STACKSIZE");
    // 62000 + 512 = 62512 bytes would fit; the 4096-byte stack brings the sum to 66608, over
    // 65536.
    EXPECT_EQ(refused(entry + "    .bss\n    .space 62000\n", program),
              "segment DGROUP is over 64 KB: 0 bytes of data, 62000 zero-filled, a 512-byte local "
              "heap and a 4096-byte stack");
}

TEST(Linker, RefusesAModuleWithoutItsStartUpRoutine) {
    try {
        // The code itself is valid and the definition has no exports, so the missing symbol is the
        // one thing to refuse.
        LinkSource("    .code16\n    .text\n    lretw\n", Definition(""));
        ADD_FAILURE() << "linked";
    } catch (const LinkError& e) {
        EXPECT_STREQ(e.what(), "the start-up routine has no symbol __libentry");
    }
}

TEST(Linker, RefusesOneImportNamedTwiceWithDifferentTargets) {
    try {
        LinkSource(kStart, Definition("", "    draw = VNRT.136\n"),
                   "IMPORTS\n    draw = VNRT.137\n");
        ADD_FAILURE() << "linked";
    } catch (const LinkError& e) {
        EXPECT_STREQ(e.what(),
                     "import draw is VNRT.136 at test.def:9 but VNRT.137 at "
                     "imports.def:2");
    }
}

}  // namespace
}  // namespace nelink::testing
