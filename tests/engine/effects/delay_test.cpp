#include "engine/effects/Delay.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace {

using orl::dsp::Delay;
using enum Delay::Knob;

// Knob values: free time 2000^v ms.
double freeTimeKnob(double ms)
{
    return std::log(ms) / std::log(2000.0);
}

// Wet only, no feedback, plain stereo: the output is the tap itself.
void setWetProbe(Delay& d)
{
    d.setParam(kPingPong, 0.0);
    d.setParam(kFeedback, 0.0);
    d.setParam(kWidth, 0.5); // width 1
    d.setParam(kMix, 1.0);   // wet only
}

// Centre of the first echo of a unit impulse (linear interpolation spreads it over two samples).
double measureEchoDelay(Delay& d, int maxSamples)
{
    double weighted = 0.0;
    double total = 0.0;
    for (int n = 0; n < maxSamples; ++n) {
        double l = n == 0 ? 1.0 : 0.0;
        double r = l;
        d.process(l, r);
        if (n > 0 && std::fabs(l) > 1e-9) {
            weighted += n * l;
            total += l;
        }
    }
    return total > 0.0 ? weighted / total : -1.0;
}

struct TimeRow {
    double sampleRate;
    double bpm;
    double modeKnob;    // 0 synced, 1 free
    double divKnob;     // sync division
    double freeKnob;    // free time
    double expectedSamples;
};

TEST(DelayTest, DelayTimeFollowsKnobAndTempoDivisions)
{
    const TimeRow rows[] = {
        // free time: 1 ms, sqrt(2000) ms, 2000 ms
        {48000.0, 120.0, 1.0, 0.0, 0.0, 48.0},
        {48000.0, 120.0, 1.0, 0.0, 0.5, std::sqrt(2000.0) * 48.0},
        {48000.0, 120.0, 1.0, 0.0, 1.0, 96000.0},
        {44100.0, 120.0, 1.0, 0.0, freeTimeKnob(250.0), 11025.0},
        // synced: index = round(11 v)
        {48000.0, 120.0, 0.0, 3.0 / 11.0, 0.0, 6000.0},          // 1/4 beat at 120 bpm = 125 ms
        {48000.0, 120.0, 0.0, 1.0, 0.0, 48000.0},                // 2 beats = 1 s
        {48000.0, 120.0, 0.0, 0.0, 0.0, 1500.0},                 // 1/16 beat
        {48000.0, 120.0, 0.0, 2.0 / 11.0, 0.0, 4000.0},          // 1/6 beat
        {44100.0, 90.0, 0.0, 5.0 / 11.0, 0.0, 11025.0},          // 3/8 beat at 90 bpm = 250 ms
        {96000.0, 150.0, 0.0, 10.0 / 11.0, 0.0, 57600.0},        // 1.5 beats at 150 bpm = 0.6 s
        {48000.0, 40.0, 0.0, 1.0, 0.0, 120000.0 - 4.0},          // 3 s, clamped to the line
    };
    for (const TimeRow& row : rows) {
        SCOPED_TRACE(testing::Message() << "rate " << row.sampleRate << " bpm " << row.bpm << " mode "
                                        << row.modeKnob << " div " << row.divKnob << " free " << row.freeKnob);
        Delay d;
        d.setTempo(row.bpm);
        d.prepare(row.sampleRate);
        d.setParam(kTimeMode, row.modeKnob);
        d.setParam(kSyncDivision, row.divKnob);
        d.setParam(kFreeTime, row.freeKnob);
        setWetProbe(d);
        d.reset(); // end the crossfade the knobs started
        EXPECT_NEAR(d.targetDelaySamples(), row.expectedSamples, 1e-6);
        EXPECT_NEAR(measureEchoDelay(d, static_cast<int>(row.expectedSamples) + 8), row.expectedSamples, 1e-6);
    }
}

TEST(DelayTest, TempoOnlyMattersWhenSynced)
{
    Delay d;
    d.prepare(48000.0);
    d.setParam(kTimeMode, 1.0); // free
    d.setParam(kFreeTime, freeTimeKnob(100.0));
    d.reset();
    d.setTempo(60.0);
    EXPECT_NEAR(d.targetDelaySamples(), 4800.0, 1e-6);
    EXPECT_FALSE(d.crossfading());

    d.setParam(kSyncDivision, 9.0 / 11.0); // 1 beat
    d.setParam(kTimeMode, 0.0);            // synced: uses the stored 60 bpm
    EXPECT_NEAR(d.targetDelaySamples(), 48000.0, 1e-6);
    for (double bad : {0.0, -120.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        d.setTempo(bad);
        EXPECT_NEAR(d.targetDelaySamples(), 48000.0, 1e-6) << bad;
    }
    d.setTempo(120.0);
    EXPECT_NEAR(d.requestedDelaySamples(), 24000.0, 1e-6);
}

TEST(DelayTest, LayoutAtPrepare)
{
    Delay d;
    double l = 0.3;
    double r = -0.2;
    d.process(l, r); // never prepared: passes through
    EXPECT_EQ(l, 0.3);
    EXPECT_EQ(r, -0.2);

    d.prepare(48000.0);
    EXPECT_EQ(d.bufferLength(), 120000);
    EXPECT_EQ(d.crossfadeLength(), 960);
    d.prepare(0.0); // counts as 48000
    EXPECT_EQ(d.bufferLength(), 120000);
    d.prepare(44100.0);
    EXPECT_EQ(d.bufferLength(), 110250);
    EXPECT_EQ(d.crossfadeLength(), 882);
}

TEST(DelayTest, SubSampleMoveStartsNoCrossfade)
{
    Delay d;
    d.prepare(48000.0);
    d.setParam(kTimeMode, 1.0);
    d.setParam(kFreeTime, freeTimeKnob(100.0)); // 4800 samples
    d.reset();
    d.setParam(kFreeTime, freeTimeKnob(100.01)); // 4800.48 samples
    EXPECT_FALSE(d.crossfading());
    EXPECT_NEAR(d.targetDelaySamples(), 4800.0, 1e-6);
    d.setParam(kFreeTime, freeTimeKnob(101.0));
    EXPECT_TRUE(d.crossfading());
}

TEST(DelayTest, FeedbackRepeatsDecayByTheFeedbackGain)
{
    for (double toneKnob : {-1.0, 0.0}) { // -1: tone left open by prepare; 0: 500 Hz on the repeats
        SCOPED_TRACE(toneKnob);
        Delay d;
        d.prepare(48000.0);
        d.setParam(kTimeMode, 1.0);
        d.setParam(kFreeTime, freeTimeKnob(10.0)); // 480 samples
        setWetProbe(d);
        d.setParam(kFeedback, 1.0); // feedback 0.95
        if (toneKnob >= 0.0) {
            d.setParam(kTone, toneKnob);
        }
        d.reset();
        std::vector<double> out;
        for (int n = 0; n < 480 * 12; ++n) {
            double l = n == 0 ? 1.0 : 0.0;
            double r = l;
            d.process(l, r);
            out.push_back(l);
        }
        for (int echo = 1; echo <= 10; ++echo) {
            // The low-pass has unity gain at DC, so each repeat's sum falls by 0.95.
            double sum = 0.0;
            double peak = 0.0;
            for (int n = echo * 480; n < (echo + 1) * 480; ++n) {
                sum += out[static_cast<std::size_t>(n)];
                peak = std::max(peak, std::fabs(out[static_cast<std::size_t>(n)]));
            }
            const double expected = std::pow(0.95, echo - 1);
            EXPECT_NEAR(sum, expected, 1e-6) << "echo " << echo;
            if (toneKnob < 0.0) {
                EXPECT_NEAR(peak, expected, 1e-9) << "echo " << echo;
            } else if (echo >= 2) {
                EXPECT_LT(peak, 0.2 * expected) << "echo " << echo; // smeared by the tone filter
            } else {
                EXPECT_NEAR(peak, 1.0, 1e-9); // the first echo is unfiltered
            }
        }
    }
}

TEST(DelayTest, PingPongAlternatesSides)
{
    Delay d;
    d.prepare(48000.0);
    d.setParam(kTimeMode, 1.0);
    d.setParam(kFreeTime, freeTimeKnob(10.0)); // 480 samples
    setWetProbe(d);
    d.setParam(kPingPong, 1.0);
    d.setParam(kFeedback, 1.0);
    d.reset();
    std::vector<double> left;
    std::vector<double> right;
    for (int n = 0; n < 480 * 5; ++n) {
        double l = n == 0 ? 1.0 : 0.0;
        double r = 0.0;
        d.process(l, r);
        left.push_back(l);
        right.push_back(r);
    }
    // Echo k at 480 k: mono 0.5 enters the left line, then crosses at each repeat.
    const double expectedLeft[] = {0.5, 0.0, 0.5 * 0.95 * 0.95, 0.0};
    const double expectedRight[] = {0.0, 0.5 * 0.95, 0.0, 0.5 * 0.95 * 0.95 * 0.95};
    for (int k = 1; k <= 4; ++k) {
        EXPECT_NEAR(left[static_cast<std::size_t>(480 * k)], expectedLeft[k - 1], 1e-12) << k;
        EXPECT_NEAR(right[static_cast<std::size_t>(480 * k)], expectedRight[k - 1], 1e-12) << k;
    }
}

TEST(DelayTest, MixEndsAreDryAndWet)
{
    Delay d;
    d.prepare(44100.0);
    d.setParam(kTimeMode, 1.0);
    d.setParam(kFreeTime, freeTimeKnob(5.0));
    d.setParam(kFeedback, 0.8);
    d.setParam(kMix, 0.0);
    for (int n = 0; n < 5000; ++n) {
        const double in = std::sin(n * 0.01);
        double l = in;
        double r = -in;
        d.process(l, r);
        ASSERT_EQ(l, in);
        ASSERT_EQ(r, -in);
    }
    d.setParam(kMix, 1.0);
    d.reset();
    for (int n = 0; n < 200; ++n) { // shorter than the 5 ms delay: nothing of the dry signal
        double l = 1.0;
        double r = 1.0;
        d.process(l, r);
        ASSERT_LT(std::fabs(l), 1e-15);
    }
}

// Largest sample-to-sample step of the left output while the input is a sine.
struct StepProbe {
    double freqHz;
    double sampleRate = 48000.0;
    int n = 0;
    double last = 0.0;
    double maxStep = 0.0;

    void run(Delay& d, int samples)
    {
        for (int i = 0; i < samples; ++i, ++n) {
            double l = std::sin(2.0 * std::numbers::pi * freqHz * n / sampleRate);
            double r = l;
            d.process(l, r);
            if (n > 0) {
                maxStep = std::max(maxStep, std::fabs(l - last));
            }
            last = l;
        }
    }
};

// A sine whose 10 ms and 13 ms echoes are in opposite phase, so a jump between
// taps shows as a step of up to twice the amplitude.
constexpr double kProbeHz = 1000.0 / 6.0;
const double kSineStep = 2.0 * std::numbers::pi * kProbeHz / 48000.0; // largest step of the sine itself

Delay makeCrossfadeDelay()
{
    Delay d;
    d.prepare(48000.0);
    d.setParam(kTimeMode, 1.0);
    d.setParam(kFreeTime, freeTimeKnob(10.0));
    setWetProbe(d);
    d.reset();
    return d;
}

TEST(DelayTest, TimeChangeCrossfadesWithoutStep)
{
    Delay d = makeCrossfadeDelay();
    StepProbe probe{kProbeHz};
    probe.run(d, 4800);
    const double steadyStep = probe.maxStep;
    d.setParam(kFreeTime, freeTimeKnob(13.0));
    ASSERT_TRUE(d.crossfading());
    probe.run(d, 959);
    EXPECT_TRUE(d.crossfading());
    probe.run(d, 1);
    EXPECT_FALSE(d.crossfading()); // 20 ms at 48 kHz
    probe.run(d, 4800);
    // Equal-power gains on opposite-phase taps: the sine's own step plus the fade's slope.
    EXPECT_LT(probe.maxStep, steadyStep + 2.0 * std::numbers::pi / 2.0 / 960.0 + 1e-9);
    EXPECT_LT(probe.maxStep, 1.1 * kSineStep);
    EXPECT_NEAR(d.targetDelaySamples(), 624.0, 1e-9);
}

TEST(DelayTest, NewTimeMidCrossfadeContinuesFromTheCurrentMix)
{
    // Halfway through 10 -> 13 ms the output is an equal mix of opposite-phase
    // taps (near zero); restarting from the 13 ms tap alone would jump by ~1.
    Delay d = makeCrossfadeDelay();
    StepProbe probe{kProbeHz};
    probe.run(d, 4800);
    d.setParam(kFreeTime, freeTimeKnob(13.0));
    probe.run(d, 480);
    d.setParam(kFreeTime, freeTimeKnob(16.0));
    EXPECT_TRUE(d.crossfading());
    EXPECT_NEAR(d.requestedDelaySamples(), 768.0, 1e-9);
    probe.run(d, 480);
    // The running fade landed on 13 ms and the next one heads for 16 ms.
    EXPECT_TRUE(d.crossfading());
    EXPECT_NEAR(d.targetDelaySamples(), 768.0, 1e-9);
    probe.run(d, 960 + 4800);
    EXPECT_FALSE(d.crossfading());
    EXPECT_LT(probe.maxStep, 1.1 * kSineStep);

    // reset() ends the fade at the latest time.
    d.setParam(kFreeTime, freeTimeKnob(20.0));
    d.setParam(kFreeTime, freeTimeKnob(25.0));
    d.reset();
    EXPECT_FALSE(d.crossfading());
    EXPECT_NEAR(d.targetDelaySamples(), 1200.0, 1e-9);
}

TEST(DelayTest, TimeAutomationEveryBlockStaysSmooth)
{
    // A ramp of new times every 64 samples: many more than fit in one crossfade.
    Delay d = makeCrossfadeDelay();
    StepProbe probe{50.0};
    probe.run(d, 4800);
    for (int block = 0; block < 100; ++block) {
        d.setParam(kFreeTime, freeTimeKnob(10.0 + 0.05 * block));
        probe.run(d, 64);
    }
    probe.run(d, 4800);
    const double sineStep = 2.0 * std::numbers::pi * 50.0 / 48000.0;
    EXPECT_LT(probe.maxStep, 1.5 * sineStep);
    EXPECT_FALSE(d.crossfading());
    EXPECT_NEAR(d.targetDelaySamples(), 14.95 * 48.0, 1e-6); // the last time set
}

TEST(DelayTest, TempoRampStaysSmooth)
{
    Delay d;
    d.setTempo(120.0);
    d.prepare(48000.0);
    d.setParam(kTimeMode, 0.0);
    d.setParam(kSyncDivision, 3.0 / 11.0); // 1/4 beat
    setWetProbe(d);
    d.reset();
    StepProbe probe{50.0};
    probe.run(d, 12000);
    for (int block = 0; block < 300; ++block) {
        d.setTempo(120.0 + 0.2 * block);
        probe.run(d, 32);
    }
    probe.run(d, 12000);
    EXPECT_LT(probe.maxStep, 1.5 * 2.0 * std::numbers::pi * 50.0 / 48000.0);
    EXPECT_NEAR(d.targetDelaySamples(), 0.25 * 60.0 / (120.0 + 0.2 * 299) * 48000.0, 1e-6);
}

TEST(DelayTest, AResetHearsNothingOfWhatTheLinesHeld)
{
    Delay d;
    d.prepare(48000.0);
    d.setParam(kTimeMode, 1.0);
    d.setParam(kFreeTime, 1.0);
    d.setParam(kFeedback, 1.0);
    d.setParam(kMix, 0.5);
    for (int n = 0; n < 50000; ++n) {
        double l = std::sin(n * 0.05);
        double r = l;
        d.process(l, r);
    }
    // A 2 s echo of 120000-sample lines: the taps reach back into what the
    // first 50000 samples wrote, and must hear none of it.
    d.reset();
    for (int n = 0; n < 130000; ++n) {
        double l = 0.0;
        double r = 0.0;
        d.process(l, r);
        ASSERT_EQ(l, 0.0) << n;
        ASSERT_EQ(r, 0.0) << n;
    }
}

TEST(DelayTest, ProcessAndKnobsDoNotAllocate)
{
    Delay d;
    d.prepare(96000.0);
    orl::test::AllocationScope scope;
    for (int n = 0; n < 20000; ++n) {
        if (n % 64 == 0) {
            d.setParam(kFreeTime, (n % 1000) / 1000.0);
            d.setTempo(100.0 + n % 7);
        }
        double l = 0.1;
        double r = -0.1;
        d.process(l, r);
    }
    EXPECT_EQ(scope.count(), 0u);
}

} // namespace
