// The host stand-in's authoring-editor shell.
#include "vnhost/editor.h"

#include <map>
#include <stdexcept>

#include "host/records.h"
#include "win16/debug.h"
#include "win16/memory.h"
#include "win16/strict.h"
#include "win16/tasks.h"

namespace vnhost {
namespace {

using win16::HGLOBAL;

// A block of the host's global memory for the length of a call.
class HostBlock {
  public:
    // A fixed block arrives with whatever it held before, so each byte is written here. With the
    // default fill of 0, a callee that writes nothing leaves text() empty.
    explicit HostBlock(DWORD size, win16::BYTE fill = 0)
        : memory_(win16::GlobalAlloc(win16::GMEM_FIXED, size)), size_(size) {
        if (memory_ == 0) {
            throw std::runtime_error("no global memory for the editor");
        }
        for (DWORD i = 0; i < size; ++i) {
            win16::WriteByte(pointer(), i, fill);
        }
    }
    ~HostBlock() { win16::GlobalFree(memory_); }
    HostBlock(const HostBlock&) = delete;
    HostBlock& operator=(const HostBlock&) = delete;
    SEGPTR pointer() const { return win16::GlobalLock(memory_); }
    std::string text() const { return win16::ReadFarString(pointer()); }
    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out(size_);
        win16::CopyFromFar(out.data(), pointer(), 0, size_);
        return out;
    }

  private:
    HGLOBAL memory_;
    DWORD size_;
};

struct Names {
    const char* menu;
    const char* title;
    const char* string;
    const char* code;
    const char* infos;
};

// Expressions leaves the switch for the last return, which also serves a value outside the
// enumeration, so no path ends without names.
Names namesOf(Family family) {
    switch (family) {
        case Family::Conditions:
            return {"GETCONDITIONMENU", "GETCONDITIONTITLE", "GETCONDITIONSTRING",
                    "GETCONDITIONCODEFROMMENU", "GETCONDITIONINFOS"};
        case Family::Actions:
            return {"GETACTIONMENU", "GETACTIONTITLE", "GETACTIONSTRING", "GETACTIONCODEFROMMENU",
                    "GETACTIONINFOS"};
        case Family::Expressions:
            break;
    }
    return {"GETEXPRESSIONMENU", "GETEXPRESSIONTITLE", "GETEXPRESSIONSTRING",
            "GETEXPRESSIONCODEFROMMENU", "GETEXPRESSIONINFOS"};
}

// Appends in menu order, a popup directly before its own items, which are one deeper. A popup A
// holding B, followed by C, gives A at depth 0, B at 1 and C at 0.
void walkLevel(win16::HMENU menu, int depth, std::vector<MenuEntry>& out) {
    constexpr int kText = 256;
    const HostBlock buffer(kText);
    for (int position = 0; position < win16::GetMenuItemCount(menu); ++position) {
        MenuEntry entry{depth, {}, win16::GetMenuItemID(menu, position), 0};
        win16::GetMenuString(menu, static_cast<win16::UINT>(position), buffer.pointer(), kText,
                             win16::MF_BYPOSITION);
        entry.text = buffer.text();
        entry.state =
            win16::GetMenuState(menu, static_cast<win16::UINT>(position), win16::MF_BYPOSITION);
        out.push_back(entry);
        // The popup's own entry is already stored, and the recursive call takes a buffer of its
        // own.
        if (entry.id == win16::kPopupItemId) {
            walkLevel(win16::GetSubMenu(menu, position), depth + 1, out);
        }
    }
}

// Cuts the module's path at its last slash: /opt/x/A.VNX with VNRT.DLL gives /opt/x/VNRT.DLL. A
// path with no slash gives ./VNRT.DLL, a file in the current folder.
std::string besideModule(const Module& module, const char* file) {
    constexpr int kPath = 1024;
    const HostBlock buffer(kPath);
    win16::GetModuleFileName(module.instance(), buffer.pointer(), kPath);
    std::string name = buffer.text();
    const std::size_t slash = name.rfind('/');
    return (slash == std::string::npos ? std::string(".") : name.substr(0, slash)) + "/" + file;
}

// What the editor's help service was asked, for the dialog in progress.
SetupResult* helpLog = nullptr;

// The help window's message loop lets other tasks run, under the strict mode's tasks.
WORD showHelp(SEGPTR fileName, WORD a, WORD b, WORD c) {
    if (helpLog != nullptr) {
        helpLog->helpFiles.push_back(win16::ReadFarString(fileName));
        helpLog->helpWords.push_back({a, b, c});
    }
    // Yields after the log is written and before returning, so other tasks run while the module is
    // still inside its call to the host.
    if (win16::YieldDue()) {
        win16::Yield();
    }
    return 0;
}

constexpr WORD kShowHelpOffset = 0x10;
constexpr WORD kSetupDialog = 20003;  // the dialog in the extension's resources

}  // namespace

// The run-time library that the extension's imports are bound to: the one in memory (the host's
// own, when the host loaded it first), else the one beside the extension.
std::string runTimeLibraryOf(const Module& module) {
    const win16::HINSTANCE loaded = win16::GetModuleHandle("VNRT");
    if (loaded == 0) {
        return besideModule(module, "VNRT.DLL");
    }
    constexpr int kPath = 1024;
    const HostBlock buffer(kPath);
    win16::GetModuleFileName(loaded, buffer.pointer(), kPath);
    return buffer.text();
}

// vnrt_ opens the library the extension is bound to, so contexts and targets opened through it are
// ones the extension's own calls can use.
EditorShell::EditorShell(const Module& module) : module_(module), vnrt_(runTimeLibraryOf(module)) {}

EditorShell::~EditorShell() = default;

win16::HMENU EditorShell::menu(Family family) const {
    return call<WORD(DWORD, DWORD, DWORD)>(namesOf(family).menu, 0, 0, 0);
}

std::vector<MenuEntry> EditorShell::walk(win16::HMENU menu) {
    std::vector<MenuEntry> out;
    walkLevel(menu, 0, out);
    return out;
}

// The buffer has one byte more than the size passed on, and it stays zero: with a size of 4 the
// export may write ABCD unterminated and text() still ends there. The 1u keeps 65535 + 1 from
// wrapping to 0.
std::string EditorShell::title(Family family, WORD code, WORD parameter, WORD size) const {
    const HostBlock buffer(size + 1u);
    // The expression export takes no parameter word, so it needs a signature of its own; an extra
    // argument would misplace those after it. The parameter is ignored for this family.
    if (family == Family::Expressions) {
        call<WORD(DWORD, WORD, SEGPTR, WORD)>(namesOf(family).title, 0, code, buffer.pointer(),
                                              size);
    } else {
        call<WORD(DWORD, WORD, WORD, SEGPTR, WORD)>(namesOf(family).title, 0, code, parameter,
                                                    buffer.pointer(), size);
    }
    return buffer.text();
}

std::string EditorShell::displayString(Family family, WORD code, WORD size) const {
    const HostBlock buffer(size + 1u);
    call<WORD(DWORD, WORD, SEGPTR, WORD)>(namesOf(family).string, 0, code, buffer.pointer(), size);
    return buffer.text();
}

WORD EditorShell::codeFromMenu(Family family, WORD command) const {
    return call<WORD(DWORD, WORD)>(namesOf(family).code, 0, command);
}

SEGPTR EditorShell::infos(Family family, WORD code) const {
    return call<SEGPTR(DWORD, WORD)>(namesOf(family).infos, 0, code);
}

WORD EditorShell::cursor() const {
    return call<WORD(DWORD, DWORD, DWORD, DWORD)>("GETOBJECTCURSOR", 0, 0, 0, 0);
}

// The input is copied with its terminating zero, hence size() + 1, and the output pointer goes
// ahead of the input pointer in the call.
std::string EditorShell::describe(const std::string& text) const {
    const HostBlock in(static_cast<DWORD>(text.size() + 1));
    win16::CopyToFar(in.pointer(), 0, text.c_str(), static_cast<DWORD>(text.size() + 1));
    const HostBlock out(1100);
    call<WORD(DWORD, SEGPTR, WORD, SEGPTR, DWORD, DWORD)>("GETDESC", 0, out.pointer(), 0,
                                                          in.pointer(), 0, 0);
    return out.text();
}

// Filling with 0xEE lets a caller tell bytes the export left alone from zeros it wrote, so the
// whole of room is returned whatever the result says.
std::vector<std::uint8_t> EditorShell::icon(WORD& result, DWORD room) const {
    const HostBlock buffer(room, 0xEE);
    result =
        call<WORD(DWORD, SEGPTR, DWORD, DWORD, DWORD)>("MAKEICON", 0, buffer.pointer(), 0, 0, 0);
    return buffer.bytes();
}

namespace {

// Stores the pixels row by row, so pixel (x, y) is at index y * width + x: in a picture 4 wide,
// (1, 2) is at 9. The target must still be open.
Picture readTarget(const Module& vnrt, WORD target, int width, int height) {
    Picture picture{width, height, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            picture.pixels.push_back(win16::CallProc<DWORD(WORD, WORD, WORD)>(
                vnrt.proc("VNRTTARGETPIXEL"), target, static_cast<WORD>(x), static_cast<WORD>(y)));
        }
    }
    return picture;
}

}  // namespace

// Calls the run-time library directly, without the extension. The pixels are read before the
// target is closed, and the context, opened first, is closed last.
Picture EditorShell::render(const std::vector<std::uint8_t>& packedBitmap) const {
    const HostBlock bitmap(static_cast<DWORD>(packedBitmap.size()));
    win16::CopyToFar(bitmap.pointer(), 0, packedBitmap.data(),
                     static_cast<DWORD>(packedBitmap.size()));
    const HostBlock descriptor(yx::image_descriptor::kSize);
    const WORD context = win16::CallProc<WORD()>(vnrt_.proc("VNRTOPENCONTEXT"));
    const WORD image = win16::CallProc<yx::MakeImageRoutine>(
        vnrt_.proc("MAKEIMAGE"), context, descriptor.pointer(), bitmap.pointer());
    // Width and height are signed 32-bit fields at offsets 4 and 8 of the packed bitmap, which
    // therefore needs at least 12 bytes. They also size the target.
    const int width = static_cast<std::int32_t>(win16::ReadDword(bitmap.pointer(), 4));
    const int height = static_cast<std::int32_t>(win16::ReadDword(bitmap.pointer(), 8));
    const WORD target = win16::CallProc<WORD(WORD, WORD)>(
        vnrt_.proc("VNRTOPENTARGET"), static_cast<WORD>(width), static_cast<WORD>(height));
    win16::CallProc<yx::DrawImageRoutine>(vnrt_.proc("DRAWIMAGE"), target, image, 0, 0, 2);
    Picture picture = readTarget(vnrt_, target, width, height);
    win16::CallProc<WORD(WORD)>(vnrt_.proc("VNRTCLOSETARGET"), target);
    win16::CallProc<WORD(WORD)>(vnrt_.proc("VNRTCLOSECONTEXT"), context);
    return picture;
}

// Here the extension does the drawing. It receives the context and target as fields of the view
// record and the position as a second record; fields not set stay zero from HostBlock.
Picture EditorShell::display(std::int16_t x, std::int16_t y, int width, int height,
                             WORD& result) const {
    const WORD context = win16::CallProc<WORD()>(vnrt_.proc("VNRTOPENCONTEXT"));
    const WORD target = win16::CallProc<WORD(WORD, WORD)>(
        vnrt_.proc("VNRTOPENTARGET"), static_cast<WORD>(width), static_cast<WORD>(height));
    const HostBlock view(yx::editor_view::kUsedExtent);
    yx::Set(view.pointer(), yx::editor_view::imageContext, context);
    yx::Set(view.pointer(), yx::editor_view::drawTarget, target);
    const HostBlock position(yx::draw_position::kSize);
    yx::Set(position.pointer(), yx::draw_position::x, x);
    yx::Set(position.pointer(), yx::draw_position::y, y);
    result = call<WORD(SEGPTR, DWORD, DWORD, DWORD, SEGPTR)>("EDITORDISPLAY", view.pointer(), 0, 0,
                                                             0, position.pointer());
    Picture picture = readTarget(vnrt_, target, width, height);
    win16::CallProc<WORD(WORD)>(vnrt_.proc("VNRTCLOSETARGET"), target);
    const WORD leftOver = win16::CallProc<WORD(WORD)>(vnrt_.proc("VNRTCLOSECONTEXT"), context);
    // A non-zero answer from closing the context means images were still in it. The check waits
    // until the target and the context are both closed, so the throw leaves neither open.
    if (leftOver != 0) {
        throw std::logic_error("the frame-editor picture left images behind");
    }
    return picture;
}

// The dialog reaches showHelp through two records: the context points to the services, which hold
// the callback's address. Both blocks and the code segment must last until the dialog ends. With
// helpLog a single pointer, two setups cannot log at once.
SetupResult EditorShell::setup(const std::vector<WORD>& presses) const {
    SetupResult log{};
    const win16::SELECTOR code = win16::AllocCodeSegment("the host's editor");
    const FARPROC help = win16::RegisterProc<yx::ShowHelpCallback>(code, kShowHelpOffset, &showHelp,
                                                                   0, "host showHelp");
    const HostBlock services(yx::editor_services::kUsedExtent);
    yx::Set(services.pointer(), yx::editor_services::showHelp, help);
    const HostBlock context(yx::setup_context::kUsedExtent);
    yx::Set(context.pointer(), yx::setup_context::services, services.pointer());
    helpLog = &log;
    // The presses are queued first because DialogBoxParam returns only when the dialog has ended.
    win16::SetDialogInput(presses);
    log.result = win16::DialogBoxParam(module_.instance(), kSetupDialog, 0,
                                       module_.proc("SETUPPROC"), context.pointer());
    // The log is a local of this call, so the pointer must not outlive it.
    helpLog = nullptr;
    win16::FreeCodeSegment(code);
    return log;
}

WORD EditorShell::vnrtCalls(WORD ordinal) const {
    return win16::CallProc<WORD(WORD)>(vnrt_.proc("VNRTCALLCOUNT"), ordinal);
}

void EditorShell::vnrtFailImages(bool fail) const {
    win16::CallProc<WORD(WORD)>(vnrt_.proc("VNRTFAILIMAGES"), fail ? 1 : 0);
}

}  // namespace vnhost
