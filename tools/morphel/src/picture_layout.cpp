// The pictures' shared layout.
#include "picture_layout.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace morphel::layout {
namespace {

const char* const kColours[] = {"#1f5fbf", "#c0392b", "#27ae60", "#8e44ad",
                                "#d35400", "#16a085", "#7f8c8d", "#b7950b"};
constexpr double kPi = 3.14159265358979323846;
// The rings tried around an anchor, in pixels from it, and the directions tried on each.
constexpr double kRings[] = {6, 12, 20, 30, 44, 62, 86};
// A label that may be left out is tried only this near: a frame number far from its point
// would name another.
constexpr double kNearestRing = 12;
constexpr int kRingDirections = 12;
// The step of the search for a free place when no ring has one.
constexpr double kSearchStep = 6;

}  // namespace

// Colours repeat after the last one: with eight of them, track 8 looks like track 0.
const char* colourOf(std::size_t track) {
    return kColours[track % std::size(kColours)];
}

View::View(const RunResult& r) {
    bool any = false;
    const auto take = [&](double x, double y) {
        // The first point sets all four bounds; starting from their zeros would stretch the world
        // to 0,0 even when nothing is near it.
        minX = any ? std::min(minX, x) : x;
        maxX = any ? std::max(maxX, x) : x;
        minY = any ? std::min(minY, y) : y;
        maxY = any ? std::max(maxY, y) : y;
        any = true;
    };
    for (const ObjectTrack& t : r.tracks) {
        for (const ObjectState& s : t.states) {
            take(s.x, s.y);
            // The box starts at the position less the hot spot. The position is taken as well,
            // because a hot spot may lie outside its box.
            take(s.x - s.hotSpotX, s.y - s.hotSpotY);
            take(s.x - s.hotSpotX + t.width, s.y - s.hotSpotY + t.height);
        }
    }
    // A world without width or height counts as 1, which keeps the divisions below from meeting 0.
    // The room is added on both sides: 1000 wide becomes 1120.
    const double w = std::max(1.0, maxX - minX) * (1 + 2 * kRoom);
    const double h = std::max(1.0, maxY - minY) * (1 + 2 * kRoom);
    // The tighter side decides. For a world of 1000 by 100 the plot of 680 by 552 gives 680 / 1120
    // = 0.61 across and 552 / 112 = 4.93 down, so 0.61 is used for both.
    scale = std::min((kPlotRight - kPlotLeft) / w, (kPlotBottom - kPlotTop) / h);
    const double shownW = (kPlotRight - kPlotLeft) / scale;
    const double shownH = (kPlotBottom - kPlotTop) / scale;
    // Puts the spare room evenly on both sides: 0 to 1000 shown 1120 wide starts at -60 and ends
    // at 1060. The minimums come first because they still need the old maximums.
    minX = (minX + maxX - shownW) / 2;
    minY = (minY + maxY - shownH) / 2;
    maxX = minX + shownW;
    maxY = minY + shownH;
    // Round steps, 1, 2 or 5 times a power of ten, about eight of them across the wider side.
    const double wanted = std::max(1.0, std::max(shownW, shownH) / 8);
    // For 1120 shown, wanted is 140 and power 100: 100 is too small, 200 is the first that will
    // do. For a wanted of 600 even 5 * 100 falls short, and the 1000 set beforehand stays. The
    // 0.99 lets a step just under the wanted one pass.
    const double power = std::pow(10.0, std::floor(std::log10(wanted)));
    step = 10 * power;
    for (const double s : {1.0, 2.0, 5.0}) {
        if (s * power >= 0.99 * wanted) {
            step = s * power;
            break;
        }
    }
}

std::vector<double> axisTicks(double from, double to, double step) {
    std::vector<double> ticks;
    // Starts at the first multiple not below from: 130 to 310 by 50 gives 150, 200, 250 and 300.
    // The step must be above 0 or the loop would not end; View makes it at least 1.
    for (double v = std::ceil(from / step) * step; v <= to; v += step) {
        ticks.push_back(v);
    }
    return ticks;
}

void Labels::blockSegment(double x0, double y0, double x1, double y1) {
    const double length = std::hypot(x1 - x0, y1 - y0);
    // Small squares stand in for the line, one about every 4 pixels: a length of 10 gives 2 steps
    // and 3 points. At least one step is taken, so a segment of no length does not divide by 0.
    const int steps = std::max(1, static_cast<int>(length / 4));
    for (int i = 0; i <= steps; ++i) {
        const double t = static_cast<double>(i) / steps;
        blockPoint(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, 2);
    }
}

bool Labels::free(const Box& b) const {
    // Only the new label is widened by the gap, so two labels stay one gap apart and not two. The
    // area is tested with the label itself, which may touch its edge.
    const Box apart{b.x0 - kLabelGap, b.y0 - kLabelGap, b.x1 + kLabelGap, b.y1 + kLabelGap};
    return b.inside(area_) && std::none_of(taken_.begin(), taken_.end(),
                                           [&](const Box& t) { return t.overlaps(apart); });
}

std::optional<Placed> Labels::place(double x, double y, double width, bool optional) {
    const double h = kLabelHeight;
    const auto at = [&](double cx, double cy) {
        return Box{cx - width / 2, cy - h / 2, cx + width / 2, cy + h / 2};
    };
    std::optional<Box> found;
    for (const double r : kRings) {
        if (optional && r > kNearestRing) {
            break;
        }
        for (int k = 0; k < kRingDirections && !found; ++k) {
            const double a = 2 * kPi * k / kRingDirections;
            // Half the label's size is added to the ring, so it is the edge that keeps the
            // distance: on the ring of 6 to the right, a label 40 wide has its middle 26 from the
            // anchor. The sine is subtracted because y grows downward.
            const Box b = at(x + std::cos(a) * (r + width / 2), y - std::sin(a) * (r + h / 2));
            if (free(b)) {
                found = b;
            }
        }
        if (found) {
            break;
        }
    }
    // Only a label that may be left out comes back empty; any other gets a place from here on.
    if (!found && optional) {
        return std::nullopt;
    }
    double nearest = 1e18;
    for (double cy = area_.y0 + h / 2; !found && cy <= area_.y1 - h / 2; cy += kSearchStep) {
        for (double cx = area_.x0 + width / 2; cx <= area_.x1 - width / 2; cx += kSearchStep) {
            const double d = std::hypot(cx - x, cy - y);
            if (d < nearest && free(at(cx, cy))) {
                nearest = d;
                found = at(cx, cy);
            }
        }
    }
    // With no free place left the label goes as near its anchor as the area allows, even over
    // something else. The area must be at least as large as the label, since std::clamp needs its
    // lower bound not above its upper.
    const Box b = found ? *found
                        : at(std::clamp(x, area_.x0 + width / 2, area_.x1 - width / 2),
                             std::clamp(y, area_.y0 + h / 2, area_.y1 - h / 2));
    // The place is taken for every later call, so the order of calls decides who gets the near
    // places, and paths have to be blocked before the labels that should keep off them.
    taken_.push_back(b);
    const double cx = (b.x0 + b.x1) / 2, cy = (b.y0 + b.y1) / 2;
    // The text stands 2 pixels above the box's bottom. The distance is taken from the label's
    // middle, so half its width is allowed on top: 44 for a label 40 wide.
    return Placed{b, b.x0, b.y1 - 2, std::hypot(cx - x, cy - y) > kLeaderBeyond + width / 2};
}

std::string escapeMarkup(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Each character is looked at once, so the & of an entity just written is not escaped
        // again. A single quote passes as it is, so attributes holding this text must use double
        // quotes.
        out += c == '<'   ? "&lt;"
               : c == '>' ? "&gt;"
               : c == '&' ? "&amp;"
               : c == '"' ? "&quot;"
                          : std::string(1, c);
    }
    return out;
}

double textWidth(const std::string& text) {
    // Counts bytes, so a character of several UTF-8 bytes is taken as wider than one of plain
    // ASCII; 10 bytes make 66 pixels.
    return kCharWidth * static_cast<double>(text.size());
}

std::vector<std::size_t> pathPoints(const ObjectTrack& track) {
    std::vector<std::size_t> points;
    const std::size_t n = track.states.size();
    // Never 0, even for a short or empty track, since the loop divides by it.
    const std::size_t stride = std::max<std::size_t>(1, n / kMostPathPoints);
    for (std::size_t i = 0; i < n; ++i) {
        // A state marked as jumped is where the jump lands, and the one before it is where it
        // left; dropping either would draw the jump from or to a wrong place.
        const bool jumpEnds = track.states[i].jumped || (i + 1 < n && track.states[i + 1].jumped);
        if (i % stride == 0 || i + 1 == n || jumpEnds) {
            points.push_back(i);
        }
    }
    return points;
}

}  // namespace morphel::layout
