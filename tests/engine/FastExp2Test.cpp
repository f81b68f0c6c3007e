#include "engine/FastExp2.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orl::dsp {
namespace {

// The pitch and cutoff paths feed 2^x into the oscillators' increments and the ladder's
// coefficients, which the ladder amplifies about a thousandfold near its top cutoff: 1e-15
// keeps that far below anything audible.
TEST(FastExp2, Within1e15OfTheLibraryAndTheLibraryOutsideItsRange)
{
    double worst = 0.0;
    for (double x = -40.0; x <= 40.0; x += 1.0 / 1024.0 + 1e-9) {
        const double r = std::exp2(x);
        worst = std::max(worst, std::abs(fastExp2(x) - r) / r);
    }
    EXPECT_LT(worst, 1e-15);

    struct Row {
        double x;
        double y;
    };
    const Row rows[] = {{0.0, 1.0},      {1.0, 2.0},         {-1.0, 0.5},        {10.0, 1024.0},
                        {0.5, std::sqrt(2.0)}, {-0.5, std::sqrt(0.5)}, {1000.0, std::exp2(1000.0)},
                        {-1000.0, std::exp2(-1000.0)}, {1023.5, std::exp2(1023.5)}, {-1080.0, std::exp2(-1080.0)}};
    for (const Row& row : rows)
        EXPECT_NEAR(fastExp2(row.x), row.y, row.y * 1e-15) << row.x;
    EXPECT_EQ(fastExp2(HUGE_VAL), HUGE_VAL);
    EXPECT_EQ(fastExp2(-HUGE_VAL), 0.0);
    EXPECT_TRUE(std::isnan(fastExp2(std::nan(""))));
}

} // namespace
} // namespace orl::dsp
