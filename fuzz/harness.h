// What every fuzz target shares: the module loaded once through the stand-in loader, a fresh
// run-time player for each input, and the check that an input gives back all of the library's
// heap that it took.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "vnhost/codes.h"
#include "vnhost/runtime.h"
#include "win16/debug.h"

namespace fuzz {

inline vnhost::Module& module() {
    static vnhost::Module m(YXACTIVE_MODULE_PATH);
    return m;
}

// Stops the run, so that the fuzzer keeps the input, when a property does not hold.
inline void require(bool holds, const char* property) {
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", property);
        std::abort();
    }
}

// A scratch file of this process, for inputs that become pattern files.
inline std::string scratchFile(const char* name) {
    return (std::filesystem::temp_directory_path() /
            (std::string("yx-fuzz-") + std::to_string(getpid()) + "-" + name))
        .string();
}

inline std::string writeScratch(const char* name, const std::uint8_t* data, std::size_t size) {
    const std::string path = scratchFile(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

// Checks, when it goes out of scope, that the heap is as it was when it was made.
class HeapUnchanged {
  public:
    HeapUnchanged() : start_(win16::GetLocalHeapInfo(module().instance())) {}
    ~HeapUnchanged() {
        const win16::LocalHeapInfo end = win16::GetLocalHeapInfo(module().instance());
        require(end.usedBlocks == start_.usedBlocks && end.freeBytes == start_.freeBytes,
                "the heap is given back whole");
    }

  private:
    win16::LocalHeapInfo start_;
};

}  // namespace fuzz
