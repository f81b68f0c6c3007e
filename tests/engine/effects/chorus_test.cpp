// The choruses' delay sweeps are measured from their output: a ramp read back
// through linear interpolation gives the delay exactly, and a steady sine's
// phase gives it where filters in the line would bend a ramp.
#include "engine/effects/DigitalChorus.h"
#include "engine/effects/StudioChorus.h"
#include "engine/effects/SynthChorus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace orl::dsp {
namespace {

// Drives three stereo chorus effects sample by sample and compares what comes out with closed-form
// sweeps, gains and knob edges. Each test builds its effect, calls prepare before any audio, sets
// the knobs, and usually calls reset so that the sweep starts from a known phase. The expected
// values are then computed from the frame number alone, so an extra or missing process call would
// shift the whole comparison. Two helpers turn recorded output into a delay track and a track into
// a sweep period.
constexpr double kPi = std::numbers::pi;

// Period of a sampled, roughly periodic track, from its rising crossings of the mean.
double measuredPeriod(const std::vector<double>& track)
{
    // This is the midpoint between the extremes, not the average of the samples, so a track that
    // covers an uneven number of half sweeps does not pull the threshold up or down.
    const double mean = (*std::max_element(track.begin(), track.end()) + *std::min_element(track.begin(), track.end())) / 2;
    std::vector<double> crossings;
    // The strict test on one side and the inclusive one on the other count a sample exactly on the
    // mean once, and keep the divisor above zero. With mean 2, track[4] = 1 and track[5] = 3, the
    // crossing lands at 4 + 1/2 = 4.5.
    for (std::size_t i = 1; i < track.size(); ++i)
        if (track[i - 1] < mean && track[i] >= mean)
            crossings.push_back(static_cast<double>(i - 1) + (mean - track[i - 1]) / (track[i] - track[i - 1]));
    // One crossing gives no interval. The 0.0 then misses the caller's expected period, so a sweep
    // that does not move fails the test.
    if (crossings.size() < 2)
        return 0.0;
    // Averages over all intervals between the first and last crossing. A track that wobbles across
    // the mean adds crossings and makes the period come out too short.
    return (crossings.back() - crossings.front()) / static_cast<double>(crossings.size() - 1);
}

// ---- Digital Chorus -------------------------------------------------------

TEST(DigitalChorus, DelaySweepFollowsRateAndDepthKnobs)
{
    struct Row {
        double rateKnob;
        double depthKnob;
        double rateHz;
        double depthSamples;
    };
    // The rate is exponential in its knob, 0.05 * 120^knob Hz, so 0.5 gives about 0.548 Hz. The
    // depth is linear up to 720 samples, which is 15 ms at 48 kHz.
    const Row rows[] = {
        {0.0, 1.0, 0.05, 720.0},
        {1.0, 0.5, 6.0, 360.0},
        {0.5, 0.25, 0.05 * std::sqrt(120.0), 180.0},
        {0.7, 0.0, 0.05 * std::pow(120.0, 0.7), 0.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "rate knob " << row.rateKnob << ", depth knob " << row.depthKnob);
        auto chorus = std::make_unique<DigitalChorus>();
        chorus->prepare(48000.0);
        const double knobs[7] = {row.rateKnob, row.depthKnob, 0.5, 0.0, 1.0, 0.0, 0.5};
        for (int p = 0; p < 7; ++p)
            chorus->setParam(p, knobs[p]);
        // Reset comes after the knobs, so voice 0 starts at phase 0 and sin(omega * n) below
        // matches from the first frame.
        chorus->reset();
        EXPECT_NEAR(chorus->rateHz(), row.rateHz, 1e-12);
        ASSERT_EQ(chorus->voiceCount(), 1);

        // One voice, no feedback, fully wet, width 1: left reads the left line alone.
        const double omega = 2 * kPi * row.rateHz / 48000.0;
        double worst = 0.0;
        for (long n = 0; n < 96000; ++n) {
            // The input is the frame number, so a line that delays by d returns n - d, and n - l
            // is the delay itself, fractions included.
            double l = static_cast<double>(n);
            double r = static_cast<double>(n);
            chorus->process(l, r);
            // The longest delay is 336 + 720 = 1056 samples. Until the line has been filled that
            // far, reads return its cleared content and not the ramp.
            if (n < 2000)
                continue;
            // At full depth s = 1 puts the left delay at 1056 and the right one at 336, and s = -1
            // swaps them.
            const double s = std::sin(omega * static_cast<double>(n));
            const double expectL = 336.0 + (s + 1.0) * row.depthSamples / 2;
            const double expectR = 336.0 + (1.0 - s) * row.depthSamples / 2; // opposite phase
            worst = std::max({worst, std::fabs((n - l) - expectL), std::fabs((n - r) - expectR)});
        }
        EXPECT_LT(worst, 1e-6);
    }
}

TEST(DigitalChorus, VoicesSpreadTheirRatesAndPhases)
{
    struct Row {
        double knob;
        int voices;
    };
    // The count steps at odd sixths of the knob, as 1 + round(3 * knob) does: 0.16 gives 0.48 and
    // stays at 1 voice, 1/6 gives 0.5 and moves to 2. The rows sit on or just below these edges.
    const Row rows[] = {{0.0, 1}, {0.16, 1}, {1.0 / 6, 2}, {0.49, 2}, {0.5, 3}, {5.0 / 6, 4}, {1.0, 4}};
    for (const Row& row : rows) {
        auto chorus = std::make_unique<DigitalChorus>();
        chorus->prepare(48000.0);
        chorus->setParam(DigitalChorus::kRate, 1.0); // 6 Hz
        chorus->setParam(DigitalChorus::kRateSpread, 1.0); // full spread
        chorus->setParam(DigitalChorus::kVoiceCount, row.knob);
        chorus->reset();
        ASSERT_EQ(chorus->voiceCount(), row.voices) << "knob " << row.knob;
        const double omega = 2 * kPi * 6.0 / 48000.0;
        for (int k = 0; k < 4; ++k) {
            // Voices beyond the active count, and a lone voice, are expected to run at the plain
            // rate. The test for two or more voices also avoids dividing by voices - 1 = 0. With
            // four voices the factors are 0.95, 0.983, 1.017 and 1.05.
            double expected = omega;
            if (row.voices >= 2 && k < row.voices)
                expected = omega * (1.0 + 0.05 * (2.0 * k / (row.voices - 1) - 1.0));
            EXPECT_NEAR(chorus->voiceIncrement(k), expected, 1e-15) << row.voices << " voices, voice " << k;
            // All four slots are checked, idle ones too, and the phase is expected unwrapped: with
            // 2 voices, slot 3 holds 3 pi.
            EXPECT_NEAR(chorus->voicePhase(k), row.voices < 2 ? 0.0 : 2 * kPi * k / row.voices, 1e-15);
        }
    }

    // A new count keeps the running phases; reset spreads them again.
    auto chorus = std::make_unique<DigitalChorus>();
    chorus->prepare(48000.0);
    for (int n = 0; n < 1000; ++n) {
        double l = 0.1;
        double r = 0.1;
        chorus->process(l, r);
    }
    const double running = chorus->voicePhase(1);
    chorus->setParam(DigitalChorus::kVoiceCount, 1.0);
    EXPECT_EQ(chorus->voicePhase(1), running);
    chorus->reset();
    EXPECT_NEAR(chorus->voicePhase(1), kPi / 2, 1e-15);
}

TEST(DigitalChorus, MixAndWidthShapeTheOutput)
{
    for (double mix : {0.0, 0.5, 1.0}) {
        for (double width : {0.0, 0.5, 1.0}) {
            // The two instances differ only in the mix knob and get the same input, so the fully
            // wet one supplies the wet signal that the other should blend in. Both must be
            // processed once per frame to stay in step.
            auto wet = std::make_unique<DigitalChorus>();
            auto chorus = std::make_unique<DigitalChorus>();
            for (DigitalChorus* c : {wet.get(), chorus.get()}) {
                c->prepare(44100.0);
                const double knobs[7] = {0.6, 0.5, width, 0.5, 1.0, 0.6, 0.4};
                for (int p = 0; p < 7; ++p)
                    c->setParam(p, knobs[p]);
            }
            chorus->setParam(DigitalChorus::kMix, mix);
            double worst = 0.0;
            double stereo = 0.0;
            for (int n = 0; n < 20000; ++n) {
                const double inL = std::sin(n * 0.031);
                // The channels get different signals, so equal outputs at width 0 show that the
                // wet signal is truly mono and not just fed the same input twice.
                const double inR = 0.5 * std::sin(n * 0.017);
                double wl = inL, wr = inR, l = inL, r = inR;
                wet->process(wl, wr);
                chorus->process(l, r);
                worst = std::max({worst, std::fabs(l - (inL * (1 - mix) + wl * mix)), std::fabs(r - (inR * (1 - mix) + wr * mix))});
                stereo = std::max(stereo, std::fabs(wl - wr));
            }
            EXPECT_LT(worst, 1e-12) << "mix " << mix;
            if (width == 0.0)
                EXPECT_EQ(stereo, 0.0);
            else
                EXPECT_GT(stereo, 0.05);
        }
    }
}

// ---- Synth Chorus ---------------------------------------------------------

// Knob values that select (variant, mode) with width x width factor = 1, fully wet.
void setSynth(SynthChorus& c, int variant, int mode)
{
    c.setParam(SynthChorus::kVariant, variant == 0 ? 0.0 : 1.0);
    c.setParam(SynthChorus::kMode, mode / 2.0);
    // The width knob is doubled, so 0.5 stands for width 1. Dividing by the preset's factor
    // cancels it, which leaves a single delay line in each output.
    c.setParam(SynthChorus::kWidth, 0.5 / SynthChorus::kModePresets[variant][mode].widthFactor);
    c.setParam(SynthChorus::kMix, 1.0);
}

TEST(SynthChorus, DelaySweepFollowsTheModeTable)
{
    for (int variant = 0; variant < 2; ++variant) {
        for (int mode = 0; mode < 3; ++mode) {
            SCOPED_TRACE(testing::Message() << "variant " << variant << ", mode " << mode);
            const SynthChorus::ModePreset& row = SynthChorus::kModePresets[variant][mode];
            auto c = std::make_unique<SynthChorus>();
            c->prepare(48000.0);
            setSynth(*c, variant, mode);
            c->reset();
            ASSERT_EQ(c->variant(), variant);
            ASSERT_EQ(c->mode(), mode);

            // Line A alone, from the left output; the two low-passes lag a ramp by (1 - c) / c each.
            const double ci = 1 - std::exp(-2 * kPi * row.inputCutoffHz / 48000.0);
            const double co = 1 - std::exp(-2 * kPi * row.outputCutoffHz / 48000.0);
            // A one-pole low-pass with coefficient c settles behind a unit ramp by (1 - c) / c
            // samples, for example 1 sample at c = 0.5. Without this term the filters would be
            // counted as delay.
            const double lag = (1 - ci) / ci + (1 - co) / co;
            const double base = row.baseDelaySec * 48000.0;
            const double omega = 2 * kPi * row.rateHz / 48000.0;
            double worst = 0.0;
            std::vector<double> track;
            // Four seconds have to hold a full sweep, since both extremes are checked below. A
            // much slower preset would need a longer run.
            for (long n = 0; n < 4 * 48000; ++n) {
                const double x = static_cast<double>(n);
                double l = x;
                double r = x;
                c->process(l, r);
                // Undoes the output stage in reverse order: makeup first, then the direct share of
                // the ramp, then the wet gain. The input gain is divided out on the next line.
                const double yA = (l / c->makeupGain() - x * row.directGain) / row.wetGain;
                const double measured = x - lag - yA / row.inputGain;
                if (n < 2000)
                    continue;
                const double cycles = omega * static_cast<double>(n) / (2 * kPi);
                // The triangle starts at 1, falls to -1 at half a cycle and returns. The delay is
                // base / (1 + modDepth * tri), so it starts at its shortest and its swing around
                // base is not symmetric.
                const double tri = 4 * std::fabs(cycles - std::floor(cycles) - 0.5) - 1;
                worst = std::max(worst, std::fabs(measured - base / (1 + row.modDepth * tri)));
                track.push_back(measured);
            }
            // The lag formula is exact only for a ramp of constant slope, and the sweep bends the
            // slope slightly, so the tolerance is a fraction of a sample and not 1e-6.
            EXPECT_LT(worst, 0.2);
            EXPECT_NEAR(*std::min_element(track.begin(), track.end()), base / (1 + row.modDepth), 0.2);
            EXPECT_NEAR(*std::max_element(track.begin(), track.end()), base / (1 - row.modDepth), 0.2);
        }
    }
}

TEST(SynthChorus, KnobEdgesSelectVariantAndMode)
{
    struct Row {
        int knob;
        double value;
        int expected;
    };
    using enum SynthChorus::Knob;
    // The mode steps at 0.25 and 0.75, as round(2 * knob) does, and a value far above 1 ends at
    // the last mode.
    const Row rows[] = {
        {kVariant, 0.49, 0}, {kVariant, 0.5, 1}, {kMode, 0.24, 0}, {kMode, 0.25, 1},
        {kMode, 0.74, 1},    {kMode, 0.75, 2},   {kMode, 9.0, 2},
    };
    for (const Row& row : rows) {
        SynthChorus c;
        c.setParam(row.knob, row.value);
        EXPECT_EQ(row.knob == kVariant ? c.variant() : c.mode(), row.expected)
            << "knob " << row.knob << " at " << row.value;
    }
    SynthChorus c;
    // A sample rate of zero must not collapse the delay: 345.6 samples is 7.2 ms at 48 kHz.
    c.prepare(0.0);
    EXPECT_DOUBLE_EQ(c.baseDelaySamples(), 345.6);
    c.setParam(SynthChorus::kKnobCount, 0.0); // past the knobs: ignored
    c.setParam(-1, 0.0);
    EXPECT_EQ(c.mix(), 1.0);
    EXPECT_EQ(c.width(), 1.0);
}

TEST(SynthChorus, MixWidthAndMakeup)
{
    auto c = std::make_unique<SynthChorus>();
    c->prepare(48000.0);
    c->setParam(SynthChorus::kMix, 0.0);
    for (int n = 0; n < 5000; ++n) {
        double l = std::sin(n * 0.05);
        double r = std::cos(n * 0.03);
        const double inL = l;
        const double inR = r;
        c->process(l, r);
        // Exact equality, since at mix 0 neither the makeup gain nor the filters may touch the dry
        // signal.
        ASSERT_EQ(l, inL);
        ASSERT_EQ(r, inR);
    }
    // Width 0: both sides the same, and the makeup takes max(0, 1) = 1.
    c->setParam(SynthChorus::kMix, 1.0);
    c->setParam(SynthChorus::kWidth, 0.0);
    // 0.86 * 1.18 + 0.92 = 1.9348, so the gain is about 0.517. Below width 1 the makeup stops
    // rising; at knob 1, checked at the end, the width term doubles and the gain drops to about
    // 0.339.
    EXPECT_DOUBLE_EQ(c->makeupGain(), 1.0 / (0.86 * 1.18 + 0.92));
    double spread = 0.0;
    for (int n = 0; n < 5000; ++n) {
        double l = std::sin(n * 0.05);
        double r = 0.0;
        c->process(l, r);
        spread = std::max(spread, std::fabs(l - r));
    }
    EXPECT_EQ(spread, 0.0);
    c->setParam(SynthChorus::kWidth, 1.0);
    EXPECT_DOUBLE_EQ(c->makeupGain(), 1.0 / (0.86 * 1.18 * 2.0 + 0.92));
}

// ---- Studio Chorus --------------------------------------------------------

// Delay of a steady sine of frequency f through y, one estimate per whole period.
std::vector<double> delayTrack(const std::vector<double>& y, int periodSamples)
{
    const double omega = 2 * kPi / periodSamples;
    std::vector<double> track;
    double unwrapped = 0.0;
    double previous = 0.0;
    // Only whole periods are used, because sine and cosine cancel against each other, and against
    // a constant offset, only over a full period. A partial period at the end is dropped.
    for (std::size_t start = 0; start + static_cast<std::size_t>(periodSamples) <= y.size(); start += static_cast<std::size_t>(periodSamples)) {
        double in = 0.0;
        double quad = 0.0;
        for (int k = 0; k < periodSamples; ++k) {
            const double n = static_cast<double>(start) + k;
            in += y[start + static_cast<std::size_t>(k)] * std::cos(omega * n);
            quad += y[start + static_cast<std::size_t>(k)] * std::sin(omega * n);
        }
        const double phase = std::atan2(in, quad); // y ~ sin(omega (n - d)): phase = -omega d
        double step = phase - previous;
        // Folds the step into half a turn either way, so a jump from -3.0 to 3.0 counts as -0.283.
        // The delay may therefore move by less than half a tone period between estimates, which is
        // 8 samples at period 16.
        step -= 2 * kPi * std::round(step / (2 * kPi));
        unwrapped += step;
        previous = phase;
        // The absolute value is uncertain by whole periods and includes the phase shift of any
        // filter, so callers should rely only on differences within a track.
        track.push_back(-unwrapped / omega);
    }
    return track;
}

TEST(StudioChorus, DelaySweepFollowsTheModeKnob)
{
    struct Row {
        double knob;
        int mode;
        double depthSamples;
        double rateHz;
        double wetGain;
    };
    // Modes 2 and 3 share the same sweep and differ in wet level, -5.5 dB for mode 3 against -10
    // dB for the others.
    const Row rows[] = {
        {0.0, 0, 96.0, 0.25, std::pow(10.0, -0.5)},
        {1.0 / 3, 1, 120.0, 0.25, std::pow(10.0, -0.5)},
        {2.0 / 3, 2, 72.0, 0.5, std::pow(10.0, -0.5)},
        {1.0, 3, 72.0, 0.5, std::pow(10.0, -0.275)},
    };
    constexpr int kPeriod = 16; // a 3 kHz test tone
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << row.mode);
        auto c = std::make_unique<StudioChorus>();
        c->prepare(48000.0);
        c->setParam(StudioChorus::kMode, row.knob);
        c->setParam(StudioChorus::kWidth, 0.8 / 1.8 / 2.0); // side and mid weigh the same: each output carries one line
        c->reset();
        ASSERT_EQ(c->mode(), row.mode);
        EXPECT_NEAR(c->wetGain(), row.wetGain, 1e-12);

        // Two and a half sweeps leave at least two rising crossings after the settling time is
        // cut, which measuredPeriod needs.
        const long frames = static_cast<long>(48000 * 2.5 / row.rateHz);
        std::vector<double> wetL;
        std::vector<double> wetR;
        for (long n = 0; n < frames; ++n) {
            const double x = 0.5 * std::sin(2 * kPi * static_cast<double>(n) / kPeriod);
            double l = x;
            double r = x;
            c->process(l, r);
            // Subtracting the input relies on the dry path having unity gain. The division only
            // normalises the level and does not alter the measured phase.
            wetL.push_back((l - x) / (0.8 * row.wetGain));
            wetR.push_back((r - x) / (0.8 * row.wetGain));
        }
        // Skip the first quarter second while the lines and the compander settle.
        std::vector<double> dL = delayTrack(wetL, kPeriod);
        std::vector<double> dR = delayTrack(wetR, kPeriod);
        dL.erase(dL.begin(), dL.begin() + 750);
        dR.erase(dR.begin(), dR.begin() + 750);
        const auto [minL, maxL] = std::minmax_element(dL.begin(), dL.end());
        // The depth is the swing to one side, so mode 0 with 96 samples spans 192 from shortest to
        // longest.
        EXPECT_NEAR(*maxL - *minL, 2 * row.depthSamples, 1.5);
        EXPECT_NEAR(measuredPeriod(dL) * kPeriod, 48000.0 / row.rateHz, 48000.0 / row.rateHz * 0.005);
        // Right sweeps against left.
        double sumSpread = 0.0;
        // Opposite sweeps keep the sum of both delays constant. Comparing with the first sum
        // removes the unknown whole periods in each track.
        for (std::size_t i = 0; i < dL.size(); ++i)
            sumSpread = std::max(sumSpread, std::fabs(dL[i] + dR[i] - dL[0] - dR[0]));
        EXPECT_LT(sumSpread, 2.0);
    }
}

TEST(StudioChorus, DryStaysAtUnityAndWidthSetsTheStereoSpread)
{
    struct Row {
        double knob;
        int mode;
    };
    const Row modes[] = {{0.16, 0}, {1.0 / 6, 1}, {0.49, 1}, {0.5, 2}, {5.0 / 6, 3}};
    for (const Row& row : modes) {
        StudioChorus c;
        c.setParam(StudioChorus::kMode, row.knob);
        EXPECT_EQ(c.mode(), row.mode) << row.knob;
    }

    for (double width : {0.0, 1.0}) {
        auto c = std::make_unique<StudioChorus>();
        c->prepare(48000.0);
        c->setParam(StudioChorus::kWidth, width);
        // Had this been taken as the width knob, the width would read 1.8 in the next check.
        c->setParam(StudioChorus::kKnobCount, 0.9); // no third knob: ignored
        EXPECT_EQ(c->width(), 2.0 * width);
        double spread = 0.0;
        for (int n = 0; n < 24000; ++n) {
            double l = std::sin(n * 0.07);
            double r = l;
            c->process(l, r);
            spread = std::max(spread, std::fabs(l - r));
        }
        if (width == 0.0)
            EXPECT_EQ(spread, 0.0);
        else
            EXPECT_GT(spread, 0.05);
        // Silence after reset is exact silence.
        c->reset();
        // Half a second of zeros outlasts the delay lines, so any sample left in them or in a
        // filter would surface here.
        for (int n = 0; n < 24000; ++n) {
            double l = 0.0;
            double r = 0.0;
            c->process(l, r);
            ASSERT_EQ(l, 0.0);
            ASSERT_EQ(r, 0.0);
        }
    }
}

} // namespace
} // namespace orl::dsp
