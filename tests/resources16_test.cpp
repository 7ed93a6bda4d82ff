// The resource readers on the 16-bit formats of an NE file: 8-bit texts, the byte-counted ordinals
// and classes of a dialog template, and no alignment between its controls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win16/debug.h"
#include "win16/memory.h"
#include "win16/windows.h"

namespace {

using win16::BYTE;
using win16::ResourceForm;
using win16::WORD;

// Builds menu and dialog templates byte by byte in their 16-bit form and gives them to the
// resource readers. Texts are appended as 8-bit characters with a closing zero and numbers low
// byte first, with no padding between them, so the order of the append calls is the layout itself.
// Each test first reads a whole template and then the same bytes with the last one missing, which
// the reader must refuse.
void Append(std::vector<BYTE>& to, const std::string& text) {
    to.insert(to.end(), text.begin(), text.end());
    to.push_back(0);
}
// The low byte goes first, so 0x0090 is stored as 90 00.
void AppendWord(std::vector<BYTE>& to, WORD v) {
    to.push_back(static_cast<BYTE>(v));
    to.push_back(static_cast<BYTE>(v >> 8));
}

// GetMenuString writes through a far pointer, so the text passes through a global block and is
// copied out before the block is freed. The item is a command number when flags is 0 and a
// position when it is 0x0400.
std::string MenuText(win16::HMENU menu, WORD item, win16::UINT flags) {
    const win16::HGLOBAL block = win16::GlobalAlloc(win16::GMEM_ZEROINIT, 64);
    win16::GetMenuString(menu, item, win16::GlobalLock(block), 64, flags);
    const std::string text = win16::ReadFarString(win16::GlobalLock(block));
    win16::GlobalFree(block);
    return text;
}

TEST(Win16Resources, AMenuTemplateHasEightBitTexts) {
    constexpr WORD kPopupEnd = 0x0090;  // MF_POPUP | MF_END
    constexpr WORD kItem = 0x0000, kEnd = 0x0080;
    std::vector<BYTE> bytes;
    AppendWord(bytes, 0);  // version
    AppendWord(bytes, 0);  // header bytes
    // A popup entry has no command number: its text follows the flags at once, and then its own
    // items up to the one marked as the end.
    AppendWord(bytes, kPopupEnd);
    Append(bytes, "File");
    AppendWord(bytes, kItem);
    AppendWord(bytes, 5);
    Append(bytes, "Open");
    AppendWord(bytes, kEnd);
    AppendWord(bytes, 6);
    Append(bytes, "Close");
    const win16::HMENU menu = win16::LoadMenuTemplate(
        bytes.data(), static_cast<win16::DWORD>(bytes.size()), ResourceForm::Win16);
    ASSERT_NE(menu, 0);
    EXPECT_EQ(MenuText(menu, 0, 0x0400), "File");
    EXPECT_EQ(MenuText(menu, 6, 0), "Close");
    EXPECT_EQ(win16::GetMenuItemCount(win16::GetSubMenu(menu, 0)), 2);
    win16::DestroyMenu(menu);
    bytes.pop_back();  // the last text loses its zero
    // A text that runs into the end of the data makes the whole load fail with 0, rather than give
    // a menu without its last item.
    EXPECT_EQ(win16::LoadMenuTemplate(bytes.data(), static_cast<win16::DWORD>(bytes.size()),
                                      ResourceForm::Win16),
              0);
}

TEST(Win16Resources, ADialogTemplateHasByteCountsAndUnalignedControls) {
    constexpr win16::DWORD kStyle = 0x80C80040;  // with DS_SETFONT
    std::vector<BYTE> bytes;
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<BYTE>(kStyle >> (8 * i)));
    }
    bytes.push_back(2);  // controls
    for (const WORD v : {10, 20, 100, 50}) {
        AppendWord(bytes, v);
    }
    Append(bytes, "");  // no menu
    Append(bytes, "");  // the standard class
    Append(bytes, "Setup");
    // The point size and the font name are present only because the style has DS_SETFONT.
    AppendWord(bytes, 8);
    Append(bytes, "Helv");
    // Here the rectangle and the number come before the style, and the class is either one byte or
    // a text. The first control takes 19 bytes from offset 28, so the second starts at the odd
    // offset 47; a reader that aligned controls would miss it.
    const auto control = [&](WORD id, BYTE predefinedClass, const std::string& cls,
                             const std::string& text) {
        for (const WORD v : {5, 6, 40, 14}) {
            AppendWord(bytes, v);
        }
        AppendWord(bytes, id);
        for (const BYTE b : {0x00, 0x00, 0x01, 0x50}) {
            bytes.push_back(b);
        }
        if (predefinedClass != 0) {
            bytes.push_back(predefinedClass);
        } else {
            Append(bytes, cls);
        }
        Append(bytes, text);
        bytes.push_back(0);  // no creation data
    };
    control(1, 0x80, "", "OK");
    control(3, 0, "MYCLASS", "Odd");
    win16::DialogTemplate t;
    ASSERT_TRUE(win16::ReadDialogTemplateBytes(
        bytes.data(), static_cast<win16::DWORD>(bytes.size()), t, ResourceForm::Win16));
    EXPECT_EQ(t.caption, "Setup");
    EXPECT_EQ(t.font, "Helv");
    EXPECT_EQ(t.pointSize, 8);
    EXPECT_EQ(t.width, 100);
    ASSERT_EQ(t.controls.size(), 2u);
    EXPECT_EQ(t.controls[0].windowClass, "BUTTON");
    EXPECT_EQ(t.controls[0].text, "OK");
    EXPECT_EQ(t.controls[0].style, 0x50010000u);
    EXPECT_EQ(t.controls[1].windowClass, "MYCLASS");
    EXPECT_EQ(t.controls[1].text, "Odd");
    EXPECT_EQ(t.controls[1].id, 3);
    // The missing byte is the creation data count of the last control.
    EXPECT_FALSE(win16::ReadDialogTemplateBytes(
        bytes.data(), static_cast<win16::DWORD>(bytes.size() - 1), t, ResourceForm::Win16))
        << "cut short";
}

}  // namespace
