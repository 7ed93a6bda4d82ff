// The host's authoring-editor shell, as far as the Morphel object needs it: it lists the
// catalogue in its menus, asks for titles, display strings and parameter descriptions, creates,
// sizes and draws the object in the frame editor, gets its icon, cursor and description, hands
// it a popup menu to trim, and runs its setup dialog. Everything goes through the loaded module's
// exports, as the real editor calls them.
// Target vnhost.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vnhost/runtime.h"
#include "win16/farcall.h"

namespace vnhost {

enum class Family { Conditions, Actions, Expressions };

struct MenuEntry {
    int depth;  // 0 for the items of the catalogue menu itself
    std::string text;
    win16::UINT id;  // win16::kPopupItemId for a popup, 0 for a separator
    win16::UINT state;
};

// A picture read back from a draw target, 0xRRGGBB, top row first.
struct Picture {
    int width = 0, height = 0;
    std::vector<DWORD> pixels;
};

struct SetupResult {
    int result;                          // what the dialog ended with
    std::vector<std::string> helpFiles;  // the file names showHelp was called with
    std::vector<std::vector<WORD>> helpWords;
};

class EditorShell {
  public:
    explicit EditorShell(const Module& module);
    ~EditorShell();
    EditorShell(const EditorShell&) = delete;
    EditorShell& operator=(const EditorShell&) = delete;

    // Calls the export `name` as a routine of type F.
    template <class F, class... Args>
    auto call(const char* name, Args... args) const {
        return win16::CallProc<F>(module_.proc(name), args...);
    }

    // The catalogue.
    win16::HMENU menu(Family family) const;  // the host owns it: destroy it with DestroyMenu
    static std::vector<MenuEntry> walk(win16::HMENU menu);
    std::string title(Family family, WORD code, WORD parameter, WORD size = 256) const;
    std::string displayString(Family family, WORD code, WORD size = 256) const;
    WORD codeFromMenu(Family family, WORD command) const;
    SEGPTR infos(Family family, WORD code) const;

    // The editor entry points.
    WORD cursor() const;
    std::string describe(const std::string& text) const;
    // The icon buffer after MAKEICON, `room` bytes that start filled with 0xEE.
    std::vector<std::uint8_t> icon(WORD& result, DWORD room = 1024) const;
    // A packed bitmap drawn by the run-time library, as the editor would show it.
    Picture render(const std::vector<std::uint8_t>& packedBitmap) const;
    // The frame-editor picture drawn at (x, y) on a target of the given size.
    Picture display(std::int16_t x, std::int16_t y, int width, int height, WORD& result) const;
    SetupResult setup(const std::vector<WORD>& presses) const;

    // Calls the run-time library's export `name` as a routine of type F.
    template <class F, class... Args>
    auto callVnrt(const char* name, Args... args) const {
        return win16::CallProc<F>(vnrt_.proc(name), args...);
    }
    // The run-time library's own count of calls to one of its routines, by ordinal.
    WORD vnrtCalls(WORD ordinal) const;
    void vnrtFailImages(bool fail) const;

  private:
    const Module& module_;
    Module vnrt_;
};

}  // namespace vnhost
