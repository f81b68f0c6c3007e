#include "engine/Filter.h"
#include "engine/SoloParts.h"

#include "tests/engine/SignalTools.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace orl::dsp {
namespace {

using orl::test::toDb;

// Steady-state gain of a filter for a sine of the given amplitude: 0.3 s to settle, then
// 0.5 s measured.
template <typename Filter>
double sineGain(Filter& filter, double hz, double rate, double amplitude = 0.01)
{
    filter.reset();
    const auto settle = static_cast<std::size_t>(0.3 * rate);
    const auto n = static_cast<std::size_t>(0.5 * rate);
    std::vector<double> out(n);
    for (std::size_t i = 0; i < settle + n; ++i) {
        const double x = amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate);
        const double y = filter.process(x);
        if (i >= settle)
            out[i - settle] = y;
    }
    return orl::test::toneAmplitude(out, hz, rate) / amplitude;
}

// --- High-pass --------------------------------------------------------------------------

TEST(HighPassFilter, MagnitudeResponseRows)
{
    // Expected: the analog first-order high-pass (f/fc) / sqrt(1 + (f/fc)^2). The one-pole
    // follows it closely while fc is far below the rate and loses a little passband as fc
    // rises (2c / (1 + c) at Nyquist), hence the wider tolerances there.
    struct Row {
        double rate, cutoff, hz, db, tolDb;
    };
    const Row rows[] = {
        {48000, 20, 2, -20.04, 0.05},   {48000, 20, 10, -6.99, 0.05},
        {48000, 20, 20, -3.01, 0.05},   {48000, 20, 200, -0.04, 0.05},
        {48000, 100, 10, -20.04, 0.1},  {48000, 100, 100, -3.01, 0.1},
        {48000, 100, 1000, -0.04, 0.1}, {44100, 100, 50, -6.99, 0.1},
        {48000, 1000, 100, -20.04, 0.7}, {48000, 1000, 1000, -3.01, 0.7},
        {48000, 1000, 2000, -0.97, 0.7}, {96000, 1000, 1000, -3.01, 0.35},
        {48000, 4000, 4000, -3.01, 2.5}, {48000, 4000, 8000, -0.97, 2.5},
    };
    for (const auto& row : rows) {
        SoloHighPassFilter hp;
        hp.prepare(row.rate);
        hp.setCutoff(row.cutoff);
        EXPECT_NEAR(toDb(sineGain(hp, row.hz, row.rate)), row.db, row.tolDb)
            << "cutoff " << row.cutoff << " Hz at " << row.hz << " Hz, rate " << row.rate;
    }
}

TEST(HighPassFilter, CutoffRangeAndDcBlocking)
{
    SoloHighPassFilter hp;
    hp.prepare(-1.0); // counts as 48 kHz
    EXPECT_DOUBLE_EQ(hp.cutoff(), 20.0);
    hp.setCutoff(0.0);
    EXPECT_EQ(hp.cutoff(), 1.0);
    hp.setCutoff(1e9);
    EXPECT_DOUBLE_EQ(hp.cutoff(), 0.49 * 48000.0);

    hp.setCutoff(20.0);
    double y = 0.0;
    for (int i = 0; i < 48000; ++i)
        y = hp.process(1.0);
    EXPECT_LT(std::fabs(y), 1e-6);
    hp.reset();
    EXPECT_EQ(hp.process(0.0), 0.0);
}

// --- Ladder: response -------------------------------------------------------------------

TEST(LadderLPF, MagnitudeResponseRowsWithoutResonance)
{
    // Expected: the linear analog prototype, four poles at 1.157 fc with feedback
    // k = 0.136 (less the high-cutoff reduction), (k + 1) G^4 / (1 + k G^4), plus the
    // 0.029 share of the doubly high-passed input. The sub-stepped ladder follows it
    // closely at low cutoffs and drifts by a dB or two an octave above a 5 kHz cutoff.
    struct Row {
        double rate, cutoff, hz, db, tolDb;
    };
    const Row rows[] = {
        {48000, 200, 20, -0.06, 0.2},    {48000, 200, 100, -1.86, 0.2},
        {48000, 200, 200, -8.21, 0.5},   {48000, 200, 400, -22.88, 0.7},
        {48000, 200, 800, -43.41, 1.0},  {48000, 1000, 100, -0.06, 0.2},
        {48000, 1000, 500, -1.89, 0.2},  {48000, 1000, 1000, -8.26, 0.5},
        {48000, 1000, 2000, -22.89, 0.7}, {48000, 1000, 4000, -42.56, 1.0},
        {48000, 5000, 500, -0.08, 0.2},  {48000, 5000, 2500, -2.13, 0.6},
        {48000, 5000, 5000, -8.58, 1.5}, {48000, 5000, 10000, -22.82, 2.5},
        {44100, 1000, 1000, -8.26, 0.5}, {44100, 1000, 2000, -22.89, 0.7},
        {96000, 1000, 1000, -8.26, 0.5}, {96000, 1000, 2000, -22.85, 0.7},
        {96000, 5000, 5000, -8.56, 1.5}, {96000, 5000, 10000, -22.36, 2.5},
    };
    for (const auto& row : rows) {
        SoloLadder lp;
        lp.prepare(row.rate);
        lp.setCutoffAndResonance(row.cutoff, 0.0);
        EXPECT_NEAR(toDb(sineGain(lp, row.hz, row.rate)), row.db, row.tolDb)
            << "cutoff " << row.cutoff << " Hz at " << row.hz << " Hz, rate " << row.rate;
    }
}

struct Peak {
    double hz;
    double gainOverDcDb;
};

// Resonance peak from the impulse response (the ladder is linear at this small level and,
// up to resonance 0.6, free of drift).
Peak resonancePeak(LadderLPF& lp, double rate)
{
    constexpr std::size_t kN = 65536;
    std::vector<double> h(kN);
    lp.reset();
    for (std::size_t i = 0; i < kN; ++i)
        h[i] = lp.process(i == 0 ? 1e-3 : 0.0) * 1e3;
    const auto mag = orl::test::magnitudeSpectrum(h);
    const double binHz = rate / kN;
    const auto dcBin = static_cast<std::size_t>(20.0 / binHz); // 20 Hz stands for DC
    std::size_t best = dcBin;
    for (std::size_t i = dcBin; i < mag.size(); ++i)
        if (mag[i] > mag[best])
            best = i;
    return {static_cast<double>(best) * binHz, toDb(mag[best] / mag[dcBin])};
}

TEST(LadderLPF, ResonancePeakRows)
{
    // Measured: the peak rises with resonance and moves from the cutoff towards 1.157 fc.
    struct Row {
        double rate, cutoff, resonance;
        double peakHz;   // +-3 %
        double peakDb;   // over the low-frequency gain, +-1 dB
    };
    const Row rows[] = {
        {48000, 200, 0.3, 200.7, 10.4},  {48000, 1000, 0.3, 997, 10.7},   {48000, 4000, 0.3, 3827, 9.9},
        {48000, 200, 0.5, 220.5, 19.9},  {48000, 1000, 0.5, 1093, 20.9},  {48000, 4000, 0.5, 4167, 19.1},
        {48000, 200, 0.6, 227.8, 30.1},  {48000, 1000, 0.6, 1127, 33.9},  {48000, 4000, 0.6, 4282, 27.0},
        {96000, 1000, 0.5, 1093, 20.9},  {96000, 4000, 0.6, 4282, 26.7},
    };
    for (const auto& row : rows) {
        SoloLadder lp;
        lp.prepare(row.rate);
        lp.setCutoffAndResonance(row.cutoff, row.resonance);
        const Peak peak = resonancePeak(lp, row.rate);
        SCOPED_TRACE(testing::Message() << "cutoff " << row.cutoff << " resonance " << row.resonance
                                        << " rate " << row.rate);
        EXPECT_NEAR(peak.hz, row.peakHz, row.peakHz * 0.03);
        EXPECT_NEAR(peak.gainOverDcDb, row.peakDb, 1.0);
    }

    SoloLadder flat;
    flat.prepare(48000.0);
    flat.setCutoffAndResonance(1000.0, 0.0);
    EXPECT_NEAR(resonancePeak(flat, 48000.0).gainOverDcDb, 0.0, 0.01); // no peak at all
}

// --- Ladder: self-oscillation -----------------------------------------------------------

struct Ringing {
    double rms;
    double hz;
};

// Kick the filter once, then feed silence for 1.5 s; the last quarter second tells whether
// it keeps ringing.
Ringing ringAfterKick(double rate, double cutoff, double resonance)
{
    SoloLadder lp;
    lp.prepare(rate);
    std::vector<double> tail;
    const auto n = static_cast<int>(1.5 * rate);
    for (int i = 0; i < n; ++i) {
        lp.setCutoffAndResonance(cutoff, resonance);
        const double y = lp.process(i == 0 ? 0.1 : 0.0);
        if (i >= n - static_cast<int>(0.25 * rate))
            tail.push_back(y);
    }
    return {orl::test::rms(tail), orl::test::zeroCrossingFrequency(tail, rate)};
}

TEST(LadderLPF, SelfOscillatesFromResonance08AtEveryCutoff)
{
    // Self-oscillation sets in where k reaches 4.05 (resonance 0.8), where the level curve
    // of the self-oscillation takes over. Pitch and level measured at resonance 1.
    struct Row {
        double cutoff;
        double hz;  // +-2 %
        double rms; // +-25 %
    };
    const Row rows[] = {
        {100, 114, 0.076}, {200, 227, 0.081}, {1000, 1116, 0.113},
        {4000, 4272, 0.077}, {10000, 9467, 0.041}, {15000, 13044, 0.034},
    };
    for (const auto& row : rows) {
        for (double resonance : {0.8, 0.9, 1.0}) {
            SCOPED_TRACE(testing::Message() << "cutoff " << row.cutoff << " resonance " << resonance);
            const Ringing ring = ringAfterKick(48000.0, row.cutoff, resonance);
            EXPECT_GT(ring.rms, 0.02);
            EXPECT_LT(ring.rms, 0.2);
            if (resonance == 1.0) {
                EXPECT_NEAR(ring.hz, row.hz, row.hz * 0.02);
                EXPECT_NEAR(ring.rms, row.rms, row.rms * 0.25);
            }
        }
    }
    // Below, the ringing dies away (up to about a 5 kHz cutoff; higher cutoffs ring earlier).
    for (double cutoff : {100.0, 1000.0, 4000.0}) {
        for (double resonance : {0.0, 0.3, 0.6}) {
            EXPECT_LT(ringAfterKick(48000.0, cutoff, resonance).rms, 1e-8)
                << "cutoff " << cutoff << " resonance " << resonance;
        }
    }
}

// --- Ladder: coefficients ---------------------------------------------------------------

TEST(LadderLPF, ResonanceEndsAndRateDependentSubSteps)
{
    SoloLadder lp;
    lp.prepare(48000.0);
    lp.setResonance(-1.0);
    EXPECT_EQ(lp.feedbackK(), 0.136);
    EXPECT_EQ(lp.levelCompensation(), 1.0);
    EXPECT_EQ(lp.selfOscillationBlend(), 0.0);
    EXPECT_EQ(lp.driftDepth(), 0.0);
    lp.setResonance(2.0);
    EXPECT_EQ(lp.resonance(), 1.0);
    EXPECT_EQ(lp.feedbackK(), 4.2);
    EXPECT_EQ(lp.levelCompensation(), 0.1304);
    EXPECT_EQ(lp.selfOscillationBlend(), 1.0);
    EXPECT_EQ(lp.highResonanceBlend(), 1.0);
    EXPECT_DOUBLE_EQ(lp.driftDepth(), 0.012);

    // Cutoff clamps, and the feedback fades to 0 between 0.32 and 0.40 of the rate.
    lp.setCutoff(0.1);
    EXPECT_EQ(lp.cutoff(), 1.0);
    lp.setCutoff(1e9);
    EXPECT_DOUBLE_EQ(lp.cutoff(), 0.49 * 48000.0);
    lp.setCutoff(19200.0);
    EXPECT_EQ(lp.effectiveFeedback(), 0.0);
    lp.setCutoff(15000.0);
    EXPECT_GT(lp.effectiveFeedback(), 0.0);

    struct Row {
        double rate;
        int steps;
    };
    const Row rows[] = {{44100, 4}, {48000, 4}, {88200, 2}, {96000, 2}, {176400, 1},
                        {192000, 1}, {768000, 1}, {22050, 8}, {8000, 8}, {0, 4}, {-5, 4}};
    for (const auto& row : rows) {
        SoloLadder l;
        l.prepare(row.rate);
        EXPECT_EQ(l.oversamplingFactor(), row.steps) << row.rate;
        EXPECT_EQ(l.stepsPerSample(), row.steps) << row.rate;
    }
}

// The sub-steps run near 192 kHz at every rate, so an open ladder must sound the same
// whatever the rate: a full-level sine well below the cutoff comes out alone. The fade of
// the feedback near the top follows the sub-step rate; were it tied to the sample rate, the
// ladder with a little resonance would whistle near 19.5 kHz at 96 and 192 kHz.
TEST(LadderLPF, AnOpenLadderAddsNothingAtAnyRate)
{
    for (const double rate : {48000.0, 96000.0, 192000.0}) {
        for (const double resonance : {0.3, 0.5}) {
            SoloLadder lp;
            lp.prepare(rate);
            lp.setResonance(resonance);
            lp.setCutoff(20000.0);
            const auto settle = static_cast<std::size_t>(0.1 * rate);
            const auto n = static_cast<std::size_t>(0.2 * rate);
            std::vector<double> out(n);
            for (std::size_t i = 0; i < settle + n; ++i) {
                const double x = 0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / rate);
                const double y = lp.process(x);
                if (i >= settle)
                    out[i - settle] = y;
            }
            const double tone = orl::test::toneAmplitude(out, 440.0, rate) / std::sqrt(2.0);
            const double all = orl::test::rms(out);
            EXPECT_LT(all, tone * 1.001) << rate << " Hz, resonance " << resonance << ": the rest is "
                                         << toDb(std::sqrt(std::max(0.0, all * all - tone * tone)) / tone) << " dB";
        }
    }
}

TEST(LadderLPF, OversampleOverrideHalvesStepsWithACompensatedCoefficient)
{
    SoloLadder lp;
    lp.prepare(48000.0); // factor 4
    lp.setCutoffAndResonance(2000.0, 0.0);
    const double g = lp.stepCoefficient();
    lp.setOversampleOverride(2);
    EXPECT_EQ(lp.stepsPerSample(), 2);
    EXPECT_DOUBLE_EQ(lp.effectiveStepCoefficient(), g * (2.0 - g));
    lp.setOversampleOverride(1);
    const double once = g * (2.0 - g);
    EXPECT_EQ(lp.stepsPerSample(), 1);
    EXPECT_DOUBLE_EQ(lp.effectiveStepCoefficient(), once * (2.0 - once));
    for (int ignored : {3, 4, 9, -2}) {
        lp.setOversampleOverride(ignored);
        EXPECT_EQ(lp.stepsPerSample(), 4) << ignored;
        EXPECT_EQ(lp.effectiveStepCoefficient(), g) << ignored;
    }
}

TEST(LadderLPF, DriftMovesTheCutoffOnlyAboveResonance06)
{
    for (double resonance : {0.0, 0.6}) {
        SoloLadder lp;
        lp.prepare(48000.0);
        lp.setCutoffAndResonance(1000.0, resonance);
        const double g = lp.effectiveStepCoefficient();
        for (int i = 0; i < 48000; ++i) {
            lp.setCutoffAndResonance(1000.0, resonance);
            ASSERT_EQ(lp.effectiveStepCoefficient(), g) << resonance;
        }
    }
    // At resonance 1 the working cutoff wanders by 1.2 % times a unit-variance drift.
    SoloLadder lp;
    lp.prepare(48000.0);
    double sum = 0.0;
    double sumSq = 0.0;
    const int n = 48000 * 20;
    std::vector<double> g(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        lp.setCutoffAndResonance(1000.0, 1.0);
        g[static_cast<std::size_t>(i)] = lp.effectiveStepCoefficient();
        sum += g[static_cast<std::size_t>(i)];
    }
    const double mean = sum / n;
    for (double v : g)
        sumSq += (v / mean - 1.0) * (v / mean - 1.0);
    const double deviation = std::sqrt(sumSq / n);
    EXPECT_GT(deviation, 0.006);
    EXPECT_LT(deviation, 0.018);
}

// --- Ladder: kernels, stability, reset ----------------------------------------------------

TEST(LadderLPF, VectorAndScalarKernelsAgreeBitForBit)
{
    if (!kHasAvx2Fma)
        GTEST_SKIP() << "no AVX2 and FMA on this processor";
    std::uint32_t seed = 12345u;
    auto next = [&seed](double scale) {
        seed = seed * 1664525u + 1013904223u;
        return (static_cast<double>(seed) / 4294967295.0 * 2.0 - 1.0) * scale;
    };
    for (int trial = 0; trial < 20000; ++trial) {
        // Also past the +-9.2 saturation, and just below it, where sub-steps may cross it.
        const double scale = trial % 4 == 0 ? 20.0 : trial % 4 == 1 ? 9.1 : 1.5;
        double a[4] = {next(scale), next(scale), next(scale), next(scale)};
        double b[4] = {a[0], a[1], a[2], a[3]};
        const double x = next(scale);
        const double g = std::fabs(next(1.0));
        const double k = std::fabs(next(4.2));
        const int steps = 1 + trial % 8;
        // The same ladder in a lane of the four-lane kernel, alone or with a second group.
        const std::uint32_t groups = trial % 2 == 0 ? 0x1u : 0x3u;
        const auto lane = static_cast<std::size_t>(trial % (trial % 2 == 0 ? 4 : 8));
        LadderLanes lanes;
        for (std::size_t st = 0; st < 4; ++st)
            lanes.s[st][lane] = a[st];
        lanes.x[lane] = x;
        lanes.g[lane] = g;
        lanes.k[lane] = k;
        processLadderStatesScalar(a, x, g, k, steps);
        processLadderStatesAvx2(b, x, g, k, steps);
        lanes.process(groups, steps);
        for (std::size_t i = 0; i < 4; ++i) {
            ASSERT_EQ(a[i], b[i]) << "trial " << trial << " state " << i;
            ASSERT_EQ(a[i], lanes.s[i][lane]) << "trial " << trial << " state " << i << " in lanes";
        }
    }
}

TEST(LadderLPF, BatchedSubStepsMatchEachLadderOnItsOwn)
{
    // Eleven ladders (a full group of eight and a padded one of three, or smaller groups as
    // the count goes down) with their own cutoff, resonance (drift on or off) and input; one
    // of them with a differing override runs on its own inside the batch.
    constexpr int kCount = 11;
    SoloLadder batched[kCount];
    SoloLadder single[kCount];
    for (int i = 0; i < kCount; ++i) {
        for (LadderLPF* l : {&batched[i], &single[i]}) {
            l->prepare(48000.0);
            if (i == 5)
                l->setOversampleOverride(2);
        }
    }
    LadderLPF* ladders[kCount];
    for (int i = 0; i < kCount; ++i)
        ladders[i] = &batched[i];

    for (int n = 0; n < 4800; ++n) {
        double inputs[kCount];
        for (int i = 0; i < kCount; ++i) {
            const double hz = 200.0 * (i + 1) * (1.0 + 0.5 * std::sin(0.001 * n * (i + 1)));
            const double resonance = 0.1 * i; // 0 .. 1
            inputs[i] = (i % 2 == 0 ? 0.9 : 3.0) * std::sin(0.01 * n * (i + 2));
            batched[i].setCutoffAndResonance(hz, resonance);
            single[i].setCutoffAndResonance(hz, resonance);
        }
        // Over the counts 1..11 in turn, so that every grouping and padding is used.
        const int count = 1 + n % kCount;
        LadderLPF::processStatesBatch(ladders, inputs, count);
        for (int i = 0; i < kCount; ++i) {
            const double a = i < count ? batched[i].finishSample(inputs[i]) : batched[i].process(inputs[i]);
            const double b = single[i].process(inputs[i]);
            ASSERT_EQ(a, b) << "sample " << n << " ladder " << i;
        }
    }
}

// The coefficient update of many ladders at once (a voice manager's sounding voices) leaves
// every ladder as its own setCutoffAndResonance() does, sample after sample, bit for bit:
// each row a ladder with its own rate, cutoff and resonance. The cutoff is held for the
// first 1000 samples (drift alone, or nothing, to update), then swept; at sample 2000 the
// resonance moves to its second value (crossing 0.6 shows the drift's state).
TEST(LadderLPF, BatchedCoefficientUpdateMatchesEachLadderOnItsOwn)
{
    struct Row {
        double rate;
        double hz;
        double octaves; // sweep depth
        double resonance;
        double resonanceLater;
        int override; // 0: none
    };
    const Row rows[] = {
        {48000.0, 1000.0, 1.0, 0.3, 0.3, 0},        // no drift
        {48000.0, 1000.0, 1.0, 0.8, 0.8, 0},        // drift
        {44100.0, 300.0, 2.0, 0.5, 0.9, 0},         // the drift's state shows once above 0.6
        {48000.0, 2000.0, 3.0, -0.2, 0.61, 0},      // resonance below 0 clamps
        {48000.0, 470.0, 0.3, 0.7, 0.7, 0},         // around the feedback fall's start
        {96000.0, 14000.0, 0.2, 0.7, 0.4, 0},       // around its end
        {48000.0, 17000.0, 0.3, 0.7, 0.7, 0},       // inside the near-Nyquist fade
        {96000.0, 16000.0, 0.5, 0.65, 0.65, 0},     // into the fade at 96 kHz
        {192000.0, 30000.0, 0.5, 0.75, 0.75, 0},    // beyond the fade at 192 kHz: no feedback
        {48000.0, 0.5, 0.5, 0.9, 0.9, 0},           // below 1 Hz clamps
        {48000.0, 40000.0, 0.5, 0.9, 0.9, 0},       // above 0.49 of the rate clamps
        {48000.0, 5000.0, 1.0, 0.98, 1.2, 0},       // self-oscillation level; resonance beyond 1
        {44100.0, 12000.0, 1.5, 1.0, 1.0, 0},       // self-oscillation, swept into the clamp
        {96000.0, 2000.0, 1.0, 0.9, 0.9, 1},        // override, 2 steps to 1
        {48000.0, 3000.0, 2.0, 0.95, 0.2, 2},       // override, 4 steps to 2
    };
    constexpr int kCount = static_cast<int>(std::size(rows));
    SoloLadder batched[kCount];
    SoloLadder single[kCount];
    LadderLPF* ladders[kCount];
    for (int i = 0; i < kCount; ++i) {
        for (LadderLPF* l : {&batched[i], &single[i]}) {
            l->prepare(rows[i].rate);
            l->setOversampleOverride(rows[i].override);
        }
        ladders[i] = &batched[i];
    }

    for (int n = 0; n < 4000; ++n) {
        double hz[kCount];
        double resonance[kCount];
        for (int i = 0; i < kCount; ++i) {
            const Row& row = rows[i];
            const double sweep = n < 1000 ? 0.0 : row.octaves * std::sin(0.003 * (n - 1000) * (i + 1));
            hz[i] = row.hz * std::exp2(sweep);
            resonance[i] = n < 2000 ? row.resonance : row.resonanceLater;
            single[i].setCutoffAndResonance(hz[i], resonance[i]);
        }
        // Over the counts 1..kCount in turn, so that every padding is used; the others on their own.
        const int count = 1 + n % kCount;
        LadderLPF::setCutoffsAndResonances(ladders, hz, resonance, count);
        for (int i = count; i < kCount; ++i)
            batched[i].setCutoffAndResonance(hz[i], resonance[i]);

        for (int i = 0; i < kCount; ++i) {
            const LadderLPF& a = batched[i];
            const LadderLPF& b = single[i];
            const double got[] = {a.cutoff(), a.resonance(), a.feedbackK(), a.levelCompensation(),
                                  a.effectiveFeedback(), a.outputLevel(), a.selfOscillationBlend(),
                                  a.highResonanceBlend(), a.driftDepth(), a.stepCoefficient(),
                                  a.effectiveStepCoefficient(), static_cast<double>(a.stepsPerSample())};
            const double expected[] = {b.cutoff(), b.resonance(), b.feedbackK(), b.levelCompensation(),
                                       b.effectiveFeedback(), b.outputLevel(), b.selfOscillationBlend(),
                                       b.highResonanceBlend(), b.driftDepth(), b.stepCoefficient(),
                                       b.effectiveStepCoefficient(), static_cast<double>(b.stepsPerSample())};
            for (std::size_t v = 0; v < std::size(got); ++v)
                ASSERT_EQ(got[v], expected[v]) << "sample " << n << " row " << i << " value " << v;
            const double x = 0.5 * std::sin(0.02 * n * (i + 1));
            ASSERT_EQ(batched[i].process(x), single[i].process(x)) << "sample " << n << " row " << i;
        }
    }
    // The rows reach what they are there for.
    EXPECT_GT(single[6].effectiveFeedback(), 0.0);
    EXPECT_LT(single[6].effectiveFeedback(), single[6].feedbackK() * 0.66);
    EXPECT_EQ(single[8].effectiveFeedback(), 0.0);
    EXPECT_EQ(single[9].cutoff(), 1.0);
    EXPECT_EQ(single[10].cutoff(), 0.49 * 48000.0);
    EXPECT_GT(single[12].selfOscillationBlend(), 0.0);
    EXPECT_EQ(single[13].stepsPerSample(), 1);
}

// The lanes a voice manager keeps: every group named in the mask runs, alone or paired
// with its neighbour, each lane bit for bit as one ladder's loop; groups not named and lanes
// with a zero step coefficient keep their states.
TEST(LadderLanes, GroupsRunAsTheScalarLoopAndOthersKeepTheirStates)
{
    const std::uint32_t masks[] = {0x1u, 0x3u, 0x5u, 0x7u, 0xF0u, 0xFFu, 0x81u, 0x0u};
    for (int steps : {1, 2, 4}) {
        for (std::uint32_t mask : masks) {
            LadderLanes lanes;
            double expected[4][LadderLanes::kLanes];
            for (int i = 0; i < LadderLanes::kLanes; ++i) {
                const auto u = static_cast<std::size_t>(i);
                for (std::size_t st = 0; st < 4; ++st)
                    lanes.s[st][u] = 0.3 * std::sin(1.7 * i + 0.9 * static_cast<double>(st));
                lanes.x[u] = (i % 3 == 0 ? 2.5 : 0.8) * std::cos(0.37 * i);
                lanes.g[u] = i % 5 == 4 ? 0.0 : 0.05 + 0.02 * i; // every fifth lane idle
                lanes.k[u] = 0.13 * i;
                double one[4] = {lanes.s[0][u], lanes.s[1][u], lanes.s[2][u], lanes.s[3][u]};
                if ((mask >> (i / LadderLanes::kGroupSize)) & 1u)
                    processLadderStates(one, lanes.x[u], lanes.g[u], lanes.k[u], steps);
                for (std::size_t st = 0; st < 4; ++st)
                    expected[st][u] = one[st];
            }
            lanes.process(mask, steps);
            for (std::size_t st = 0; st < 4; ++st)
                for (std::size_t u = 0; u < LadderLanes::kLanes; ++u)
                    ASSERT_EQ(lanes.s[st][u], expected[st][u]) << "mask " << mask << " steps " << steps << " lane " << u;
        }
    }
}

TEST(LadderLPF, SelfOscillationLevelFollowsItsTableWithin1e14)
{
    // The level is 10^(dB/20) of the table, interpolated in log2 Hz; computed through exp2,
    // it may differ from pow by rounding only.
    struct Point {
        double hz, db;
    };
    const Point lut[] = {{200.0, 2.5}, {530.0, 4.0}, {1300.0, 4.8}, {2000.0, 6.0}, {3300.0, 7.0}, {5000.0, 6.0},
                         {8000.0, 3.0}, {12000.0, 0.5}, {16000.0, 0.0}, {22000.0, -10.0}, {30000.0, -18.0}};
    auto expectedDb = [&lut](double hz) {
        if (hz <= 200.0)
            return 2.5;
        for (std::size_t i = 1; i < std::size(lut); ++i)
            if (lut[i].hz >= hz) {
                const double t = (std::log2(hz) - std::log2(lut[i - 1].hz)) /
                                 (std::log2(lut[i].hz) - std::log2(lut[i - 1].hz));
                return lut[i - 1].db + (lut[i].db - lut[i - 1].db) * t;
            }
        return -18.0;
    };
    SoloLadder lp;
    lp.prepare(192000.0); // caps the cutoff at 94 kHz, past the table's end
    lp.setResonance(1.0);
    for (double hz = 20.0; hz < 90000.0; hz *= 1.0137) {
        lp.setCutoff(hz);
        const double expected = 0.1304 * std::pow(10.0, expectedDb(hz) / 20.0);
        EXPECT_NEAR(lp.outputLevel(), expected, 1e-14 * expected) << hz;
    }
}

TEST(LadderLPF, StaysFiniteAndBoundedAtTheExtremes)
{
    const double rates[] = {0.0, -1.0, 1.0, 8000.0, 44100.0, 192000.0, 768000.0};
    const double cutoffs[] = {-5.0, 0.0, 1.0, 20000.0, 1e9};
    const double resonances[] = {-1.0, 0.0, 0.8, 1.0, 5.0};
    for (double rate : rates) {
        for (double cutoff : cutoffs) {
            for (double resonance : resonances) {
                SoloLadder lp;
                lp.prepare(rate);
                bool finite = true;
                double peak = 0.0;
                for (int i = 0; i < 4000; ++i) {
                    // Loud saw, then per-sample sweeps across the whole cutoff range.
                    const double x = 10.0 * (2.0 * ((i % 50) / 50.0) - 1.0);
                    const double f = i < 2000 ? cutoff : (i % 2 == 0 ? 1.0 : 1e9);
                    lp.setCutoffAndResonance(f, resonance);
                    const double y = lp.process(x);
                    finite = finite && std::isfinite(y);
                    peak = std::max(peak, std::fabs(y));
                }
                EXPECT_TRUE(finite) << rate << " " << cutoff << " " << resonance;
                EXPECT_LT(peak, 12.0) << rate << " " << cutoff << " " << resonance;
            }
        }
    }
}

TEST(LadderLPF, ResetSilencesAndKeepsSettings)
{
    SoloLadder lp;
    lp.prepare(48000.0);
    lp.setCutoffAndResonance(800.0, 1.0);
    for (int i = 0; i < 5000; ++i)
        lp.process(i % 100 < 50 ? 1.0 : -1.0);
    lp.reset();
    EXPECT_EQ(lp.cutoff(), 800.0);
    EXPECT_EQ(lp.resonance(), 1.0);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(lp.process(0.0), 0.0);
}

// The control-rate targets of a cutoff the ladder had before follow a new sample rate: 15 kHz
// lies below the near-Nyquist fade at 48 kHz and within it at 44.1 kHz.
TEST(LadderLPF, ControlTargetsFollowANewRate)
{
    const auto feedbackAt = [](LadderLPF& lp, double cutoff) {
        lp.setControlTarget(cutoff, 1);
        lp.stepAtControlRate(cutoff, 0.5);
        return std::pair{lp.effectiveFeedback(), lp.outputLevel()};
    };
    SoloLadder reprepared;
    reprepared.prepare(48000.0);
    const auto at48 = feedbackAt(reprepared, 15000.0);
    reprepared.prepare(44100.0);
    SoloLadder fresh;
    fresh.prepare(44100.0);
    const auto at44 = feedbackAt(fresh, 15000.0);
    EXPECT_LT(at44.first, at48.first) << "the fade takes some of the feedback";
    EXPECT_EQ(feedbackAt(reprepared, 15000.0), at44);
}

TEST(Filters, ProcessingAllocatesNothing)
{
    SoloLadder lp;
    SoloHighPassFilter hp;
    lp.prepare(48000.0);
    hp.prepare(48000.0);
    orl::test::AllocationScope scope;
    for (int i = 0; i < 5000; ++i) {
        lp.setCutoffAndResonance(200.0 + i, (i % 100) / 99.0);
        hp.setCutoff(20.0 + i % 300);
        lp.process(hp.process(std::sin(i * 0.01)));
    }
    EXPECT_EQ(scope.count(), 0u);
}

} // namespace
} // namespace orl::dsp
