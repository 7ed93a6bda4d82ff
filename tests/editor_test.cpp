// The editor entry points, called through the module as the authoring editor calls them.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture.h"
#include "host/data_segment.h"
#include "host/exports.h"
#include "resources/resource_ids.h"
#include "vnhost/editor.h"
#include "win16/farcall.h"

namespace {

using win16::DWORD;
using win16::SEGPTR;
using win16::WORD;
namespace es = yx::edit_structure;
namespace rc = yx::object_rect;

// Calls the editor-time entry points by name through an EditorShell built on the fixture's module
// and compares their results, the bytes they write and the run-time library calls they cause.
// Records travel as far pointers to zeroed global blocks, which the fixture keeps and frees when
// the test ends. Failures and replacement resources are injected just before the call that has to
// meet them. One test needs no fixture: it works out argument sizes from the declared function
// types and calls no entry point.
class Editor : public ModuleTest {
  protected:
    // The base class is constructed before this member, so module_ exists by the time the shell
    // takes it.
    vnhost::EditorShell shell{module_};

    // A block of host memory for a record, freed with the test.
    SEGPTR record(DWORD size) {
        // The handle is kept before the block is locked, since the caller gets only the pointer
        // and could not free the block itself. Zeroed memory means that a field the test does not
        // set reads as 0.
        blocks_.push_back(win16::GlobalAlloc(win16::GMEM_ZEROINIT, size));
        return win16::GlobalLock(blocks_.back());
    }
    // Runs also when an ASSERT leaves the test body early. Pointers from record() are valid until
    // here.
    ~Editor() override {
        for (const auto b : blocks_) {
            win16::GlobalFree(b);
        }
    }

  private:
    std::vector<win16::HGLOBAL> blocks_;
};

// Adds up the argument letters of a signature text, from its third character to the closing
// parenthesis: 2 bytes for W, 4 for anything else. A WORD(DWORD, WORD) gives 4 + 2 = 6, the first
// number in the table below.
template <class F>
int argumentBytes() {
    int bytes = 0;
    for (const char* c = win16::ProcSignature<F>::text + 2; *c != ')'; ++c) {
        bytes += *c == 'W' ? 2 : 4;
    }
    return bytes;
}

// A macro because the name is needed both as text and as a function type. decltype does not
// evaluate the name, so nothing is called.
#define BYTES_OF(name) \
    { #name, argumentBytes < decltype(name)>() }

// In the Pascal calling convention the called routine removes its own arguments, so a total that
// differs from what the caller pushed would leave the stack unbalanced.
TEST(EditorExports, EachTakesTheArgumentBytesTheEditorPushes) {
    const struct {
        const char* name;
        int bytes;
    } actual[] = {
        BYTES_OF(INITIALIZE),
        BYTES_OF(FREE),
        BYTES_OF(LOADOBJECT),
        BYTES_OF(UNLOADOBJECT),
        BYTES_OF(UPDATEFILENAMES),
        BYTES_OF(UPDATEEDITSTRUCTURE),
        BYTES_OF(DEFAULTOI),
        BYTES_OF(PUTOBJECT),
        BYTES_OF(REMOVEOBJECT),
        BYTES_OF(SELECTPOPUP),
        BYTES_OF(REBUILDEXT),
        BYTES_OF(ENDMODIFYOBJECT),
        BYTES_OF(ISTRANSPARENT),
        BYTES_OF(PREPARETOWRITEOBJECT),
        BYTES_OF(GETINFOS),
        BYTES_OF(CREATEOBJECT),
        BYTES_OF(MODIFYOBJECT),
        BYTES_OF(GETOBJECTRECT),
        BYTES_OF(GETOBJECTCURSOR),
        BYTES_OF(MAKEICON),
        BYTES_OF(EDITORDISPLAY),
        BYTES_OF(GETDESC),
        BYTES_OF(APPENDPOPUP),
        BYTES_OF(SETUPPROC),
        BYTES_OF(GETCONDITIONMENU),
        BYTES_OF(GETACTIONMENU),
        BYTES_OF(GETEXPRESSIONMENU),
        BYTES_OF(GETCONDITIONTITLE),
        BYTES_OF(GETACTIONTITLE),
        BYTES_OF(GETEXPRESSIONTITLE),
        BYTES_OF(GETCONDITIONCODEFROMMENU),
        BYTES_OF(GETACTIONCODEFROMMENU),
        BYTES_OF(GETEXPRESSIONCODEFROMMENU),
        BYTES_OF(GETCONDITIONINFOS),
        BYTES_OF(GETACTIONINFOS),
        BYTES_OF(GETEXPRESSIONINFOS),
        BYTES_OF(GETCONDITIONSTRING),
        BYTES_OF(GETACTIONSTRING),
        BYTES_OF(GETEXPRESSIONSTRING),
    };
    // Matched by position with the list above: an entry added to or moved in one must be added or
    // moved in the other. MODIFYOBJECT, for example, is the 17th: five 4-byte arguments and one
    // WORD make 22.
    const int expected[] = {6,  4,  14, 10, 16, 8,  8,  14, 14, 24, 24, 10, 16,
                            12, 2,  12, 22, 16, 16, 20, 20, 22, 16, 10, 12, 12,
                            12, 14, 14, 12, 6,  6,  6,  6,  6,  6,  12, 12, 12};
    // Must end the test, because the loop indexes both arrays by the length of the first.
    ASSERT_EQ(std::size(actual), std::size(expected));
    for (std::size_t i = 0; i < std::size(actual); ++i) {
        EXPECT_EQ(actual[i].bytes, expected[i]) << actual[i].name;
    }
}

// The rectangle's right and bottom come from its left and top plus the size held in the edit
// record: 10 + 32 = 42 and 20 + 32 = 52. The same edit record then goes through every later step,
// so their order matters.
TEST_F(Editor, TheObjectIsCreated32By32AndSizedByTheEditor) {
    const SEGPTR edit = record(es::kSize);
    // The extra parentheses keep the preprocessor from taking the commas between the angle
    // brackets as separators of macro arguments. The alias Modify further down avoids the same
    // problem.
    EXPECT_EQ((shell.call<WORD(DWORD, DWORD, SEGPTR)>("CREATEOBJECT", 0, 0, edit)), 0);
    const SEGPTR rect = record(rc::kSize);
    yx::Set(rect, rc::left, std::int16_t{10});
    yx::Set(rect, rc::top, std::int16_t{20});
    shell.call<void(DWORD, SEGPTR, DWORD, SEGPTR)>("GETOBJECTRECT", 0, rect, 0, edit);
    EXPECT_EQ(yx::Get(rect, rc::right), 42);
    EXPECT_EQ(yx::Get(rect, rc::bottom), 52);
    EXPECT_EQ(yx::Get(rect, rc::left), 10);

    const SEGPTR size = record(yx::size_record::kUsedExtent);
    yx::Set(size, yx::size_record::width, WORD{64});
    yx::Set(size, yx::size_record::height, WORD{48});
    using Modify = WORD(DWORD, SEGPTR, DWORD, DWORD, WORD, SEGPTR);
    // The size record already holds 64 by 48 here, so a width that is still 32 shows that change
    // kind 1 ignores it. The next call differs only in the kind, 0, and takes the size over.
    EXPECT_EQ(shell.call<Modify>("MODIFYOBJECT", 0, edit, 0, 0, 1, size), 0);
    EXPECT_EQ(yx::Get(edit, es::width), 32) << "change kind 1 leaves the size";
    shell.call<Modify>("MODIFYOBJECT", 0, edit, 0, 0, 0, size);
    EXPECT_EQ(yx::Get(edit, es::width), 64);
    EXPECT_EQ(yx::Get(edit, es::height), 48);
    // The width is 64 by now: 32767 + 64 = 32831, which as a signed 16-bit number is 32831 - 65536
    // = -32705.
    yx::Set(rect, rc::left, std::int16_t{32767});
    shell.call<void(DWORD, SEGPTR, DWORD, SEGPTR)>("GETOBJECTRECT", 0, rect, 0, edit);
    EXPECT_EQ(yx::Get(rect, rc::right), -32705) << "16-bit arithmetic wraps";
}

// Kinds 0 and 2 have an answer. Kind 1, between them, and kind 3, past them, give 0.
TEST_F(Editor, GetInfosAnswersTwoKinds) {
    const DWORD expected[] = {512, 0, 256, 0};
    for (WORD kind = 0; kind < 4; ++kind) {
        EXPECT_EQ(shell.call<DWORD(WORD)>("GETINFOS", kind), expected[kind]) << kind;
    }
}

TEST_F(Editor, TheIconIsBitmap400PackedIn616Bytes) {
    // Starts at 1, so the 0 expected below cannot be a leftover.
    WORD result = 1;
    const auto buffer = shell.icon(result);
    EXPECT_EQ(result, 0);
    const auto bitmap = resourceBytes(win16::RT_BITMAP, 400);
    // Must end the test if it fails: the comparison below reads 616 bytes of the bitmap.
    ASSERT_GE(bitmap.size(), 616u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 616, bitmap.begin()));
    EXPECT_EQ(buffer[616], 0xEE) << "nothing past 616 bytes is written";
    EXPECT_EQ(buffer[0], 40) << "the header comes first";
}

// The icon's size comes from the bitmap's own header: 16-bit unsigned arithmetic on the bit
// count and the low words of width and height, a 40-byte header whatever its size field says,
// and a full colour table up to 8 bits per pixel.
TEST_F(Editor, TheIconsSizeIsWorkedOutFromTheBitmapsHeader) {
    // Rows are padded to 4 bytes: 20 pixels of 4 bits are 80 bits, so 12 bytes, and 5 pixels of 24
    // bits are 120 bits, so 16 bytes. The colour table has 4 bytes for each colour: 8 for 1 bit,
    // 64 for 4 bits and 1024 for 8 bits. In the last case 1024 x 64 = 65536 pixel bytes become 0
    // in 16 bits, which leaves the header and the table.
    const struct {
        const char* what;
        DWORD headerSize, width, height;
        WORD bits;
        DWORD size;
    } cases[] = {
        {"1 bit, 32 x 32", 40, 32, 32, 1, 40 + 8 + 4 * 32},
        {"4 bits, 20 wide", 40, 20, 32, 4, 40 + 64 + 12 * 32},
        {"24 bits, 5 x 5, no colour table", 40, 5, 5, 24, 40 + 16 * 5},
        {"the header's own size is not read", 12, 32, 32, 4, 616},
        {"only the low words of width and height", 40, 0x10020, 0x20020, 4, 616},
        {"8 bits: the pixels' 65536 bytes wrap to 0", 40, 1024, 64, 8, 40 + 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Eight bytes more than the expected size, here and in the buffer, so that a copy that
        // runs too far has something to read and a place to show it.
        std::vector<std::uint8_t> bitmap(c.size + 8);
        for (std::size_t i = 0; i < bitmap.size(); ++i) {
            // A pattern that differs from byte to byte, so that shifted data is noticed. At none
            // of the sizes in the table does it give 0xEE at the first byte past the end, so a
            // copy one byte too long cannot pass for untouched filler.
            bitmap[i] = static_cast<std::uint8_t>(i * 7 + 1);
        }
        // Stores a number lowest byte first, as bitmap headers hold it: 0x10020 in 4 bytes becomes
        // 20 00 01 00, whose low word is 32.
        const auto put = [&](std::size_t at, DWORD value, int bytes) {
            for (int i = 0; i < bytes; ++i) {
                bitmap[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
            }
        };
        put(0, c.headerSize, 4);
        put(4, c.width, 4);
        put(8, c.height, 4);
        put(12, 1, 2);
        put(14, c.bits, 2);
        win16::SubstituteResource(IDB_ICON, bitmap);
        WORD result = 1;
        const auto buffer = shell.icon(result, c.size + 8);
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + c.size, bitmap.begin()));
        EXPECT_EQ(buffer[c.size], 0xEE) << "nothing past the worked-out size is written";
        clearInjectedFailures();
    }
}

TEST_F(Editor, AnIconThatCannotBeHadLeavesTheBufferUntouched) {
    // Finding, loading and locking are failed one at a time, so the entry point has to notice each
    // of them by itself.
    for (const auto step :
         {win16::ResourceStep::Find, win16::ResourceStep::Load, win16::ResourceStep::Lock}) {
        win16::FailResource(step, IDB_ICON);
        // Starts at the success value, the opposite of the tests above, so that 0xFFFF has to come
        // from the call.
        WORD result = 0;
        const auto buffer = shell.icon(result, 700);
        EXPECT_EQ(result, 0xFFFF);
        // All 700 bytes still hold the filler: not even the header was written before the failure
        // was noticed.
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xEE), 700);
        clearInjectedFailures();
    }
}

TEST_F(Editor, ThePictureIsBitmap401DrawnWhereTheEditorSays) {
    // The call counts are compared as differences, so calls made earlier do not disturb the test.
    const WORD madeBefore = shell.vnrtCalls(127);
    const WORD preparedBefore = shell.vnrtCalls(128);
    WORD result = 0;
    const vnhost::Picture drawn = shell.display(4, 6, 40, 40, result);
    EXPECT_EQ(result, 1) << "the release's result";
    EXPECT_EQ(shell.vnrtCalls(127), madeBefore + 1);
    EXPECT_EQ(shell.vnrtCalls(128), preparedBefore) << "never prepared: 4 bits per pixel";
    const vnhost::Picture expected = shell.render(resourceBytes(win16::RT_BITMAP, 401));
    // The pixel index below uses 32 as the row length of the expected picture, so another width
    // must end the test here.
    ASSERT_EQ(expected.width, 32);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            // The 32 by 32 picture has its corner at (4, 6) of a 40 by 40 surface. Point (5, 7),
            // for example, must show the picture's pixel 1 * 32 + 1 = 33, and points outside must
            // stay white.
            const bool inside = x >= 4 && x < 36 && y >= 6 && y < 38;
            const DWORD want = inside ? expected.pixels[(y - 6) * 32 + (x - 4)] : 0xFFFFFF;
            ASSERT_EQ(drawn.pixels[y * 40 + x], want) << x << "," << y;
        }
    }
}

// What the run-time library is handed: a descriptor whose bytes 16 to 23 are cleared and whose
// first 16 bytes are left alone, the bitmap given back before drawing, draw mode 2, and the
// release's own result handed on.
TEST_F(Editor, ThePictureHandsTheRunTimeLibraryWhatItsCallsExpect) {
    // The descriptor lies in the module's own data segment, which a Win16 instance handle
    // identifies; the offset within it comes from the data segment header.
    const SEGPTR descriptor = win16::MAKELP(module_.instance(), yx::dgroup::imageDescriptor);
    for (DWORD i = 0; i < yx::image_descriptor::kSize; ++i) {
        // Filled with a value other than 0, so that bytes the entry point clears can be told from
        // bytes it leaves alone.
        win16::WriteByte(descriptor, i, 0xA5);
    }
    // An unusual release result shows that the value is handed on; with the usual 1, a fixed
    // result would pass as well. It is set back to 1 right after the call.
    shell.callVnrt<WORD(WORD)>("VNRTRELEASERESULT", 0x1234);
    WORD result = 0;
    shell.display(0, 0, 8, 8, result);
    shell.callVnrt<WORD(WORD)>("VNRTRELEASERESULT", 1);
    EXPECT_EQ(result, 0x1234) << "the release's result";
    for (WORD i = 0; i < yx::image_descriptor::kSize; ++i) {
        const bool cleared = i >= 16;
        EXPECT_EQ(shell.callVnrt<WORD(WORD)>("VNRTDESCRIPTORBYTE", i), cleared ? 0 : 0xA5) << i;
    }
    EXPECT_EQ(shell.callVnrt<WORD()>("VNRTDRAWMODE"), 2);
    EXPECT_EQ(shell.callVnrt<WORD()>("VNRTBITMAPATDRAW"), 0) << "released before drawing";
    // The checks below need only that a later call has a larger number.
    const auto order = [&](WORD ordinal) {
        return shell.callVnrt<DWORD(WORD)>("VNRTCALLORDER", ordinal);
    };
    EXPECT_LT(order(127), order(136)) << "made, then drawn";
    EXPECT_LT(order(136), order(132)) << "drawn, then released";
}

TEST_F(Editor, TheRunTimeLibraryReadsColourTableEntriesAsBlueGreenRed) {
    // A 2 x 1 picture, 1 bit per pixel: colour 0 then colour 1.
    std::vector<std::uint8_t> bitmap(40 + 8 + 4, 0);
    // Only the first 16 bytes are given: header size 40, width 2, height 1, one plane, 1 bit per
    // pixel. The rest of the header stays 0 from the vector.
    const std::uint8_t header[] = {40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0};
    std::copy(std::begin(header), std::end(header), bitmap.begin());
    const std::uint8_t colours[] = {0x01, 0x02, 0x03, 0, 0x11, 0x22, 0x33, 0};
    std::copy(std::begin(colours), std::end(colours), bitmap.begin() + 40);
    // The leftmost pixel is the highest bit: 0x40 is 01000000, so the first pixel takes colour 0
    // and the second colour 1.
    bitmap[48] = 0x40;
    const vnhost::Picture p = shell.render(bitmap);
    ASSERT_EQ(p.pixels.size(), 2u);
    // The table bytes 01 02 03 are blue, green and red, and a pixel holds red in its highest
    // colour byte, hence 0x030201.
    EXPECT_EQ(p.pixels[0], 0x030201u);
    EXPECT_EQ(p.pixels[1], 0x332211u);
}

// Two ways to end up without an image: the run-time library refuses to make one, or the bitmap
// cannot be locked. In the first case the release count must not move, in the second not even the
// request for an image may be made.
TEST_F(Editor, NoImageMeansNothingDrawnAndNothingReleased) {
    const WORD released = shell.vnrtCalls(132);
    WORD result = 9;
    shell.vnrtFailImages(true);
    const vnhost::Picture noImage = shell.display(0, 0, 8, 8, result);
    shell.vnrtFailImages(false);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(std::count(noImage.pixels.begin(), noImage.pixels.end(), 0xFFFFFFu), 64);
    EXPECT_EQ(shell.vnrtCalls(132), released);

    const WORD made = shell.vnrtCalls(127);
    win16::FailResource(win16::ResourceStep::Lock, 401);
    shell.display(0, 0, 8, 8, result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(shell.vnrtCalls(127), made) << "no bitmap, no image asked for";
}

// The text goes between a leading space and a fixed ending that starts with a space, so an empty
// text leaves two spaces side by side.
TEST_F(Editor, TheDescriptionWrapsTheHostsText) {
    EXPECT_EQ(shell.describe(""), "  : yx morphel object");
    EXPECT_EQ(shell.describe("Ship"), " Ship : yx morphel object");
    win16::FailLocalAllocAfter(1);
    EXPECT_EQ(shell.describe("Ship"), "") << "no buffer: the output is untouched";
}

TEST_F(Editor, TheCursorIsCursor402) {
    // Checked first, because two failed loads would both give 0 and compare equal below.
    EXPECT_NE(shell.cursor(), 0);
    EXPECT_EQ(shell.cursor(), win16::LoadCursor(module_.instance(), 402));
}

TEST_F(Editor, AppendPopupTrimsThreeItemsFromTheHostsMenu) {
    // A zeroed block, so each menu item gets an empty text; only the ids matter here.
    const auto text = record(8);
    const auto makeMenu = [&](std::vector<WORD> ids) {
        const win16::HMENU menu = win16::CreatePopupMenu();
        for (const WORD id : ids) {
            win16::AppendMenu(menu, win16::MF_STRING, id, text);
        }
        return menu;
    };
    using Append = WORD(DWORD, WORD, WORD, DWORD, DWORD);
    // The item at position 1 goes whatever its id, here 101, and so do those with ids 2004 and
    // 2006. That leaves 100 and 102.
    const win16::HMENU full = makeMenu({100, 101, 2004, 2006, 102});
    EXPECT_NE(shell.call<Append>("APPENDPOPUP", 0, full, 0, 0, 0), 0);
    ASSERT_EQ(win16::GetMenuItemCount(full), 2);
    EXPECT_EQ(win16::GetMenuItemID(full, 0), 100u);
    EXPECT_EQ(win16::GetMenuItemID(full, 1), 102u);
    // Neither 2004 nor 2006 is in this menu: the result is 0, although 101 at position 1 has gone.
    const win16::HMENU plain = makeMenu({100, 101, 300});
    EXPECT_EQ(shell.call<Append>("APPENDPOPUP", 0, plain, 0, 0, 0), 0);
    ASSERT_EQ(win16::GetMenuItemCount(plain), 2);
    EXPECT_EQ(win16::GetMenuItemID(plain, 1), 300u) << "position 1 went all the same";
    // These menus belong to no window, so nothing else would destroy them.
    win16::DestroyMenu(full);
    win16::DestroyMenu(plain);
}

// Each list holds the command ids sent to the dialog in turn. 1 is the standard OK and 2 the
// standard Cancel.
TEST_F(Editor, TheSetupDialogAnswersOkCancelAndHelp) {
    EXPECT_EQ(shell.setup({1}).result, 0);
    EXPECT_EQ(shell.setup({2}).result, -1);
    EXPECT_EQ(shell.setup({}).result, -1) << "Escape is Cancel";
    const vnhost::SetupResult help = shell.setup({IDC_HELP_BUTTON, 999, 1});
    EXPECT_EQ(help.result, 0) << "Help and an unknown id leave the dialog open";
    // Must end the test if no help was asked for, since element 0 is read below. One request also
    // shows that the unknown id 999 asked for none.
    ASSERT_EQ(help.helpFiles.size(), 1u);
    EXPECT_EQ(help.helpFiles[0], std::filesystem::canonical(ModuleUnderTest()).string())
        << "the module's own full file name";
    EXPECT_EQ(help.helpWords[0], (std::vector<WORD>{1, 0, 1}));
    win16::FailLocalAllocAfter(1);
    EXPECT_TRUE(shell.setup({IDC_HELP_BUTTON, 1}).helpFiles.empty()) << "no buffer, no help";
}

// Calls the dialog procedure directly, without opening a dialog. By the Windows convention a
// nonzero answer to WM_INITDIALOG lets the system set the focus, and 0 means that a message was
// not handled.
TEST_F(Editor, TheSetupProcedureReturnsWhatEachMessageGives) {
    using Proc = WORD(WORD, WORD, WORD, DWORD);
    EXPECT_EQ(shell.call<Proc>("SETUPPROC", 0x3999, win16::WM_INITDIALOG, 0, 1234), 1);
    EXPECT_EQ(shell.call<Proc>("SETUPPROC", 0x3999, 0x0200, 0, 0), 0);
    EXPECT_EQ(shell.call<Proc>("SETUPPROC", 0x3999, win16::WM_COMMAND, 999, 0), 0);
}

// The arguments are all nonzero, so a 0 that comes back is not one of them passed through. The
// entry points without a result are checked only by returning and by the empty heap at the end.
TEST_F(Editor, TheEntryPointsThatDoNothingReturnZero) {
    EXPECT_EQ((shell.call<WORD(DWORD, WORD)>("INITIALIZE", 1, 2)), 0);
    EXPECT_EQ((shell.call<WORD(DWORD)>("FREE", 1)), 0);
    EXPECT_EQ((shell.call<WORD(DWORD, DWORD, DWORD, WORD)>("LOADOBJECT", 1, 2, 3, 4)), 0);
    EXPECT_EQ((shell.call<WORD(DWORD, DWORD)>("UPDATEEDITSTRUCTURE", 1, 2)), 0);
    using Six = WORD(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD);
    EXPECT_EQ(shell.call<Six>("SELECTPOPUP", 1, 2, 3, 4, 5, 6), 0);
    EXPECT_EQ(shell.call<Six>("REBUILDEXT", 1, 2, 3, 4, 5, 6), 0);
    EXPECT_EQ((shell.call<WORD(DWORD, DWORD, DWORD, DWORD)>("ISTRANSPARENT", 1, 2, 3, 4)), 0);
    shell.call<void(DWORD, DWORD, WORD)>("UNLOADOBJECT", 1, 2, 3);
    shell.call<void(DWORD, DWORD, DWORD, DWORD)>("UPDATEFILENAMES", 1, 2, 3, 4);
    shell.call<void(DWORD, DWORD)>("DEFAULTOI", 1, 2);
    shell.call<void(DWORD, DWORD, DWORD, WORD)>("PUTOBJECT", 1, 2, 3, 4);
    shell.call<void(DWORD, DWORD, DWORD, WORD)>("REMOVEOBJECT", 1, 2, 3, 4);
    shell.call<void(DWORD, DWORD, WORD)>("ENDMODIFYOBJECT", 1, 2, 3);
    shell.call<void(DWORD, DWORD, DWORD)>("PREPARETOWRITEOBJECT", 1, 2, 3);
    EXPECT_EQ(heap().usedBlocks, 0);
}

}  // namespace
