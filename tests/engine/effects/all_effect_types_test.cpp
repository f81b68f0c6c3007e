// One check over every effect type the slot holds: prepared at two rates with
// every knob at either extreme, a loud saw stays finite and bounded, and after
// a reset silence in gives silence out.
#include "engine/effects/EffectsRack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace orl::dsp {
namespace {

double saw(long n, double sampleRate, double hz)
{
    const double cycles = n * hz / sampleRate;
    return 2.0 * (cycles - std::floor(cycles)) - 1.0;
}

TEST(AllEffectTypes, SawStaysBoundedAndSilenceFollowsReset)
{
    auto slot = std::make_unique<EffectSlot>();
    int covered = 0;
    for (int t = 1; t <= 15; ++t) {
        const auto type = static_cast<EffectType>(t);
        if (slot->resolve(type) == nullptr)
            continue;
        ++covered;
        for (double rate : {44100.0, 96000.0}) {
            for (double knob : {0.0, 1.0}) {
                SCOPED_TRACE(testing::Message() << "type " << t << " at " << rate << " Hz, knobs " << knob);
                slot->setType(type);
                slot->prepare(rate);
                for (int p = 0; p < kEffectKnobCount; ++p)
                    slot->setParam(p, knob);

                const long frames = static_cast<long>(rate); // one second
                double peak = 0.0;
                bool finite = true;
                for (long n = 0; n < frames; ++n) {
                    double l = saw(n, rate, 110.0);
                    double r = saw(n, rate, 165.0);
                    slot->process(l, r);
                    finite = finite && std::isfinite(l) && std::isfinite(r);
                    peak = std::max({peak, std::fabs(l), std::fabs(r)});
                }
                EXPECT_TRUE(finite);
                EXPECT_LT(peak, 8.0);

                // Both resets: every instance, and the active one again after more sound.
                for (bool activeOnly : {false, true}) {
                    if (activeOnly) {
                        for (long n = 0; n < 4800; ++n) {
                            double l = saw(n, rate, 110.0);
                            double r = -l;
                            slot->process(l, r);
                        }
                        slot->resetActive();
                    } else {
                        slot->reset();
                    }
                    double residue = 0.0;
                    for (long n = 0; n < frames / 2; ++n) {
                        double l = 0.0;
                        double r = 0.0;
                        slot->process(l, r);
                        residue = std::max({residue, std::fabs(l), std::fabs(r)});
                    }
                    EXPECT_LE(residue, 1e-9) << (activeOnly ? "reset of the active effect" : "reset");
                }
            }
        }
    }
    EXPECT_EQ(covered, 12);
}

} // namespace
} // namespace orl::dsp
