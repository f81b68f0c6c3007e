#include "engine/FastTanh.h"

#include <gtest/gtest.h>

#include <cmath>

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

} // namespace
} // namespace orl::dsp
