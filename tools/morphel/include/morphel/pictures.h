// Pictures of a run: an SVG drawing of the whole run and a self-contained animated page. Both
// show the axes in the host's units, each object's path with its jumps dotted, its box placed
// from its hot spot, its direction as an arrow, the pins, and the events by the names the event
// editor shows, with labels inside the plot, apart and off the paths.
#pragma once

#include <string>

#include "morphel/scene.h"

namespace morphel {

// The most frames a page holds: every frame of every object is in the page.
inline constexpr int kMostPageFrames = 20000;

// The SVG drawing: every path, every pin where it last held, every event.
std::string runSvg(const RunResult& result, const std::string& title);

// The page: one HTML file with no network access and no external script, with play and pause,
// a frame slider, step buttons, a speed and keys. Opening it as page.html#frame=N (or
// ?frame=N) draws frame N at once, paused, and fills the element "probe" with where each object,
// pin, jump, label and axis number was drawn, one tab-separated line each, for tests.
std::string runHtml(const RunResult& result, const std::string& title);

}  // namespace morphel
