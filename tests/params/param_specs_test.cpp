/*
 * Checks the parameter table that initSpecs fills and the conversion from a normalized 0 to 1
 * value to a real one. The fixture fills the table before its tests read rows through getSpec or
 * convert values through normalizedToReal. Some tests sweep every index for rules that hold across
 * the table, others pin worked values or call the curve functions directly. The last test does
 * without the fixture, since its threads make the initSpecs calls themselves.
 */
#include "params/ParamSpecs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

using namespace orl::params;

class ParamSpecs : public ::testing::Test {
protected:
    void SetUp() override { initSpecs(); }
};

TEST_F(ParamSpecs, IndicesOutsideTheTableGiveTheZeroRow)
{
    // kNumParams is the first index past the end, as the last valid one is kNumParams - 1.
    for (const int index : {-1, kNumParams, 100000, std::numeric_limits<int>::min()}) {
        const ParamSpec* s = getSpec(index);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(*s, ParamSpec{}) << index;
        EXPECT_EQ(s->curve, nullptr);
        // The zero row has a null curve, so the conversion must give 0 without calling through it.
        for (const double n : {0.0, 0.5, 1.0})
            EXPECT_EQ(normalizedToReal(index, n), 0.0) << index;
    }
}

struct Case {
    int index;
    double normalized;
    double expected;
};

TEST_F(ParamSpecs, NormalizedToRealWorkedExamples)
{
    // Discrete rows scale, then round: Key Mode at 1/6 is 3 * 1/6 = 0.5, which becomes 1, while
    // Hold at 0.2499 is 0.4998 and stays 0. CC rows follow -1 + 128n, so 65/128 gives 64. The HPF
    // value at 0.325 is a geometric mean, which an arithmetic midpoint (86.0) would miss. Rows
    // with a lower offset repeat an upper example and must match it.
    const std::vector<Case> cases{
        {kKeyMode, 0.0, 0.0},                         // Key Mode: discrete, halves round up
        {kKeyMode, 1.0 / 6.0, 1.0},
        {kKeyMode, 1.0, 3.0},
        {kHold, 0.25, 1.0},                           // Hold, 3 values
        {kHold, 0.2499, 0.0},
        {kCcMapBase, 0.0, -1.0},                      // CC rows: -1 none .. 127
        {kCcMapBase, 1.0, 127.0},
        {ccMapParam(kBendRange), 65.0 / 128.0, 64.0},
        {ccMapParam(kLowerLfo2SyncDiv), 120.0 / 128.0, 119.0},
        {kPortamento, 0.25, 14.0},                    // Portamento
        {kPortamento, 0.5, 28.0},
        {kPortamento, 0.55, 46.5},
        {kPortamento, 0.95, 1805.0},
        {kPortamento + kLowerPatchOffset, 0.95, 1805.0},
        {kLfo2Rate, 0.5, 3.8969913},                  // LFO2 Rate 0.016 * 1000^(0.5^0.33)
        {kLfo2Rate + kLowerPatchOffset, 0.5, 3.8969913},
        {kLfo2Rate, 0.0, 0.016},
        {kLfo2Rate, 1.0, 16.0},
        {kVcfCutoff, 0.15, 20.0},                     // VCF Cutoff
        {kVcfCutoff, 0.175, 33.3466640},
        {kVcfCutoff, 0.5, 548.75},
        {kVcfCutoff + kLowerToneOffset, 0.5, 548.75},
        {kHpfCutoff, 0.325, std::sqrt(63.4 * 108.6)}, // HPF Cutoff, about 82.9773
        {kHpfCutoff, 0.0, 20.0},
        {kHpfCutoff, 0.05, 20.0},
        {kHpfCutoff, 0.1, 20.0},
        {kBalance, 0.525, 0.507},                     // Balance
        {kPulseWidth, 0.3, 35.0},                     // Pulse Width runs backwards
        {kPulseWidth, 0.0, 50.0},
        {kPulseWidth, 1.0, 0.0},
        {kVco2Fine, 0.0, -49.862823},                 // VCO2 Fine stops short of +-50
        {kVco2Fine, 1.0, 49.862823},
        {kLfo1Rate, 1.0, 65.1064},                    // LFO Rate
        {kVcaLevel, 0.0, 0.039865},                   // VCA Level never reaches 0
        {kEnv1Attack, 0.0, 2.5312},                   // ENV1 Attack reads the ENV2 table
        {kEnv2Attack, 1.0, 20352.0833},
        {kMasterVolume, 0.5, -15.0},                  // Master, linear
        {kMasterTune, 0.75, 50.0},                    // Tune
        {kSplitPoint, 0.5, 64.5},                     // Split Point is continuous
    };
    for (const auto& c : cases)
        EXPECT_NEAR(normalizedToReal(c.index, c.normalized), c.expected, 1e-6)
            << "index " << c.index << " normalized " << c.normalized;
}

TEST_F(ParamSpecs, NormalizedValuesOutsideZeroToOneAreClamped)
{
    for (int index = 0; index < kNumParams; ++index) {
        EXPECT_EQ(normalizedToReal(index, -0.5), normalizedToReal(index, 0.0)) << index;
        EXPECT_EQ(normalizedToReal(index, -1e300), normalizedToReal(index, 0.0)) << index;
        EXPECT_EQ(normalizedToReal(index, 1.5), normalizedToReal(index, 1.0)) << index;
        EXPECT_EQ(normalizedToReal(index, std::numeric_limits<double>::infinity()),
                  normalizedToReal(index, 1.0)) << index;
    }
}

TEST_F(ParamSpecs, NanGivesTheDefaultOfEveryRow)
{
    // NaN compares false with every number, so range comparisons alone cannot place it at either
    // end.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int index = 0; index < kNumParams; ++index)
        EXPECT_EQ(normalizedToReal(index, nan), getSpec(index)->defaultValue) << index;
}

TEST_F(ParamSpecs, CurveGuardsAndClamps)
{
    // Arguments are the normalized value, minimum and maximum. With the bounds reversed, as in 10
    // and 5, the minimum wins. Pulse width clamps its input before reversing it: -0.3 becomes 0
    // and gives 50, where 50 * 1.3 would give 65.
    EXPECT_EQ(shapes_wrap::vcfCutoff(0.5, 0.0, 30000.0), 0.0); // min 0: no table read
    EXPECT_EQ(shapes_wrap::vcfCutoff(0.5, 10.0, 5.0), 10.0);
    EXPECT_EQ(shapes_wrap::lfo2Rate(0.5, 0.0, 16.0), 0.0);
    EXPECT_EQ(shapes_wrap::vco2Fine(1.0, -10.0, 10.0), 10.0);
    EXPECT_EQ(shapes_wrap::vcaLevel(1.0, 0.0, 0.5), 1.0);       // 0..1 whatever the range
    EXPECT_EQ(shapes_wrap::balance(1.0, 0.0, 0.25), 1.0);       // range ignored
    EXPECT_EQ(shapes_wrap::pulseWidthPct(-0.3, 0.0, 50.0), 50.0);
}

TEST_F(ParamSpecs, UpperAndLowerToneRowsAreEqual)
{
    for (int k = 0; k < kToneBlockSize; ++k)
        EXPECT_EQ(*getSpec(kUpperToneBase + k), *getSpec(kLowerToneBase + k)) << "slot " << k;
}

TEST_F(ParamSpecs, SecondInitChangesNothing)
{
    // Rows are copied by value, since pointers from getSpec would show any change on both sides of
    // the comparison.
    std::vector<ParamSpec> before;
    for (int i = 0; i < kNumParams; ++i)
        before.push_back(*getSpec(i));
    initSpecs();
    for (int i = 0; i < kNumParams; ++i)
        EXPECT_EQ(*getSpec(i), before[static_cast<std::size_t>(i)]) << i;
}

// Instruments may be built outside the process-wide construction mutex; every
// caller must come back with the whole table filled.
TEST(ParamSpecsConcurrent, InitFromManyThreadsLeavesOneFilledTable)
{
    std::vector<std::thread> threads;
    // Sized before any thread starts, so the storage never moves and each thread writes its own
    // element without a lock.
    std::vector<double> seen(8, 0.0);
    for (std::size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&seen, t] {
            initSpecs();
            // Read right after this thread's own initSpecs call: returning early while another
            // thread is still filling the table could leave a value other than 4000 here.
            seen[t] = getSpec(kVcfCutoff + kLowerToneOffset)->defaultValue;
        });
    // Joining makes every write to seen visible to the checks below, and destroying a thread that
    // is still joinable would terminate the process.
    for (auto& th : threads)
        th.join();
    for (const double v : seen)
        EXPECT_EQ(v, 4000.0);
}

} // namespace
