// The compiled resources, read back from the loaded module: exactly the resource set, with the
// pictures, cursor, dialog, strings, raw data and version block as they must be.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"
#include "ne/reader.h"

namespace {

using win16::DWORD;
using win16::WORD;

// Reads the resources of the loaded module back as raw bytes, or through the string and dialog
// readers, and compares them with fixed values. The module may be an NE file or a 32-bit one, and
// the two forms differ in two ways that the helpers hide: an NE file pads each resource to its
// alignment unit, and its version block has 8-bit texts and no type field. Picture, cursor and
// version fields are then read at fixed offsets, low byte first. The version block is checked
// twice, first by a search for its texts and then as a tree of nodes that ties each text to its
// key.
class Resources : public ModuleTest {
  protected:
    // The block starts as zeros, so a number without a string reads as empty even if the call
    // writes nothing. The text is copied out before the block is freed.
    std::string string(WORD id) {
        const win16::HGLOBAL block = win16::GlobalAlloc(win16::GMEM_ZEROINIT, 256);
        win16::LoadString(module_.instance(), id, win16::GlobalLock(block), 256);
        const std::string out = win16::ReadFarString(win16::GlobalLock(block));
        win16::GlobalFree(block);
        return out;
    }
};

// The top byte is widened to an unsigned type before the shift, since shifting it as an int could
// reach the sign bit. The offset is not checked, so at + 3 must lie inside the vector.
DWORD le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<DWORD>(b[at + 3]) << 24;
}
WORD le16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<WORD>(b[at] | b[at + 1] << 8);
}

// The NE file keeps each resource in whole units of its alignment, and a host that asks for a
// resource's size is told the stored length: `bytes` as a host sees them in the module's form.
std::size_t sizeAsLoaded(std::size_t bytes) {
    if (!ModuleIsNeFile()) {
        return bytes;
    }
    const std::vector<std::uint8_t> file = ModuleFileBytes();
    const std::size_t unit = std::size_t{1} << ne::ReadImage(file).image.resourceAlignmentShift;
    // Rounds up to a whole unit: with units of 16 bytes, 1016 becomes 1024, and 1024 stays as it
    // is.
    return (bytes + unit - 1) / unit * unit;
}

TEST_F(Resources, TheModuleCarriesExactlyTheResourceSet) {
    std::set<std::pair<WORD, WORD>> found;
    for (const win16::ResourceInfo& r : win16::EnumResources(module_.instance())) {
        // The set alone would hide a repeated resource, so a failed insert is reported on the
        // spot.
        EXPECT_TRUE(found.insert({r.type, r.id}).second) << "twice: " << r.type << "/" << r.id;
    }
    // String blocks hold sixteen numbers each: block n holds 16 (n - 1) to 16 n - 1.
    const std::set<std::pair<WORD, WORD>> expected = {
        {win16::RT_BITMAP, 300},  {win16::RT_BITMAP, 400},       {win16::RT_BITMAP, 401},
        {win16::RT_CURSOR, 1},    {win16::RT_GROUP_CURSOR, 402}, {win16::RT_MENU, 20000},
        {win16::RT_MENU, 20001},  {win16::RT_MENU, 20002},       {win16::RT_DIALOG, 20003},
        {win16::RT_STRING, 1},    {win16::RT_STRING, 5},         {win16::RT_STRING, 1751},
        {win16::RT_STRING, 1763}, {win16::RT_STRING, 1764},      {win16::RT_STRING, 1776},
        {win16::RT_RCDATA, 200},  {win16::RT_RCDATA, 210},       {win16::RT_VERSION, 1},
    };
    EXPECT_EQ(found, expected);
}

TEST_F(Resources, TheBitmapsArePacked4BitPicturesInTheStandardPalette) {
    const std::uint8_t palette[16][3] = {
        {0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},  {0, 0, 128}, {128, 0, 128},
        {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},    {0, 255, 0}, {255, 255, 0},
        {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
    const struct {
        WORD id;
        // Rows are padded to 4 bytes: 44 pixels of 4 bits take 22 bytes, stored as 24, and 38 rows
        // make 912. A row of 32 pixels takes 16 bytes and needs no padding.
        DWORD width, height, imageSize;
    } cases[] = {{300, 44, 38, 912}, {400, 32, 32, 512}, {401, 32, 32, 512}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto b = resourceBytes(win16::RT_BITMAP, c.id);
        // 40 bytes of header, then 16 colours of 4 bytes each, then the pixels.
        ASSERT_EQ(b.size(), sizeAsLoaded(40 + 64 + c.imageSize));
        EXPECT_EQ(le32(b, 0), 40u);
        EXPECT_EQ(le32(b, 4), c.width);
        EXPECT_EQ(le32(b, 8), c.height);
        EXPECT_EQ(le16(b, 12), 1) << "planes";
        EXPECT_EQ(le16(b, 14), 4) << "bits per pixel";
        EXPECT_EQ(le32(b, 16), 0u) << "no compression";
        EXPECT_EQ(le32(b, 20), c.imageSize);
        // The resolution in pixels per metre, across and down.
        EXPECT_EQ(le32(b, 24), 4724u);
        EXPECT_EQ(le32(b, 28), 4724u);
        // Zero colours used means the full palette for the bit depth, here 16 entries.
        EXPECT_EQ(le32(b, 32), 0u);
        EXPECT_EQ(le32(b, 36), 0u);
        for (int i = 0; i < 16; ++i) {
            // The table above lists red, green, blue, while the file stores blue, green, red and a
            // fourth byte, hence the reversed offsets.
            EXPECT_EQ(b[40 + 4 * i + 2], palette[i][0]) << "red of colour " << i;
            EXPECT_EQ(b[40 + 4 * i + 1], palette[i][1]);
            EXPECT_EQ(b[40 + 4 * i + 0], palette[i][2]);
        }
    }
    EXPECT_NE(resourceBytes(win16::RT_BITMAP, 400), resourceBytes(win16::RT_BITMAP, 401))
        << "two pictures";
}

TEST_F(Resources, TheCursorIsOneMonochrome32By32ImageWithItsHotSpotAtTheOrigin) {
    const auto group = resourceBytes(win16::RT_GROUP_CURSOR, 402);
    // A directory header of 6 bytes and one entry of 14, whose last word names the cursor resource
    // that holds the image.
    ASSERT_EQ(group.size(), sizeAsLoaded(6 + 14));
    EXPECT_EQ(le16(group, 2), 2) << "a cursor directory";
    EXPECT_EQ(le16(group, 4), 1) << "one image";
    EXPECT_EQ(le16(group, 6 + 12), 1) << "cursor resource 1";
    const auto image = resourceBytes(win16::RT_CURSOR, 1);
    EXPECT_EQ(le16(image, 0), 0) << "hot spot x";
    EXPECT_EQ(le16(image, 2), 0) << "hot spot y";
    // The two hot spot words come before the bitmap header, so each header offset is moved by 4.
    // The height counts both masks, 32 rows each.
    EXPECT_EQ(le32(image, 4 + 4), 32u);
    EXPECT_EQ(le32(image, 4 + 8), 64u) << "image and transparency masks";
    EXPECT_EQ(le16(image, 4 + 14), 1) << "monochrome";
}

TEST_F(Resources, TheSetupDialogHasItsThreeButtons) {
    win16::DialogTemplate d;
    ASSERT_TRUE(win16::ReadDialogTemplate(module_.instance(), 20003, d));
    EXPECT_EQ(d.style, 0x80000000u | 0x10000000u | 0x00C00000u | 0x80u | 0x40u)
        << "popup, visible, caption, modal frame, own font; no system menu";
    EXPECT_EQ(d.x, 0);
    EXPECT_EQ(d.y, 4);
    EXPECT_EQ(d.width, 200);
    EXPECT_EQ(d.height, 172);
    EXPECT_EQ(d.caption, "Setup yx morphel object");
    EXPECT_EQ(d.font, "Helv");
    EXPECT_EQ(d.pointSize, 8);
    EXPECT_FALSE(d.hasMenu);
    EXPECT_FALSE(d.hasClass);
    const struct {
        WORD id;
        const char* text;
        short x;
        // The button type in the low style bits: 1 makes OK the default button, and 0 is a plain
        // push button.
        DWORD kind;
    } buttons[] = {{1, "OK", 5, 1}, {2, "Cancel", 75, 0}, {20100, "Help", 145, 0}};
    // The loop below indexes three controls, so the test must stop here if there are fewer.
    ASSERT_EQ(d.controls.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const win16::DialogControl& c = d.controls[i];
        SCOPED_TRACE(buttons[i].text);
        EXPECT_EQ(c.id, buttons[i].id);
        EXPECT_EQ(c.text, buttons[i].text);
        EXPECT_EQ(c.windowClass, "BUTTON");
        EXPECT_EQ(c.classOrdinal, 0x80) << "the predefined button class, not its name as text";
        EXPECT_EQ(c.x, buttons[i].x);
        EXPECT_EQ(c.y, 150);
        EXPECT_EQ(c.width, 50);
        EXPECT_EQ(c.height, 14);
        EXPECT_EQ(c.style, 0x40000000u | 0x10000000u | 0x00010000u | buttons[i].kind)
            << "child, visible, tab stop";
    }
}

TEST_F(Resources, TheTextsAndRawBlocksAreThere) {
    EXPECT_EQ(string(1), "TVK");
    EXPECT_EQ(string(2), "Morphel Object");
    EXPECT_EQ(string(3), "Create a new yx morphel object");
    EXPECT_EQ(string(64), " %s : yx morphel object");
    // Number 4 falls in block 1, which exists, so this reads an unused place in a block and not a
    // missing block.
    EXPECT_EQ(string(4), "") << "no such string";
    EXPECT_EQ(resourceBytes(win16::RT_RCDATA, 200).size(), 16u);
    EXPECT_EQ(resourceBytes(win16::RT_RCDATA, 210).size(), 16u);
}

// A text of a version block as the module's form stores it: UTF-16 in the 32-bit block, 8-bit
// characters in the 16-bit one.
std::vector<std::uint8_t> versionText(const std::string& text) {
    std::vector<std::uint8_t> out;
    for (const char c : text) {
        out.push_back(static_cast<std::uint8_t>(c));
        if (!ModuleIsNeFile()) {
            out.push_back(0);
        }
    }
    return out;
}

bool contains(const std::vector<std::uint8_t>& haystack, const std::vector<std::uint8_t>& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

TEST_F(Resources, TheVersionBlockNamesTheModule) {
    const auto v = resourceBytes(win16::RT_VERSION, 1);
    // The signature 0xFEEF04BD, low byte first, opens the fixed part of the block, and the offsets
    // below count from it. Searching for it avoids working out the header in front, whose size
    // depends on the form.
    const std::vector<std::uint8_t> signature = {0xBD, 0x04, 0xEF, 0xFE};
    const auto at = std::search(v.begin(), v.end(), signature.begin(), signature.end());
    ASSERT_NE(at, v.end());
    const std::size_t fixed = static_cast<std::size_t>(at - v.begin());
    // Each half of a version number is two words, the high one first: 0x00020000 is 2.0, and
    // 0x00000006 is 0.6.
    EXPECT_EQ(le32(v, fixed + 8), 0x00020000u) << "file version 2.0";
    EXPECT_EQ(le32(v, fixed + 12), 0x00000006u) << "file version .0.6";
    EXPECT_EQ(le32(v, fixed + 16), 0x00020000u);
    EXPECT_EQ(le32(v, fixed + 20), 0x00000006u);
    EXPECT_EQ(le32(v, fixed + 24), 0u) << "flags mask";
    EXPECT_EQ(le32(v, fixed + 28), 0u) << "flags";
    EXPECT_EQ(le32(v, fixed + 32), 0x00010001u) << "16-bit Windows on DOS";
    EXPECT_EQ(le32(v, fixed + 36), 1u) << "file type";
    EXPECT_EQ(le32(v, fixed + 40), 0u) << "file subtype";
    for (const char* text : {"040904E4", "Vantora Yx Morphel Object", "3.00", "YXACTIVE",
                             "YXACTIVE.VNX", "CompanyName", "LegalCopyright"}) {
        EXPECT_TRUE(contains(v, versionText(text))) << text;
    }
    EXPECT_TRUE(contains(v, {0x09, 0x04, 0xE4, 0x04})) << "translation 0x0409, 1252";
}

// One node of a version block: a length, a value length, in the 32-bit block a type (1 for
// text), a key, and after it, each on a 4-byte boundary, the value and the child nodes. The 16-bit
// block has no type and 8-bit texts; its value length counts bytes.
struct VersionNode {
    std::string key;
    std::string text;  // a text value, read up to its terminating zero
    std::vector<VersionNode> children;
};

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
std::size_t align4(std::size_t at) {
    return (at + 3) & ~std::size_t{3};
}

// An ASCII text of characters of `width` bytes at `at`, up to a zero or `end`; `at` ends past
// the zero.
std::string readText(const std::vector<std::uint8_t>& v, std::size_t& at, std::size_t end,
                     std::size_t width) {
    std::string out;
    // A character counts only if all its bytes lie before the end, so a two-byte character cut in
    // half is not read.
    for (; at + width <= end; at += width) {
        const WORD c = width == 2 ? le16(v, at) : v[at];
        if (c == 0) {
            at += width;
            break;
        }
        out += static_cast<char>(c);
    }
    return out;
}

// Reads the node at the given offset and, by calling itself, all the nodes inside it. Offsets are
// counted from the start of the block and aligned there, so the root has to be read at 0.
VersionNode readVersionNode(const std::vector<std::uint8_t>& v, std::size_t at) {
    const bool wide = !ModuleIsNeFile();
    const std::size_t width = wide ? 2 : 1;
    const std::size_t header = wide ? 6 : 4;
    VersionNode node;
    // The length counts from the node's own start. It is cut to the data, so a length that is too
    // large cannot carry the reading past the end.
    const std::size_t end = std::min(v.size(), at + le16(v, at));
    const WORD valueLength = le16(v, at + 2);
    // Without a type field every value in the 16-bit form is taken as text, the root's binary one
    // too. That does no harm, since only the texts of the string entries are looked at.
    const bool isText = wide ? le16(v, at + 4) == 1 : valueLength != 0;
    std::size_t p = at + header;
    node.key = readText(v, p, end, width);
    p = align4(p);
    if (isText) {
        // A separate offset reads the text, because the children start where the value length says
        // and not where the first zero is.
        std::size_t q = p;
        node.text = readText(v, q, end, width);
    }
    // The length of a wide text counts characters, any other value counts bytes. For 3.00 with its
    // zero the length is 5, which is 10 bytes in the wide form and 5 in the other, so the next
    // node starts 12 or 8 bytes on.
    p = align4(p + (wide && isText ? 2u * valueLength : valueLength));
    while (p + header <= end) {
        node.children.push_back(readVersionNode(v, p));
        // The step is rounded up to reach the next child on its boundary.
        p = align4(p + le16(v, p));
    }
    return node;
}

// Returns the first child with the key, or null if there is none. The pointer leads into the given
// node and is good only as long as that node lives.
const VersionNode* childOf(const VersionNode& node, const std::string& key) {
    for (const VersionNode& c : node.children) {
        if (c.key == key) {
            return &c;
        }
    }
    return nullptr;
}

// Each text belongs to its own key: a value moved to another key, or two values swapped, shows.
TEST_F(Resources, EachVersionStringStandsUnderItsOwnKey) {
    // Kept in a variable for the whole test, since the pointers and references taken below lead
    // into it.
    const VersionNode root = readVersionNode(resourceBytes(win16::RT_VERSION, 1), 0);
    EXPECT_EQ(root.key, "VS_VERSION_INFO");
    const VersionNode* files = childOf(root, "StringFileInfo");
    ASSERT_NE(files, nullptr);
    ASSERT_EQ(files->children.size(), 1u) << "one string block";
    const VersionNode& block = files->children[0];
    EXPECT_EQ(block.key, "040904E4");
    std::map<std::string, std::string> values;
    for (const VersionNode& entry : block.children) {
        values[entry.key] = entry.text;
    }
    // Checked before the lookups, because indexing the map with a missing key adds an empty entry
    // and would change the count.
    EXPECT_EQ(values.size(), 6u);
    EXPECT_EQ(values["FileDescription"], "Vantora Yx Morphel Object");
    EXPECT_EQ(values["FileVersion"], "3.00");
    EXPECT_EQ(values["InternalName"], "YXACTIVE");
    EXPECT_EQ(values["OriginalFilename"], "YXACTIVE.VNX");
    // The wording of these two is left open: each must have a text, and it must differ from the
    // four fixed ones, so a value copied from another key shows.
    for (const char* chosen : {"CompanyName", "LegalCopyright"}) {
        SCOPED_TRACE(chosen);
        EXPECT_FALSE(values[chosen].empty());
        for (const char* fixed :
             {"FileDescription", "FileVersion", "InternalName", "OriginalFilename"}) {
            EXPECT_NE(values[chosen], values[fixed]) << "a text of its own, not " << fixed << "'s";
        }
    }
    EXPECT_NE(childOf(root, "VarFileInfo"), nullptr);
}

}  // namespace
