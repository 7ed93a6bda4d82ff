// The module-definition parser, the linker's reading of segment attributes, and the ELF reader
// on damaged objects.
#include <gtest/gtest.h>

#include <string>

#include "assemble.h"
#include "definition_sources.h"
#include "ne/bytes.h"
#include "ne/format.h"

namespace nelink::testing {
namespace {

// Checks the readers that feed the linker. Definition texts go through ParseModuleDefinition, and
// the tests compare the parsed fields, the error messages, or what SubsetDefinition and
// ExportTableSource write from them. The segment attribute tests edit the standard test definition
// and link one tiny source with it, so a changed word shows up in the flags, entries and fixups of
// the image. The ELF tests assemble that source and damage the bytes before elf::ReadObject sees
// them.
TEST(ModuleDefinition, ReadsEveryStatement) {
    const ModuleDefinition d = ParseModuleDefinition(
        "; comment\r\nLIBRARY  MINE ; trailing\r\nDESCRIPTION 'It''s: mine'\r\nEXETYPE WINDOWS\r\n"
        "CODE MOVEABLE DISCARDABLE\r\nDATA PRELOAD SINGLE\r\nHEAPSIZE 4096\r\nSTACKSIZE 512\r\n"
        "EXPORTS\r\n  ONE @1 RESIDENTNAME\r\n\r\n  TWO @7\r\nIMPORTS\r\n  f = KERNEL.15\r\n"
        "  g=USER.3 ;  W(WL) \r\n",
        "mine.def");
    EXPECT_EQ(d.library, "MINE");
    // The doubled quote stays doubled in the parsed text, and the colon inside the quotes is plain
    // text.
    EXPECT_EQ(d.description, "It''s: mine");
    EXPECT_EQ(d.exeType, "WINDOWS");
    EXPECT_EQ(d.code, (std::vector<std::string>{"MOVEABLE", "DISCARDABLE"}));
    EXPECT_EQ(d.data, (std::vector<std::string>{"PRELOAD", "SINGLE"}));
    EXPECT_EQ(d.heapSize, 4096);
    EXPECT_EQ(d.stackSize, 512);
    ASSERT_EQ(d.exports.size(), 2u);
    EXPECT_EQ(d.exports[0].name, "ONE");
    EXPECT_TRUE(d.exports[0].residentName);
    EXPECT_EQ(d.exports[1].ordinal, 7);
    EXPECT_FALSE(d.exports[1].residentName);
    ASSERT_EQ(d.imports.size(), 2u);
    EXPECT_EQ(d.imports[1].name, "g");
    EXPECT_EQ(d.imports[1].module, "USER");
    EXPECT_EQ(d.imports[1].ordinal, 3);
    // Comment and blank lines count: the g line is the fifteenth of the text.
    EXPECT_EQ(d.imports[1].where, "mine.def:15");
    EXPECT_EQ(d.imports[0].note, "");
    // The comment after an import is kept as its note, without the spaces around it. An import
    // with no comment has an empty note.
    EXPECT_EQ(d.imports[1].note, "W(WL)");
}

TEST(ModuleDefinition, RefusesLinesItCannotReadNamingFileAndLine) {
    // The ordinals 0 and 65536 lie just outside the accepted range, which ends where 16 bits do.
    // Both duplicates are reported at the second line, not the first.
    const std::pair<const char*, const char*> cases[] = {
        {"EXPORTS\n  A @1\n  B @1\n", "x.def:3: ordinal 1 is exported twice"},
        {"EXPORTS\n  A @1\n  A @2\n", "x.def:3: export A is named twice"},
        {"EXPORTS\n  A @0\n", "x.def:2: cannot read the ordinal '0'"},
        {"EXPORTS\n  A @65536\n", "x.def:2: cannot read the ordinal '65536'"},
        {"EXPORTS\n  A 1\n", "x.def:2: cannot read the export line"},
        {"EXPORTS\n  A @1 NONAME\n", "x.def:2: cannot read the export line"},
        {"IMPORTS\n  f = KERNEL\n", "x.def:2: cannot read the import line"},
        {"IMPORTS\n  f = KERNEL.x\n", "x.def:2: cannot read the ordinal 'x'"},
        {"HEAPSIZE lots\n", "x.def:1: cannot read the size 'lots'"},
        {"DESCRIPTION unquoted\n", "x.def:1: DESCRIPTION takes a text in single quotes"},
        {"LIBRARY\n", "x.def:1: LIBRARY takes one name"},
        {"SEGMENTS\n", "x.def:1: unknown statement SEGMENTS"},
        {"EXPORTS A @1\n", "x.def:1: write each entry of EXPORTS on a line of its own"},
    };
    for (const auto& [text, message] : cases) {
        try {
            ParseModuleDefinition(text, "x.def");
            ADD_FAILURE() << text;
        } catch (const DefinitionError& e) {
            // A prefix match, because some messages go on with advice on how to write the line.
            EXPECT_EQ(std::string(e.what()).rfind(message, 0), 0u) << e.what();
        }
    }
}

// A module cut down to some of its exports reads back as the module with only those, at their
// ordinals and with their marks, and with every other statement as it was.
TEST(ModuleDefinition, ASubsetKeepsEverythingButTheOtherExports) {
    const ModuleDefinition whole = ParseModuleDefinition(
        "LIBRARY LIB\nDESCRIPTION 'It''s a \"library\"'\nEXETYPE WINDOWS\nCODE PRELOAD FIXED\n"
        "DATA MOVEABLE SINGLE\nHEAPSIZE 300\nSTACKSIZE 200\nEXPORTS\n  WEP @1 RESIDENTNAME\n"
        "  DROPPED @2\n  KEPT @9\nIMPORTS\n  f = KERNEL.5 ; W(W)\n",
        "lib.def");
    const ModuleDefinition cut =
        ParseModuleDefinition(SubsetDefinition(whole, {"KEPT", "WEP"}, "lib.def"), "cut.def");
    EXPECT_EQ(cut.library, whole.library);
    EXPECT_EQ(cut.description, whole.description);
    EXPECT_EQ(cut.exeType, whole.exeType);
    EXPECT_EQ(cut.code, whole.code);
    EXPECT_EQ(cut.data, whole.data);
    EXPECT_EQ(cut.heapSize, whole.heapSize);
    EXPECT_EQ(cut.stackSize, whole.stackSize);
    ASSERT_EQ(cut.exports.size(), 2u);
    EXPECT_EQ(cut.exports[0].name, "WEP");
    EXPECT_EQ(cut.exports[0].ordinal, 1);
    EXPECT_TRUE(cut.exports[0].residentName);
    EXPECT_EQ(cut.exports[1].name, "KEPT");
    EXPECT_EQ(cut.exports[1].ordinal, 9);
    EXPECT_FALSE(cut.exports[1].residentName);
    ASSERT_EQ(cut.imports.size(), 1u);
    EXPECT_EQ(cut.imports[0].module, "KERNEL");
    EXPECT_EQ(cut.imports[0].ordinal, 5);
    EXPECT_EQ(cut.imports[0].note, "W(W)");
}

// The module's name and description reach the loader's module header as C++ literals, whatever
// they hold.
TEST(ModuleDefinition, TheModuleHeaderQuotesTheNameAndDescription) {
    const ModuleDefinition def = ParseModuleDefinition(
        "LIBRARY LIB\nDESCRIPTION 'a \"b\" \\c'\nEXPORTS\n  WEP @1\n", "lib.def");
    const std::string source = ExportTableSource(def, {{"lib.h"}, "", ""}, "");
    // The description is a "b" \c. In the generated source each quote and backslash gains a
    // backslash, and this literal escapes that text once more.
    EXPECT_NE(source.find("\"LIB\", \"a \\\"b\\\" \\\\c\", 0, kExports, 1,\n    nullptr,"),
              std::string::npos)
        << source;
}

// The one-byte lretw of __libentry puts WEP at offset 1 of CODE, and the data is nothing but WEP's
// far address, so its fixup is the first of segment 2.
constexpr const char* kFarToExport =
    "    .code16\n    .text\n    .globl __libentry\n__libentry: lretw\n"
    "    .globl __export_WEP\n__export_WEP: lretw $2\n    .data\n    .long __far_WEP\n";

TEST(SegmentAttributes, FixedCodeGivesFixedEntriesAndDirectFarAddresses) {
    std::string def = Definition("    WEP @1\n");
    // 28 is the length of the searched text, which stands in the CODE line only. If Definition
    // stopped writing it, find would give npos and replace would throw, so the test could not pass
    // on an unedited definition.
    def.replace(def.find("PRELOAD MOVEABLE DISCARDABLE"), 28, "FIXED");
    const ne::Image image = LinkSource(kFarToExport, def).image;
    const ne::Entry* wep = image.findEntry(1);
    ASSERT_NE(wep, nullptr);
    EXPECT_FALSE(wep->moveable);
    EXPECT_EQ(wep->segment, 1);
    EXPECT_EQ(wep->offset, 1);
    EXPECT_EQ(image.segments[0].flags & ne::segment::kFlagMoveable, 0);
    const ne::Relocation& far = image.segments[1].relocations.at(0);
    // This is what tells the two forms apart. WEP's ordinal and offset are both 1 here, but a
    // fixup through the entry table would have the moveable marker as its segment.
    EXPECT_EQ(far.targetSegment, 1);
    EXPECT_EQ(far.targetValue, 1) << "WEP's offset in CODE";
}

TEST(SegmentAttributes, MultipleDataDropsTheSharedDataFlag) {
    std::string def = Definition("    WEP @1\n");
    def.replace(def.find("SINGLE"), 6, "MULTIPLE");
    const ne::Image image = LinkSource(kFarToExport, def).image;
    // Compared whole rather than by a mask, so a shared-data flag left set would fail.
    EXPECT_EQ(image.findEntry(1)->flags, ne::entry::kFlagExported);
    EXPECT_EQ(image.header.flags & ne::header::kFlagSingleData, 0);
    EXPECT_NE(image.header.flags & ne::header::kFlagMultipleData, 0);
}

TEST(SegmentAttributes, AnUnknownAttributeIsRefused) {
    std::string def = Definition("    WEP @1\n");
    def.replace(def.find("DISCARDABLE"), 11, "DISCARDIBLE");
    // EXPECT_THROW checks the type but not the text. The inner catch checks the text and must
    // throw again, or the macro would see no exception.
    EXPECT_THROW(
        {
            try {
                LinkSource(kFarToExport, def);
            } catch (const LinkError& e) {
                EXPECT_STREQ(e.what(), "module definition: unknown CODE attribute DISCARDIBLE");
                throw;
            }
        },
        LinkError);
}

// The assembler writes the section headers last, so every cut loses some of them.
TEST(ElfReader, EveryShorterObjectIsRefused) {
    const std::vector<std::uint8_t> object = Assemble(kFarToExport);
    // An empty object would give the loop below nothing to do, and the test would pass without
    // checking a cut.
    ASSERT_FALSE(object.empty());
    for (std::size_t size = 0; size < object.size(); ++size) {
        const std::vector<std::uint8_t> cut(object.begin(), object.begin() + size);
        try {
            elf::ReadObject(cut);
            ADD_FAILURE() << "an object cut to " << size << " bytes was read";
        } catch (const ne::FormatError& e) {
            // The message must give an offset. An exception of another type, such as one from a
            // container's bounds check, is not caught here and fails the test.
            EXPECT_NE(std::string(e.what()).find(" at 0x"), std::string::npos) << e.what();
        }
    }
}

TEST(ElfReader, RefusesObjectsForOtherMachines) {
    std::vector<std::uint8_t> object = Assemble(kFarToExport);
    ASSERT_GT(object.size(), 20u);
    // The machine field is two bytes, little-endian. The high byte is already 0 for i386, so
    // writing the low one is enough.
    object[elf::header::kMachine] = 62;  // x86-64
    try {
        elf::ReadObject(object);
        ADD_FAILURE() << "read";
    } catch (const ne::FormatError& e) {
        // The offset is that of the file type, which comes just before the machine; one message
        // covers both fields.
        EXPECT_STREQ(e.what(), "ELF header at 0x0010: not a relocatable i386 object");
    }
}

}  // namespace
}  // namespace nelink::testing
