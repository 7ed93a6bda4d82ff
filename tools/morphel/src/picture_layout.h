// The layout that the SVG drawing and the animated page share: the picture's areas, the one
// scale that fits every object's box, the axes' round steps, and the placing of labels so that
// each stays inside the plot, apart from the others and off the paths. The page's script
// follows the same rules (page.js), so that both pictures read alike.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "morphel/scene.h"

namespace morphel::layout {

// The picture: a plot with the axes' numbers above and left of it, the legend to its right.
inline constexpr int kWidth = 960, kHeight = 640;
inline constexpr int kPlotLeft = 64, kPlotTop = 64, kPlotBottom = kHeight - 24;
inline constexpr int kLegendWidth = 200, kPlotRight = kWidth - kLegendWidth - 16;
// The world is drawn with this share of room around what it holds, so that nothing sits on the
// plot's edge.
inline constexpr double kRoom = 0.06;
// Direction: 32 steps to the full turn, 0 facing right and 8 up (y grows downward).
inline constexpr double kDirectionSteps = 32;
// A long path is drawn through at most this many of its points.
inline constexpr std::size_t kMostPathPoints = 2000;
// A label keeps this far from everything else; text is this tall, each character this wide.
inline constexpr double kLabelGap = 3, kLabelHeight = 12, kCharWidth = 6.6;
// A label further than this from what it names is drawn with a line to it.
inline constexpr double kLeaderBeyond = 24;

const char* colourOf(std::size_t track);

// The one scale that fits every box of every frame into the plot, what is drawn in the middle of
// it, and the world that the plot then shows, from (minX, minY) to (maxX, maxY).
struct View {
    double minX = 0, minY = 0, maxX = 0, maxY = 0, scale = 1;
    double step = 1;  // between the axes' numbers, the same on both
    explicit View(const RunResult& r);
    double sx(double x) const { return kPlotLeft + (x - minX) * scale; }
    double sy(double y) const { return kPlotTop + (y - minY) * scale; }
};

// The multiples of `step` from `from` to `to`, for an axis.
std::vector<double> axisTicks(double from, double to, double step);

struct Box {
    double x0, y0, x1, y1;
    bool overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
    bool inside(const Box& o) const { return x0 >= o.x0 && y0 >= o.y0 && x1 <= o.x1 && y1 <= o.y1; }
};

struct Placed {
    Box box;
    double baselineX, baselineY;
    bool leader;  // far from what it names: drawn with a line to it
};

// Places labels near their anchors, inside `area`, so that none covers another or a blocked
// place: the nearest free place on rings around the anchor, else the nearest free place in the
// area; a label that may be left out gets the rings only.
class Labels {
  public:
    explicit Labels(Box area) : area_(area) {}
    void block(const Box& b) { taken_.push_back(b); }
    void blockPoint(double x, double y, double r) { block(Box{x - r, y - r, x + r, y + r}); }
    // Every point of the segment, so that no label lies across a path.
    void blockSegment(double x0, double y0, double x1, double y1);
    std::optional<Placed> place(double x, double y, double width, bool optional);

  private:
    bool free(const Box& b) const;
    Box area_;
    std::vector<Box> taken_;
};

// Text as it stands in SVG or HTML: <, >, & and " written as entities.
std::string escapeMarkup(const std::string& text);

// The width of a label's text as the pictures estimate it.
double textWidth(const std::string& text);

// The indexes of the states that a path is drawn through: every one, or a stride of them for a
// long path, always with the last and with both ends of every jump.
std::vector<std::size_t> pathPoints(const ObjectTrack& track);

}  // namespace morphel::layout
