// Whole-file reading and writing for the command-line tools; failures throw std::runtime_error
// naming the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

std::vector<std::uint8_t> ReadWholeFile(const std::string& path);
std::string ReadFileText(const std::string& path);
// Writes through a temporary file renamed into place, so that a failed write leaves no
// half-written output.
void WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
// Writes `text` as WriteWholeFile does, unless the file holds it already: a build step that
// writes the same output again leaves its time alone, so that nothing is rebuilt from it.
void UpdateTextFile(const std::string& path, const std::string& text);

}  // namespace tools
