/*
 * Checks the phaser and the flanger against models worked out independently of them. With depth 0
 * the sweep stands still, so an impulse response gives the gain at any frequency, and notches are
 * looked for where the all-pass or comb formula puts them. With the sweep running that no longer
 * holds, so a steady sine is sent in and the times at which a notch passes over it are compared
 * with the LFO triangle. Those times count from sample 0, so reset comes after the knobs and
 * before the first sample.
 */
#include "engine/effects/Flanger.h"
#include "engine/effects/Phaser.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace {

using orl::dsp::EffectBase;
using orl::dsp::Flanger;
using orl::dsp::Phaser;

constexpr double kPi = std::numbers::pi;

// |H(f)| of the left channel, from the impulse response of a linear setting.
struct Response {
    std::vector<double> impulse;
    double sampleRate;

    // Drives fx itself, so its state moves on. It should be silent beforehand with its settings at
    // rest, or the recording is not an impulse response.
    Response(EffectBase& fx, double rate, int length) : sampleRate(rate)
    {
        for (int n = 0; n < length; ++n) {
            double l = n == 0 ? 1.0 : 0.0;
            double r = l;
            fx.process(l, r);
            impulse.push_back(l);
        }
    }

    double magnitude(double hz) const
    {
        std::complex<double> sum;
        const double w = 2.0 * kPi * hz / sampleRate;
        for (std::size_t n = 0; n < impulse.size(); ++n) {
            sum += impulse[n] * std::polar(1.0, -w * static_cast<double>(n));
        }
        return std::abs(sum);
    }
};

// Notches of (dry + N identical all-passes)/2: where the cascade's phase is an
// odd multiple of -pi. One section's phase is -2 atan2(W/Q, 1 - W^2), with
// W = tan(w/2) / tan(w0/2) (bilinear map of the analog all-pass).
std::vector<double> phaserNotchesHz(int sections, double centreHz, double q, double sampleRate)
{
    std::vector<double> notches;
    // Bilinear prewarp of the centre: it makes W = 1 fall exactly on centreHz, whatever the sample
    // rate.
    const double k0 = std::tan(kPi * centreHz / sampleRate);
    // N second-order sections turn the phase by 2 pi N in all, which crosses an odd multiple of pi
    // N times, so k runs from 0 to N - 1.
    for (int k = 0; 2 * k + 1 < 2 * sections; ++k) {
        // Half the lag wanted from one section. For three sections the targets are 30, 90 and 150
        // degrees, and 90 is reached at W = 1, the centre itself.
        const double target = (2 * k + 1) * kPi / (2.0 * sections);
        double lo = 0.0;
        double hi = 1e6;
        // Bisection works because the angle rises steadily from 0 towards pi as W grows. Plain
        // atan would jump at W = 1, where 1 - W^2 turns negative. 200 halvings shrink the bracket
        // to double precision.
        for (int i = 0; i < 200; ++i) {
            const double mid = 0.5 * (lo + hi);
            (std::atan2(mid / q, 1.0 - mid * mid) < target ? lo : hi) = mid;
        }
        const double hz = std::atan(lo * k0) * sampleRate / kPi;
        if (hz < 0.49 * sampleRate) {
            notches.push_back(hz);
        }
    }
    return notches;
}

// Knob position for a wanted value on an exponential scale. The phaser centre starts at 200 Hz
// with base 20, so 700 Hz needs log20(700 / 200) = 0.418.
double log(double base, double x)
{
    return std::log(x) / std::log(base);
}

TEST(PhaserTest, NotchesSitWhereTheCascadeInvertsTheDry)
{
    struct Row {
        double sampleRate;
        double sectionKnob;
        int sections;
        double centreHz;
        double qKnob;
        double q;
    };
    const Row rows[] = {
        {48000.0, 1.0 / 3.0, 3, 700.0, 0.0, 0.5},
        {44100.0, 0.0, 2, 894.427191, 1.0 / 3.0, 1.0},
        {96000.0, 0.5, 4, 4000.0, 1.0, 4.0},
        {48000.0, 1.0, 6, 200.0, 2.0 / 3.0, 2.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.sections << " sections at " << row.centreHz << " Hz, Q " << row.q);
        Phaser p;
        p.prepare(row.sampleRate);
        p.setParam(Phaser::kDepth, 0.0); // depth 0: held at the centre
        p.setParam(Phaser::kSectionCount, row.sectionKnob);
        p.setParam(Phaser::kCentreFrequency, log(20.0, row.centreHz / 200.0));
        // Full mix is an equal blend of dry and all-pass output, which the notch formula assumes;
        // an unequal blend would leave the notches shallow.
        p.setParam(Phaser::kMix, 1.0);
        p.setParam(Phaser::kQ, row.qKnob);
        EXPECT_EQ(p.sectionCount(), row.sections);
        const Response h(p, row.sampleRate, 32768);
        const std::vector<double> notches = phaserNotchesHz(row.sections, row.centreHz, row.q, row.sampleRate);
        // Without this an empty list would let the loop below pass unchecked.
        ASSERT_FALSE(notches.empty());
        for (double hz : notches) {
            EXPECT_LT(h.magnitude(hz), 2e-3) << "notch " << hz;
            // The gain must be ten times higher just 5 percent above the notch, which tells a
            // narrow notch from an output that is merely quiet.
            EXPECT_GT(h.magnitude(hz * 1.05), 10.0 * h.magnitude(hz)) << "notch " << hz;
        }
        // An odd count inverts at the centre itself, an even count passes it whole.
        EXPECT_NEAR(h.magnitude(row.centreHz), row.sections % 2 == 1 ? 0.0 : 1.0, 2e-3);
    }
}

// Sliding RMS of a signal over a window.
std::vector<double> envelope(const std::vector<double>& x, int window)
{
    // The last window / 2 entries are not written and stay 0, and the first ones come from a
    // window still filling, so expectDipsAt must search neither end.
    std::vector<double> env(x.size(), 0.0);
    double sum = 0.0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        sum += x[n] * x[n];
        if (n >= static_cast<std::size_t>(window)) {
            sum -= x[n - static_cast<std::size_t>(window)] * x[n - static_cast<std::size_t>(window)];
        }
        // Centre the window on the sample it describes.
        const std::size_t at = n >= static_cast<std::size_t>(window / 2) ? n - static_cast<std::size_t>(window / 2) : 0;
        // Adding and subtracting squares can leave sum slightly below zero through rounding, and
        // the square root of that would be NaN.
        env[at] = std::sqrt(std::max(sum, 0.0) / window);
    }
    return env;
}

// A probe sine that a notch meets when the LFO triangle is at tStar: the dips
// fall at the phase fractions where the triangle (+1 at 0, -1 at half) is tStar.
void expectDipsAt(const std::vector<double>& out, double periodSamples, double tStar, int probeWindow,
                  const char* channel)
{
    SCOPED_TRACE(channel);
    const std::vector<double> env = envelope(out, probeWindow);
    // For tStar 0.5 this is 0.125, and the mirrored crossing on the way back up is at 0.875.
    const double frac = (1.0 - tStar) / 4.0; // where 4|x - 0.5| - 1 = tStar, first half
    const double maxEnv = *std::max_element(env.begin(), env.end());
    // Starts at the second period, past the settling. With 3.5 periods recorded, k is 1 and 2,
    // giving four dips per channel.
    for (double k = 1.0; (k + 1.0) * periodSamples < static_cast<double>(out.size()); k += 1.0) {
        for (double f : {frac, 1.0 - frac}) {
            const double expected = (k + f) * periodSamples;
            // A sixteenth of a period each way is much wider than the 1 percent allowed below, so
            // a mistimed dip is found and reported with its offset.
            const auto from = static_cast<std::size_t>(expected - periodSamples / 16.0);
            const auto to = static_cast<std::size_t>(expected + periodSamples / 16.0);
            const auto it = std::min_element(env.begin() + static_cast<std::ptrdiff_t>(from),
                                             env.begin() + static_cast<std::ptrdiff_t>(to));
            const double at = static_cast<double>(it - env.begin());
            EXPECT_NEAR(at, expected, 0.01 * periodSamples) << "period " << k << " fraction " << f;
            // Some minimum exists in any stretch, so it must also lie 20 dB under the loudest part
            // to count as a notch.
            EXPECT_LT(*it, 0.1 * maxEnv);
        }
    }
}

struct SweepRow {
    double rateHz;
    double depthKnob;
    double tStar;
    bool stereo;
};

TEST(PhaserTest, SweepFollowsRateAndDepth)
{
    // First row: the probe is 700 x 2^(3 x 0.25 x 0.5) = 908 Hz and the period 24000 samples, so
    // the first dips checked are at 27000 and 45000.
    const SweepRow rows[] = {
        {2.0, 0.25, 0.5, false},
        {0.5, 0.2, -0.5, true},
        {5.0, 0.1, 0.0, false},
    };
    const double rate = 48000.0;
    const double centre = 700.0;
    for (const SweepRow& row : rows) {
        SCOPED_TRACE(testing::Message() << row.rateHz << " Hz, depth " << row.depthKnob << ", t* " << row.tStar);
        Phaser p;
        p.prepare(rate);
        p.setParam(Phaser::kRate, log(200.0, row.rateHz / 0.05));
        p.setParam(Phaser::kDepth, row.depthKnob);
        p.setParam(Phaser::kSectionCount, 1.0 / 3.0); // three sections: a notch right at the swept frequency
        p.setParam(Phaser::kCentreFrequency, log(20.0, centre / 200.0));
        p.setParam(Phaser::kStereo, row.stereo ? 1.0 : 0.0);
        p.setParam(Phaser::kMix, 1.0);
        p.reset();
        // Swept frequency: centre x 2^(3 depth t).
        const double probeHz = centre * std::exp2(3.0 * row.depthKnob * row.tStar);
        const double period = rate / row.rateHz;
        std::vector<double> left;
        std::vector<double> right;
        for (int n = 0; n < static_cast<int>(3.5 * period); ++n) {
            double l = std::sin(2.0 * kPi * probeHz * n / rate);
            double r = l;
            p.process(l, r);
            left.push_back(l);
            right.push_back(r);
        }
        expectDipsAt(left, period, row.tStar, 192, "left");
        // Stereo runs the right LFO half a cycle ahead: its triangle is the left's negated.
        expectDipsAt(right, period, row.stereo ? -row.tStar : row.tStar, 192, "right");
    }
}

TEST(PhaserTest, KnobsAndStereoPhase)
{
    Phaser p;
    // The knob picks 2, 3, 4 or 6 sections by rounding 3v: 1/6 x 3 = 0.5 goes up to 3 sections,
    // while 0.16 x 3 = 0.48 stays at 2. Values outside 0 to 1 land on the ends.
    const double sectionKnobs[][2] = {{0.16, 2}, {1.0 / 6.0, 3}, {0.5, 4}, {5.0 / 6.0, 6}, {-3.0, 2}, {7.0, 6}};
    for (const auto& row : sectionKnobs) {
        p.setParam(Phaser::kSectionCount, row[0]);
        EXPECT_EQ(p.sectionCount(), static_cast<int>(row[1])) << row[0];
    }
    // Before prepare the LFO stands still.
    for (int n = 0; n < 100; ++n) {
        double l = 0.0;
        double r = 0.0;
        p.process(l, r);
    }
    EXPECT_EQ(p.lfoPhaseLeft(), 0.0);

    p.prepare(48000.0);
    for (int n = 0; n < 30000; ++n) {
        double l = 0.0;
        double r = 0.0;
        p.process(l, r);
    }
    EXPECT_EQ(p.lfoPhaseLeft(), p.lfoPhaseRight());
    p.setParam(Phaser::kStereo, 1.0);
    // The right phase wraps at 2 pi, so the plain difference may be +pi or -pi; remainder and fabs
    // together accept both.
    EXPECT_NEAR(std::fabs(std::remainder(p.lfoPhaseRight() - p.lfoPhaseLeft(), 2.0 * kPi)), kPi, 1e-12);
    EXPECT_LT(p.lfoPhaseRight(), 2.0 * kPi);
    // A reset restarts the sweep with the stereo setting kept.
    p.reset();
    EXPECT_EQ(p.lfoPhaseLeft(), 0.0);
    EXPECT_EQ(p.lfoPhaseRight(), kPi);
    p.setParam(Phaser::kStereo, 0.0);
    EXPECT_EQ(p.lfoPhaseLeft(), p.lfoPhaseRight());

    // Mix 0 passes the input untouched whatever else is set.
    p.setParam(Phaser::kFeedback, 1.0);
    p.setParam(Phaser::kMix, 0.0);
    for (int n = 0; n < 5000; ++n) {
        const double in = std::sin(n * 0.07);
        double l = in;
        double r = -in;
        p.process(l, r);
        ASSERT_EQ(l, in);
        ASSERT_EQ(r, -in);
    }
}

struct CombRow {
    double sampleRate;
    double centreKnob;
    double polarityKnob;
    double delaySamples;
};

TEST(FlangerTest, CombNotchesFollowTheCentreDelayAndPolarity)
{
    // The centre delay is 0.5 ms x 24^v: 24 samples at 48 kHz for knob 0, and 12 ms or 576 samples
    // for knob 1. At 44.1 kHz those 12 ms are 529.2 samples, which needs a read between samples.
    const CombRow rows[] = {
        {48000.0, 0.0, 0.0, 24.0},
        {48000.0, 1.0, 0.0, 576.0},
        {48000.0, 0.0, 1.0, 24.0},
        {96000.0, log(24.0, 100.0 / 48.0), 0.0, 100.0},
        {44100.0, 1.0, 1.0, 529.2},
        {3000.0, 0.0, 0.0, 2.0}, // 1.5 samples asked for, read at the 2-sample minimum
    };
    for (const CombRow& row : rows) {
        SCOPED_TRACE(testing::Message() << row.sampleRate << " centre " << row.centreKnob << " polarity "
                                        << row.polarityKnob);
        Flanger f;
        f.prepare(row.sampleRate);
        f.setParam(Flanger::kDepth, 0.0); // depth 0: held at the centre
        f.setParam(Flanger::kCentreDelay, row.centreKnob);
        f.setParam(Flanger::kMix, 1.0);
        f.setParam(Flanger::kPolarity, row.polarityKnob);
        const Response h(f, row.sampleRate, 4096);
        const bool negative = row.polarityKnob >= 0.5;
        // (dry + tap)/2 cancels at odd multiples of half the comb spacing,
        // (dry - tap)/2 at whole multiples (DC included).
        const double spacing = row.sampleRate / row.delaySamples;
        // A 24-sample delay at 48 kHz spaces the comb by 2000 Hz: notches at 1000, 3000 and 5000
        // Hz with positive polarity, at 0, 2000 and 4000 Hz with negative.
        for (int k = 0; k < 3; ++k) {
            const double notch = (k + (negative ? 0.0 : 0.5)) * spacing;
            const double peak = (k + (negative ? 0.5 : 0.0)) * spacing;
            if (notch < 0.45 * row.sampleRate) {
                EXPECT_LT(h.magnitude(notch), 0.01) << "notch " << notch;
            }
            if (peak < 0.2 * row.sampleRate) {
                EXPECT_NEAR(h.magnitude(peak), 1.0, 0.01) << "peak " << peak;
            }
        }
    }
}

TEST(FlangerTest, SweepFollowsRateAndDepth)
{
    // First row: delay 24 x 2^(2 x 0.5 x 0.5) = 33.9 samples, probe 707 Hz. The sweep covers 12 to
    // 48 samples, short of the 101.8 that would bring the second notch onto the probe, so each
    // crossing gives one dip.
    const SweepRow rows[] = {
        {2.0, 0.5, 0.5, false},
        {0.5, 0.25, -0.5, true},
        {4.0, 0.5, 0.0, false},
    };
    const double rate = 48000.0;
    const double centre = 24.0; // centre knob 0 at 48 kHz
    for (const SweepRow& row : rows) {
        SCOPED_TRACE(testing::Message() << row.rateHz << " Hz, depth " << row.depthKnob << ", t* " << row.tStar);
        Flanger f;
        f.prepare(rate);
        f.setParam(Flanger::kRate, log(160.0, row.rateHz / 0.05));
        f.setParam(Flanger::kDepth, row.depthKnob);
        f.setParam(Flanger::kCentreDelay, 0.0);
        f.setParam(Flanger::kStereo, row.stereo ? 1.0 : 0.0);
        f.setParam(Flanger::kMix, 1.0);
        f.reset();
        // Sweep delay: centre x 2^(2 depth t); the first notch sits at rate / (2 d).
        const double delay = centre * std::exp2(2.0 * row.depthKnob * row.tStar);
        const double probeHz = rate / (2.0 * delay);
        const double period = rate / row.rateHz;
        std::vector<double> left;
        std::vector<double> right;
        for (int n = 0; n < static_cast<int>(3.5 * period); ++n) {
            double l = std::sin(2.0 * kPi * probeHz * n / rate);
            double r = l;
            f.process(l, r);
            left.push_back(l);
            right.push_back(r);
        }
        expectDipsAt(left, period, row.tStar, 192, "left");
        expectDipsAt(right, period, row.stereo ? -row.tStar : row.tStar, 192, "right");
    }
}

TEST(FlangerTest, ThroughZeroCancelsWhereTheSweepCrossesTheCentre)
{
    Flanger f;
    f.prepare(48000.0);
    f.setParam(Flanger::kRate, log(160.0, 2.0 / 0.05)); // 2 Hz: 24000 samples per cycle
    f.setParam(Flanger::kDepth, 0.5);
    f.setParam(Flanger::kCentreDelay, 0.5);
    f.setParam(Flanger::kMix, 1.0);
    f.setParam(Flanger::kPolarity, 1.0); // polarity -1
    f.setParam(Flanger::kThroughZero, 1.0); // through-zero
    f.reset();
    double loudest = 0.0;
    for (int n = 0; n < 24000; ++n) {
        // Two unrelated tones: a delay difference of 16 samples would cancel 3000 Hz but not 440
        // Hz, so within this sweep both vanish together only when the two reads coincide.
        double l = std::sin(2.0 * kPi * 3000.0 * n / 48000.0) + 0.3 * std::sin(2.0 * kPi * 440.0 * n / 48000.0);
        double r = l;
        f.process(l, r);
        loudest = std::max(loudest, std::fabs(l));
        if (n == 6000 || n == 18000) { // triangle at 0: sweep delay equals the centre
            EXPECT_LT(std::fabs(l), 1e-9) << n;
        }
    }
    // Rules out silence as the reason the two checks passed.
    EXPECT_GT(loudest, 0.5);
}

TEST(FlangerTest, MixZeroAndNoAllocation)
{
    Flanger f;
    f.prepare(96000.0);
    f.setParam(Flanger::kFeedback, 1.0);
    f.setParam(Flanger::kMix, 0.0);
    orl::test::AllocationScope scope;
    for (int n = 0; n < 20000; ++n) {
        if (n % 64 == 0) {
            // Steps through indexes 0 to 4, one every 64 samples, with values from 0 to just under
            // 1. The exact comparisons below rely on kMix not being among those five.
            f.setParam(n / 64 % 5, (n % 991) / 991.0);
        }
        const double in = std::sin(n * 0.02);
        double l = in;
        double r = 0.25 * in;
        f.process(l, r);
        ASSERT_EQ(l, in);
        ASSERT_EQ(r, 0.25 * in);
    }
    EXPECT_EQ(scope.count(), 0u);
}

} // namespace
