// The integer rounded root against the computation in double precision (square root, then the
// nearest whole number with halves up), for every sum of two squares of 16-bit differences.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "position/distance.h"

namespace {

std::uint32_t roundedInDoublePrecision(std::uint32_t sum) {
    const double d = std::sqrt(static_cast<double>(sum));
    const double f = std::floor(d);
    return static_cast<std::uint32_t>(d - f < 0.5 ? f : std::ceil(d));
}

constexpr std::uint32_t kLargestDifference = 32768;  // |-32768|
constexpr std::uint64_t kSums = std::uint64_t{yx::kLargestSumOfSquares} + 1;
constexpr std::uint32_t kWindow = 1u << 22;  // sums a bitmap covers: 512 KB, in the cache

// The least b >= a with a * a + b * b >= first.
std::uint32_t firstLargerComponent(std::uint32_t a, std::uint64_t first) {
    const std::uint64_t aa = std::uint64_t{a} * a;
    if (aa + aa >= first) {
        return a;
    }
    auto b = static_cast<std::uint32_t>(std::sqrt(static_cast<double>(first - aa)));
    while (aa + std::uint64_t{b} * b >= first) {
        --b;
    }
    while (aa + std::uint64_t{b} * b < first) {
        ++b;
    }
    return b;
}

// Marks the sums in [window, window + kWindow) that two differences a <= b reach.
void markWindow(std::uint64_t window, std::vector<std::uint64_t>& marks) {
    const std::uint64_t end = std::min(window + kWindow, kSums);
    std::fill(marks.begin(), marks.end(), 0);
    for (std::uint32_t a = 0; a <= kLargestDifference; ++a) {
        const std::uint64_t aa = std::uint64_t{a} * a;
        if (aa + aa >= end) {
            break;
        }
        for (std::uint32_t b = firstLargerComponent(a, window);
             b <= kLargestDifference && aa + std::uint64_t{b} * b < end; ++b) {
            const std::uint64_t at = aa + std::uint64_t{b} * b - window;
            marks[at / 64] |= std::uint64_t{1} << (at % 64);
        }
    }
}

// Compares the routines at every reachable sum of the windows `thread`, `thread` + `threads`, ...
// (each sum once, from a bitmap of the window). Returns the first sum where they differ, or 1
// (whose root is 1 in both) when none does.
std::uint64_t firstMismatch(unsigned thread, unsigned threads) {
    std::vector<std::uint64_t> marks(kWindow / 64);
    for (std::uint64_t window = std::uint64_t{kWindow} * thread; window < kSums;
         window += std::uint64_t{kWindow} * threads) {
        markWindow(window, marks);
        for (std::uint64_t word = 0; word < marks.size(); ++word) {
            for (std::uint64_t bits = marks[word]; bits != 0; bits &= bits - 1) {
                const auto sum = static_cast<std::uint32_t>(
                    window + 64 * word + static_cast<unsigned>(std::countr_zero(bits)));
                if (yx::roundedSquareRoot(sum) != roundedInDoublePrecision(sum)) {
                    return sum;
                }
            }
        }
    }
    return 1;
}

TEST(Distance, TheIntegerRootEqualsTheDoubleRootForEveryReachableSum) {
    // Each |difference| is at most 32768, and a sum does not depend on the order or the signs of
    // its two components. The threads take the windows in turn.
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    std::vector<std::uint64_t> found(threads, 1);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&found, t, threads] { found[t] = firstMismatch(t, threads); });
    }
    for (auto& w : workers) {
        w.join();
    }
    for (const std::uint64_t sum : found) {
        EXPECT_EQ(sum, 1u) << "the routines differ at the sum " << sum;
    }
}

TEST(Distance, TheLargestSumIsReachedAndRoundsUp) {
    EXPECT_EQ(yx::kLargestSumOfSquares, 32768u * 32768u * 2);
    EXPECT_EQ(yx::roundedSquareRoot(yx::kLargestSumOfSquares), 46341u);  // 46340.95...
}

TEST(Distance, TheWholeRootStaysBelowTheNextSquare) {
    const struct {
        std::uint32_t sum, root;
    } cases[] = {{0, 0},
                 {1, 1},
                 {3, 1},
                 {4, 2},
                 {0xFFFFFFFF, 65535},
                 {65535u * 65535u, 65535},
                 {65535u * 65535u - 1, 65534}};
    for (const auto& c : cases) {
        EXPECT_EQ(yx::wholeSquareRoot(c.sum), c.root) << c.sum;
    }
}

}  // namespace
