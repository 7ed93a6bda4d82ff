// The demo game: a command text on one object, a movement recorded, saved, loaded and played back
// on another with a child pinned behind it, and the distance between the two read every frame.
#include "vnhost/demo.h"

#include <fstream>
#include <iterator>
#include <string>

#include "vnhost/codes.h"
#include "vnhost/editor.h"
#include "vnhost/runtime.h"

namespace vnhost {
namespace {

// One frame's change, added to where the object already is, not a place to put it.
struct Move {
    std::int16_t dx, dy, turn;
};

// How the host moves the ship while it is recorded, frame by frame.
constexpr Move kShipMoves[] = {{0, 0, 0}, {3, 0, 0},  {3, 1, 0},  {2, 2, 4},
                               {0, 3, 4}, {-1, 3, 0}, {-2, 2, 8}, {0, 0, 0}};

// Fixed widths keep the columns of the frame table in line. No newline is written, so that callers
// can go on with the same line.
void showObject(std::FILE* out, const HostObject& o) {
    std::fprintf(out, "%-6s (%4d, %4d) dir %3d", o.name().c_str(), o.x(), o.y(), o.direction());
}

// Shows that events are raised while the command text is still running: the event lines print the
// ship as it stands at that moment, between the "before" and "after" lines.
void runCommandPart(Runtime& host, std::FILE* out) {
    std::fprintf(out, "== Run Command on an object ==\n");
    HostObject& ship = host.createObject("ship", 100, 100, 0);
    MorphelObject& morphel = host.createMorphel("morphel");
    morphel.action(action::SetPatternObject, ship.record());
    const std::string text = "u5r3a16e7b-3l2e-5";
    // Captures ship and out by reference, so it must be taken off the host before this function
    // returns. It is called from inside actionWithText below.
    host.setEventLines([&](MorphelObject&, WORD code, std::int32_t value) {
        std::fprintf(out, "  event %d (condition %u) raised with ", value, code);
        showObject(out, ship);
        std::fprintf(out, "\n");
    });
    std::fprintf(out, "before: ");
    showObject(out, ship);
    std::fprintf(out, "\nRun Command \"%s\"\n", text.c_str());
    morphel.actionWithText(action::RunCommand, text);
    std::fprintf(out, "after:  ");
    showObject(out, ship);
    std::fprintf(out, ", change marks %s\n\n", ship.changed() ? "set" : "clear");
    host.setEventLines(nullptr);
    // The morphel was handed the ship's record, so it goes first and never holds the record of a
    // destroyed object.
    host.destroy(morphel);
    host.destroy(ship);
}

// Records kShipMoves from a fresh ship and returns the text of the saved file. The moves add up to
// 5 across, 11 down and a turn of 16, so the ship goes from (50, 50) facing 0 to (55, 61) facing
// 16.
std::string recordPart(Runtime& host, const std::string& file, std::FILE* out) {
    std::fprintf(out, "== Record Pattern, then Save Pattern to %s ==\n", file.c_str());
    HostObject& ship = host.createObject("ship", 50, 50, 0);
    MorphelObject& recorder = host.createMorphel("recorder");
    recorder.action(action::SetPatternObject, ship.record());
    recorder.action(action::DirectionsRelative);
    recorder.action(action::RecordPattern);
    // The host moves the ship first and then calls the frame handler, so each call finds that
    // frame's finished position. The first move is all zeros, which gives the recorder the
    // starting place as its first frame.
    for (const Move& m : kShipMoves) {
        ship.setPosition(static_cast<std::int16_t>(ship.x() + m.dx),
                         static_cast<std::int16_t>(ship.y() + m.dy));
        ship.setDirection(static_cast<std::int16_t>(ship.direction() + m.turn));
        recorder.handle();
    }
    recorder.actionWithText(action::SavePattern, file);
    // Read back from disk rather than from the extension, so the printed text is what the file
    // really holds; a file that cannot be opened gives an empty text.
    std::ifstream saved(file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(saved), {}};
    std::fprintf(out, "%zu frames recorded as: %s\n\n", std::size(kShipMoves), text.c_str());
    host.destroy(recorder);
    host.destroy(ship);
    return text;
}

// Needs the file that recordPart saved. The objects made here are not destroyed at the end but
// stay with the host.
void playPart(Runtime& host, const std::string& file, std::FILE* out) {
    std::fprintf(out, "== Load Pattern and play it on the ghost, a tail pinned behind it ==\n");
    HostObject& ghost = host.createObject("ghost", 20, 20, 0);
    HostObject& tail = host.createObject("tail", 0, 0, 0);
    HostObject& post = host.createObject("post", 20, 20, 0);
    MorphelObject& player = host.createMorphel("player");
    player.actionWithText(action::LoadPattern, file);
    player.action(action::SetPatternObject, ghost.record());
    player.action(action::SetParent, ghost.record());
    player.action(action::SetChild, tail.record());
    // Parameters travel as DWORD, so a negative one is passed as its two's complement: -10 goes
    // over as 0xFFFFFFF6.
    player.action(action::PinChild, static_cast<DWORD>(-10), 0);
    player.action(action::LinkDirection, 0);
    // The post starts on the ghost's own spot, (20, 20), and is not moved here, so the distance
    // column shows how far the ghost has got from its start.
    player.action(action::SetDistanceObjects, ghost.record(), post.record());
    bool ended = false;
    // Stays true once the end event has come, whatever other events follow. It is set during
    // handle(), so the frame that ends the pattern still gets its row before the loop stops.
    host.setEventLines([&](MorphelObject&, WORD code, std::int32_t) {
        ended = ended || code == condition::PatternEnd;
    });
    std::fprintf(out, "%u groups loaded; Run Pattern\n",
                 static_cast<unsigned>(player.expression(expression::CountCommands)));
    player.action(action::RunPattern);
    std::fprintf(out,
                 "frame  group  ghost                      tail                       "
                 "distance to post\n");
    // The limit of 20 frames ends the loop even if no end event is ever raised.
    for (int frame = 1; frame <= 20 && !ended; ++frame) {
        // Read before handle(), so the row shows the group as it stood before the step beside the
        // positions after it.
        const auto group = player.expression(expression::Position);
        player.handle();
        std::fprintf(out, "%5d  %5u  ", frame, static_cast<unsigned>(group));
        showObject(out, ghost);
        std::fprintf(out, "  ");
        showObject(out, tail);
        std::fprintf(out, "  %u%s\n",
                     static_cast<unsigned>(player.expression(expression::Distance)),
                     ended ? "  <- end of pattern event" : "");
    }
    std::fprintf(out,
                 "The tail trails the ghost by one frame: links are applied before the "
                 "pattern step.\n\n");
    // The event lines refer to the local variable ended, so they must not outlive this function.
    host.setEventLines(nullptr);

    std::fprintf(out, "== Hot spot of the ghost ==\n");
    player.action(action::SetHotSpotObject, ghost.record());
    player.action(action::SetHotSpotX, 8);
    player.action(action::SetHotSpotY, static_cast<DWORD>(-4));
    // The results come back as DWORD and are cast to signed, so that 0xFFFFFFFC prints as -4.
    std::fprintf(out, "Set X 8, Set Y -4: Get X %d, Get Y %d\n",
                 static_cast<std::int32_t>(player.expression(expression::HotSpotX)),
                 static_cast<std::int32_t>(player.expression(expression::HotSpotY)));
}

// Expressions leaves the switch by break, so the last return serves it and every path gives a
// name.
const char* familyName(Family f) {
    switch (f) {
        case Family::Conditions:
            return "Conditions";
        case Family::Actions:
            return "Actions";
        case Family::Expressions:
            break;
    }
    return "Expressions";
}

// Builds each family's menu through the shell and prints it by the kind of entry: a separator, a
// popup with its text alone, or a command. A command's id is first turned into a routine code, and
// that code then fetches the display string.
void showCatalogue(const EditorShell& shell, std::FILE* out) {
    std::fprintf(out, "== The catalogue, as the event editor lists it ==\n");
    for (const Family f : {Family::Conditions, Family::Actions, Family::Expressions}) {
        std::fprintf(out, "%s\n", familyName(f));
        const win16::HMENU menu = shell.menu(f);
        for (const MenuEntry& e : EditorShell::walk(menu)) {
            // Printing an empty string in a field this wide makes the indent: depth 0 gives 2
            // spaces, depth 2 gives 6.
            const int indent = 2 + 2 * e.depth;
            if (e.id == 0) {
                std::fprintf(out, "%*s----\n", indent, "");
            } else if (e.id == 0xFFFF) {
                std::fprintf(out, "%*s%s\n", indent, "", e.text.c_str());
            } else {
                const WORD code = shell.codeFromMenu(f, static_cast<WORD>(e.id));
                std::fprintf(out, "%*s%-28s code %2u  \"%s\"\n", indent, "", e.text.c_str(), code,
                             shell.displayString(f, code).c_str());
            }
        }
        // The caller owns the menu. The walk's entries hold copies of the texts, and the loop is
        // done with them by now.
        win16::DestroyMenu(menu);
    }
    std::fprintf(out, "\n");
}

// Enlarges by repeating pixels, with no smoothing. At a factor of 8, column 17 of the result takes
// column 17 / 8 = 2 of the source. Rows must be the outer loop, because pixels are appended top
// row first.
Picture scaled(const Picture& p, int by) {
    Picture big{p.width * by, p.height * by, {}};
    for (int y = 0; y < big.height; ++y) {
        for (int x = 0; x < big.width; ++x) {
            big.pixels.push_back(p.pixels[static_cast<std::size_t>((y / by) * p.width + x / by)]);
        }
    }
    return big;
}

void editorPart(const Module& module, const std::string& dir, std::FILE* out) {
    const EditorShell shell(module);
    showCatalogue(shell, out);
    std::fprintf(out, "== The object in the frame editor ==\n");
    std::fprintf(out, "description: \"%s\"\n", shell.describe("Morphel 1").c_str());
    WORD result = 0;
    const auto icon = shell.icon(result);
    const std::string iconFile = dir + "/icon.png";
    const std::string pictureFile = dir + "/picture.png";
    // The result is tested first, so a failed MAKEICON is neither rendered nor written. Only the
    // first 616 bytes are the picture; the buffer from icon() is longer, 1024 bytes by default.
    const bool iconSaved =
        result == 0 &&
        writePng(iconFile, scaled(shell.render({icon.begin(), icon.begin() + 616}), 8));
    const bool pictureSaved = writePng(pictureFile, scaled(shell.display(8, 8, 48, 48, result), 8));
    std::fprintf(out, "icon (616 bytes from MAKEICON): %s\n",
                 iconSaved ? iconFile.c_str() : "could not be written");
    std::fprintf(out, "frame-editor picture (EDITORDISPLAY at 8, 8): %s\n",
                 pictureSaved ? pictureFile.c_str() : "could not be written");
    // The presses are given in order, and the one that ends the dialog comes last.
    const SetupResult setup = shell.setup({20100, 1});
    std::fprintf(out, "setup dialog: Help asked for %s, then OK ended it with %d\n",
                 setup.helpFiles.empty() ? "nothing" : setup.helpFiles[0].c_str(), setup.result);
}

}  // namespace

// The module is declared before the host, which keeps a reference to it, and so is destroyed after
// it. recordPart has to come before playPart, which loads the file it writes. Nothing here creates
// dir, so it must exist already.
void runDemo(const std::string& modulePath, const std::string& dir, std::FILE* out) {
    Module module(modulePath);
    Runtime host(module);
    runCommandPart(host, out);
    const std::string file = dir + "/demo.pat";
    recordPart(host, file, out);
    playPart(host, file, out);
    std::fprintf(out, "\n");
    editorPart(module, dir, out);
}

}  // namespace vnhost
