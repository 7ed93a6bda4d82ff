// USER's modal dialogs, run from a template with a dialog procedure, without a screen: what the
// user presses comes from SetDialogInput. Also the windows' extra bytes and EndDialog.
#include <deque>
#include <map>
#include <vector>

#include "byte_cursor.h"
#include "module_internal.h"
#include "win16/debug.h"
#include "win16/farcall.h"
#include "win16/memory.h"
#include "win16/native_seam.h"

namespace win16 {
namespace {

constexpr WORD kIdCancel = 2;
constexpr DWORD kDsSetFont = 0x40;
constexpr int kDialogExtraBytes = 30;  // DWL_MSGRESULT, DWL_DLGPROC, DWL_USER and the rest

// One open dialog. `result` counts only once `ended` is set, and the extra bytes start as zeros.
struct Window {
    std::vector<BYTE> extra = std::vector<BYTE>(kDialogExtraBytes);
    bool ended = false;
    int result = 0;
};

// Shared by all dialogs, so one opened from inside another's procedure takes its presses from the
// same queue.
struct State {
    std::map<HWND, Window> windows;
    WORD nextHandle = 0x3001;
    std::deque<WORD> presses;
};

State& state() {
    return ProcessLifetime<State>();
}

// Ordinal 0 means that the template gave the class as a string. An ordinal without a name here
// keeps its number in decimal: 0x83 becomes "#131".
std::string classOf(const ByteCursor::NameOrOrdinal& n) {
    switch (n.ordinal) {
        case 0:
            return n.name;
        case 0x80:
            return "BUTTON";
        case 0x81:
            return "EDIT";
        case 0x82:
            return "STATIC";
        default:
            return "#" + std::to_string(n.ordinal);
    }
}

// A control of a 16-bit template: no extended style and no alignment; its class a byte with the
// top bit set for a predefined class, else a string; its creation data counted by a byte.
bool readControls16(ByteCursor& in, WORD count, DialogTemplate& out) {
    constexpr BYTE kPredefinedClass = 0x80;
    for (WORD i = 0; i < count; ++i) {
        DialogControl c{};
        c.x = static_cast<short>(in.word());
        c.y = static_cast<short>(in.word());
        c.width = static_cast<short>(in.word());
        c.height = static_cast<short>(in.word());
        c.id = in.word();
        c.style = in.dword();
        ByteCursor::NameOrOrdinal windowClass;
        // here() checks no bounds, so remaining() has to be asked before the byte is looked at.
        // The flagged byte is itself the ordinal, top bit included, which is why classOf compares
        // with 0x80 and up.
        if (in.remaining() > 0 && (in.here()[0] & kPredefinedClass) != 0) {
            windowClass.ordinal = in.byte();
        } else {
            windowClass.name = in.text();
        }
        c.windowClass = classOf(windowClass);
        c.classOrdinal = windowClass.ordinal;
        c.text = in.nameOrOrdinal().name;
        in.skip(in.byte());  // creation data
        // Reads past the end yield zeros, so one check after the last field covers the whole
        // control. A control cut short is not added, but those before it stay in `out`.
        if (!in.good()) {
            return false;
        }
        out.controls.push_back(c);
    }
    return true;
}

bool readControls(ByteCursor& in, WORD count, DialogTemplate& out) {
    for (WORD i = 0; i < count; ++i) {
        // Each control starts at a multiple of four counted from the template's first byte: after
        // a control that ends at 30, the next is read from 32.
        in.alignTo4();
        DialogControl c{};
        c.style = in.dword();
        in.dword();  // extended style
        c.x = static_cast<short>(in.word());
        c.y = static_cast<short>(in.word());
        c.width = static_cast<short>(in.word());
        c.height = static_cast<short>(in.word());
        c.id = in.word();
        const auto windowClass = in.nameOrOrdinal();
        c.windowClass = classOf(windowClass);
        c.classOrdinal = windowClass.ordinal;
        const auto title = in.nameOrOrdinal();
        c.text = title.name;
        in.skip(in.word());  // creation data
        if (!in.good()) {
            return false;
        }
        out.controls.push_back(c);
    }
    return true;
}

// `index` is a byte offset, not a slot number, and all four bytes must fit: of the 30 extra bytes,
// 26 is the last offset accepted. The pointer holds only while the window stays in the map.
LONG* slotOf(HWND window, int index) {
    const auto it = state().windows.find(window);
    if (it == state().windows.end() || index < 0 || index + 4 > kDialogExtraBytes) {
        return nullptr;
    }
    return reinterpret_cast<LONG*>(it->second.extra.data() + index);
}

}  // namespace

// `out` is reset first and filled as reading goes on, so after false it may hold part of a
// template.
bool ReadDialogTemplateBytes(const BYTE* bytes, DWORD size, DialogTemplate& out,
                             ResourceForm form) {
    const bool wide = form == ResourceForm::Win32;
    ByteCursor in(bytes, size, form);
    out = DialogTemplate{};
    out.style = in.dword();
    if (wide) {
        in.dword();  // extended style
    }
    const WORD count = wide ? in.word() : in.byte();
    out.x = static_cast<short>(in.word());
    out.y = static_cast<short>(in.word());
    out.width = static_cast<short>(in.word());
    out.height = static_cast<short>(in.word());
    const auto menu = in.nameOrOrdinal();
    out.hasMenu = menu.ordinal != 0 || !menu.name.empty();
    const auto windowClass = in.nameOrOrdinal();
    out.hasClass = windowClass.ordinal != 0 || !windowClass.name.empty();
    out.caption = in.text();
    if (out.style & kDsSetFont) {
        out.pointSize = in.word();
        out.font = in.text();
    }
    // The header is checked here because a control count of zero, which a truncated header also
    // yields, would let the control readers return true without looking at the cursor.
    return in.good() && (wide ? readControls(in, count, out) : readControls16(in, count, out));
}

bool ReadDialogTemplate(HINSTANCE instance, WORD id, DialogTemplate& out) {
    const ResourceEntry* e = FindEntry(instance, RT_DIALOG, id);
    return e != nullptr &&
           ReadDialogTemplateBytes(e->data, e->size, out, ModuleResourceForm(instance));
}

// Replaces the queue; presses left over from an earlier dialog are dropped.
void SetDialogInput(std::vector<WORD> presses) {
    state().presses = std::deque<WORD>(presses.begin(), presses.end());
}

// Runs the dialog to its end before returning. Each queued press becomes one WM_COMMAND; when the
// queue is empty, a single kIdCancel is sent as a last chance to end. With presses {1} and a
// procedure that ends with 7 on control 1, the result is 7; if it ignores both 1 and the cancel,
// the result is -1, as for a template that cannot be read.
int DialogBoxParam(HINSTANCE instance, WORD templateId, HWND, FARPROC dialogProc, DWORD initParam) {
    DialogTemplate dialog;
    if (!ReadDialogTemplate(instance, templateId, dialog)) {
        return -1;
    }
    State& s = state();
    const HWND window = s.nextHandle++;
    // Creates the entry before the first call, so that EndDialog and the window longs already work
    // during WM_INITDIALOG.
    s.windows[window];
    CallProc<DialogProc>(dialogProc, window, WM_INITDIALOG, 0, initParam);
    bool escaped = false;
    // A procedure that ends the dialog during WM_INITDIALOG gets no WM_COMMAND, and the queue
    // stays untouched.
    while (!s.windows[window].ended && !escaped) {
        WORD control = kIdCancel;
        if (s.presses.empty()) {
            escaped = true;
        } else {
            control = s.presses.front();
            s.presses.pop_front();
        }
        CallProc<DialogProc>(dialogProc, window, WM_COMMAND, control, 0);
    }
    // Copied, since the erase on the next line destroys the entry.
    const Window ended = s.windows[window];
    s.windows.erase(window);
    return ended.ended ? ended.result : -1;
}

// Only marks the window: DialogBoxParam sees the mark once the procedure has returned, and removes
// the entry itself. A second call before that overwrites the result.
BOOL EndDialog(HWND dialog, int result) {
    const auto it = state().windows.find(dialog);
    if (it == state().windows.end()) {
        return 0;
    }
    it->second.ended = true;
    it->second.result = result;
    return 1;
}

// Returns the value replaced. Zero also stands for an unknown window or an offset out of range, in
// which case nothing is stored.
LONG SetWindowLong(HWND window, int index, LONG value) {
    LONG* slot = slotOf(window, index);
    if (slot == nullptr) {
        return 0;
    }
    const LONG previous = *slot;
    *slot = value;
    return previous;
}

LONG GetWindowLong(HWND window, int index) {
    const LONG* slot = slotOf(window, index);
    return slot == nullptr ? 0 : *slot;
}

}  // namespace win16
