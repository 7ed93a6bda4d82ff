// morphel: runs the Morphel object inside the host stand-in and shows what it does.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "vnhost/demo.h"

namespace {

// The link /proc/self/exe names the running binary, so the file is found beside it whatever the
// current folder is. If the link cannot be read, the bare name is used, which means the current
// folder.
std::string besideThisProgram(const char* file) {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(file) : (self.parent_path() / file).string();
}

int usage(FILE* to) {
    std::fprintf(to,
                 "usage: morphel demo [--module PATH] [--dir DIR]\n"
                 "\n"
                 "  demo   loads the Morphel object through the host stand-in and runs a short\n"
                 "         game: a command text on an object, a recording played back on\n"
                 "         another, and a child pinned behind it. Pattern files go to DIR\n"
                 "         (default: the current folder).\n"
                 "\n"
                 "  --module PATH   the module to load (default: YXACTIVE.VNX beside morphel)\n");
    // Help that was asked for goes to stdout and exits with 0; a wrong command line exits with 2.
    return to == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        return usage(argc < 2 ? stderr : stdout);
    }
    if (std::strcmp(argv[1], "demo") != 0) {
        std::fprintf(stderr, "morphel: unknown command '%s'\n\n", argv[1]);
        return usage(stderr);
    }
    std::string module = besideThisProgram("YXACTIVE.VNX");
    std::string dir = ".";
    for (int i = 2; i < argc; ++i) {
        // An option in last place has no value and so falls through to the error: for "morphel
        // demo --dir", i is 2 and argc is 3. Otherwise ++i steps over the value just taken.
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--module") == 0 && hasValue) {
            module = argv[++i];
        } else if (std::strcmp(argv[i], "--dir") == 0 && hasValue) {
            dir = argv[++i];
        } else {
            std::fprintf(stderr, "morphel demo: unknown or incomplete option '%s'\n\n", argv[i]);
            return usage(stderr);
        }
    }
    // A failure in the demo exits with 1, apart from the 2 of a wrong command line.
    try {
        vnhost::runDemo(module, dir, stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "morphel demo: %s\n", e.what());
        return 1;
    }
    return 0;
}
