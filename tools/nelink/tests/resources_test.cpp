// The Win16 resource step on the module's own resource script: the resource compiler's stray
// dialog header and misplaced version children (kept beside the result as the .wrc file), and
// the mended file read back through an NE file by our reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "assemble.h"
#include "file_io.h"
#include "ne/format.h"
#include "ne/reader.h"
#include "ne/version_block.h"
#include "ne/writer.h"
#include "repair.h"

namespace nelink::testing {
namespace {

using ne::resource::kTypeDialog;
using ne::resource::kTypeVersion;

// The version strings of resources/YXACTIVE.rc.
const std::pair<const char*, const char*> kVersionStrings[] = {
    {"CompanyName", "The Morphel object's developers"},
    {"FileDescription", "Vantora Yx Morphel Object"},
    {"FileVersion", "3.00"},
    {"InternalName", "YXACTIVE"},
    {"LegalCopyright", "Free to use with the host's games"},
    {"OriginalFilename", "YXACTIVE.VNX"},
};
constexpr std::uint32_t kSetupDialogStyle = 0x90C000C0;  // popup visible caption modal set-font
constexpr std::uint16_t kSetupDialog = 20003;

// Returns the first entry of a numbered type, or null. Types given by name are skipped, whatever
// their number field holds. The pointer goes into the vector and is valid only as long as that is.
const res16::Entry* find(const std::vector<res16::Entry>& entries, std::uint16_t type) {
    for (const res16::Entry& e : entries) {
        if (e.type.text.empty() && e.type.number == type) {
            return &e;
        }
    }
    return nullptr;
}

std::size_t count(const std::vector<res16::Entry>& entries, std::uint16_t type) {
    std::size_t n = 0;
    for (const res16::Entry& e : entries) {
        n += e.type.text.empty() && e.type.number == type ? 1 : 0;
    }
    return n;
}

// Shared by the check of the resource file and that of the NE file. A failed ASSERT leaves only
// this function, so the calling test carries on with its own checks.
void expectEveryVersionString(const ne::VersionBlock& root) {
    for (const auto& [key, value] : kVersionStrings) {
        const ne::VersionBlock* b =
            ne::FindVersionBlock(root, std::string("\\StringFileInfo\\040904E4\\") + key);
        ASSERT_NE(b, nullptr) << key;
        EXPECT_EQ(ne::VersionString(*b), value) << key;
    }
    const ne::VersionBlock* translation = ne::FindVersionBlock(root, "\\VarFileInfo\\Translation");
    ASSERT_NE(translation, nullptr);
    // Two little-endian words: language 0x0409, then code page 0x04E4, the same pair that names
    // the string table.
    EXPECT_EQ(translation->value, (std::vector<std::uint8_t>{0x09, 0x04, 0xE4, 0x04}));
    const ne::FixedFileInfo fixed = ne::ReadFixedFileInfo(root);
    // Each of these holds two words, so 0x00020000 and 0x00000006 read as 2.0.0.6. The fixed
    // numbers are stored apart from the FileVersion string and checked on their own.
    EXPECT_EQ(fixed.fileVersionMs, 0x00020000u);
    EXPECT_EQ(fixed.fileVersionLs, 0x00000006u);
    EXPECT_EQ(fixed.fileOs, 0x00010001u);
}

TEST(ResourceCompilerOutput, HasTheStrayDialogHeaderAndMisplacedVersionChildren) {
    const std::vector<std::uint8_t> raw = tools::ReadWholeFile(WIN16_RAW_RESOURCES);
    const std::vector<res16::Entry> mended = res16::ReadCompilerOutput(raw);
    const res16::Entry* version = find(mended, kTypeVersion);
    ASSERT_NE(version, nullptr);
    // ReadCompilerOutput gets past the stray header but leaves the version block as the compiler
    // wrote it, so the strict parser must still refuse it here.
    EXPECT_THROW(ne::ParseVersionBlock(version->data), ne::FormatError)
        << "if the compiler lays the block out by the rule, the mending can go";
    // The plain reader may throw on the stray header, find no dialog, or find one of at most 4
    // bytes. All three count as the dialog being hidden, so the exception is swallowed on purpose.
    bool plainReadingSeesTheDialog = false;
    try {
        const std::vector<res16::Entry> plain = res16::ReadFile(raw);
        const res16::Entry* dialog = find(plain, kTypeDialog);
        plainReadingSeesTheDialog = dialog != nullptr && dialog->data.size() > 4;
    } catch (const ne::FormatError&) {
    }
    EXPECT_FALSE(plainReadingSeesTheDialog) << "the stray header hides the dialog";
}

TEST(Res16Step, LeavesOneDialogAndAVersionBlockByThePlatformsRule) {
    const std::vector<res16::Entry> entries =
        res16::ReadFile(tools::ReadWholeFile(WIN16_RESOURCES));
    // The count is asserted first, which also guarantees that find below does not return null.
    ASSERT_EQ(count(entries, kTypeDialog), 1u);
    const res16::Entry* dialog = find(entries, kTypeDialog);
    EXPECT_EQ(dialog->name.number, kSetupDialog);
    ASSERT_GE(dialog->data.size(), 4u);
    // A dialog template begins with its 32-bit style, so the right value here shows that the data
    // starts at the real dialog and not at a stray header.
    EXPECT_EQ(ne::ByteView(dialog->data).u32(0, "dialog"), kSetupDialogStyle);
    const res16::Entry* version = find(entries, kTypeVersion);
    ASSERT_NE(version, nullptr);
    expectEveryVersionString(ne::ParseVersionBlock(version->data));
    EXPECT_EQ(count(entries, ne::resource::kTypeMenu), 3u);
    EXPECT_EQ(count(entries, ne::resource::kTypeBitmap), 3u);
    EXPECT_EQ(count(entries, ne::resource::kTypeGroupCursor), 1u);
}

TEST(Res16Step, TheNeFileCarriesTheResourcesOurReaderReadsEveryVersionString) {
    LinkInput input;
    input.definition = ParseModuleDefinition(Definition(""), "test.def");
    input.resources = res16::ReadFile(tools::ReadWholeFile(WIN16_RESOURCES));
    // The smallest object that links: a start-up routine that returns at once. The definition has
    // no extra exports or imports, so the resources are what this test is about.
    input.object = elf::ReadObject(
        Assemble("    .code16\n    .text\n    .globl __libentry\n__libentry: lretw\n"));
    const ne::ReadResult read = ne::ReadImage(ne::WriteImage(Link(input).image));
    const ne::Resource* version = read.image.findResource(kTypeVersion, 1);
    ASSERT_NE(version, nullptr);
    expectEveryVersionString(ne::ParseVersionBlock(version->data));
    for (const res16::Entry& e : input.resources) {
        const ne::Resource* r = read.image.findResource(e.type.number, e.name.number);
        ASSERT_NE(r, nullptr) << e.type.number << " " << e.name.number;
        EXPECT_EQ(r->flags, e.flags);
        ASSERT_GE(r->data.size(), e.data.size());
        EXPECT_TRUE(std::equal(e.data.begin(), e.data.end(), r->data.begin()));
        // Padding must stay below one alignment unit, for example under 16 bytes with a shift of
        // 4. The assertion before it keeps the unsigned subtraction from wrapping.
        EXPECT_LT(r->data.size() - e.data.size(), 1u << read.image.resourceAlignmentShift);
    }
}

// Three levels below the root, with two leaves side by side. The first leaf takes 4 + 4 + 3 = 11
// bytes, so its sibling needs a byte of padding before it, and the tree tests alignment between
// siblings too.
ne::VersionBlock sampleTree() {
    ne::VersionBlock leaf1{"Key", {'a', 'b', 0}, {}};
    ne::VersionBlock leaf2{"Other", {'x', 0}, {}};
    ne::VersionBlock table{"040904E4", {}, {leaf1, leaf2}};
    ne::VersionBlock info{"StringFileInfo", {}, {table}};
    return ne::VersionBlock{"VS_VERSION_INFO", std::vector<std::uint8_t>(8, 7), {info}};
}

// Adds to the length word at the start of a block, low byte first. The value length in the next
// word stays as it is, because only the children move.
void grow(std::vector<std::uint8_t>& bytes, std::size_t block, std::size_t by) {
    const std::size_t length = (bytes[block] | bytes[block + 1] << 8) + by;
    bytes[block] = static_cast<std::uint8_t>(length);
    bytes[block + 1] = static_cast<std::uint8_t>(length >> 8);
}

// The compiler's fault made by hand: the children of the root's child `key` start `by` zero
// bytes late, that block and the root grown to match.
std::vector<std::uint8_t> withChildrenLate(const ne::VersionBlock& root, const std::string& key,
                                           std::size_t by) {
    std::vector<std::uint8_t> bytes = ne::WriteVersionBlock(root);
    // The closing zero is part of the search, so a longer key that merely begins with this one
    // does not match.
    const std::string needle = key + '\0';
    const auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
    // The key follows two words, the block's length and its value's length, so the block starts 4
    // bytes before it. The key must exist in the tree.
    const std::size_t start = static_cast<std::size_t>(at - bytes.begin()) - 4;
    // Rounds the end of the key up to a multiple of 4. For "StringFileInfo" that is 4 + 15 = 19,
    // rounded to 20. This holds only for a block with no value, whose children follow the key
    // directly.
    const std::size_t children = start + ((4 + needle.size() + 3) & ~std::size_t{3});
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(children), by, 0);
    // Both length words lie before the inserted bytes, so their positions are still right. Only
    // the root and the block are grown, which is why the key must belong to a direct child of the
    // root.
    grow(bytes, 0, by);
    grow(bytes, start, by);
    return bytes;
}

TEST(Res16Step, FindsChildrenThatStartUpToThreeBytesLate) {
    const ne::VersionBlock tree = sampleTree();
    EXPECT_EQ(res16::ReadMisplacedVersionBlock(ne::WriteVersionBlock(tree)), tree)
        << "a block by the rule reads as itself";
    for (std::size_t by : {1u, 2u, 3u}) {
        const std::vector<std::uint8_t> late = withChildrenLate(tree, "StringFileInfo", by);
        // The strict parser must refuse the same bytes, or the tolerant reader's success on the
        // next line would prove nothing.
        EXPECT_THROW(ne::ParseVersionBlock(late), ne::FormatError) << by;
        EXPECT_EQ(res16::ReadMisplacedVersionBlock(late), tree) << by;
    }
}

TEST(Res16Step, RefusesABlockNoReadingFits) {
    std::vector<std::uint8_t> bytes = ne::WriteVersionBlock(sampleTree());
    // Only the low byte of the root's length changes. The sample is far shorter than 248 bytes, so
    // adding 8 does not carry into the high byte.
    bytes[0] = static_cast<std::uint8_t>(bytes[0] + 8);  // longer than the resource
    EXPECT_THROW(res16::ReadMisplacedVersionBlock(bytes), ne::FormatError);
}

}  // namespace
}  // namespace nelink::testing
