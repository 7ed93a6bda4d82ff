// Pictures of a run: an SVG drawing of the whole run and a self-contained animated page. Both
// show each object's path, its box with its hot spot and direction, the pins, the events with
// their names and ids, a scale and a start marker, with labels placed so that none covers
// another.
#pragma once

#include <string>

#include "morphel/scene.h"

namespace morphel {

// The most frames a page holds: every frame of every object is in the page.
inline constexpr int kMostPageFrames = 20000;

// The SVG drawing: every path, the pins held at the last frame, every event.
std::string runSvg(const RunResult& result, const std::string& title);

// The page: one HTML file with no network access and no external script, with play and pause,
// a frame slider and step buttons. Opening it as page.html#frame=N shows frame N, paused, and
// fills the element "probe" with where each object was drawn, for tests.
std::string runHtml(const RunResult& result, const std::string& title);

}  // namespace morphel
