#include "engine/effects/Compressor.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using orl::dsp::Compressor;
using enum Compressor::Knob;

double dbToGain(double db)
{
    return std::pow(10.0, db / 20.0);
}

double gainToDb(double g)
{
    return 20.0 * std::log10(g);
}

// The colours the saturating modes add after the gain stage.
double colour(int mode, double y)
{
    if (mode == 3) {
        const double peakInput = 1.0 / (2.0 * 0.072);
        const double held = std::clamp(y, -peakInput, peakInput);
        return held - 0.072 * held * std::fabs(held);
    }
    if (mode == 2) {
        return (std::tanh(1.2 * (y + 0.08)) - std::tanh(0.096)) / 1.2;
    }
    return y;
}

const double kRatio4 = std::sqrt(3.0 / 19.0); // 1 + 19 v^2 = 4

struct CompressorSetup {
    int mode;
    double thresholdKnob;
    double ratioKnob;
    double kneeKnob;
};

Compressor makeCompressor(const CompressorSetup& s, double sampleRate = 48000.0)
{
    Compressor c;
    c.prepare(sampleRate);
    c.setParam(kThreshold, s.thresholdKnob);
    c.setParam(kRatio, s.ratioKnob);
    c.setParam(kAttack, 0.0); // attack 0.1 ms
    c.setParam(kRelease, 0.0); // release 5 ms
    c.setParam(kMix, 1.0);
    c.setParam(kMode, s.mode / 3.0);
    c.setParam(kKneeWidth, s.kneeKnob);
    return c;
}

// Output for a steady input level once the envelopes have settled.
double settledOutput(Compressor& c, double input, int samples = 24000)
{
    double out = 0.0;
    for (int n = 0; n < samples; ++n) {
        double l = input;
        double r = input;
        c.process(l, r);
        out = l;
    }
    return out;
}

struct StaticRow {
    CompressorSetup setup;
    double inputDb;
    double expectedDbBeforeColour; // input + makeup - reduction
};

TEST(CompressorTest, StaticCurvePerMode)
{
    const StaticRow rows[] = {
        // threshold -12 dB, ratio 4: makeup 4.5 dB; hard knee
        {{0, 0.8, kRatio4, 0.0}, -40.0, -35.5},
        {{0, 0.8, kRatio4, 0.0}, -12.0, -7.5},
        {{0, 0.8, kRatio4, 0.0}, -6.0, -6.0},
        {{0, 0.8, kRatio4, 0.0}, 0.0, -4.5},
        // 6 dB soft knee: reduction s (d + 3)^2 / 12 inside +-3 dB of the threshold
        {{0, 0.8, kRatio4, 0.25}, -15.0, -10.5},
        {{0, 0.8, kRatio4, 0.25}, -12.0, -8.0625},
        {{0, 0.8, kRatio4, 0.25}, -10.5, -7.265625},
        {{0, 0.8, kRatio4, 0.25}, -9.0, -6.75},
        // program-dependent release has the same static curve
        {{1, 0.8, kRatio4, 0.0}, -40.0, -35.5},
        {{1, 0.8, kRatio4, 0.0}, 0.0, -4.5},
        {{1, 0.8, kRatio4, 0.25}, -12.0, -8.0625},
        // mode 3 adds 12 dB of knee even to a hard knee
        {{3, 0.8, kRatio4, 0.0}, -20.0, -15.5},
        {{3, 0.8, kRatio4, 0.0}, -12.0, -8.625},
        {{3, 0.8, kRatio4, 0.0}, -3.0, -5.25},
        {{2, 0.8, kRatio4, 0.0}, -40.0, -35.5},
        {{2, 0.8, kRatio4, 0.0}, 0.0, -4.5},
        // threshold -60 dB, ratio 20: makeup capped at 18 dB
        {{0, 0.0, 1.0, 0.0}, -80.0, -62.0},
        {{0, 0.0, 1.0, 0.0}, -40.0, -41.0},
        // ratio 1: no reduction, no makeup
        {{0, 0.5, 0.0, 0.0}, -6.0, -6.0},
        {{1, 0.5, 0.0, 0.5}, -1.0, -1.0},
    };
    for (const StaticRow& row : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << row.setup.mode << " threshold " << row.setup.thresholdKnob
                                        << " knee " << row.setup.kneeKnob << " in " << row.inputDb << " dB");
        Compressor c = makeCompressor(row.setup);
        EXPECT_EQ(c.mode(), row.setup.mode);
        const double out = settledOutput(c, dbToGain(row.inputDb));
        const double expected = colour(row.setup.mode, dbToGain(row.expectedDbBeforeColour));
        EXPECT_NEAR(out, expected, 1e-9 * std::max(1.0, std::fabs(expected)));
    }
}

// Reduction in dB heard at the output for a steady input (makeup known).
double reductionDb(double out, double in, double makeupDb)
{
    return makeupDb - gainToDb(out / in);
}

TEST(CompressorTest, AttackAndReleaseTimeConstants)
{
    struct Row {
        double sampleRate;
        double attackKnob;
        double releaseKnob;
        double attackMs;
        double releaseMs;
    };
    const Row rows[] = {
        {48000.0, 0.0, 0.0, 0.1, 5.0},
        {48000.0, 0.5, 0.5, 0.1 * std::sqrt(2000.0), 5.0 * std::sqrt(200.0)},
        {48000.0, 1.0, 1.0, 200.0, 1000.0},
        {96000.0, 0.25, 0.75, 0.1 * std::pow(2000.0, 0.25), 5.0 * std::pow(200.0, 0.75)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.sampleRate << " attack " << row.attackKnob << " release " << row.releaseKnob);
        Compressor c;
        c.prepare(row.sampleRate);
        c.setParam(kThreshold, 0.5); // -30 dB
        c.setParam(kRatio, 1.0); // ratio 20: 28.5 dB of reduction at 0 dB, makeup 14.25 dB
        c.setParam(kAttack, row.attackKnob);
        c.setParam(kRelease, row.releaseKnob);
        c.setParam(kKneeWidth, 0.0);
        const double makeup = 14.25;
        const double full = 28.5;
        const double attackSamples = row.attackMs * 0.001 * row.sampleRate;
        const double releaseSamples = row.releaseMs * 0.001 * row.sampleRate;

        // The reduction reaches 1 - 1/e of its target after one time constant.
        int n = 0;
        for (;; ++n) {
            double l = 1.0;
            double r = 1.0;
            c.process(l, r);
            if (reductionDb(l, 1.0, makeup) >= (1.0 - std::exp(-1.0)) * full) {
                break;
            }
        }
        EXPECT_NEAR(n + 1, attackSamples, 1.0);
        settledOutput(c, 1.0, static_cast<int>(20 * attackSamples) + 10);

        const double quiet = 1e-4; // -80 dB: no reduction asked for
        for (n = 0;; ++n) {
            double l = quiet;
            double r = quiet;
            c.process(l, r);
            if (reductionDb(l, quiet, makeup) <= std::exp(-1.0) * full) {
                break;
            }
        }
        EXPECT_NEAR(n + 1, releaseSamples, 1.0);
    }
}

TEST(CompressorTest, ProgramDependentReleaseSlowsAfterHeavyReduction)
{
    // Mode 1: after seconds of heavy reduction the release approaches 15x the
    // set time; after light reduction it stays near 5x.
    const double releaseSamples = 240.0; // 5 ms at 48 kHz
    auto releaseAfter = [&](double loudDb) {
        Compressor c = makeCompressor({1, 0.5, 1.0, 0.0}); // -30 dB, ratio 20
        settledOutput(c, dbToGain(loudDb), 3 * 48000);
        double first = 0.0;
        const double quiet = 1e-4;
        for (int n = 0; n < 200000; ++n) {
            double l = quiet;
            double r = quiet;
            c.process(l, r);
            const double reduction = reductionDb(l, quiet, 14.25);
            if (n == 0) {
                first = reduction;
            } else if (reduction <= std::exp(-1.0) * first) {
                return (n + 1) / releaseSamples;
            }
        }
        return 0.0;
    };
    const double heavy = releaseAfter(0.0);   // 28.5 dB of reduction
    const double light = releaseAfter(-26.8); // about 3 dB
    EXPECT_GT(heavy, 12.0);
    EXPECT_LT(heavy, 15.0);
    EXPECT_GT(light, 5.0);
    EXPECT_LT(light, 6.5);

    // Mode 0 releases with the set time.
    Compressor c = makeCompressor({0, 0.5, 1.0, 0.0});
    settledOutput(c, 1.0, 3 * 48000);
    int n = 0;
    for (;; ++n) {
        double l = 1e-4;
        double r = 1e-4;
        c.process(l, r);
        if (reductionDb(l, 1e-4, 14.25) <= std::exp(-1.0) * 28.5) {
            break;
        }
    }
    EXPECT_NEAR(n + 1, releaseSamples, 1.0);
}

TEST(CompressorTest, FoldingModeIsHeldAtItsPeak)
{
    // Ratio 1: unit gain, so the colour's own curve shows. y - 0.072 y|y| peaks
    // at y = 6.94 (value 3.47) and would fall, then flip sign past y = 13.9.
    const double peak = 1.0 / (4.0 * 0.072);
    double previous = 0.0;
    for (double in : {0.5, 1.0, 2.0, 4.0, 6.0, 6.9, 7.0, 8.0, 10.0, 13.9, 14.0, 20.0, 50.0, 1e6}) {
        SCOPED_TRACE(in);
        Compressor c = makeCompressor({3, 0.5, 0.0, 0.0});
        const double out = settledOutput(c, in, 16);
        EXPECT_GE(out, previous);
        EXPECT_LE(out, peak);
        if (in >= 1.0 / (2.0 * 0.072)) {
            EXPECT_DOUBLE_EQ(out, peak);
        }
        Compressor neg = makeCompressor({3, 0.5, 0.0, 0.0});
        EXPECT_DOUBLE_EQ(settledOutput(neg, -in, 16), -out);
        previous = out;
    }

    // A loud onset with the default settings: before the 10 ms attack catches
    // it, the 4.5 dB makeup drives it past the fold. As the gain falls, the
    // output may only fall with it.
    Compressor c;
    c.prepare(48000.0);
    c.setParam(kMode, 1.0);
    double last = peak;
    for (int n = 0; n < 4800; ++n) {
        double l = 8.0;
        double r = 8.0;
        c.process(l, r);
        ASSERT_GT(l, 0.0) << n;
        ASSERT_LE(l, last + 1e-12) << n;
        last = l;
    }
}

TEST(CompressorTest, SilenceMixAndKnobs)
{
    for (int mode = 0; mode < 4; ++mode) {
        Compressor c = makeCompressor({mode, 0.8, kRatio4, 0.3});
        for (int n = 0; n < 1000; ++n) {
            double l = 0.0;
            double r = 0.0;
            c.process(l, r);
            ASSERT_EQ(l, 0.0) << mode;
            ASSERT_EQ(r, 0.0) << mode;
        }
    }
    // Defaults: well below the threshold a signal is raised by the 4.5 dB makeup.
    Compressor c;
    c.prepare(44100.0);
    EXPECT_NEAR(gainToDb(settledOutput(c, 0.001) / 0.001), 4.5, 1e-9);
    EXPECT_DOUBLE_EQ(c.makeupDb(), 4.5);

    // Mix 0: input unchanged while the envelope keeps running.
    c.setParam(kMix, 0.0);
    for (int n = 0; n < 2000; ++n) {
        double l = 0.9;
        double r = -0.9;
        c.process(l, r);
        ASSERT_EQ(l, 0.9);
        ASSERT_EQ(r, -0.9);
    }
    EXPECT_GT(c.envelopeDb(), 1.0);

    const double modes[][2] = {{0.16, 0}, {1.0 / 6.0, 1}, {0.49, 1}, {0.5, 2}, {5.0 / 6.0, 3}, {9.0, 3}};
    for (const auto& row : modes) {
        c.setParam(kMode, row[0]);
        EXPECT_EQ(c.mode(), static_cast<int>(row[1])) << row[0];
    }
    orl::test::AllocationScope scope;
    for (int n = 0; n < 10000; ++n) {
        if (n % 64 == 0) {
            c.setParam(n / 64 % 7, (n % 983) / 983.0);
        }
        double l = std::sin(n * 0.01);
        double r = l;
        c.process(l, r);
    }
    EXPECT_EQ(scope.count(), 0u);
}

} // namespace
