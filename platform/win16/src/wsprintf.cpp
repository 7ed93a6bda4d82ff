// USER's wsprintf: the formatting the platform offers a 16-bit library, with far-pointer texts.
#include <cstdio>
#include <string>

#include "win16/memory.h"
#include "win16/windows.h"

namespace win16 {
namespace {

// Expands a format text read from far memory and copies the result to a far buffer. The walk keeps
// literal characters, reads a % field as an optional minus, digits and an optional l, takes its
// value from an array of DWORDs, and pads the piece before appending it. The result is cut at 1024
// characters, the closing null not counted.
constexpr int kLongestOutput = 1024;

std::string pad(std::string text, int width, bool left, bool zeros) {
    while (static_cast<int>(text.size()) < width) {
        text = left ? text + ' ' : (zeros ? "0" : " ") + text;
    }
    return text;
}

}  // namespace

int wvsprintf(SEGPTR out, SEGPTR format, const DWORD* arguments, int count) {
    const std::string f = ReadFarString(format);
    std::string result;
    int next = 0;
    // Once the arguments run out, further fields read 0 instead of reaching past the array, so %d
    // then prints 0.
    const auto argument = [&]() -> DWORD { return next < count ? arguments[next++] : 0; };
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%' || i + 1 == f.size()) {
            result += f[i];
            continue;
        }
        ++i;
        const bool left = f[i] == '-' && ++i;
        // The zero is not stepped over here: the width loop takes it as a leading digit, so %04x
        // gives zero padding and width 4.
        const bool zeros = f[i] == '0';
        int width = 0;
        for (; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i) {
            width = width * 10 + (f[i] - '0');
        }
        const bool wide = i < f.size() && (f[i] == 'l' || f[i] == 'L') && ++i;
        if (i == f.size()) {
            break;
        }
        std::string piece;
        char number[16];
        switch (f[i]) {
            case 's':
                piece = ReadFarString(argument());
                break;
            case 'c':
                piece = std::string(1, static_cast<char>(argument()));
                break;
            case 'd':
            case 'i': {
                const DWORD v = argument();
                std::snprintf(number, sizeof number, "%ld",
                              wide ? static_cast<long>(static_cast<LONG>(v))
                                   : static_cast<long>(static_cast<std::int16_t>(v)));
                piece = number;
                break;
            }
            case 'u':
            case 'x':
            case 'X': {
                // Without l just the low word counts: 0xFFFF prints as 65535 here and as -1 under
                // %d.
                const DWORD v = wide ? argument() : (argument() & 0xFFFF);
                const char* form = f[i] == 'u' ? "%lu" : (f[i] == 'x' ? "%lx" : "%lX");
                std::snprintf(number, sizeof number, form, static_cast<unsigned long>(v));
                piece = number;
                break;
            }
            default:
                piece = std::string(1, f[i]);
                break;
        }
        result += pad(piece, width, left, zeros && !left);
    }
    if (static_cast<int>(result.size()) > kLongestOutput) {
        result.resize(kLongestOutput);
    }
    // The copied size includes the closing null, so a cut result takes 1025 bytes of the caller's
    // buffer.
    CopyToFar(out, 0, result.c_str(), static_cast<DWORD>(result.size() + 1));
    return static_cast<int>(result.size());
}

}  // namespace win16
