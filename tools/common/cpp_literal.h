// Text written into generated C++ source as a string literal.
#pragma once

#include <string>
#include <string_view>

namespace tools {

// `text` in double quotes, with quotes and backslashes escaped and control characters as octal
// escapes.
std::string CppStringLiteral(std::string_view text);

}  // namespace tools
