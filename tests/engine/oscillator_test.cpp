#include "engine/Oscillator.h"
#include "engine/SoloParts.h"

#include "tests/engine/SignalTools.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace orl::dsp {
namespace {

using orl::test::magnitudeSpectrum;
using orl::test::toDb;

constexpr double kRate = 48000.0;

std::vector<double> render(Oscillator& osc, std::size_t n)
{
    std::vector<double> out(n);
    for (double& v : out)
        v = osc.process();
    return out;
}

SoloOscillator makeOsc(OscWave wave, double hz, double rate = kRate)
{
    SoloOscillator osc;
    osc.prepare(rate);
    osc.waveform = wave;
    osc.setFrequency(hz);
    return osc;
}

// --- Frequency -------------------------------------------------------------------

struct FrequencyRow {
    OscWave wave;
    double hz;
};

TEST(Oscillator, EveryWaveformRunsAtItsSetFrequency)
{
    const FrequencyRow rows[] = {
        {OscWave::Triangle, 27.5},  {OscWave::Triangle, 261.63}, {OscWave::Triangle, 1760.0},
        {OscWave::Triangle, 7040.0}, {OscWave::Sawtooth, 27.5},   {OscWave::Sawtooth, 261.63},
        {OscWave::Sawtooth, 1760.0}, {OscWave::Sawtooth, 7040.0}, {OscWave::Pulse, 27.5},
        {OscWave::Pulse, 261.63},    {OscWave::Pulse, 1760.0},    {OscWave::Pulse, 7040.0},
        {OscWave::Square, 27.5},     {OscWave::Square, 261.63},   {OscWave::Square, 1760.0},
        {OscWave::Square, 7040.0},   {OscWave::Sawtooth, -440.0}, // runs backwards
    };
    for (const auto& row : rows) {
        SoloOscillator osc = makeOsc(row.wave, row.hz);
        osc.setPulseWidth(0.3);
        const auto out = render(osc, static_cast<std::size_t>(kRate) * 2);
        const double measured = orl::test::zeroCrossingFrequency(out, kRate);
        EXPECT_NEAR(measured, std::fabs(row.hz), std::fabs(row.hz) * 1e-4)
            << "waveform " << static_cast<int>(row.wave) << " at " << row.hz << " Hz";
    }
}

TEST(Oscillator, FrequencyIsClampedToHalfTheRateAndSurvivesPrepare)
{
    SoloOscillator osc;
    osc.prepare(kRate);
    osc.setFrequency(1e6);
    EXPECT_EQ(osc.phaseIncrement(), 0.5);
    osc.setFrequency(-1e6);
    EXPECT_EQ(osc.phaseIncrement(), -0.5);

    osc.setFrequency(440.0);
    osc.prepare(96000.0); // the frequency in Hz is kept across a rate change
    EXPECT_DOUBLE_EQ(osc.phaseIncrement() * 96000.0, 440.0);
    osc.setFrequency(30000.0);
    osc.prepare(0.0); // counts as 48 kHz: 30 kHz no longer fits
    EXPECT_DOUBLE_EQ(osc.sampleRate(), 48000.0);
    EXPECT_DOUBLE_EQ(osc.phaseIncrement(), 0.5);
}

TEST(Oscillator, NegativeFrequencyWrapsBelowZero)
{
    SoloOscillator osc = makeOsc(OscWave::Sawtooth, -1000.0);
    int wraps = 0;
    // Crossings of 0, -1, ..., -99 cycles: the first at once, the last at sample 4753.
    for (int i = 0; i < 4790; ++i) {
        osc.process();
        EXPECT_GE(osc.phase(), 0.0);
        EXPECT_LT(osc.phase(), 1.0);
        wraps += osc.wrapped() ? 1 : 0;
    }
    EXPECT_EQ(wraps, 100);
}

// --- Band-limiting ------------------------------------------------------------------

// The fundamental sits exactly on bin kBin of an N-point DFT, so each harmonic lands on a
// multiple of kBin and every other bin holds only aliasing (kBin and N are coprime).
constexpr std::size_t kAliasN = 65536;
constexpr std::size_t kAliasBin = 4253; // 3114.6 Hz at 48 kHz

struct AliasLevels {
    double worstDb;   // strongest alias relative to the fundamental
    double audibleDb; // strongest alias below 10 kHz
};

AliasLevels aliasLevels(const std::vector<double>& x)
{
    const auto mag = magnitudeSpectrum(x);
    const double fundamental = mag[kAliasBin];
    double worst = 0.0;
    double audible = 0.0;
    const auto audibleBins = static_cast<std::size_t>(10000.0 / kRate * kAliasN);
    for (std::size_t i = 1; i < mag.size(); ++i) {
        if (i % kAliasBin == 0)
            continue;
        worst = std::max(worst, mag[i]);
        if (i < audibleBins)
            audible = std::max(audible, mag[i]);
    }
    return {toDb(worst / fundamental), toDb(audible / fundamental)};
}

std::vector<double> renderNaive(Oscillator& osc, std::size_t n)
{
    std::vector<double> out(n);
    for (double& v : out) {
        v = osc.naiveWaveValue(osc.phase());
        osc.process();
    }
    return out;
}

TEST(Oscillator, BandLimitingKeepsAliasesOfAHighToneDown)
{
    // Thresholds: the levels measured at 48 kHz plus a small margin. The worst aliases of
    // the polyBLEP waveforms fold back close to Nyquist; below 10 kHz they stay near -52 dB.
    struct Row {
        OscWave wave;
        double worstDb;
        double audibleDb;
        double gainOverNaiveDb; // audible improvement over the naive waveform
    };
    const Row rows[] = {
        {OscWave::Sawtooth, -24.5, -49.0, 25.0},
        {OscWave::Square, -28.0, -49.0, 25.0},
        {OscWave::Pulse, -28.0, -49.0, 25.0},
        {OscWave::Triangle, -40.0, -47.0, 4.0},
    };
    for (const auto& row : rows) {
        SoloOscillator osc = makeOsc(row.wave, kAliasBin * kRate / kAliasN);
        osc.setPulseWidth(0.25);
        ASSERT_EQ(osc.phaseIncrement(), static_cast<double>(kAliasBin) / kAliasN);
        const AliasLevels limited = aliasLevels(render(osc, kAliasN));
        osc.reset();
        const AliasLevels naive = aliasLevels(renderNaive(osc, kAliasN));
        SCOPED_TRACE(testing::Message() << "waveform " << static_cast<int>(row.wave));
        EXPECT_LT(limited.worstDb, row.worstDb);
        EXPECT_LT(limited.audibleDb, row.audibleDb);
        EXPECT_LT(limited.audibleDb, naive.audibleDb - row.gainOverNaiveDb);
    }
}

TEST(Oscillator, TriangleHarmonicsAreFullAtRestAndGoneNearNyquist)
{
    // At increment 0 every added harmonic has weight 1 and there are no corner corrections:
    // the output is the naive triangle plus the whole harmonic set.
    constexpr int kHarmonics[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    constexpr double kAmplitudes[] = {0.0236, -0.03, 0.0098, -0.012, 0.0052, -0.0057, 0.003,
                                      -0.0034, 0.0022, -0.0023, 0.0015, -0.00145, 0.00095};
    SoloOscillator osc = makeOsc(OscWave::Triangle, 0.0);
    for (double phase : {0.0, 0.1, 0.25, 0.3333, 0.5, 0.61, 0.75, 0.999}) {
        osc.setPhase(phase);
        double expected = osc.naiveWaveValue(phase);
        for (int i = 0; i < 13; ++i)
            expected += kAmplitudes[i] * std::cos(2.0 * std::numbers::pi * kHarmonics[i] * phase);
        EXPECT_NEAR(osc.process(), expected, 1e-9) << "phase " << phase;
    }

    // At 0.47 cycles per sample the 2nd harmonic is gone, so the triangle at that
    // fundamental equals one with no added harmonics at all.
    SoloOscillator high = makeOsc(OscWave::Triangle, 0.235 * kRate);
    double maxDiff = 0.0;
    for (int i = 0; i < 1000; ++i) {
        const double phase = high.phase();
        double plain = phase < 0.5 ? 4.0 * phase - 1.0 : 3.0 - 4.0 * phase;
        const double dt = high.phaseIncrement();
        const double uPeak = (phase - 0.5) / dt;
        if (std::fabs(uPeak) < 1.0)
            plain -= 8.0 * dt * high.polyBlamp(uPeak);
        if (dt > phase)
            plain += 8.0 * dt * high.polyBlamp(phase / dt);
        else if (phase > 1.0 - dt)
            plain += 8.0 * dt * high.polyBlamp((phase - 1.0) / dt);
        maxDiff = std::max(maxDiff, std::fabs(high.process() - plain));
    }
    EXPECT_LT(maxDiff, 1e-12);
}

// A voice manager computes the triangles' harmonics of its voices side by side: given to
// process() ahead, they give the same output bit for bit as process() computing them,
// with vibrato moving the harmonic weights near Nyquist, for batch sizes with and without
// a remainder beside the groups of four, and for oscillators of other waveforms in between.
TEST(Oscillator, HarmonicsComputedAheadInABatchMatchProcessBitForBit)
{
    for (int count : {1, 4, 7, 9}) {
        std::vector<SoloOscillator> alone;
        std::vector<SoloOscillator> batched;
        for (int i = 0; i < count; ++i) {
            const OscWave wave = i % 3 == 2 ? OscWave::Sawtooth : OscWave::Triangle;
            alone.push_back(makeOsc(wave, 100.0));
            alone.back().setPhase(0.13 * i);
        }
        batched = alone;
        for (int n = 0; n < 2000; ++n) {
            std::vector<double> phases;
            std::vector<const double*> coefficients;
            std::vector<Oscillator*> due;
            for (int i = 0; i < count; ++i) {
                // Up to 0.06 cycles per sample: the highest harmonics fade in and out.
                const double hz = (0.002 + 0.058 * (0.5 + 0.5 * std::sin(0.01 * n + i))) * kRate;
                alone[static_cast<std::size_t>(i)].setFrequency(hz);
                Oscillator& b = batched[static_cast<std::size_t>(i)];
                b.setFrequency(hz);
                if (b.triangleHarmonicsDue()) {
                    phases.push_back(b.phase());
                    coefficients.push_back(b.triangleCoefficients());
                    due.push_back(&b);
                }
            }
            std::vector<double> sums(phases.size());
            Oscillator::triangleHarmonicsBatch(phases.data(), coefficients.data(), sums.data(),
                                               static_cast<int>(sums.size()));
            for (std::size_t k = 0; k < due.size(); ++k)
                due[k]->setTriangleHarmonics(sums[k]);
            for (int i = 0; i < count; ++i) {
                const auto u = static_cast<std::size_t>(i);
                ASSERT_EQ(batched[u].process(), alone[u].process()) << "count " << count << " sample " << n << " osc " << i;
            }
        }
    }
}

// --- Pulse width -----------------------------------------------------------------------

TEST(Oscillator, PulseWidthSetsDutyCycleAndNarrowPulsesLoseLevel)
{
    struct Row {
        double width;
        double highFraction; // share of samples above 0
        double level;        // the pulse's plateau magnitude
    };
    const Row rows[] = {
        {0.0, 0.0, 0.59},   // constant -0.59
        {0.02, 0.02, 0.6203},
        {0.05, 0.05, 1.0},  // from 0.05 up not attenuated
        {0.1, 0.1, 1.0},
        {0.25, 0.25, 1.0},
        {0.5, 0.5, 1.0},
        {0.75, 0.75, 1.0},
        {0.9, 0.9, 1.0},
        {1.0, 1.0, 1.0},    // constant +1
    };
    for (const auto& row : rows) {
        // 100 Hz: 480 samples per cycle, so a width resolves to about 0.002.
        SoloOscillator osc = makeOsc(OscWave::Pulse, 100.0);
        osc.setPulseWidth(row.width);
        const auto out = render(osc, 48000);
        double high = 0.0;
        double peak = 0.0;
        for (double v : out) {
            high += v > 0.0 ? 1.0 : 0.0;
            peak = std::max(peak, std::fabs(v));
        }
        SCOPED_TRACE(testing::Message() << "width " << row.width);
        EXPECT_NEAR(high / static_cast<double>(out.size()), row.highFraction, 0.003);
        EXPECT_NEAR(peak, row.level, 1e-3);
    }
    SoloOscillator osc = makeOsc(OscWave::Pulse, 100.0);
    osc.setPulseWidth(-3.0);
    EXPECT_EQ(osc.pulseWidth(), 0.0);
    osc.setPulseWidth(7.0);
    EXPECT_EQ(osc.pulseWidth(), 1.0);
}

TEST(Oscillator, SquareIgnoresPulseWidth)
{
    SoloOscillator a = makeOsc(OscWave::Square, 300.0);
    SoloOscillator b = makeOsc(OscWave::Square, 300.0);
    a.setPulseWidth(0.01);
    b.setPulseWidth(0.9);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(a.process(), b.process());
}

// --- Noise -----------------------------------------------------------------------------

// Mean power density in +-8 % around hz, Welch average of Hann-windowed 4096-point frames.
std::vector<double> noisePowerSpectrum(Oscillator& osc, std::size_t frames)
{
    constexpr std::size_t kFrame = 4096;
    std::vector<double> power(kFrame / 2 + 1, 0.0);
    std::vector<double> frame(kFrame);
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t i = 0; i < kFrame; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / kFrame);
            frame[i] = osc.process() * w;
        }
        const auto mag = magnitudeSpectrum(frame);
        for (std::size_t i = 0; i < power.size(); ++i)
            power[i] += mag[i] * mag[i];
    }
    return power;
}

double bandPower(const std::vector<double>& power, double hz)
{
    const double binHz = kRate / 4096.0;
    const auto lo = static_cast<std::size_t>(hz * 0.92 / binHz);
    const auto hi = static_cast<std::size_t>(hz * 1.08 / binHz) + 1;
    double sum = 0.0;
    for (std::size_t i = lo; i <= hi; ++i)
        sum += power[i];
    return sum / static_cast<double>(hi - lo + 1);
}

TEST(Oscillator, NoiseHasItsColour)
{
    // Band levels relative to 1 kHz, measured at 48 kHz: the low shelf lifts the bass, the
    // two high shelves darken the top, the 35 Hz rumble stands out at the very bottom.
    struct Row {
        double hz;
        double db;
        double tolDb;
    };
    const Row rows[] = {
        {40.0, 17.0, 1.5},   {100.0, 3.9, 1.0},   {200.0, 2.3, 1.0},    {500.0, 1.5, 1.0},
        {2000.0, -2.4, 1.0}, {3000.0, -5.6, 1.0}, {5000.0, -9.3, 1.0},  {8000.0, -12.2, 1.0},
        {12000.0, -14.9, 1.0}, {16000.0, -20.0, 1.0}, {20000.0, -23.1, 1.0},
    };
    SoloOscillator osc = makeOsc(OscWave::Noise, 440.0);
    const auto power = noisePowerSpectrum(osc, 256);
    const double ref = bandPower(power, 1000.0);
    for (const auto& row : rows)
        EXPECT_NEAR(10.0 * std::log10(bandPower(power, row.hz) / ref), row.db, row.tolDb)
            << row.hz << " Hz";
}

TEST(Oscillator, NoiseIgnoresPitchAndIsRepeatableFromItsSeed)
{
    SoloOscillator a = makeOsc(OscWave::Noise, 100.0);
    SoloOscillator b = makeOsc(OscWave::Noise, 9000.0);
    b.setPhase(0.7);
    b.applySyncReset(0.5);
    double sum = 0.0;
    double sumSq = 0.0;
    for (int i = 0; i < 48000; ++i) {
        const double va = a.process();
        ASSERT_EQ(va, b.process()) << "sample " << i;
        ASSERT_FALSE(a.wrapped());
        sum += va;
        sumSq += va * va;
    }
    EXPECT_NEAR(sum / 48000.0, 0.0, 0.02);
    EXPECT_GT(std::sqrt(sumSq / 48000.0), 0.05);

    SoloOscillator seeded = makeOsc(OscWave::Noise, 100.0);
    seeded.setNoiseSeed(0x00420001u);
    SoloOscillator fresh = makeOsc(OscWave::Noise, 100.0);
    int differing = 0;
    for (int i = 0; i < 100; ++i)
        differing += seeded.process() != fresh.process() ? 1 : 0;
    EXPECT_GT(differing, 90);

    // Seed 0 takes the defaults of the white and amplitude registers; the rumble register
    // is never touched, so the result matches a fresh oscillator only in that the noise is
    // not stuck at 0.
    SoloOscillator zero = makeOsc(OscWave::Noise, 100.0);
    zero.setNoiseSeed(0);
    double energy = 0.0;
    for (int i = 0; i < 4800; ++i)
        energy += std::fabs(zero.process());
    EXPECT_GT(energy, 1.0);
}

TEST(Oscillator, ExternalNoiseReplacesOwnNoiseOnlyForTheNoiseWaveform)
{
    SoloOscillator noise = makeOsc(OscWave::Noise, 100.0);
    for (double x : {0.0, 0.3, -0.77, 1e-300, 5.0})
        EXPECT_EQ(noise.processExternalNoise(x), x);
    EXPECT_EQ(noise.lastOutput(), 5.0);

    SoloOscillator saw = makeOsc(OscWave::Sawtooth, 100.0);
    SoloOscillator reference = makeOsc(OscWave::Sawtooth, 100.0);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(saw.processExternalNoise(0.9), reference.process());
}

// --- Sync and cross modulation --------------------------------------------------------

// Share of the energy on the harmonics of bin kMasterBin.
double harmonicEnergyShare(const std::vector<double>& x, std::size_t masterBin)
{
    const auto mag = magnitudeSpectrum(x);
    double onHarmonics = 0.0;
    double total = 0.0;
    for (std::size_t i = 1; i < mag.size(); ++i) {
        const double e = mag[i] * mag[i];
        total += e;
        if (i % masterBin == 0)
            onHarmonics += e;
    }
    return onHarmonics / total;
}

// The voice's sync step: when the master wrapped, the slave resets at the sub-sample
// position of the wrap.
std::vector<double> renderSynced(Oscillator& master, Oscillator& slave, std::size_t n)
{
    std::vector<double> out(n);
    for (double& v : out) {
        master.process();
        v = slave.process();
        if (master.wrapped()) {
            double fraction = master.phase() / master.phaseIncrement();
            if (fraction < 0.0 || fraction >= 1.0)
                fraction = 0.0;
            slave.applySyncReset(fraction);
        }
    }
    return out;
}

TEST(Oscillator, HardSyncLocksTheSlaveToTheMasterPitch)
{
    // Master on an exact DFT bin (293 of 65536: 214.6 Hz), slave at 2.37 times that.
    constexpr std::size_t kN = 65536;
    constexpr std::size_t kMasterBin = 293;
    const double masterHz = kMasterBin * kRate / kN;
    for (OscWave wave : {OscWave::Sawtooth, OscWave::Square, OscWave::Pulse, OscWave::Triangle}) {
        SCOPED_TRACE(testing::Message() << "waveform " << static_cast<int>(wave));
        SoloOscillator master = makeOsc(OscWave::Sawtooth, masterHz);
        SoloOscillator slave = makeOsc(wave, masterHz * 2.37);
        slave.setPulseWidth(0.3);
        const double synced = harmonicEnergyShare(renderSynced(master, slave, kN), kMasterBin);
        // The rest is aliasing of the hard reset and its transient (measured 0.994..0.9995).
        EXPECT_GT(synced, 0.99);

        SoloOscillator freeRunning = makeOsc(wave, masterHz * 2.37);
        EXPECT_LT(harmonicEnergyShare(render(freeRunning, kN), kMasterBin), 0.05);
    }
}

TEST(Oscillator, SyncResetRestartsAtTheSubSamplePosition)
{
    SoloOscillator slave = makeOsc(OscWave::Sawtooth, 480.0); // 0.01 cycles per sample
    for (int i = 0; i < 33; ++i)
        slave.process();
    // The master wrapped a quarter sample before the end of this sample: the slave has
    // already run a quarter sample's worth since its reset.
    slave.applySyncReset(0.25);
    EXPECT_DOUBLE_EQ(slave.phase(), 0.0025);
    slave.syncReset();
    EXPECT_EQ(slave.phase(), 0.0);
}

TEST(Oscillator, SyncResetAddsADecayingTransient)
{
    // An unknown waveform value outputs 0, which leaves the transient alone to see:
    // -1.2 exp(-n / tc) for 8 time constants, tc = 4 samples at 96 kHz.
    struct Row {
        double rate;
        int samples;
    };
    for (const Row row : {Row{48000.0, 16}, Row{96000.0, 32}, Row{192000.0, 64}}) {
        SoloOscillator osc = makeOsc(static_cast<OscWave>(7), 500.0, row.rate);
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(osc.process(), 0.0);
        osc.applySyncReset(0.25);
        const double tc = row.samples / 8.0;
        for (int i = 0; i < row.samples; ++i)
            EXPECT_NEAR(osc.process(), -1.2 * std::exp(-i / tc), 1e-12) << row.rate << " Hz, sample " << i;
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(osc.process(), 0.0);
    }
}

TEST(Oscillator, FrequencyModulatedEverySampleKeepsItsAveragePitch)
{
    // Cross modulation sets the frequency every sample; the phase must follow the integral
    // of the frequency, also when the modulation drives it through zero.
    struct Row {
        double centreHz;
        double deviationHz;
    };
    for (const Row row : {Row{440.0, 300.0}, Row{100.0, 400.0}, Row{2000.0, 5000.0}}) {
        SoloOscillator osc = makeOsc(OscWave::Sawtooth, row.centreHz);
        int netWraps = 0;
        double peak = 0.0;
        for (int i = 0; i < 48000; ++i) {
            // 6 whole modulation cycles in one second: they integrate to 0.
            osc.setFrequency(row.centreHz + row.deviationHz * std::sin(2.0 * std::numbers::pi * 6.0 * i / kRate));
            const double v = osc.process();
            peak = std::max(peak, std::fabs(v));
            if (osc.wrapped())
                netWraps += osc.phaseIncrement() > 0.0 ? 1 : -1;
        }
        SCOPED_TRACE(testing::Message() << row.centreHz << " +- " << row.deviationHz);
        EXPECT_NEAR(netWraps, row.centreHz, 1.0);
        EXPECT_LT(peak, 1.5);
    }
}

// --- Extremes --------------------------------------------------------------------------

TEST(Oscillator, StaysFiniteAndBoundedAtTheExtremes)
{
    const double rates[] = {0.0, -1.0, 1.0, 8000.0, 22050.0, 44100.0, 192000.0, 768000.0};
    const double freqs[] = {0.0, 1e-6, 20000.0, 1e9, -1e9, -3.0};
    const double widths[] = {0.0, 0.5, 1.0};
    for (double rate : rates) {
        for (int wave = 0; wave <= 5; ++wave) {
            for (double hz : freqs) {
                for (double width : widths) {
                    SoloOscillator osc;
                    osc.prepare(rate);
                    osc.waveform = static_cast<OscWave>(wave);
                    osc.setFrequency(hz);
                    osc.setPulseWidth(width);
                    double peak = 0.0;
                    bool finite = true;
                    for (int i = 0; i < 3000; ++i) {
                        if (i % 37 == 0)
                            osc.applySyncReset((i % 10) / 10.0);
                        const double v = osc.process();
                        finite = finite && std::isfinite(v);
                        peak = std::max(peak, std::fabs(v));
                    }
                    EXPECT_TRUE(finite) << rate << " Hz rate, wave " << wave << ", " << hz << " Hz";
                    EXPECT_LT(peak, 4.0) << rate << " Hz rate, wave " << wave << ", " << hz << " Hz";
                }
            }
        }
    }
}

TEST(Oscillator, NoiseStaysBoundedAtLowVoiceRates)
{
    // The 14.7 kHz shelf of the noise colouring lies above Nyquist here.
    for (double rate : {8000.0, 16000.0, 22050.0}) {
        SoloOscillator osc = makeOsc(OscWave::Noise, 0.0, rate);
        double peak = 0.0;
        for (int i = 0; i < static_cast<int>(rate) * 5; ++i)
            peak = std::max(peak, std::fabs(osc.process()));
        EXPECT_LT(peak, 3.0) << rate;
    }
}

TEST(Oscillator, ProcessingAllocatesNothing)
{
    SoloOscillator osc = makeOsc(OscWave::Triangle, 440.0);
    orl::test::AllocationScope scope;
    for (int wave = 0; wave <= 4; ++wave) {
        osc.waveform = static_cast<OscWave>(wave);
        for (int i = 0; i < 1000; ++i) {
            osc.setFrequency(440.0 + i);
            osc.process();
        }
        osc.applySyncReset(0.5);
        osc.processExternalNoise(0.1);
    }
    EXPECT_EQ(scope.count(), 0u);
}

TEST(Oscillator, ResetKeepsSettingsAndRestartsTheCycle)
{
    SoloOscillator a = makeOsc(OscWave::Pulse, 333.0);
    a.setPulseWidth(0.2);
    const auto first = render(a, 500);
    a.reset();
    EXPECT_EQ(a.phase(), 0.0);
    EXPECT_EQ(a.pulseWidth(), 0.2);
    EXPECT_EQ(a.waveform, OscWave::Pulse);
    EXPECT_EQ(render(a, 500), first);
}

} // namespace
} // namespace orl::dsp
