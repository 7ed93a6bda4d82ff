// The platform's text-file form, reproduced where the platform has no text mode: a line feed is
// written as CR LF, and on reading a CR right before an LF is dropped, up to the first Ctrl-Z.
#pragma once

#include <cstddef>
#include <string>

namespace yx {

inline constexpr char kCtrlZ = 26;

// Translates `length` bytes read from a file, in place. The translated text fills the front;
// every byte after its end keeps the byte that the file holds at that position. Returns the
// translated length.
std::size_t translateFromTextFile(char* bytes, std::size_t length);

std::string translateToTextFile(const char* bytes, std::size_t length);

}  // namespace yx
