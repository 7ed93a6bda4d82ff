// The frame of a build tool's main: a usage error prints the usage and exits with 2, a failure of
// the work is one line "TOOL: what" and exit status 1, and success prints nothing and exits 0.
#pragma once

#include <functional>

namespace tools {

inline constexpr int kUsageError = 2;

// Runs `work` when `usable` (the arguments made sense), and returns the exit status.
int RunTool(const char* tool, bool usable, const char* usage, const std::function<void()>& work);

}  // namespace tools
