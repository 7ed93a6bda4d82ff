// The SVG drawing of a whole run: the axes, each object's path (a jump drawn as a dotted line),
// its direction as arrows, its last box placed from its hot spot, every pin where it last held,
// the events where the pattern object stood, and the labels, each in a free place.
#include "morphel/pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "picture_layout.h"

namespace morphel {
namespace {

using namespace layout;

constexpr double kPi = 3.14159265358979323846;
// The most direction arrows along one path, and the most frame numbers.
constexpr std::size_t kMostArrows = 12, kMostFrameLabels = 12;
// Measured in the picture's units, not the host's, so an arrow keeps its size at every scale of
// the view.
constexpr double kArrowLength = 12;
constexpr const char* kEventColour = "#e67e22";
constexpr const char* kPinColour = "#333";

// Rounds to one decimal, 12.34 to "12.3", and puts no blank in the text; drawPath counts blanks to
// tell how many points a run holds.
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// Collects the SVG elements in one stream. SVG paints elements in document order, so a later call
// covers an earlier one and the order of calls is the stacking order. label() escapes its text;
// what goes through raw() is written as it stands, so names must be escaped by the caller.
class Drawing {
  public:
    std::string text() const { return out_.str(); }
    std::ostringstream& raw() { return out_; }

    void line(double x0, double y0, double x1, double y1, const std::string& style) {
        out_ << "<line x1=\"" << number(x0) << "\" y1=\"" << number(y0) << "\" x2=\"" << number(x1)
             << "\" y2=\"" << number(y1) << "\" " << style << "/>\n";
    }
    // Takes `text` unescaped. A label placed with a leader gets a thin grey line from its anchor
    // to the middle of its box, written first so that the text is painted over it.
    void label(const Placed& p, double anchorX, double anchorY, const std::string& text,
               const std::string& colour, const char* weight = "normal") {
        if (p.leader) {
            line(anchorX, anchorY, (p.box.x0 + p.box.x1) / 2, (p.box.y0 + p.box.y1) / 2,
                 "stroke=\"#999\" stroke-width=\"0.7\"");
        }
        out_ << "<text x=\"" << number(p.baselineX) << "\" y=\"" << number(p.baselineY)
             << "\" fill=\"" << colour << "\" font-weight=\"" << weight << "\">"
             << escapeMarkup(text) << "</text>\n";
    }
    // An arrow from the hot spot the way the object faces, on a white halo, so that it shows at
    // every direction, over a path or a box edge that runs the same way; returns its tip.
    std::pair<double, double> arrow(double x, double y, std::int16_t direction,
                                    const char* colour) {
        // Direction 0 points right and the angle grows counter-clockwise; as y grows downwards in
        // the picture, the sine is subtracted. At direction 0 the tip is (x + 12, y), and at a
        // quarter of kDirectionSteps it is (x, y - 12).
        const double a = direction * 2 * kPi / kDirectionSteps;
        const double tx = x + kArrowLength * std::cos(a), ty = y - kArrowLength * std::sin(a);
        const double back = 4, side = 3;
        // The head is a triangle: (bx, by) lies 4 back from the tip along the shaft, and (px, py)
        // is 3 long at a right angle to it. At direction 0 its corners are (x + 12, y), (x + 8, y
        // + 3) and (x + 8, y - 3).
        const double bx = tx - back * std::cos(a), by = ty + back * std::sin(a);
        const double px = side * std::sin(a), py = side * std::cos(a);
        const std::string head = "M" + number(tx) + "," + number(ty) + " L" + number(bx + px) +
                                 "," + number(by + py) + " L" + number(bx - px) + "," +
                                 number(by - py) + " Z";
        // Shaft and head are both laid down in white before either is coloured; done one after the
        // other, the white head would cover the end of the coloured shaft.
        line(x, y, tx, ty, "stroke=\"#fff\" stroke-width=\"4\"");
        out_ << "<path d=\"" << head << "\" fill=\"#fff\" stroke=\"#fff\" stroke-width=\"2\"/>\n";
        line(x, y, tx, ty, std::string("stroke=\"") + colour + "\" stroke-width=\"1.5\"");
        out_ << "<path d=\"" << head << "\" fill=\"" << colour << "\"/>\n";
        return {tx, ty};
    }

  private:
    std::ostringstream out_;
};

// Comes before the objects so that paths lie over the grid, with the plot's frame drawn last over
// the ends of the grid lines. v.sx and v.sy turn the host's coordinates into the picture's, and y
// keeps growing downwards.
void drawAxes(Drawing& d, const View& v) {
    const std::string grid = "stroke=\"#ececec\" stroke-width=\"1\"";
    for (const double x : axisTicks(v.minX, v.maxX, v.step)) {
        d.line(v.sx(x), kPlotTop, v.sx(x), kPlotBottom, grid);
        // The tick is printed as a whole number, since a stream would write the double 1000000 as
        // 1e+06.
        d.raw() << "<text class=\"axis\" x=\"" << number(v.sx(x)) << "\" y=\"" << kPlotTop - 6
                << "\" text-anchor=\"middle\" fill=\"#666\">" << static_cast<long long>(x)
                << "</text>\n";
    }
    for (const double y : axisTicks(v.minY, v.maxY, v.step)) {
        d.line(kPlotLeft, v.sy(y), kPlotRight, v.sy(y), grid);
        // A text's y is its baseline, so 4 is added to set the digits about level with their grid
        // line.
        d.raw() << "<text class=\"axis\" x=\"" << kPlotLeft - 6 << "\" y=\"" << number(v.sy(y) + 4)
                << "\" text-anchor=\"end\" fill=\"#666\">" << static_cast<long long>(y)
                << "</text>\n";
    }
    d.raw() << "<rect x=\"" << kPlotLeft << "\" y=\"" << kPlotTop << "\" width=\""
            << kPlotRight - kPlotLeft << "\" height=\"" << kPlotBottom - kPlotTop
            << "\" fill=\"none\" stroke=\"#bbb\"/>\n"
            << "<text x=\"" << kPlotRight << "\" y=\"" << kPlotTop - 20
            << "\" text-anchor=\"end\" fill=\"#666\">x &#8594;</text>\n"
            << "<text x=\"" << kPlotLeft - 6 << "\" y=\"" << kPlotTop - 20
            << "\" text-anchor=\"end\" fill=\"#666\">y &#8595;</text>\n";
}

// The path in solid runs, broken at each jump, which is drawn dotted.
void drawPath(Drawing& d, Labels& labels, const ObjectTrack& t, const char* colour, const View& v) {
    // These are indexes into t.states, not positions, so neighbours in this list need not be
    // neighbours in the track.
    const std::vector<std::size_t> points = pathPoints(t);
    std::string run;
    // Each point adds one blank to the run, so a first and a last blank that differ mean at least
    // two points. A run of one point has no line to show and is dropped, as happens between two
    // jumps in a row; an empty run gives npos twice and is dropped as well.
    const auto flush = [&] {
        if (run.find(' ') != run.rfind(' ')) {
            d.raw() << "<polyline fill=\"none\" stroke=\"" << colour
                    << "\" stroke-width=\"2\" points=\"" << run << "\"/>\n";
        }
        run.clear();
    };
    for (std::size_t k = 0; k < points.size(); ++k) {
        const ObjectState& s = t.states[points[k]];
        const double x = v.sx(s.x), y = v.sy(s.y);
        if (k > 0) {
            const ObjectState& p = t.states[points[k - 1]];
            // Jumps are blocked like solid stretches, so that labels keep clear of the dotted
            // lines too.
            labels.blockSegment(v.sx(p.x), v.sy(p.y), x, y);
            // The run ends at the point before the jump, and the next one begins where the object
            // lands. Points A, B, C, D with a jump into C give the polyline A B, a dotted line
            // from B to C and the polyline C D.
            if (s.jumped) {
                flush();
                d.line(v.sx(p.x), v.sy(p.y), x, y,
                       std::string("class=\"jump\" stroke=\"") + colour +
                           "\" stroke-width=\"1.5\" stroke-dasharray=\"2 4\"");
            }
        }
        run += number(x) + "," + number(y) + " ";
    }
    // The last run has no jump behind it that would write it out.
    flush();
}

void drawArrows(Drawing& d, Labels& labels, const ObjectTrack& t, const char* colour,
                const View& v) {
    // Rounding the division up keeps the count within kMostArrows: 30 states give (30 + 11) / 12 =
    // 3, so states 0, 3, ... 27 get ten arrows. A track without states gets a step of 1 and no
    // pass of the loop, so the caller need not skip it.
    const std::size_t every =
        std::max<std::size_t>(1, (t.states.size() + kMostArrows - 1) / kMostArrows);
    for (std::size_t i = 0; i < t.states.size(); i += every) {
        const ObjectState& s = t.states[i];
        const auto [tx, ty] = d.arrow(v.sx(s.x), v.sy(s.y), s.direction, colour);
        // The shaft is blocked as well as the path, since an object may face another way than it
        // moves.
        labels.blockSegment(v.sx(s.x), v.sy(s.y), tx, ty);
    }
}

// The object's box at its last frame, placed as the host places its picture: the hot spot, a
// cross, at the object's position.
void drawLastBox(Drawing& d, Labels& labels, const ObjectTrack& t, const char* colour,
                 const View& v) {
    // Needs at least one state, as back() of an empty vector is undefined; runSvg skips tracks
    // without any.
    const ObjectState& s = t.states.back();
    const double x = v.sx(s.x), y = v.sy(s.y);
    // The hot spot is an offset from the box's top left corner: an object at (100, 80) with hot
    // spot (16, 8) has its corner at (84, 72). The corner is a position and goes through sx and
    // sy; width and height are lengths and take only the scale.
    d.raw() << "<rect class=\"box\" x=\"" << number(v.sx(s.x - s.hotSpotX)) << "\" y=\""
            << number(v.sy(s.y - s.hotSpotY)) << "\" width=\"" << number(t.width * v.scale)
            << "\" height=\"" << number(t.height * v.scale) << "\" fill=\"" << colour
            << "\" fill-opacity=\"0.12\" stroke=\"" << colour << "\"/>\n";
    d.line(x - 4, y, x + 4, y, std::string("stroke=\"") + colour + "\" stroke-width=\"1.5\"");
    d.line(x, y - 4, x, y + 4, std::string("stroke=\"") + colour + "\" stroke-width=\"1.5\"");
    labels.blockPoint(x, y, 5);
}

// Searches for the state of the object `name` in frame `frame`; null when no track has that name
// or its track lacks the frame. The pointer leads into `r` and lasts only while its tracks stay
// unchanged.
const ObjectState* stateAt(const RunResult& r, const std::string& name, int frame) {
    for (const ObjectTrack& t : r.tracks) {
        if (t.name != name) {
            continue;
        }
        for (const ObjectState& s : t.states) {
            if (s.frame == frame) {
                return &s;
            }
        }
    }
    return nullptr;
}

// Each pin where it last held: strong when it still holds at the end, faint when it was undone.
void drawPins(Drawing& d, Labels& labels, const RunResult& r, const View& v) {
    for (const PinSpan& pin : r.pins) {
        // A negative `to` marks a pin that was not undone, so the last frame played stands for its
        // end. In a run of 20 frames, a pin from 5 to 9 is drawn faint where its objects stood in
        // frame 9, and one with `to` = -1 strong where they stood in frame 20.
        const int last = pin.to < 0 ? r.frames : pin.to;
        const ObjectState* p = stateAt(r, pin.parent, last);
        const ObjectState* c = stateAt(r, pin.child, last);
        // Both ends need a state in that frame, and a pin that begins after the last frame played
        // has no frame to be drawn in.
        if (p == nullptr || c == nullptr || last < pin.from) {
            continue;
        }
        const bool holds = pin.to < 0 || pin.to >= r.frames;
        const double x0 = v.sx(p->x), y0 = v.sy(p->y), x1 = v.sx(c->x), y1 = v.sy(c->y);
        // The white line beneath keeps the dashes visible where the pin runs along a path.
        d.line(x0, y0, x1, y1, "stroke=\"#fff\" stroke-width=\"4\"");
        d.line(x0, y0, x1, y1,
               std::string("class=\"pin\" stroke=\"") + kPinColour + "\" stroke-width=\"1.5\"" +
                   (holds ? "" : " stroke-opacity=\"0.4\"") + " stroke-dasharray=\"5 3\"");
        // The dot tells the child's end from the parent's.
        d.raw() << "<circle cx=\"" << number(x1) << "\" cy=\"" << number(y1)
                << "\" r=\"2.5\" fill=\"" << kPinColour << "\"/>\n";
        labels.blockSegment(x0, y0, x1, y1);
    }
}

// Events at one spot share one ring and one label: "m: Pattern Event with id 4, Reached End of
// Pattern".
void drawEvents(Drawing& d, Labels& labels, const RunResult& r, const View& v) {
    // Grouped by the host's position, then by Morphel object, with names in the order they first
    // occur. Only equal positions share a spot; one unit apart makes two rings. The maps are
    // ordered, so the same run gives the same labels.
    std::map<std::pair<int, int>, std::map<std::string, std::vector<std::string>>> spots;
    std::set<std::pair<int, int>> ends;
    for (const TraceEvent& e : r.events) {
        if (!e.placed) {
            continue;
        }
        auto& names = spots[{e.x, e.y}][e.morphel];
        // An event raised at one spot in many frames is named there once.
        if (std::find(names.begin(), names.end(), e.name) == names.end()) {
            names.push_back(e.name);
        }
        if (e.code == condition::PatternEnd) {
            ends.insert({e.x, e.y});
        }
    }
    // All rings are drawn and blocked before the first label is placed; with a single loop, an
    // early label could land on a ring still to come.
    for (const auto& [at, byMorphel] : spots) {
        const double x = v.sx(at.first), y = v.sy(at.second);
        // One end of a pattern at the spot is enough to turn the shared ring black.
        d.raw() << "<circle cx=\"" << number(x) << "\" cy=\"" << number(y)
                << "\" r=\"7\" fill=\"none\" stroke=\"" << (ends.count(at) ? "#000" : kEventColour)
                << "\" stroke-width=\"2\"/>\n";
        labels.blockPoint(x, y, 8);
    }
    for (const auto& [at, byMorphel] : spots) {
        std::string text;
        for (const auto& [morphel, names] : byMorphel) {
            std::string joined;
            for (const std::string& n : names) {
                joined += (joined.empty() ? "" : ", ") + n;
            }
            // Two Morphel objects at one spot give "m: A, B; n: C". An event without a Morphel
            // name is listed with no prefix.
            text += (text.empty() ? "" : "; ") + (morphel.empty() ? "" : morphel + ": ") + joined;
        }
        const double x = v.sx(at.first), y = v.sy(at.second);
        // Without a free place the label is left out, while its ring stays.
        if (const auto p = labels.place(x, y, textWidth(text), false)) {
            d.label(*p, x, y, text, "#000");
        }
    }
}

void drawFrameNumbers(Drawing& d, Labels& labels, const ObjectTrack& t, const char* colour,
                      const View& v) {
    // The step is rounded up as in drawArrows, but counting starts at `every`, since the first
    // state already has the start square: of 30 states, 3, 6, ... 27 get the number of their
    // frame.
    const std::size_t every =
        std::max<std::size_t>(1, (t.states.size() + kMostFrameLabels - 1) / kMostFrameLabels);
    for (std::size_t i = every; i < t.states.size(); i += every) {
        const ObjectState& s = t.states[i];
        const std::string text = std::to_string(s.frame);
        const double x = v.sx(s.x), y = v.sy(s.y);
        // The dot is drawn even when its number finds no place.
        d.raw() << "<circle cx=\"" << number(x) << "\" cy=\"" << number(y) << "\" r=\"2\" fill=\""
                << colour << "\"/>\n";
        if (const auto p = labels.place(x, y, textWidth(text), true)) {
            d.label(*p, x, y, text, colour);
        }
    }
}

void drawLegend(Drawing& d, const RunResult& r) {
    // The legend stands in its own column at the right edge and asks Labels for no places. `y` is
    // the baseline of the next row.
    const int x = kWidth - kLegendWidth + 10;
    int y = kPlotTop;
    for (std::size_t i = 0; i < r.tracks.size(); ++i) {
        // The colour follows from the track's index, as it does in runSvg; both must walk the
        // tracks in the same order.
        d.raw() << "<rect x=\"" << x << "\" y=\"" << y - 9 << "\" width=\"14\" height=\"4\" fill=\""
                << colourOf(i) << "\"/><text x=\"" << x + 20 << "\" y=\"" << y << "\">"
                << escapeMarkup(r.tracks[i].name) << "</text>\n";
        y += 18;
    }
    y += 10;
    for (const char* item :
         {"line: the path; dotted: a jump", "arrows: the direction", "box: the last frame's",
          "  picture, its hot spot (+)", "  at the object's position", "square: the start",
          "dashed: a pin where it last held", "rings: events; black: the end", "numbers: frames",
          "units: the host's, y down"}) {
        // xml:space keeps the two blanks that indent a continued item, which SVG would otherwise
        // drop.
        d.raw() << "<text x=\"" << x << "\" y=\"" << y << "\" fill=\"#333\" xml:space=\"preserve\">"
                << escapeMarkup(item) << "</text>\n";
        y += 16;
    }
}

// A run that stopped in frame 7 after 6 whole frames gets " (stopped in frame 7: frames 1 to 6
// only)" behind its title. The text is still unescaped; runSvg escapes it.
std::string titleOf(const RunResult& r, const std::string& title) {
    return r.stop.kind == RunStop::Kind::None
               ? title
               : title + " (stopped in frame " + std::to_string(r.stop.frame) + ": frames 1 to " +
                     std::to_string(r.frames) + " only)";
}

}  // namespace

// Draws in passes over the tracks, from the bottom layer to the top: axes, paths, start squares
// and last boxes, pins, arrows, events, then names and frame numbers. Each shape that labels must
// avoid is blocked in `labels` before the first place() call, in drawEvents; a new shape that
// blocks space belongs before that point.
std::string runSvg(const RunResult& result, const std::string& title) {
    const View v(result);
    Drawing d;
    d.raw() << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\""
            << kHeight << "\" font-family=\"sans-serif\" font-size=\"11\">\n"
            << "<rect width=\"100%\" height=\"100%\" fill=\"#fdfdfb\"/>\n"
            << "<text x=\"" << kPlotLeft << "\" y=\"22\" font-size=\"15\">"
            << escapeMarkup(titleOf(result, title)) << "</text>\n";
    drawAxes(d, v);
    // Drawn in by 2 on each side, so that labels stay off the plot's frame.
    Labels labels(Box{kPlotLeft + 2.0, kPlotTop + 2.0, kPlotRight - 2.0, kPlotBottom - 2.0});
    // All paths come before any box or start square, so that no object's path covers another's
    // marks. A track without states draws nothing but keeps its index, and with it its colour.
    for (std::size_t i = 0; i < result.tracks.size(); ++i) {
        if (!result.tracks[i].states.empty()) {
            drawPath(d, labels, result.tracks[i], colourOf(i), v);
        }
    }
    for (std::size_t i = 0; i < result.tracks.size(); ++i) {
        const ObjectTrack& t = result.tracks[i];
        if (t.states.empty()) {
            continue;
        }
        const ObjectState& first = t.states.front();
        const double x = v.sx(first.x), y = v.sy(first.y);
        d.raw() << "<rect x=\"" << number(x - 4) << "\" y=\"" << number(y - 4)
                << "\" width=\"8\" height=\"8\" fill=\"none\" stroke=\"#000\"/>\n";
        labels.blockPoint(x, y, 5);
        drawLastBox(d, labels, t, colourOf(i), v);
    }
    drawPins(d, labels, result, v);
    for (std::size_t i = 0; i < result.tracks.size(); ++i) {
        drawArrows(d, labels, result.tracks[i], colourOf(i), v);
    }
    drawEvents(d, labels, result, v);
    // Names are placed at the last position, after the event labels and before the frame numbers,
    // so a name seeks its place ahead of any number.
    for (std::size_t i = 0; i < result.tracks.size(); ++i) {
        const ObjectTrack& t = result.tracks[i];
        if (!t.states.empty()) {
            const double x = v.sx(t.states.back().x), y = v.sy(t.states.back().y);
            if (const auto p = labels.place(x, y, textWidth(t.name), false)) {
                d.label(*p, x, y, t.name, colourOf(i), "bold");
            }
        }
    }
    for (std::size_t i = 0; i < result.tracks.size(); ++i) {
        drawFrameNumbers(d, labels, result.tracks[i], colourOf(i), v);
    }
    drawLegend(d, result);
    d.raw() << "</svg>\n";
    return d.text();
}

}  // namespace morphel
