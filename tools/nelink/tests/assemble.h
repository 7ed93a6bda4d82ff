// Test helpers: a scratch directory, GNU as/ld run on tiny assembly texts to make ELF32 i386
// relocatable objects as the module's build makes them, and linking them with a definition.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "linker.h"

namespace nelink::testing {

// A fresh directory under the build tree, removed with its contents at the end of its life.
class ScratchDirectory {
  public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& text) const;

  private:
    std::string path_;
};

// Runs a shell command; its exit status.
int Run(const std::string& command);
// Runs a shell command; what it printed on stdout and stderr together.
std::string Output(const std::string& command, int* status = nullptr);

// A small module: a start-up routine with a segment fixup, WEP as export 1, and far addresses of
// WEP and of an import `vnrtDraw` in its data.
inline constexpr const char* kSmallModuleSource = R"(
    .code16
    .text
    .globl __libentry
__libentry:
    movw $__seg_DGROUP, %ax
    lretw
    .globl __export_WEP
__export_WEP:
    lretw $2
    .data
    .long __far_WEP
    .long __far_vnrtDraw
)";

// `as --32` then `ld -m elf_i386 -r` of `source`: the object's bytes. Fails the test (and
// returns nothing) when the assembler refuses the text.
std::vector<std::uint8_t> Assemble(const std::string& source);

// A definition with the given EXPORTS lines (and IMPORTS lines) for the test module.
std::string Definition(const std::string& exports, const std::string& imports = "",
                       const std::string& heap = "256");

// Assembles and links in-process. Throws LinkError (or DefinitionError).
LinkResult LinkSource(const std::string& source, const std::string& definition,
                      const std::string& importList = "");

}  // namespace nelink::testing
