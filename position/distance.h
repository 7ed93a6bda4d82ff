// The rounded length of a vector from the sum of the squares of its two 16-bit components, in
// integer arithmetic only, so that the 16-bit build needs no floating-point unit. It gives what
// the square root in double precision, rounded to the nearest whole number with halves up, gives
// for every such sum (proven for each reachable sum by the test of this routine).
#pragma once

#include <cstdint>

namespace yx {

// The largest sum of squares that two 16-bit differences can make: 2 * 32768 * 32768.
inline constexpr std::uint32_t kLargestSumOfSquares = 0x80000000u;

// The whole root r of `sum` (r * r <= sum < (r + 1) * (r + 1)), one result bit a step, without
// branches on the data.
constexpr std::uint32_t wholeSquareRoot(std::uint32_t sum) {
    std::uint32_t root = 0;
    std::uint32_t rest = sum;
    for (std::uint32_t bit = std::uint32_t{1} << 30; bit != 0; bit >>= 2) {
        const std::uint32_t trial = root + bit;
        const std::uint32_t taken = 0u - static_cast<std::uint32_t>(rest >= trial);
        rest -= trial & taken;
        root = (root >> 1) + (bit & taken);
    }
    return root;
}

// The root lies at or past r + 1/2 exactly when sum >= r * r + r + 1/4, that is (sum being whole)
// when sum - r * r > r. No whole sum has a root of exactly r + 1/2.
constexpr std::uint32_t roundedSquareRoot(std::uint32_t sum) {
    const std::uint32_t root = wholeSquareRoot(sum);
    return sum - root * root > root ? root + 1 : root;
}

}  // namespace yx
