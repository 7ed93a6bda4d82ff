// nedump FILE: prints every table of a Windows 3.x NE file, read by the same bounds-checked
// reader the native loader uses. A malformed file is one line "nedump: ..." and exit status 1.
#include <cstdio>
#include <exception>
#include <string>

#include "file_io.h"
#include "ne/reader.h"
#include "ne_dump.h"

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '-') {
        std::fputs("usage: nedump FILE\n  Prints every table of a Windows 3.x NE file.\n", stderr);
        return 2;
    }
    try {
        const ne::ReadResult read = ne::ReadImage(tools::ReadWholeFile(argv[1]));
        std::fputs(nelink::DumpImage(read).c_str(), stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nedump: %s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
