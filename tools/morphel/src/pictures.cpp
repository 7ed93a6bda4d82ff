// The SVG drawing and the animated page of a run.
#include "morphel/pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace morphel {
namespace {

const char* const kColours[] = {"#1f5fbf", "#c0392b", "#27ae60", "#8e44ad",
                                "#d35400", "#16a085", "#7f8c8d", "#b7950b"};
constexpr int kWidth = 960, kHeight = 640, kMargin = 50, kLegend = 190;
constexpr double kPi = 3.14159265358979323846;
// Direction: 32 steps to the full turn, 0 facing right and 8 up.
constexpr double kDirectionSteps = 32;
// A long path is drawn through at most this many of its points, and numbered at most this often.
constexpr std::size_t kMostPathPoints = 2000;
constexpr std::size_t kMostFrameLabels = 20;
constexpr double kCharWidth = 6.2, kLabelHeight = 12;

const char* colourOf(std::size_t track) {
    return kColours[track % std::size(kColours)];
}

std::string escapeXml(const std::string& text) {
    std::string out;
    for (const char c : text) {
        out += c == '<'   ? "&lt;"
               : c == '>' ? "&gt;"
               : c == '&' ? "&amp;"
               : c == '"' ? "&quot;"
                          : std::string(1, c);
    }
    return out;
}

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// World bounds of everything drawn, and the one scale that fits them into the plot.
struct View {
    double minX = 1e18, minY = 1e18, maxX = -1e18, maxY = -1e18;
    double scale = 1;

    void take(double x, double y) {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    explicit View(const RunResult& r) {
        for (const ObjectTrack& t : r.tracks) {
            for (const ObjectState& s : t.states) {
                take(s.x, s.y);
                take(s.x - s.hotSpotX, s.y - s.hotSpotY);
                take(s.x - s.hotSpotX + t.width, s.y - s.hotSpotY + t.height);
            }
        }
        if (minX > maxX) {
            take(0, 0);
        }
        const double w = std::max(1.0, maxX - minX), h = std::max(1.0, maxY - minY);
        scale = std::min((kWidth - kLegend - 2.0 * kMargin) / w, (kHeight - 2.0 * kMargin) / h);
    }
    double sx(double x) const { return kMargin + (x - minX) * scale; }
    double sy(double y) const { return kMargin + (y - minY) * scale; }
};

// A round length for the scale bar: 1, 2 or 5 times a power of ten, about a fifth of the plot.
double scaleLength(double worldWidth) {
    const double wanted = std::max(1.0, worldWidth / 5);
    const double power = std::pow(10.0, std::floor(std::log10(wanted)));
    for (const double step : {1.0, 2.0, 5.0, 10.0}) {
        if (step * power >= wanted) {
            return step * power;
        }
    }
    return 10 * power;
}

struct Box {
    double x0, y0, x1, y1;
    bool overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

// Places labels near their anchors so that none covers another or a marked spot: the nearest
// free place on rings around the anchor, or none for a label that may be left out.
class Labels {
  public:
    void block(const Box& b) { taken_.push_back(b); }

    // The text's baseline start, or nothing when every place is taken and `optional`.
    std::optional<std::pair<double, double>> place(double x, double y, const std::string& text,
                                                   bool optional) {
        const double w = kCharWidth * static_cast<double>(text.size()), h = kLabelHeight;
        const double offsets[][2] = {{6, -6},      {6, 14},       {-6 - w, -6},
                                     {-6 - w, 14}, {-w / 2, -10}, {-w / 2, 20}};
        for (int ring = 1; ring <= (optional ? 2 : 6); ++ring) {
            for (const auto& o : offsets) {
                const double bx = x + o[0] * ring, by = y + o[1] * ring;
                const Box b{bx, by - h + 2, bx + w, by + 2};
                if (std::none_of(taken_.begin(), taken_.end(),
                                 [&](const Box& t) { return t.overlaps(b); })) {
                    taken_.push_back(b);
                    return std::make_pair(bx, by);
                }
            }
        }
        if (optional) {
            return std::nullopt;
        }
        const double by = y + 14 + 14 * static_cast<double>(forced_++);
        taken_.push_back(Box{x + 6, by - h + 2, x + 6 + w, by + 2});
        return std::make_pair(x + 6, by);
    }

  private:
    std::vector<Box> taken_;
    int forced_ = 0;
};

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) {
        out += (out.empty() ? "" : ", ") + p;
    }
    return out;
}

std::string eventLabel(const TraceEvent& e) {
    return e.code == condition::PatternEnd ? "end" : "e" + std::to_string(e.value);
}

void svgText(std::ostringstream& svg, Labels& labels, double x, double y, const std::string& text,
             const char* colour, bool optional, const char* weight = "normal") {
    if (const auto at = labels.place(x, y, text, optional)) {
        svg << "<text x=\"" << number(at->first) << "\" y=\"" << number(at->second) << "\" fill=\""
            << colour << "\" font-weight=\"" << weight << "\">" << escapeXml(text) << "</text>\n";
    }
}

void svgLegend(std::ostringstream& svg, const RunResult& result, double scaleUnits, const View& v) {
    int y = kMargin;
    const int x = kWidth - kLegend + 10;
    for (std::size_t i = 0; i < result.tracks.size(); ++i) {
        svg << "<rect x=\"" << x << "\" y=\"" << y - 9 << "\" width=\"14\" height=\"4\" fill=\""
            << colourOf(i) << "\"/><text x=\"" << x + 20 << "\" y=\"" << y << "\">"
            << escapeXml(result.tracks[i].name) << "</text>\n";
        y += 18;
    }
    y += 10;
    const auto item = [&](const std::string& mark, const std::string& text) {
        svg << mark << "<text x=\"" << x + 20 << "\" y=\"" << y << "\">" << text << "</text>\n";
        y += 18;
    };
    item("<line x1=\"" + std::to_string(x) + "\" y1=\"" + std::to_string(y - 4) + "\" x2=\"" +
             std::to_string(x + 14) + "\" y2=\"" + std::to_string(y - 4) +
             "\" stroke=\"#555\" stroke-dasharray=\"4 3\"/>",
         "pin (held at the last frame)");
    item("<circle cx=\"" + std::to_string(x + 7) + "\" cy=\"" + std::to_string(y - 4) +
             "\" r=\"5\" fill=\"none\" stroke=\"#e67e22\" stroke-width=\"2\"/>",
         "pattern event eN");
    item("<circle cx=\"" + std::to_string(x + 7) + "\" cy=\"" + std::to_string(y - 4) +
             "\" r=\"5\" fill=\"none\" stroke=\"#000\" stroke-width=\"2\"/>",
         "end of pattern");
    item("<rect x=\"" + std::to_string(x + 3) + "\" y=\"" + std::to_string(y - 8) +
             "\" width=\"8\" height=\"8\" fill=\"none\" stroke=\"#000\"/>",
         "start");
    item("", "numbers: frames");
    item("", "ticks: direction");
    const double bar = scaleUnits * v.scale;
    svg << "<line x1=\"" << kMargin << "\" y1=\"" << kHeight - 20 << "\" x2=\""
        << number(kMargin + bar) << "\" y2=\"" << kHeight - 20
        << "\" stroke=\"#000\" stroke-width=\"2\"/><text x=\"" << kMargin << "\" y=\""
        << kHeight - 26 << "\">" << static_cast<long long>(scaleUnits) << " units</text>\n";
}

void svgTrack(std::ostringstream& svg, Labels& labels, const ObjectTrack& t, const char* colour,
              const View& v) {
    const std::vector<ObjectState>& s = t.states;
    if (s.empty()) {
        return;
    }
    const std::size_t stride = std::max<std::size_t>(1, s.size() / kMostPathPoints);
    svg << "<polyline fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"2\" points=\"";
    for (std::size_t i = 0; i < s.size(); i += stride) {
        svg << number(v.sx(s[i].x)) << "," << number(v.sy(s[i].y)) << " ";
    }
    svg << number(v.sx(s.back().x)) << "," << number(v.sy(s.back().y)) << "\"/>\n";
    for (std::size_t i = 0; i < s.size(); i += stride) {
        const double angle = s[i].direction * 2 * kPi / kDirectionSteps;
        const double px = v.sx(s[i].x), py = v.sy(s[i].y);
        svg << "<line x1=\"" << number(px) << "\" y1=\"" << number(py) << "\" x2=\""
            << number(px + 7 * std::cos(angle)) << "\" y2=\"" << number(py - 7 * std::sin(angle))
            << "\" stroke=\"" << colour << "\" stroke-opacity=\"0.5\"/>\n";
    }
    const std::size_t every =
        std::max<std::size_t>(1, (s.size() + kMostFrameLabels - 1) / kMostFrameLabels);
    for (std::size_t i = 0; i < s.size(); i += every) {
        const double px = v.sx(s[i].x), py = v.sy(s[i].y);
        svg << "<circle cx=\"" << number(px) << "\" cy=\"" << number(py) << "\" r=\"2.5\" fill=\""
            << colour << "\"/>\n";
        if (s[i].frame > 0) {
            svgText(svg, labels, px, py, std::to_string(s[i].frame), colour, true);
        }
    }
}

}  // namespace

std::string runSvg(const RunResult& result, const std::string& title) {
    const View v(result);
    std::ostringstream svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\""
        << kHeight << "\" font-family=\"sans-serif\" font-size=\"11\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"#fdfdfb\"/>\n"
        << "<text x=\"" << kMargin << "\" y=\"24\" font-size=\"15\">" << escapeXml(title)
        << "</text>\n";
    Labels labels;
    // The title, the legend and the scale bar keep their places.
    labels.block(Box{0, 0, kWidth, 30});
    labels.block(Box{kWidth - kLegend, 0, kWidth, kHeight});
    labels.block(Box{0, kHeight - 40, kWidth, kHeight});
    // Start markers and the final boxes first, so that labels keep off them.
    std::set<std::pair<int, int>> starts;
    for (std::size_t i = 0; i < result.tracks.size(); ++i) {
        const ObjectTrack& t = result.tracks[i];
        if (t.states.empty()) {
            continue;
        }
        const ObjectState& first = t.states.front();
        const double px = v.sx(first.x), py = v.sy(first.y);
        labels.block(Box{px - 5, py - 5, px + 5, py + 5});
        if (starts.insert({static_cast<int>(px), static_cast<int>(py)}).second) {
            svg << "<rect x=\"" << number(px - 4) << "\" y=\"" << number(py - 4)
                << "\" width=\"8\" height=\"8\" fill=\"none\" stroke=\"#000\"/>\n";
        }
    }
    for (const PinSpan& pin : result.pins) {
        if (pin.from > result.frames || pin.to < result.frames) {
            continue;
        }
        const auto last = [&](const std::string& name) -> const ObjectState* {
            for (const ObjectTrack& t : result.tracks) {
                if (t.name == name && !t.states.empty() && t.states.back().frame == result.frames) {
                    return &t.states.back();
                }
            }
            return nullptr;
        };
        const ObjectState* p = last(pin.parent);
        const ObjectState* c = last(pin.child);
        if (p != nullptr && c != nullptr) {
            svg << "<line x1=\"" << number(v.sx(p->x)) << "\" y1=\"" << number(v.sy(p->y))
                << "\" x2=\"" << number(v.sx(c->x)) << "\" y2=\"" << number(v.sy(c->y))
                << "\" stroke=\"#555\" stroke-dasharray=\"4 3\"/>\n";
        }
    }
    for (std::size_t i = 0; i < result.tracks.size(); ++i) {
        svgTrack(svg, labels, result.tracks[i], colourOf(i), v);
    }
    // Events at one spot share one ring and one label: "e4, end".
    std::map<std::pair<int, int>, std::vector<std::string>> spots;
    for (const TraceEvent& e : result.events) {
        if (e.placed) {
            auto& names = spots[{e.x, e.y}];
            if (std::find(names.begin(), names.end(), eventLabel(e)) == names.end()) {
                names.push_back(eventLabel(e));
            }
        }
    }
    for (const auto& [at, names] : spots) {
        const double px = v.sx(at.first), py = v.sy(at.second);
        const bool end = std::find(names.begin(), names.end(), "end") != names.end();
        svg << "<circle cx=\"" << number(px) << "\" cy=\"" << number(py)
            << "\" r=\"7\" fill=\"none\" stroke=\"" << (end ? "#000" : "#e67e22")
            << "\" stroke-width=\"2\"/>\n";
        svgText(svg, labels, px, py, joined(names), "#000", false);
    }
    for (std::size_t i = 0; i < result.tracks.size(); ++i) {
        const ObjectTrack& t = result.tracks[i];
        if (!t.states.empty()) {
            svgText(svg, labels, v.sx(t.states.back().x), v.sy(t.states.back().y), t.name,
                    colourOf(i), false, "bold");
        }
    }
    const double units = scaleLength(v.maxX - v.minX);
    svgLegend(svg, result, units, v);
    svg << "</svg>\n";
    return svg.str();
}

namespace {

// A JSON string whose text cannot end the script element it stands in.
std::string jsonText(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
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

std::string pageData(const RunResult& result, const std::string& title) {
    std::ostringstream d;
    d << "{\"title\":" << jsonText(title) << ",\"frames\":" << result.frames << ",\"tracks\":[";
    for (std::size_t i = 0; i < result.tracks.size(); ++i) {
        const ObjectTrack& t = result.tracks[i];
        d << (i ? "," : "") << "{\"name\":" << jsonText(t.name) << ",\"colour\":\"" << colourOf(i)
          << "\",\"w\":" << t.width << ",\"h\":" << t.height << ",\"states\":[";
        for (std::size_t k = 0; k < t.states.size(); ++k) {
            const ObjectState& s = t.states[k];
            d << (k ? "," : "") << "[" << s.frame << "," << s.x << "," << s.y << "," << s.direction
              << "," << s.hotSpotX << "," << s.hotSpotY << "]";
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
          << ",\"name\":" << jsonText(eventName(e.code))
          << ",\"end\":" << (e.code == condition::PatternEnd ? "true" : "false")
          << ",\"id\":" << e.value << ",\"placed\":" << (e.placed ? "true" : "false")
          << ",\"x\":" << e.x << ",\"y\":" << e.y << "}";
    }
    d << "]}";
    return d.str();
}

// The page's own drawing: the same rules as the SVG (one scale that fits every box, 32
// direction steps to the turn, labels on the nearest free place around their anchor).
constexpr const char* kPageScript = R"js(
"use strict";
const D = JSON.parse(document.getElementById("data").textContent);
const W = 960, H = 640, M = 50, LEGEND = 190, STEPS = 32, FLASH = 3, CHAR = 6.6, LINE = 12;
const canvas = document.getElementById("view"), g = canvas.getContext("2d");
const slider = document.getElementById("slider"), playButton = document.getElementById("play");
slider.max = D.frames;

let minX = 1e18, minY = 1e18, maxX = -1e18, maxY = -1e18;
function take(x, y) {
  minX = Math.min(minX, x); maxX = Math.max(maxX, x);
  minY = Math.min(minY, y); maxY = Math.max(maxY, y);
}
for (const t of D.tracks) {
  t.at = new Array(D.frames + 1).fill(null);
  for (const [f, x, y, dir, hx, hy] of t.states) {
    t.at[f] = {x, y, dir, hx, hy};
    take(x, y); take(x - hx, y - hy); take(x - hx + t.w, y - hy + t.h);
  }
}
if (minX > maxX) take(0, 0);
const scale = Math.min((W - LEGEND - 2 * M) / Math.max(1, maxX - minX),
                       (H - 2 * M) / Math.max(1, maxY - minY));
const sx = x => M + (x - minX) * scale, sy = y => M + (y - minY) * scale;

function scaleUnits() {
  const wanted = Math.max(1, (maxX - minX) / 5), power = Math.pow(10, Math.floor(Math.log10(wanted)));
  for (const step of [1, 2, 5, 10]) if (step * power >= wanted) return step * power;
  return 10 * power;
}

class Labels {
  constructor() { this.taken = []; this.forced = 0; }
  block(x0, y0, x1, y1) { this.taken.push({x0, y0, x1, y1}); }
  free(b) { return this.taken.every(t => !(b.x0 < t.x1 && t.x0 < b.x1 && b.y0 < t.y1 && t.y0 < b.y1)); }
  place(x, y, text) {
    const w = CHAR * text.length, offsets = [[6, -6], [6, 14], [-6 - w, -6], [-6 - w, 14], [-w / 2, -10], [-w / 2, 20]];
    for (let ring = 1; ring <= 6; ++ring) {
      for (const [ox, oy] of offsets) {
        const bx = x + ox * ring, by = y + oy * ring, b = {x0: bx, y0: by - LINE + 2, x1: bx + w, y1: by + 2};
        if (this.free(b)) { this.taken.push(b); return [bx, by]; }
      }
    }
    const by = y + 14 + 14 * this.forced++;
    this.taken.push({x0: x + 6, y0: by - LINE + 2, x1: x + 6 + w, y1: by + 2});
    return [x + 6, by];
  }
}

function path(t, upTo, alpha, width) {
  g.globalAlpha = alpha; g.strokeStyle = t.colour; g.lineWidth = width; g.beginPath();
  let started = false;
  for (let f = 0; f <= upTo; ++f) {
    const s = t.at[f];
    if (!s) continue;
    if (started) g.lineTo(sx(s.x), sy(s.y)); else g.moveTo(sx(s.x), sy(s.y));
    started = true;
  }
  g.stroke(); g.globalAlpha = 1;
}

function legend(f) {
  const x = W - LEGEND + 10;
  let y = M;
  g.font = "12px sans-serif"; g.textBaseline = "alphabetic";
  for (const t of D.tracks) {
    g.fillStyle = t.colour; g.fillRect(x, y - 9, 14, 4);
    g.fillStyle = "#000"; g.fillText(t.name, x + 20, y); y += 18;
  }
  y += 10;
  const items = ["dashed: pins held now", "rings: events, fading", "square: start", "box: the object, dot: hot spot", "tick: direction", "faint: the whole path"];
  for (const text of items) { g.fillStyle = "#333"; g.fillText(text, x, y); y += 16; }
  const units = scaleUnits(), bar = units * scale;
  g.strokeStyle = "#000"; g.lineWidth = 2; g.beginPath(); g.moveTo(M, H - 20); g.lineTo(M + bar, H - 20); g.stroke();
  g.fillStyle = "#000"; g.fillText(units + " units", M, H - 26);
}

function draw(f) {
  g.setTransform(1, 0, 0, 1, 0, 0);
  g.fillStyle = "#fdfdfb"; g.fillRect(0, 0, W, H);
  g.fillStyle = "#000"; g.font = "15px sans-serif"; g.fillText(D.title + " — frame " + f + " of " + D.frames, M, 24);
  const labels = new Labels(), probe = {frame: f, scale, objects: [], pins: [], events: []};
  for (const t of D.tracks) path(t, D.frames, 0.18, 2);
  for (const t of D.tracks) path(t, f, 0.9, 2);
  for (const t of D.tracks) {
    const s = t.states.length ? t.at[t.states[0][0]] : null;
    if (!s) continue;
    g.strokeStyle = "#000"; g.lineWidth = 1; g.strokeRect(sx(s.x) - 4, sy(s.y) - 4, 8, 8);
    labels.block(sx(s.x) - 5, sy(s.y) - 5, sx(s.x) + 5, sy(s.y) + 5);
  }
  const byName = new Map(D.tracks.map(t => [t.name, t]));
  for (const p of D.pins) {
    const a = byName.get(p.parent), b = byName.get(p.child);
    const sa = a && a.at[f], sb = b && b.at[f];
    if (p.from > f || (p.to >= 0 && p.to < f) || !sa || !sb) continue;
    g.strokeStyle = "#555"; g.lineWidth = 1.5; g.setLineDash([5, 4]);
    g.beginPath(); g.moveTo(sx(sa.x), sy(sa.y)); g.lineTo(sx(sb.x), sy(sb.y)); g.stroke(); g.setLineDash([]);
    probe.pins.push({parent: p.parent, child: p.child});
  }
  for (const t of D.tracks) {
    const s = t.at[f];
    if (!s) continue;
    const bx = sx(s.x - s.hx), by = sy(s.y - s.hy), bw = t.w * scale, bh = t.h * scale;
    g.globalAlpha = 0.15; g.fillStyle = t.colour; g.fillRect(bx, by, bw, bh); g.globalAlpha = 1;
    g.strokeStyle = t.colour; g.lineWidth = 1.5; g.strokeRect(bx, by, bw, bh);
    const px = sx(s.x), py = sy(s.y), angle = s.dir * 2 * Math.PI / STEPS;
    g.lineWidth = 2; g.beginPath(); g.moveTo(px, py); g.lineTo(px + 16 * Math.cos(angle), py - 16 * Math.sin(angle)); g.stroke();
    labels.block(px - 5, py - 5, px + 5, py + 5);
    probe.objects.push({name: t.name, x: s.x, y: s.y, direction: s.dir, px: Math.floor(px), py: Math.floor(py), colour: t.colour});
  }
  g.font = "12px sans-serif";
  for (const e of D.events) {
    const age = f - e.frame;
    if (age < 0 || age >= FLASH) continue;
    probe.events.push({morphel: e.morphel, name: e.name, id: e.id});
    if (!e.placed) continue;
    const px = sx(e.x), py = sy(e.y), alpha = 1 - age / FLASH;
    g.globalAlpha = alpha; g.strokeStyle = e.end ? "#000" : "#e67e22"; g.lineWidth = 3;
    g.beginPath(); g.arc(px, py, 10 + 5 * age, 0, 2 * Math.PI); g.stroke();
    const text = e.morphel + ": " + e.name + (e.end ? "" : " id " + e.id);
    const [lx, ly] = labels.place(px, py, text);
    g.fillStyle = "#000"; g.fillText(text, lx, ly); g.globalAlpha = 1;
  }
  g.font = "bold 12px sans-serif";
  for (const t of D.tracks) {
    const s = t.at[f];
    if (!s) continue;
    const [lx, ly] = labels.place(sx(s.x), sy(s.y), t.name);
    g.fillStyle = t.colour; g.fillText(t.name, lx, ly);
  }
  for (const t of D.tracks) {
    const s = t.at[f];
    if (!s) continue;
    g.fillStyle = t.colour; g.beginPath(); g.arc(Math.floor(sx(s.x)) + 0.5, Math.floor(sy(s.y)) + 0.5, 3.5, 0, 2 * Math.PI); g.fill();
  }
  legend(f);
  document.getElementById("probe").textContent = JSON.stringify(probe);
  document.getElementById("frame").textContent = "frame " + f + " of " + D.frames;
  slider.value = f;
}

let frame = 0, timer = null;
function show(f) { frame = Math.max(0, Math.min(D.frames, f)); draw(frame); }
function pause() { clearInterval(timer); timer = null; playButton.textContent = "Play"; }
function play() {
  if (frame >= D.frames) show(0);
  playButton.textContent = "Pause";
  timer = setInterval(() => { if (frame >= D.frames) pause(); else show(frame + 1); }, 100);
}
playButton.onclick = () => (timer ? pause() : play());
document.getElementById("back").onclick = () => { pause(); show(frame - 1); };
document.getElementById("forward").onclick = () => { pause(); show(frame + 1); };
slider.oninput = () => { pause(); show(Number(slider.value)); };
function fromHash() {
  const m = /frame=(\d+)/.exec(location.hash);
  pause(); show(m ? Number(m[1]) : 0);
}
window.addEventListener("hashchange", fromHash);
fromHash();
)js";

}  // namespace

std::string runHtml(const RunResult& result, const std::string& title) {
    std::ostringstream page;
    page << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
         << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
            "script-src 'unsafe-inline'; style-src 'unsafe-inline'\">\n"
         << "<title>" << escapeXml(title) << "</title>\n"
         << "<style>body{margin:0;font:13px sans-serif}canvas{display:block}"
            "#controls{padding:6px 8px}#controls *{vertical-align:middle}"
            "#slider{width:560px}#probe{display:none}</style>\n</head><body>\n"
         << "<canvas id=\"view\" width=\"" << kWidth << "\" height=\"" << kHeight
         << "\"></canvas>\n<div id=\"controls\"><button id=\"play\">Play</button> "
            "<button id=\"back\" title=\"one frame back\">&#9664; step</button> "
            "<button id=\"forward\" title=\"one frame on\">step &#9654;</button> "
            "<input id=\"slider\" type=\"range\" min=\"0\" value=\"0\"> "
            "<span id=\"frame\"></span></div>\n<pre id=\"probe\"></pre>\n"
         << "<script id=\"data\" type=\"application/json\">" << pageData(result, title)
         << "</script>\n<script>" << kPageScript << "</script>\n</body></html>\n";
    return page.str();
}

}  // namespace morphel
