// What the run-time library stand-in reads of a packed bitmap's header, and its one rule for
// what it can make an image of, shared by its Linux and its 16-bit build.
#pragma once

#include <cstdint>

#include "win16/windows.h"

namespace vnrt::bitmap {

using win16::DWORD;
using win16::WORD;

inline constexpr DWORD kHeaderSizeAt = 0;
inline constexpr DWORD kWidthAt = 4;
inline constexpr DWORD kHeightAt = 8;  // negative for rows stored top first
inline constexpr DWORD kBitCountAt = 14;
inline constexpr DWORD kColoursUsedAt = 32;  // 0: a full table for the bit count

inline constexpr std::int32_t kLargestSide = 1024;

// 1, 4 or 8 bits per pixel and at most kLargestSide pixels each way.
constexpr bool isDrawable(WORD bits, std::int32_t width, std::int32_t height) {
    return (bits == 1 || bits == 4 || bits == 8) && width > 0 && width <= kLargestSide &&
           height != 0 && height <= kLargestSide && height >= -kLargestSide;
}

}  // namespace vnrt::bitmap
