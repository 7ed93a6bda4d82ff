// The animated page of a run: one HTML file with the run's data and the script of page.js,
// which draws any frame by the SVG drawing's rules (picture_layout.h, whose numbers it is given).
#include <cstdio>
#include <sstream>
#include <string_view>

#include "morphel/pictures.h"
#include "picture_layout.h"
#include "win16/windows.h"

// page.js, embedded by the build.
extern const win16::BYTE kPageScriptFile[];
// The array above is declared without a bound, so its length comes from here; pageScript() needs
// both.
extern const win16::DWORD kPageScriptFileSize;

namespace morphel {
namespace {

using namespace layout;

// A JSON string whose text cannot end the script element it stands in.
std::string jsonText(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // As a signed char, a byte from 0x80 up would be negative and pass for a control character
        // below. Unsigned, it goes through unchanged, so UTF-8 text stays whole.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '<' || c == '>' || c == '&' || u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The drawing's constants go to the script as data, so a change in picture_layout.h reaches the
// page without a second edit of the numbers.
std::string pageLayout() {
    std::ostringstream d;
    d << "{\"width\":" << kWidth << ",\"height\":" << kHeight << ",\"plotLeft\":" << kPlotLeft
      << ",\"plotTop\":" << kPlotTop << ",\"plotRight\":" << kPlotRight
      << ",\"plotBottom\":" << kPlotBottom << ",\"legendWidth\":" << kLegendWidth
      << ",\"room\":" << kRoom << ",\"steps\":" << kDirectionSteps << ",\"gap\":" << kLabelGap
      << ",\"lineHeight\":" << kLabelHeight << ",\"leader\":" << kLeaderBeyond << "}";
    return d.str();
}

// Builds one JSON object by hand. Each list writes its comma before every element but the first,
// so an empty list comes out as [] and no comma trails. Any text from the run must go through
// jsonText(), or a quote in a name would break the whole object.
std::string pageData(const RunResult& result, const std::string& title) {
    std::ostringstream d;
    // A run stopped in frame 12 adds " (stopped in frame 12)" to the title in the data; one that
    // was not stopped adds nothing.
    const std::string stopped =
        result.stop.kind == RunStop::Kind::None
            ? ""
            : " (stopped in frame " + std::to_string(result.stop.frame) + ")";
    d << "{\"title\":" << jsonText(title + stopped) << ",\"frames\":" << result.frames
      << ",\"layout\":" << pageLayout() << ",\"tracks\":[";
    for (std::size_t i = 0; i < result.tracks.size(); ++i) {
        const ObjectTrack& t = result.tracks[i];
        // The colour goes by the track's place in the list, so the order of the tracks decides it,
        // not the name.
        d << (i ? "," : "") << "{\"name\":" << jsonText(t.name) << ",\"colour\":\"" << colourOf(i)
          << "\",\"w\":" << t.width << ",\"h\":" << t.height << ",\"states\":[";
        for (std::size_t k = 0; k < t.states.size(); ++k) {
            const ObjectState& s = t.states[k];
            // A state is a bare list of seven numbers, told apart by place alone: frame 3 at
            // 100,50 facing up, with hot spot 0,0 and no jump, is [3,100,50,8,0,0,0]. A change of
            // order here must be made in the script that reads it too.
            d << (k ? "," : "") << "[" << s.frame << "," << s.x << "," << s.y << "," << s.direction
              << "," << s.hotSpotX << "," << s.hotSpotY << "," << (s.jumped ? 1 : 0) << "]";
        }
        d << "]}";
    }
    d << "],\"pins\":[";
    for (std::size_t i = 0; i < result.pins.size(); ++i) {
        const PinSpan& p = result.pins[i];
        d << (i ? "," : "") << "{\"morphel\":" << jsonText(p.morphel)
          << ",\"parent\":" << jsonText(p.parent) << ",\"child\":" << jsonText(p.child)
          << ",\"from\":" << p.from << ",\"to\":" << p.to << "}";
    }
    d << "],\"events\":[";
    for (std::size_t i = 0; i < result.events.size(); ++i) {
        const TraceEvent& e = result.events[i];
        d << (i ? "," : "") << "{\"frame\":" << e.frame << ",\"morphel\":" << jsonText(e.morphel)
          << ",\"name\":" << jsonText(e.name)
          << ",\"end\":" << (e.code == condition::PatternEnd ? "true" : "false")
          << ",\"placed\":" << (e.placed ? "true" : "false") << ",\"x\":" << e.x << ",\"y\":" << e.y
          << "}";
    }
    d << "]}";
    return d.str();
}

// The script without the file's opening comment, which is for the readers of the source tree.
std::string_view pageScript() {
    // A view of the embedded bytes, not a copy; it stays good after the return because the array
    // lives as long as the program.
    std::string_view script(reinterpret_cast<const char*>(kPageScriptFile), kPageScriptFileSize);
    // Takes off whole lines while the text starts with //, so "// a\n// b\nrun()" leaves "run()".
    // A blank or indented line ends the loop, and a last comment without a line feed leaves an
    // empty script.
    while (script.starts_with("//")) {
        const std::size_t end = script.find('\n');
        script.remove_prefix(end == std::string_view::npos ? script.size() : end + 1);
    }
    return script;
}

}  // namespace

std::string runHtml(const RunResult& result, const std::string& title) {
    std::ostringstream page;
    // The policy lets the page load nothing from outside; the inline allowances are needed because
    // its style and script stand in the page itself. The data element has a JSON type, so the
    // browser keeps it as text and does not run it, and it comes before the script so that it is
    // there when the script starts.
    page << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
         << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
            "script-src 'unsafe-inline'; style-src 'unsafe-inline'\">\n"
         << "<title>" << escapeMarkup(title) << "</title>\n"
         << "<style>body{margin:0;font:13px sans-serif}canvas{display:block}"
            "#controls{padding:6px 8px}#controls *{vertical-align:middle}"
            "#slider{width:480px}#probe{display:none}</style>\n</head><body>\n"
         << "<canvas id=\"view\" width=\"" << kWidth << "\" height=\"" << kHeight
         << "\"></canvas>\n<div id=\"controls\"><button id=\"play\" title=\"space\">Play</button> "
            "<button id=\"back\" title=\"one frame back (left arrow)\">&#9664; step</button> "
            "<button id=\"forward\" title=\"one frame on (right arrow)\">step &#9654;</button> "
            "<input id=\"slider\" type=\"range\" min=\"0\" value=\"0\"> "
            "<select id=\"speed\" title=\"frames a second\"><option value=\"1\">1 frame/s</option>"
            "<option value=\"5\">5 frames/s</option><option value=\"10\" selected>10 frames/s"
            "</option><option value=\"25\">25 frames/s</option><option value=\"60\">60 frames/s"
            "</option></select> <span id=\"frame\"></span></div>\n<pre id=\"probe\"></pre>\n"
         << "<script id=\"data\" type=\"application/json\">" << pageData(result, title)
         << "</script>\n<script>" << pageScript() << "</script>\n</body></html>\n";
    return page.str();
}

}  // namespace morphel
