// nedump FILE: prints every table of a Windows 3.x NE file, read by the same bounds-checked
// reader the native loader uses. A malformed file is one line "nedump: ..." and exit status 1.
// nedump --heap-start FILE prints only where the local heap starts in the automatic data segment,
// as the loader lays that segment out: the build gives the module's shared object the same.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "file_io.h"
#include "ne/reader.h"
#include "ne_dump.h"

int main(int argc, char** argv) {
    const bool heapStart = argc == 3 && std::strcmp(argv[1], "--heap-start") == 0;
    const char* file = argv[argc - 1];
    if ((argc != 2 && !heapStart) || file[0] == '-') {
        std::fputs(
            "usage: nedump [--heap-start] FILE\n  Prints every table of a Windows 3.x NE "
            "file; with --heap-start, where the local\n  heap starts in its automatic "
            "data segment.\n",
            stderr);
        return 2;
    }
    try {
        const ne::ReadResult read = ne::ReadImage(tools::ReadWholeFile(file));
        if (heapStart) {
            std::printf("%u\n", static_cast<unsigned>(read.image.localHeapStart()));
        } else {
            std::fputs(nelink::DumpImage(read).c_str(), stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nedump: %s: %s\n", file, e.what());
        return 1;
    }
    return 0;
}
