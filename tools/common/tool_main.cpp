// The frame of a build tool's main.
#include "tool_main.h"

#include <cstdio>
#include <exception>

namespace tools {

int RunTool(const char* tool, bool usable, const char* usage, const std::function<void()>& work) {
    if (!usable) {
        std::fputs(usage, stderr);
        return kUsageError;
    }
    try {
        work();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", tool, e.what());
        return 1;
    }
    return 0;
}

}  // namespace tools
