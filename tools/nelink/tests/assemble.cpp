// Test helpers: scratch directories and assembling test objects.
#include "assemble.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "file_io.h"

namespace nelink::testing {

// Gives the tests a place for their files, a way to run commands, and a path from assembly text to
// a linked module. LinkSource leads that path: Assemble writes the text into its own scratch
// directory, runs the assembler and ld through Output and reads the object back as bytes, which
// elf::ReadObject parses and Link joins with the parsed definition and imports. A file needed
// later must be read while its ScratchDirectory lives, since the destructor deletes it.
ScratchDirectory::ScratchDirectory() {
    std::string pattern = std::string(NELINK_TEST_SCRATCH) + "/ne-XXXXXX";
    std::filesystem::create_directories(NELINK_TEST_SCRATCH);
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a scratch directory from " + pattern);
    }
    // mkdtemp has replaced the X's in pattern with the name it chose, so this is the real
    // directory.
    path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void ScratchDirectory::write(const std::string& name, const std::string& text) const {
    std::ofstream(file(name), std::ios::binary) << text;
}

int Run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Output(const std::string& command, int* status) {
    std::string text;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return text;
    }
    std::array<char, 4096> buffer;
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
        text.append(buffer.data(), n);
    }
    const int result = pclose(pipe);
    if (status != nullptr) {
        *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    }
    return text;
}

std::vector<std::uint8_t> Assemble(const std::string& source) {
    const ScratchDirectory dir;
    dir.write("test.s", source);
    const std::string command = std::string(NELINK_TEST_AS) + " --32 -o " + dir.file("part.o") +
                                " " + dir.file("test.s") + " && " + NELINK_TEST_LD +
                                " -m elf_i386 -r -o " + dir.file("test.o") + " " +
                                dir.file("part.o");
    int status = 0;
    const std::string said = Output(command, &status);
    // EXPECT rather than ASSERT, because a fatal assertion returns void and this function returns
    // bytes.
    EXPECT_EQ(status, 0) << said;
    return status == 0 ? tools::ReadWholeFile(dir.file("test.o")) : std::vector<std::uint8_t>{};
}

std::string Definition(const std::string& exports, const std::string& imports,
                       const std::string& heap) {
    return "LIBRARY TESTMOD\n"
           "DESCRIPTION 'Linker test module'\n"
           "EXETYPE WINDOWS\n"
           "CODE PRELOAD MOVEABLE DISCARDABLE\n"
           "DATA PRELOAD MOVEABLE SINGLE\n"
           "HEAPSIZE " +
           heap +
           "\n"
           "EXPORTS\n" +
           exports + (imports.empty() ? "" : "IMPORTS\n" + imports);
}

LinkResult LinkSource(const std::string& source, const std::string& definition,
                      const std::string& importList) {
    LinkInput input;
    input.definition = ParseModuleDefinition(definition, "test.def");
    input.extraImports = ParseModuleDefinition(importList, "imports.def").imports;
    input.object = elf::ReadObject(Assemble(source));
    return Link(input);
}

}  // namespace nelink::testing
