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

}  // namespace tools
