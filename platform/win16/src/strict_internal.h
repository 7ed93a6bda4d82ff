// What the platform's own parts share of the strict mode: its schedule of shake points.
#pragma once

namespace win16 {

// Counts one more point at which Windows may move memory or discard code: true at one in
// StrictMode::every, when move or discard is in force.
bool ShakeDue();

}  // namespace win16
