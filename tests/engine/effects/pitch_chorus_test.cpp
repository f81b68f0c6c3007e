#include "engine/effects/PitchChorus.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

using orl::dsp::PitchChorus;
using enum PitchChorus::Knob;

double ratioForKnob(double v)
{
    return std::exp2((v - 0.5) * 100.0 / 1200.0);
}

// Mean frequency from rising zero crossings, interpolated between samples.
double zeroCrossingFrequency(const std::vector<double>& x, double sampleRate)
{
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    for (std::size_t n = 1; n < x.size(); ++n) {
        if (x[n - 1] < 0.0 && x[n] >= 0.0) {
            const double t = static_cast<double>(n - 1) + x[n - 1] / (x[n - 1] - x[n]);
            if (first < 0.0) {
                first = t;
            }
            last = t;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * sampleRate / (last - first) : 0.0;
}

// Wet only, no modulation, no feedback, no pre-delay.
PitchChorus makeShifter(double sampleRate, double knobA, double knobB)
{
    PitchChorus c;
    c.prepare(sampleRate);
    c.setParam(kDetuneA, knobA);
    c.setParam(kDetuneB, knobB);
    c.setParam(kPreDelayA, 0.0);
    c.setParam(kPreDelayB, 0.0);
    c.setParam(kDepth, 0.0);
    c.setParam(kFeedback, 0.0);
    c.setParam(kMix, 1.0);
    return c;
}

// A sine at which both heads read the same phase: its shift (f x (ratio - 1))
// is a whole multiple of rate / 1024, the heads' half-grain spacing.
double alignedSineHz(double ratio, double sampleRate)
{
    const double s = std::fabs(ratio - 1.0);
    if (s < 1e-12) {
        return 1000.0;
    }
    const double spacing = sampleRate / 1024.0;
    return spacing * std::ceil(1000.0 * s / spacing) / s;
}

TEST(PitchChorusTest, ShiftsASineByTheDetuneKnob)
{
    struct Row {
        double sampleRate;
        double knobA;
        double knobB;
    };
    const Row rows[] = {
        {48000.0, 1.0, 0.5},  {48000.0, 0.0, 0.5},  {48000.0, 0.75, 0.5},
        {48000.0, 0.5, 0.25}, {48000.0, 0.5, 1.0},  {48000.0, 0.5, 0.5},
        {96000.0, 1.0, 0.5},  {44100.0, 0.5, 0.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.sampleRate << " A " << row.knobA << " B " << row.knobB);
        const double ratioA = ratioForKnob(row.knobA);
        const double ratioB = ratioForKnob(row.knobB);
        const double f = alignedSineHz(std::fabs(ratioA - 1.0) > 1e-12 ? ratioA : ratioB, row.sampleRate);
        PitchChorus c = makeShifter(row.sampleRate, row.knobA, row.knobB);
        std::vector<double> left;
        std::vector<double> right;
        const int total = static_cast<int>(2.5 * row.sampleRate);
        for (int n = 0; n < total; ++n) {
            double l = std::sin(2.0 * std::numbers::pi * f * n / row.sampleRate);
            double r = l;
            c.process(l, r);
            if (n >= 8192) {
                left.push_back(l);
                right.push_back(r);
            }
        }
        // 1e-4 is 0.17 cent; the smallest shift tested is 25 cents.
        EXPECT_NEAR(zeroCrossingFrequency(left, row.sampleRate) / f, ratioA, 1e-4);
        EXPECT_NEAR(zeroCrossingFrequency(right, row.sampleRate) / f, ratioB, 1e-4);
    }
}

TEST(PitchChorusTest, ReadHeadsWrapTheLineWithoutAGlitch)
{
    // A shifted sine read with fractional delays across several wraps of the
    // line: the output's curvature never exceeds that of a smooth sine.
    PitchChorus c = makeShifter(48000.0, 1.0, 0.0);
    c.setParam(kDepth, 0.3); // modulation keeps the read positions fractional
    const double f = alignedSineHz(ratioForKnob(1.0), 48000.0);
    const double w = 2.0 * std::numbers::pi * f * ratioForKnob(1.0) / 48000.0;
    double maxCurvature = 0.0;
    double y1 = 0.0;
    double y2 = 0.0;
    for (int n = 0; n < 5 * 28256; ++n) {
        double l = std::sin(2.0 * std::numbers::pi * f * n / 48000.0);
        double r = l;
        c.process(l, r);
        if (n > 4096) {
            maxCurvature = std::max(maxCurvature, std::fabs(l - 2.0 * y1 + y2));
        }
        y2 = y1;
        y1 = l;
    }
    // Window gain reaches sqrt(2); allow for the modulation's small pitch wobble.
    EXPECT_LT(maxCurvature, 1.2 * std::numbers::sqrt2 * w * w);
}

TEST(PitchChorusTest, BuffersAndPreDelayLimits)
{
    PitchChorus c;
    c.setParam(kPreDelayA, 1.0); // before prepare: no line yet, so no pre-delay
    EXPECT_EQ(c.voiceA().preDelay, 0.0);
    double l = 0.4;
    double r = 0.4;
    c.process(l, r); // unprepared: the wet side is silent
    EXPECT_NEAR(l, 0.4 * std::cos(0.25 * std::numbers::pi), 1e-15);

    c.prepare(48000.0);
    EXPECT_EQ(c.voiceA().buffer.size(), 28256u);
    EXPECT_EQ(c.voiceA().delay1, 1024.0);
    c.setParam(kPreDelayA, 1.0);
    c.setParam(kPreDelayB, 0.5);
    EXPECT_EQ(c.voiceA().preDelay, 24000.0);
    EXPECT_EQ(c.voiceB().preDelay, 12000.0);

    c.prepare(22050.0); // a lower rate keeps the longer lines
    EXPECT_EQ(c.voiceB().buffer.size(), 28256u);
    c.prepare(96000.0);
    EXPECT_EQ(c.voiceB().buffer.size(), 48000u + 192u + 4160u);
    c.setParam(kPreDelayA, 1.0);
    EXPECT_EQ(c.voiceA().preDelay, 48000.0);
    EXPECT_LE(c.voiceA().preDelay, static_cast<double>(c.voiceA().buffer.size()) - 4112.0);
}

TEST(PitchChorusTest, MixEnds)
{
    PitchChorus c;
    c.prepare(44100.0);
    c.setParam(kMix, 0.0);
    for (int n = 0; n < 4000; ++n) {
        const double in = std::sin(n * 0.03);
        double l = in;
        double r = 0.5 * in;
        c.process(l, r);
        ASSERT_EQ(l, in);
        ASSERT_EQ(r, 0.5 * in);
    }
    // Wet only, left input only: nothing reaches either side before the heads' 1024-sample delay.
    c.setParam(kMix, 1.0);
    c.reset();
    for (int n = 0; n < 900; ++n) {
        double l = 1.0;
        double r = 0.0;
        c.process(l, r);
        ASSERT_LT(std::fabs(l), 1e-15);
        ASSERT_LT(std::fabs(r), 1e-15);
    }
}

TEST(PitchChorusTest, AResetHearsNothingOfWhatTheLinesHeld)
{
    PitchChorus c;
    c.prepare(48000.0);
    c.setParam(kFeedback, 1.0);
    for (int n = 0; n < 30000; ++n) {
        double l = std::sin(n * 0.05);
        double r = l;
        c.process(l, r);
    }
    // The lines (28256 samples) have wrapped; the silence runs past two of them.
    c.reset();
    for (int n = 0; n < 60000; ++n) {
        double l = 0.0;
        double r = 0.0;
        c.process(l, r);
        ASSERT_EQ(l, 0.0);
        ASSERT_EQ(r, 0.0);
    }
}

TEST(PitchChorusTest, ProcessAndKnobsDoNotAllocate)
{
    PitchChorus c;
    c.prepare(96000.0);
    orl::test::AllocationScope scope;
    for (int n = 0; n < 20000; ++n) {
        if (n % 64 == 0) {
            c.setParam(n / 64 % 8, (n % 997) / 997.0);
        }
        double l = 0.1;
        double r = -0.1;
        c.process(l, r);
    }
    EXPECT_EQ(scope.count(), 0u);
}

} // namespace
