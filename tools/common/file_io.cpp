// Whole-file reading and writing.
#include "file_io.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tools {

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened throws, whereas an empty one gives an empty vector.
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ReadFileText(const std::string& path) {
    const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

void WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // The temporary sits beside the target, so the rename stays within one directory.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // Flushing here brings out errors on buffered bytes before the rename can replace the old
        // file; the block's end then closes the stream.
        if (!out.flush()) {
            std::remove(temporary.c_str());
            throw std::runtime_error("cannot write " + path);
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw std::runtime_error("cannot write " + path);
    }
}

void UpdateTextFile(const std::string& path, const std::string& text) {
    std::ifstream in(path, std::ios::binary);
    // Both sides are compared as raw bytes, without newline translation. A file that cannot be
    // opened counts as different and is written.
    if (in && std::string(std::istreambuf_iterator<char>(in), {}) == text) {
        return;
    }
    WriteWholeFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

}  // namespace tools
