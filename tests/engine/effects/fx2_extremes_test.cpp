// Every effect type of this family at extreme knobs, two rates, a loud saw:
// output finite and bounded; after a reset silence stays silence.
#include "engine/effects/Compressor.h"
#include "engine/effects/Delay.h"
#include "engine/effects/Distortion.h"
#include "engine/effects/EQ3Band.h"
#include "engine/effects/Flanger.h"
#include "engine/effects/Phaser.h"
#include "engine/effects/PitchChorus.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace orl::dsp;

// One effect type under test. make returns a new, unprepared instance on every call, so no run
// inherits state from another. stress is in knob index order, and positions an initializer leaves
// out are 0.
struct TypeCase {
    std::string name;
    std::function<std::unique_ptr<EffectBase>()> make;
    int knobs;
    // The type's loudest corner: most feedback on the shortest loop, most gain.
    std::array<double, 8> stress;
};

std::vector<TypeCase> types()
{
    return {
        {"Delay", [] { return std::make_unique<Delay>(); }, Delay::kKnobCount, {1, 0, 0, 0, 1, 1, 1, 0.7}},
        {"PitchChorus", [] { return std::make_unique<PitchChorus>(); }, PitchChorus::kKnobCount, {1, 0, 0, 0, 1, 1, 1, 1}},
        {"Phaser", [] { return std::make_unique<Phaser>(); }, Phaser::kKnobCount, {1, 1, 1, 1, 0, 1, 1, 1}},
        {"Flanger", [] { return std::make_unique<Flanger>(); }, Flanger::kKnobCount, {1, 1, 1, 0, 1, 1, 0, 0}},
        {"EQ3Band", [] { return std::make_unique<EQ3Band>(); }, EQ3Band::kKnobCount, {1, 1, 1, 0.6, 1, 0}},
        {"Distortion", [] { return std::make_unique<Distortion>(); }, Distortion::kKnobCount, {1, 1, 1, 1}},
        {"Compressor", [] { return std::make_unique<Compressor>(); }, Compressor::kKnobCount, {0, 0, 1, 1, 1, 1, 0}},
    };
}

// Patterns 0 to 4 are the fixed ones, 5 is the stress set and 6 to 8 are pseudo-random.
constexpr int kPatternCount = 9;

// Knob patterns: all low, all high, alternating, values outside 0..1, the
// type's loudest corner, and a few fixed pseudo-random sets.
double knobValue(const TypeCase& type, int pattern, int knob)
{
    // Must come before the stress lookup: the array has eight entries, and -1 cast to size_t would
    // index far outside it.
    if (knob < 0 || knob >= 8) {
        return 1.0;
    }
    if (pattern == 5) {
        return type.stress[static_cast<std::size_t>(knob)];
    }
    if (pattern > 5) {
        // A xorshift step on unsigned arithmetic, so the sets are the same on every run. The seed
        // is positive for each pattern and knob used, which matters because xorshift maps 0 to 0.
        std::uint32_t x = static_cast<std::uint32_t>(pattern * 7919 + knob * 104729 + 12345);
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return (x % 1001) / 1000.0;
    }
    switch (pattern) {
    case 0:
        return 0.0;
    case 1:
        return 1.0;
    case 2:
        return knob % 2 == 0 ? 1.0 : 0.0;
    case 3:
        return knob % 2 == 0 ? 0.0 : 1.0;
    // Pattern 4 alone gets here: far below the range on even knobs, far above it on odd ones.
    default:
        return knob % 2 == 0 ? -5.0 : 7.0;
    }
}

TEST(Fx2EffectTypesTest, ExtremeKnobsStayFiniteAndBounded)
{
    for (const TypeCase& type : types()) {
        for (double rate : {44100.0, 96000.0}) {
            for (int pattern = 0; pattern < kPatternCount; ++pattern) {
                SCOPED_TRACE(testing::Message() << type.name << " at " << rate << " pattern " << pattern);
                std::unique_ptr<EffectBase> fx = type.make();
                // Prepared before the knobs are set, because a knob may depend on buffers:
                // PitchChorus gives no pre-delay until its lines exist.
                fx->prepare(rate);
                for (int k = -1; k <= 8; ++k) { // out-of-range indexes are ignored
                    fx->setParam(k, knobValue(type, pattern, k));
                }
                fx->setTempo(pattern % 2 == 0 ? 300.0 : 20.0);
                double peak = 0.0;
                const int samples = static_cast<int>(2.0 * rate);
                // The 55 Hz saw runs from -1 to 1, a height of 2, so each sample climbs 2 x 55 /
                // rate. The wrap below subtracts 2 instead of restarting at -1, which keeps the
                // overshoot and so the pitch.
                const double step = 2.0 * 55.0 / rate;
                double phase = 0.0;
                // Opened after building, preparing and knob setting, so just the process loop is
                // counted; the count is read before reset.
                orl::test::AllocationScope noAllocation;
                for (int n = 0; n < samples; ++n) {
                    double l = phase;
                    double r = -0.5 * phase;
                    phase += step;
                    if (phase >= 1.0) {
                        phase -= 2.0;
                    }
                    fx->process(l, r);
                    // Tested before the peak is taken, because std::max can lose a NaN:
                    // comparisons with it are false.
                    ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << n;
                    peak = std::max({peak, std::fabs(l), std::fabs(r)});
                }
                EXPECT_EQ(noAllocation.count(), 0u);
                // Loudest legitimate case: delay feedback 0.95 with width 2 on a low saw.
                EXPECT_LT(peak, 100.0);

                // Plain reset: silence in, silence out.
                fx->reset();
                // One second of zeros, compared exactly, so even a tiny decaying tail left in a
                // filter or feedback loop fails.
                for (int n = 0; n < static_cast<int>(rate); ++n) {
                    double l = 0.0;
                    double r = 0.0;
                    fx->process(l, r);
                    ASSERT_EQ(l, 0.0) << "after reset, sample " << n;
                    ASSERT_EQ(r, 0.0) << "after reset, sample " << n;
                }
            }
        }
    }
}

TEST(Fx2EffectTypesTest, AResetEndsInSilenceWithoutAllocating)
{
    for (const TypeCase& type : types()) {
        SCOPED_TRACE(type.name);
        std::unique_ptr<EffectBase> fx = type.make();
        fx->prepare(48000.0);
        for (int k = 0; k < type.knobs; ++k) {
            fx->setParam(k, 0.8);
        }
        for (int n = 0; n < 96000; ++n) {
            double l = std::sin(n * 0.013);
            double r = std::cos(n * 0.029);
            fx->process(l, r);
        }
        // Opened before reset, so unlike the test above this one also covers allocations made by
        // the reset itself.
        orl::test::AllocationScope noAllocation;
        fx->reset();
        for (int n = 0; n < 96000; ++n) {
            double l = 0.0;
            double r = 0.0;
            fx->process(l, r);
            ASSERT_EQ(l, 0.0) << n;
            ASSERT_EQ(r, 0.0) << n;
        }
        EXPECT_EQ(noAllocation.count(), 0u);
    }
}

TEST(Fx2EffectTypesTest, UnpreparedTypesAreSafe)
{
    for (const TypeCase& type : types()) {
        SCOPED_TRACE(type.name);
        std::unique_ptr<EffectBase> fx = type.make();
        for (int k = 0; k < 8; ++k) {
            // NaN goes to each index up to 7, past the knob count of the smaller types, and before
            // any prepare. A NaN kept as a setting could reach the output through whatever is
            // computed from it.
            fx->setParam(k, std::nan(""));
        }
        for (int n = 0; n < 5000; ++n) {
            double l = 0.5;
            double r = -0.5;
            fx->process(l, r);
            ASSERT_TRUE(std::isfinite(l) && std::isfinite(r));
        }
        // Prepare can rebuild from stored settings, so this also shows whether a NaN was kept from
        // the knobs above.
        fx->prepare(-1.0); // counts as 48000
        double l = 0.5;
        double r = -0.5;
        fx->process(l, r);
        EXPECT_TRUE(std::isfinite(l) && std::isfinite(r));
    }
}

} // namespace
