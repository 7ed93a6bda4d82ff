// The editor entry points: the object's size, icon, frame-editor picture, cursor and description,
// the host's popup menu, the setup dialog, and the fourteen entry points that do nothing.
#include "host/data_segment.h"
#include "host/exports.h"
#include "host/objects.h"
#include "resource_ids.h"
#include "win16/farcall.h"

namespace yx {
namespace {

using namespace win16;

// Both the width and the height that CREATEOBJECT gives a new object.
constexpr WORD kObjectSize = 32;
// Holds the format string only; the finished description goes straight to the host's output.
constexpr WORD kDescriptionBuffer = 128;
constexpr WORD kFileNameBuffer = 260;
constexpr WORD kDrawMode = 2;
// The platform's standard ids for OK and Cancel, which the dialog manager also sends for Enter and
// Escape.
constexpr WORD kIdOk = 1;
constexpr WORD kIdCancel = 2;

HINSTANCE instance() {
    return Get(dgroup::Segment(), dgroup::libraryInstance);
}

// A bitmap resource found, loaded and locked for the length of one call.
class LockedBitmap {
  public:
    // Each step runs only when the one before it succeeded, so after a failure the remaining
    // members are 0. FindResource merely locates the resource and leaves nothing to release.
    explicit LockedBitmap(WORD id) {
        const HRSRC found = FindResource(instance(), id, RT_BITMAP);
        loaded_ = found ? LoadResource(instance(), found) : 0;
        bits_ = loaded_ ? LockResource(loaded_) : 0;
    }
    // Undoes the steps in reverse order. A resource that was loaded but could not be locked is
    // freed without an unlock.
    ~LockedBitmap() {
        if (bits_ != 0) {
            GlobalUnlock(loaded_);
        }
        if (loaded_ != 0) {
            FreeResource(loaded_);
        }
    }
    // A copy would unlock and free the same resource a second time.
    LockedBitmap(const LockedBitmap&) = delete;
    LockedBitmap& operator=(const LockedBitmap&) = delete;

    // The far address of the packed bitmap, 0 when it could not be had.
    SEGPTR bits() const { return bits_; }
    // Reads through the locked address, so callers must first see that bits() is not 0.
    WORD bitCount() const { return Get(bits_, bitmap_info::bitCount); }

  private:
    HGLOBAL loaded_ = 0;
    SEGPTR bits_ = 0;
};

// The packed size from the bitmap's own header, in unsigned 16-bit arithmetic: a 40-byte header
// whatever its size field says, a full colour table up to 8 bits per pixel, and the rows padded
// to 32 bits.
WORD packedSize(SEGPTR bitmap) {
    // Maps just the header fields used here, since the size of the whole bitmap is not known yet.
    const MappedRecord header(bitmap, bitmap_info::kUsedExtent, Access::Read);
    const WORD bits = header.get(bitmap_info::bitCount);
    const WORD width = LOWORD(header.get(bitmap_info::width));
    const WORD height = LOWORD(header.get(bitmap_info::height));
    // Four bytes for each colour: 64 bytes at 4 bits per pixel, 1024 at 8, and no table above
    // that.
    const WORD colours = bits <= 8 ? static_cast<WORD>(4u << bits) : 0;
    const WORD rowBits = static_cast<WORD>(width * bits + 31);
    // Adding 31 before the division rounds a row up to whole 32-bit units. A 32 by 32 bitmap at 4
    // bits has 128 + 31 = 159, which gives 4 units or 16 bytes a row, and in all 40 + 64 + 512 =
    // 616 bytes.
    const WORD row = static_cast<WORD>(rowBits / 32 * 4);
    return static_cast<WORD>(40 + colours + static_cast<WORD>(row * height));
}

// Gives out the one descriptor record in the data segment, which every image shares. Its `cleared`
// part is zeroed each time so that nothing there carries over from the image before.
SEGPTR descriptor() {
    const SEGPTR d = MAKELP(CurrentDataSegment(), dgroup::imageDescriptor);
    constexpr ByteField cleared = image_descriptor::cleared;
    FarSpan::map(d, cleared.offset, cleared.size, Access::Write).fill(0, cleared.size, 0);
    return d;
}

// Fetches a routine's address from its slot in the data segment at the moment of use; the slot
// must have been filled before any drawing entry point is called.
FARPROC imported(Field<FARPROC> slot) {
    return Get(dgroup::Segment(), slot);
}

// The picture's image, made afresh from bitmap 401 for each redraw; 0 when none was made.
WORD makeImage(WORD imageContext) {
    // Stays locked until the function returns, because both routines below are given its address.
    const LockedBitmap bitmap(IDB_EDITOR_PICTURE);
    if (bitmap.bits() == 0) {
        return 0;
    }
    // Only bitmaps deeper than 4 bits per pixel take this step: one of 4 bits goes straight to the
    // image routine, one of 8 is prepared first. It has to come first, as both calls work on the
    // same bits.
    if (bitmap.bitCount() > 4) {
        CallProc<PrepareBitmapRoutine>(imported(dgroup::vnrtPrepareBitmap), bitmap.bits(),
                                       imageContext, WORD{0}, WORD{0});
    }
    return CallProc<MakeImageRoutine>(imported(dgroup::vnrtMakeImage), imageContext, descriptor(),
                                      bitmap.bits());
}

// Passes the library's own file name to the host's help callback. Without memory for the name it
// returns quietly and the dialog carries on.
void showHelp(SEGPTR setupContext) {
    const HLOCAL name = LocalAlloc(LPTR, kFileNameBuffer);
    if (name == 0) {
        return;
    }
    GetModuleFileName(instance(), NearToFar(name), kFileNameBuffer);
    // The callback is two steps away: the setup context holds the address of the services record,
    // and that record holds the callback.
    const SEGPTR services = Get(setupContext, setup_context::services);
    CallProc<ShowHelpCallback>(Get(services, editor_services::showHelp), NearToFar(name), WORD{1},
                               WORD{0}, WORD{1});
    // The name is gone once the callback has returned, so the callback can use its address only
    // during the call.
    LocalFree(name);
}

}  // namespace
}  // namespace yx

using namespace yx;

extern "C" WORD INITIALIZE(DWORD, WORD) {
    return 0;
}
extern "C" WORD FREE(DWORD) {
    return 0;
}
extern "C" WORD LOADOBJECT(DWORD, DWORD, DWORD, WORD) {
    return 0;
}
extern "C" void UNLOADOBJECT(DWORD, DWORD, WORD) {}
extern "C" void UPDATEFILENAMES(DWORD, DWORD, DWORD, DWORD) {}
extern "C" WORD UPDATEEDITSTRUCTURE(DWORD, DWORD) {
    return 0;
}
extern "C" void DEFAULTOI(DWORD, DWORD) {}
extern "C" void PUTOBJECT(DWORD, DWORD, DWORD, WORD) {}
extern "C" void REMOVEOBJECT(DWORD, DWORD, DWORD, WORD) {}
extern "C" WORD SELECTPOPUP(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) {
    return 0;
}
extern "C" WORD REBUILDEXT(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) {
    return 0;
}
extern "C" void ENDMODIFYOBJECT(DWORD, DWORD, WORD) {}
extern "C" WORD ISTRANSPARENT(DWORD, DWORD, DWORD, DWORD) {
    return 0;
}
extern "C" void PREPARETOWRITEOBJECT(DWORD, DWORD, DWORD) {}

// Kinds 0 and 2 have an answer; any other, 1 included, gets 0.
extern "C" DWORD GETINFOS(WORD infoKind) {
    switch (infoKind) {
        case 0:
            return 512;
        case 2:
            return 256;
        default:
            return 0;
    }
}

// Sets the starting size in the fields that MODIFYOBJECT later overwrites and GETOBJECTRECT reads.
extern "C" WORD CREATEOBJECT(DWORD, DWORD, SEGPTR editStructure) {
    Set(editStructure, edit_structure::width, kObjectSize);
    Set(editStructure, edit_structure::height, kObjectSize);
    return 0;
}

extern "C" WORD MODIFYOBJECT(DWORD, SEGPTR editStructure, DWORD, DWORD, WORD changeKind,
                             SEGPTR sizeRecord) {
    // Only kind 0 brings a new size. For other kinds the size record is not read and the object
    // keeps its size.
    if (changeKind == 0) {
        Set(editStructure, edit_structure::width, Get(sizeRecord, size_record::width));
        Set(editStructure, edit_structure::height, Get(sizeRecord, size_record::height));
    }
    return 0;
}

// The host supplies left and top, and the other two edges follow from the stored size: a left of
// 100 and a width of 32 give a right of 132.
extern "C" void GETOBJECTRECT(DWORD, SEGPTR rect, DWORD, SEGPTR editStructure) {
    namespace r = object_rect;
    const auto width = static_cast<std::int16_t>(Get(editStructure, edit_structure::width));
    const auto height = static_cast<std::int16_t>(Get(editStructure, edit_structure::height));
    Set(rect, r::right, add16(Get(rect, r::left), width));
    Set(rect, r::bottom, add16(Get(rect, r::top), height));
}

// The host owns the cursor; the library never frees it.
extern "C" WORD GETOBJECTCURSOR(DWORD, DWORD, DWORD, DWORD) {
    return win16::LoadCursor(instance(), IDC_OBJECT_CURSOR);
}

extern "C" WORD MAKEICON(DWORD, SEGPTR iconBuffer, DWORD, DWORD, DWORD) {
    const LockedBitmap bitmap(IDB_ICON);
    if (bitmap.bits() == 0) {
        // Failure is 0xFFFF here because 0 reports success.
        return 0xFFFF;
    }
    // The one size bounds both the read and the write, so the host's buffer must have room for the
    // whole packed bitmap, header and colour table included.
    const DWORD size = packedSize(bitmap.bits());
    const FarSpan packed = FarSpan::map(bitmap.bits(), 0, size, Access::Read);
    FarSpan::map(iconBuffer, 0, size, Access::Write).copyFrom(0, packed, 0, size);
    return 0;
}

// Makes, draws and releases the image within one call, so no image outlives a redraw.
extern "C" WORD EDITORDISPLAY(SEGPTR view, DWORD, DWORD, DWORD, SEGPTR position) {
    const WORD imageContext = Get(view, editor_view::imageContext);
    const WORD image = makeImage(imageContext);
    // With no image there is nothing to draw or release, so the call ends before either routine is
    // reached.
    if (image == 0) {
        return 0;
    }
    win16::CallProc<DrawImageRoutine>(
        imported(dgroup::vnrtDrawImage), Get(view, editor_view::drawTarget), image,
        static_cast<WORD>(Get(position, draw_position::x)),
        static_cast<WORD>(Get(position, draw_position::y)), kDrawMode);
    // Comes after the drawing, which still needs the image, and its result becomes the entry
    // point's own.
    return win16::CallProc<ReleaseImageRoutine>(imported(dgroup::vnrtReleaseImage), imageContext,
                                                image);
}

extern "C" WORD GETDESC(DWORD, SEGPTR output, WORD, SEGPTR text, DWORD, DWORD) {
    const win16::HLOCAL format = win16::LocalAlloc(win16::LPTR, kDescriptionBuffer);
    if (format == 0) {
        return 0;
    }
    win16::LoadString(instance(), IDS_DESCRIPTION, win16::NearToFar(format), kDescriptionBuffer);
    // The object's text goes in as an argument and not as the format, so a percent sign in it is
    // copied as it stands. When the buffer above cannot be had, the output is left untouched, and
    // the result is 0 either way.
    win16::wsprintf(output, win16::NearToFar(format), text);
    win16::LocalFree(format);
    return 0;
}

extern "C" WORD APPENDPOPUP(DWORD, WORD menu, WORD, DWORD, DWORD) {
    // Removes the second item, as positions count from 0. It goes first, while the positions are
    // still those of the menu the host passed in; deleting by command beforehand could shift them.
    win16::DeleteMenu(menu, 1, win16::MF_BYPOSITION);
    win16::DeleteMenu(menu, 2004, win16::MF_BYCOMMAND);
    // Only this last deletion decides the result; the outcome of the two before it is ignored.
    return static_cast<WORD>(win16::DeleteMenu(menu, 2006, win16::MF_BYCOMMAND));
}

extern "C" WORD SETUPPROC(WORD dialog, WORD message, WORD wParam, DWORD lParam) {
    switch (message) {
        case win16::WM_INITDIALOG:
            // The setup context arrives only with this message, so it is stored in the dialog's
            // user slot for the commands that follow. Returning 1 lets the system set the initial
            // focus.
            win16::SetWindowLong(dialog, win16::DWL_USER, static_cast<win16::LONG>(lParam));
            return 1;
        case win16::WM_COMMAND: {
            const auto setupContext =
                static_cast<SEGPTR>(win16::GetWindowLong(dialog, win16::DWL_USER));
            if (wParam == kIdOk) {
                // EndDialog's second argument is what the dialog call returns to whoever opened
                // it: 0 after OK, -1 after Cancel.
                win16::EndDialog(dialog, 0);
            } else if (wParam == kIdCancel) {
                win16::EndDialog(dialog, -1);
            } else if (wParam == IDC_HELP_BUTTON) {
                // Help does not end the dialog, which stays open for OK or Cancel.
                showHelp(setupContext);
            }
            return 0;
        }
        default:
            return 0;
    }
}
