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

// fastTanh over four lanes of values[0 .. count), count a multiple of 4: in code built for
// AVX2, as the voice manager runs it, and in code built for any x86-64.
inline void fastTanhFourLanes(const double* values, double* out, int count)
{
    for (int i = 0; i < count; i += 4) {
        const Lane4 x = {values[i], values[i + 1], values[i + 2], values[i + 3]};
        Lane4 t;
        fastTanh(t, x);
        std::memcpy(out + i, &t, sizeof t);
    }
}
[[gnu::target("avx2"), gnu::flatten]] void fastTanhFourLanesAvx2(const double* values, double* out, int count)
{
    fastTanhFourLanes(values, out, count);
}

// The voice saturates both oscillators with one call, the voice manager four voices' at a
// time; each lane must equal the scalar function bit for bit, saturation and NaN included.
TEST(FastTanh, PairAndFourLanesEqualScalarBitForBit)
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

    while (xs.size() % 4 != 0)
        xs.push_back(HUGE_VAL);
    const int count = static_cast<int>(xs.size());
    const struct {
        const char* name;
        void (*run)(const double*, double*, int);
        bool runs;
    } forms[] = {
        {"AVX2", fastTanhFourLanesAvx2, __builtin_cpu_supports("avx2") != 0},
        {"baseline", fastTanhFourLanes, true},
    };
    for (const auto& form : forms) {
        if (!form.runs)
            continue;
        std::vector<double> out(xs.size());
        form.run(xs.data(), out.data(), count);
        for (std::size_t i = 0; i < xs.size(); ++i) {
            const double scalar = fastTanh(xs[i]);
            ASSERT_EQ(std::memcmp(&out[i], &scalar, sizeof scalar), 0) << form.name << " " << xs[i];
        }
    }
}

// The ladder's fused form of the same rational function: the same saturation beyond +-9.2,
// NaN stays NaN, and below it within a few units in the last place of fastTanh (each form
// lies within 8e-16 relative of the exact rational function; they differ by up to 1.1e-15).
TEST(FastTanh, LadderFormWithin2e15OfFastTanhWithTheSameSaturation)
{
    std::vector<double> xs = {0.0, -0.0, 1e-300, 5e-324, std::nextafter(9.2, 0.0), 9.2, std::nextafter(9.2, 10.0),
                              9.2000001, 1e300, HUGE_VAL};
    for (double x = 0.0; x <= 12.0; x += 1.0 / 8192.0 + 1e-9)
        xs.push_back(x);
    double worst = 0.0;
    for (double magnitude : xs) {
        for (double x : {magnitude, -magnitude}) {
            const double y = ladderTanh(x);
            const double reference = fastTanh(x);
            if (std::fabs(x) > 9.2)
                ASSERT_EQ(y, reference) << x;
            else
                worst = std::max(worst, std::fabs(y - reference) / std::max(std::fabs(reference), 1e-300));
            ASSERT_EQ(std::signbit(y), std::signbit(x)) << x;
        }
    }
    EXPECT_LE(worst, 2e-15);
    EXPECT_TRUE(std::isnan(ladderTanh(std::nan(""))));
}

} // namespace
} // namespace orl::dsp
