#include "engine/FastTanh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace orl::dsp {
namespace {

TEST(FastTanh, WithinThreeE8OfTanhAndSaturatesBeyond92)
{
    double worst = 0.0;
    for (double x = -12.0; x <= 12.0; x += 1.0 / 4096.0) {
        const double y = fastTanh(x);
        worst = std::max(worst, std::fabs(y - std::tanh(x)));
        ASSERT_EQ(fastTanh(-x), -y) << x; // odd
    }
    EXPECT_LT(worst, 3e-8);

    struct Row {
        double x;
        double y;
    };
    const Row rows[] = {{0.0, 0.0}, {9.2000001, 1.0}, {-9.2000001, -1.0}, {1e300, 1.0},
                        {-1e300, -1.0}, {HUGE_VAL, 1.0}, {-HUGE_VAL, -1.0}};
    for (const auto& row : rows)
        EXPECT_EQ(fastTanh(row.x), row.y) << row.x;
    EXPECT_NEAR(fastTanh(9.2), 1.0, 3e-8); // no visible step where the saturation starts
}

// The voice saturates both oscillators with one call; each lane must equal the scalar
// function bit for bit, saturation and NaN included.
TEST(FastTanh, PairEqualsScalarBitForBit)
{
    std::vector<double> xs = {0.0, -0.0, 9.2, -9.2, 9.2000001, -9.2000001, 1e300, -HUGE_VAL, std::nan("")};
    for (double x = -12.0; x <= 12.0; x += 1.0 / 1024.0 + 1e-7)
        xs.push_back(x);
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const double a = xs[i];
        const double b = xs[xs.size() - 1 - i];
        double ta = 0.0;
        double tb = 0.0;
        fastTanhPair(a, b, ta, tb);
        const double sa = fastTanh(a);
        const double sb = fastTanh(b);
        ASSERT_EQ(std::memcmp(&ta, &sa, sizeof ta), 0) << a;
        ASSERT_EQ(std::memcmp(&tb, &sb, sizeof tb), 0) << b;
    }
}

} // namespace
} // namespace orl::dsp
