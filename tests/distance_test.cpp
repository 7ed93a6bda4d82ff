// The integer rounded root against the computation in double precision (square root, then the
// nearest whole number with halves up), for every sum of two squares of 16-bit differences.
#include <gtest/gtest.h>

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

// The first sum, with the larger of its two components, where the routines differ, for the
// smaller components in [first, last) (the larger one runs up to 32768); or {1, 0} when none.
struct Mismatch {
    std::uint32_t sum = 1;
    std::uint32_t larger = 0;
};
Mismatch firstMismatch(std::uint32_t first, std::uint32_t last) {
    for (std::uint32_t a = first; a < last; ++a) {
        std::uint32_t sum = a * a + a * a;
        for (std::uint32_t b = a; b <= 32768; ++b) {
            if (yx::roundedSquareRoot(sum) != roundedInDoublePrecision(sum)) {
                return {sum, b};
            }
            sum += 2 * b + 1;
        }
    }
    return {};
}

TEST(Distance, TheIntegerRootEqualsTheDoubleRootForEveryReachableSum) {
    // Each |difference| is at most 32768, and a sum does not depend on the order or the signs of
    // its two components. The work is cut into bands of equal size for the threads.
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    std::vector<std::uint32_t> bounds{0};
    const double pairs = 32769.0 * 32770.0 / 2;
    for (unsigned t = 1; t < threads; ++t) {
        const double remaining = pairs * (threads - t) / threads;
        bounds.push_back(static_cast<std::uint32_t>(32769.5 - std::sqrt(2 * remaining)));
    }
    bounds.push_back(32769);
    std::vector<Mismatch> found(threads);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] { found[t] = firstMismatch(bounds[t], bounds[t + 1]); });
    }
    for (auto& w : workers) {
        w.join();
    }
    for (const Mismatch& m : found) {
        EXPECT_EQ(m.larger, 0u) << "the routines differ at the sum " << m.sum;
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
