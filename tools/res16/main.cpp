// res16 INPUT OUTPUT: turns the resource compiler's 16-bit .res into one that the platform and
// the NE linker take: stray dialog headers dropped, version blocks laid out by the platform's
// rule. Prints nothing on success; an error is one line "res16: ..." and exit status 1.
#include <cstdio>
#include <exception>
#include <vector>

#include "file_io.h"
#include "repair.h"

namespace {

constexpr int kUsageError = 2;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: res16 INPUT.res OUTPUT.res\n"
                     "  Mends the 16-bit resource compiler's output for the NE linker.\n");
        return kUsageError;
    }
    try {
        const std::vector<std::uint8_t> input = tools::ReadWholeFile(argv[1]);
        std::vector<res16::Entry> entries = res16::ReadCompilerOutput(input);
        res16::RepairVersionBlocks(entries);
        tools::WriteWholeFile(argv[2], res16::WriteFile(entries));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "res16: %s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
