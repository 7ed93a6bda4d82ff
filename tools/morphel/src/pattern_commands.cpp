// The commands on a pattern file alone: what the player will do with it, and the path it moves
// an object along.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "command.h"
#include "morphel/pattern_tools.h"
#include "morphel/pictures.h"
#include "morphel/scene.h"

namespace morphel {
namespace {

// A raw string: line breaks and indents reach the help as they are typed here, and a closing
// parenthesis followed by a double quote would end the text early.
const char* const kPatternLanguage = R"(
A pattern is command groups back to back, one group played per frame: (u5r3)(d2)(a8e1)
  u N   move N up        d N   move N down     l N   move N left    r N   move N right
  a N   set the direction to N (32 steps a turn: 0 right, 8 up, 16 left, 24 down)
  b N   turn by N        e N   raise Pattern Event with id N
  N is a signed whole number and defaults to 1 (r = r1); values wrap at 16 bits.
  Other characters inside a group do nothing (pattern check names each). Anything but '('
  between or after groups, a line break too, stops the player for good: the end never comes.
  Run Pattern in frame F plays N groups in frames F to F+N-1; frame F+N raises Reached End of
  Pattern. Restart or jump from an ordinary line, not inside the player's own events.
Files are read as text: CR LF becomes LF, and a Ctrl-Z ends the text. Files of 32768 bytes or
more are refused. See docs/morphel.md for the whole reference.)";

// Filled by the option parser and read by drawCommand(). An option that was not given leaves its
// text empty, which means 0,0 for from and no such picture for svg or html.
struct DrawRequest {
    std::string file, from, svg, html;
};

// A file that cannot be read is a Mistake, thrown; a file that reads but never reaches its end
// event is an answer, printed in full and returned as exit code 1.
int checkCommand(const Module& module, const std::string& file) {
    const PatternFile read = readPatternFile(file);
    if (read.state != PatternFile::State::Read) {
        throw Mistake(file + ": " + read.reason);
    }
    const PatternReport report = checkPattern(read.bytes, file, module);
    std::printf("%s\n", file.c_str());
    for (const std::string& line : report.lines) {
        std::printf("  %s\n", line.c_str());
    }
    // Flushed here so that a full disk or a closed output is reported as an error, not lost after
    // the exit code has been chosen.
    flushOrThrow(stdout, kStandardOutput);
    return report.plays ? 0 : 1;
}

// Where a drawn pattern starts: X,Y, each a position a record holds (16 bits), 0,0 when none.
struct Start {
    std::int16_t x = 0, y = 0;
};

Start parseStart(const std::string& from) {
    if (from.empty()) {
        return Start{};
    }
    const std::size_t comma = from.find(',');
    // The range is checked on the wide number before it is narrowed: 40000 is refused, where a
    // plain cast would turn it into -25536.
    const auto coordinate = [](const std::string& text) -> std::optional<std::int16_t> {
        const std::optional<long long> n = wholeNumber(text);
        if (!n || *n < INT16_MIN || *n > INT16_MAX) {
            return std::nullopt;
        }
        return static_cast<std::int16_t>(*n);
    };
    // Without a comma, find() gives npos and x takes the whole text, so "100" yields an x but no y
    // and is refused below. With one, everything after the first comma is read as y.
    const auto x = coordinate(from.substr(0, comma));
    const auto y = comma == std::string::npos ? std::nullopt : coordinate(from.substr(comma + 1));
    if (!x || !y) {
        throw Mistake(
            "--from is X,Y, two whole numbers from -32768 to 32767, for instance "
            "--from 100,50; not '" +
            from + "'");
    }
    return Start{*x, *y};
}

int drawCommand(const Module& module, const std::string& file, const std::string& from,
                const std::string& svg, const std::string& html) {
    // The start, the destinations and the pattern file are all checked before an output is opened,
    // so a mistake in any of them leaves no file behind.
    const Start start = parseStart(from);
    if (svg.empty() && html.empty()) {
        throw Mistake("say where the picture goes: --svg FILE, --html FILE or both");
    }
    const PatternFile read = readPatternFile(file);
    if (read.state != PatternFile::State::Read) {
        throw Mistake(file + ": " + read.reason);
    }
    Outputs out;
    out.open(out.svg, svg);
    out.open(out.html, html);
    // The bytes read above are not passed on: the module loads the file by its path itself. That
    // first read is there to refuse a bad file with its reason.
    const RunResult result = tracePattern(file, module, start.x, start.y);
    // Both pictures are written before the one commit, so a failure in writing the second is met
    // before either is committed.
    Outputs::write(out.svg, out.svg ? runSvg(result, file) : "");
    Outputs::write(out.html, out.html ? runHtml(result, file) : "");
    out.commit();
    std::printf("%d frames drawn to %s\n", result.frames,
                (svg + (svg.empty() || html.empty() ? "" : " and ") + html).c_str());
    return kSuccess;
}

void addCheck(CLI::App& pattern, std::vector<Command>& commands) {
    auto* check = pattern.add_subcommand("check",
                                         "say what the player will do with a file; exit 1 "
                                         "when its end event never comes");
    // The parser writes through this reference after addCheck() has returned, so the text lives on
    // the heap and the stored command shares its ownership. A local string would be gone by then.
    const auto file = std::make_shared<std::string>();
    check->add_option("file", *file, "the pattern file")->required()->type_name("FILE");
    commands.push_back(
        {check, [file](const Module& module) { return Ended{checkCommand(module, *file)}; }});
}

void addDraw(CLI::App& pattern, std::vector<Command>& commands) {
    auto* draw = pattern.add_subcommand("draw", "draw the path a pattern moves an object along");
    // Shared with the stored command for the same reason as in addCheck(): the options are filled
    // long after this function ends.
    const auto request = std::make_shared<DrawRequest>();
    draw->add_option("file", request->file, "the pattern file")->required()->type_name("FILE");
    draw->add_option("--from", request->from, "where the object starts (default 0,0)")
        ->type_name("X,Y");
    draw->add_option("--svg", request->svg, "the picture to write")->type_name("FILE");
    draw->add_option("--html", request->html, "the animated page to write")->type_name("FILE");
    commands.push_back({draw, [request](const Module& module) {
                            return Ended{drawCommand(module, request->file, request->from,
                                                     request->svg, request->html)};
                        }});
}

}  // namespace

void addPattern(CLI::App& app, std::vector<Command>& commands) {
    auto* pattern = app.add_subcommand("pattern", "check or draw a pattern file");
    pattern->footer(kPatternLanguage);
    // "pattern" alone does nothing, so exactly one of its subcommands must follow.
    pattern->require_subcommand(1);
    addCheck(*pattern, commands);
    addDraw(*pattern, commands);
}

}  // namespace morphel
