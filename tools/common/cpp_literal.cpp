// C++ string literals for generated sources.
#include "cpp_literal.h"

#include <cstdio>

namespace tools {

std::string CppStringLiteral(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            // Three digits are always written because an octal escape takes at most three: a
            // newline followed by 1 becomes \0121, which still reads as two characters.
            std::snprintf(escaped, sizeof escaped, "\\%03o", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace tools
