// The picture of a run: every object's path over the frames, the pins between parents and
// children, and the events raised, as an SVG file that opens in any browser.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "morphel/scene.h"

namespace morphel {
namespace {

// Turns the recorded points, directions, pins and events of a run into one SVG drawing with a
// legend at the right. All path points are measured first, because the scale and offset that every
// later coordinate goes through depend on the full extent. Paths are then drawn one by one, each
// adding its own legend row, followed by pins and events, so those lie on top. The text is
// gathered in memory and written to disk at the end.
const char* const kColours[] = {"#1f5fbf", "#c0392b", "#27ae60", "#8e44ad",
                                "#d35400", "#16a085", "#7f8c8d", "#b7950b"};
constexpr int kWidth = 900, kHeight = 640, kMargin = 50, kLegend = 170;
constexpr double kPi = 3.14159265358979323846;

// Maps scene coordinates to picture coordinates. The extremes start inverted so that the first
// point taken replaces them. Call `take` for the points, then `fit` once, and only then `sx` and
// `sy`.
struct Frame {
    double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
    double scale = 1;
    void take(double x, double y) {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    void fit() {
        // A run whose points share one x or y has zero extent, and a run without points has a
        // negative one; the floor of 1 keeps the divisions below valid.
        const double w = std::max(1.0, maxX - minX), h = std::max(1.0, maxY - minY);
        // One scale serves both axes, so shapes and angles are not distorted. The drawing area is
        // 630 by 540: an extent of 315 by 100 allows 2 across and 5.4 down, and the smaller, 2, is
        // used.
        scale = std::min((kWidth - kLegend - 2.0 * kMargin) / w, (kHeight - 2.0 * kMargin) / h);
    }
    double sx(double x) const { return kMargin + (x - minX) * scale; }
    // There is no flip here: y grows downward in the scene as it does in SVG.
    double sy(double y) const { return kMargin + (y - minY) * scale; }
};

// Makes text fit to stand between tags. Quotes are left as they are, so the result is not meant
// for attribute values.
std::string escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
    }
    return out;
}

}  // namespace

// Elements are appended in painting order, since SVG draws later ones over earlier ones. `legendY`
// runs through the whole function as the next free legend row.
bool writeRunSvg(const RunResult& result, const std::string& path, const std::string& title) {
    Frame f;
    for (const auto& [name, points] : result.paths) {
        for (const auto& [x, y] : points) {
            f.take(x, y);
        }
    }
    f.fit();
    std::ostringstream svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\""
        << kHeight << "\" font-family=\"sans-serif\" font-size=\"11\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"#fdfdfb\"/>\n"
        << "<text x=\"" << kMargin << "\" y=\"24\" font-size=\"15\">" << escape(title)
        << "</text>\n";
    std::map<std::string, const char*> colourOf;
    int legendY = kMargin;
    const int legendX = kWidth - kLegend + 10;
    for (const auto& [name, points] : result.paths) {
        // The number of paths already coloured picks the next colour, so the ninth path gets the
        // first colour again.
        const char* colour = kColours[colourOf.size() % std::size(kColours)];
        colourOf[name] = colour;
        svg << "<polyline fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"2\" points=\"";
        for (const auto& [x, y] : points) {
            svg << f.sx(x) << "," << f.sy(y) << " ";
        }
        svg << "\"/>\n";
        // Short paths get every frame numbered, longer ones every tenth.
        const std::size_t every = points.size() <= 20 ? 1 : 10;
        const auto facing = result.directions.find(name);
        for (std::size_t i = 0; i < points.size(); ++i) {
            // An object may have no directions, or fewer than it has points; the tick is then left
            // out for those frames.
            if (facing != result.directions.end() && i < facing->second.size()) {
                // Direction 0 faces right and 8 up, in 32 steps to the full turn.
                const double angle = facing->second[i] * 2 * kPi / 32;
                const double px = f.sx(points[i].first), py = f.sy(points[i].second);
                // The sine is subtracted because SVG's y grows downward. Direction 8 gives a
                // quarter turn, cosine 0 and sine 1, so the tick ends 7 units above the point.
                svg << "<line x1=\"" << px << "\" y1=\"" << py << "\" x2=\""
                    << px + 7 * std::cos(angle) << "\" y2=\"" << py - 7 * std::sin(angle)
                    << "\" stroke=\"" << colour << "\" stroke-opacity=\"0.5\"/>\n";
            }
            // Labels count from 1, and the first point is marked whatever the step: a path of 25
            // points shows 1, 10 and 20.
            if ((i + 1) % every == 0 || i == 0) {
                svg << "<circle cx=\"" << f.sx(points[i].first) << "\" cy=\""
                    << f.sy(points[i].second) << "\" r=\"2.5\" fill=\"" << colour
                    << "\"/><text x=\"" << f.sx(points[i].first) + 4 << "\" y=\""
                    << f.sy(points[i].second) - 4 << "\" fill=\"" << colour << "\">" << i + 1
                    << "</text>\n";
            }
        }
        // `back()` needs at least one point. The legend row below is written even for an empty
        // path.
        if (!points.empty()) {
            svg << "<text x=\"" << f.sx(points.back().first) + 6 << "\" y=\""
                << f.sy(points.back().second) + 12 << "\" font-weight=\"bold\" fill=\"" << colour
                << "\">" << escape(name) << "</text>\n";
        }
        svg << "<rect x=\"" << legendX << "\" y=\"" << legendY - 9
            << "\" width=\"14\" height=\"4\" fill=\"" << colour << "\"/><text x=\"" << legendX + 20
            << "\" y=\"" << legendY << "\">" << escape(name) << "</text>\n";
        legendY += 18;
    }
    // A pin is drawn between the last points of its two objects. `at` throws when either name has
    // no path, so pins must name recorded objects.
    for (const Pin& pin : result.pins) {
        const auto& p = result.paths.at(pin.parent);
        const auto& c = result.paths.at(pin.child);
        if (!p.empty() && !c.empty()) {
            svg << "<line x1=\"" << f.sx(p.back().first) << "\" y1=\"" << f.sy(p.back().second)
                << "\" x2=\"" << f.sx(c.back().first) << "\" y2=\"" << f.sy(c.back().second)
                << "\" stroke=\"#555\" stroke-dasharray=\"4 3\"/>\n";
        }
    }
    // Events without a position cannot be drawn and are skipped. Code 4 gets a black ring and
    // "end"; other codes get an orange ring and their value, such as "e3".
    for (const TraceEvent& e : result.events) {
        if (!e.placed) {
            continue;
        }
        const bool end = e.code == 4;
        svg << "<circle cx=\"" << f.sx(e.x) << "\" cy=\"" << f.sy(e.y)
            << "\" r=\"7\" fill=\"none\" stroke=\"" << (end ? "#000" : "#e67e22")
            << "\" stroke-width=\"2\"/><text x=\"" << f.sx(e.x) - 3 << "\" y=\"" << f.sy(e.y) - 10
            << "\">" << (end ? "end" : "e" + std::to_string(e.value)) << "</text>\n";
    }
    // The key to the symbols follows the last object's row, so it moves down as objects are added.
    legendY += 10;
    svg << "<line x1=\"" << legendX << "\" y1=\"" << legendY - 4 << "\" x2=\"" << legendX + 14
        << "\" y2=\"" << legendY - 4 << "\" stroke=\"#555\" stroke-dasharray=\"4 3\"/><text x=\""
        << legendX + 20 << "\" y=\"" << legendY << "\">pin (last frame)</text>\n";
    legendY += 18;
    svg << "<circle cx=\"" << legendX + 7 << "\" cy=\"" << legendY - 4
        << "\" r=\"5\" fill=\"none\" stroke=\"#e67e22\" stroke-width=\"2\"/><text x=\""
        << legendX + 20 << "\" y=\"" << legendY << "\">pattern event eN</text>\n";
    legendY += 18;
    svg << "<circle cx=\"" << legendX + 7 << "\" cy=\"" << legendY - 4
        << "\" r=\"5\" fill=\"none\" stroke=\"#000\" stroke-width=\"2\"/><text x=\"" << legendX + 20
        << "\" y=\"" << legendY << "\">end of pattern</text>\n";
    legendY += 18;
    svg << "<text x=\"" << legendX << "\" y=\"" << legendY << "\">numbers: frames</text>\n";
    legendY += 18;
    svg << "<text x=\"" << legendX << "\" y=\"" << legendY
        << "\">ticks: direction</text>\n</svg>\n";
    // The file is opened only now, so an exception from the lookups above leaves an existing file
    // untouched. Binary mode keeps the line ends as written on Windows.
    std::ofstream out(path, std::ios::binary);
    out << svg.str();
    return static_cast<bool>(out);
}

}  // namespace morphel
