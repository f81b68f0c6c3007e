// Tone-wide settings of a voice manager: pulse width, noise demand, unison detune, the
// LFOs with tempo sync, and the post chain.
#include "engine/VoiceManager.h"
#include "engine/VoicePostChain.h"

#include "SignalTools.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include <xmmintrin.h>

namespace orl::test {
namespace {

using dsp::LFOWave;
using dsp::VoiceManager;

constexpr double kRate = 48000.0;

std::unique_ptr<VoiceManager> preparedManager(double rate = kRate)
{
    auto vm = std::make_unique<VoiceManager>();
    vm->prepare(rate);
    vm->setVCALevel(1.0);
    return vm;
}

double lfo1Hz(const VoiceManager& vm)
{
    return vm.lfo1.phaseIncrement() * vm.sampleRate;
}

TEST(VoiceManagerSettings, PulseWidthPercentBecomesADuty)
{
    struct Row {
        double percent, duty;
    };
    const Row rows[] = {
        {50.0, 0.5}, {60.0, 0.5}, {25.0, 0.5 - 0.486 * 50.0 / 95.0},
        {2.5, 0.014}, {1.25, 0.007}, {0.0, 0.0}, {-3.0, 0.0},
    };
    auto vm = preparedManager();
    for (const Row& row : rows) {
        vm->setPulseWidth(row.percent);
        for (int v : {0, 31})
            EXPECT_NEAR(vm->voices[static_cast<std::size_t>(v)].basePulseWidth(), row.duty, 1e-12) << row.percent;
    }
}

TEST(VoiceManagerSettings, OnlyTheNoiseWaveAsksForTheNoiseSource)
{
    auto vm = preparedManager();
    vm->setVCO2Wave(dsp::OscWave::Noise);
    EXPECT_TRUE(vm->needsNoise);
    EXPECT_EQ(vm->voices[7].vco2.waveform, dsp::OscWave::Noise);
    vm->setVCO2Wave(dsp::OscWave::Pulse);
    EXPECT_FALSE(vm->needsNoise);
}

TEST(VoiceManagerSettings, UnisonDetuneIsClampedAndActsOnLaterStacks)
{
    auto vm = preparedManager();
    vm->setUnisonDetune(1.7);
    EXPECT_DOUBLE_EQ(vm->unisonDetune, 1.0);
    vm->setUnisonDetune(-0.2);
    EXPECT_DOUBLE_EQ(vm->unisonDetune, 0.0);

    vm->assignMode = dsp::AssignMode::Unison1;
    vm->noteOn(60, 1.0);
    vm->setUnisonDetune(1.0);
    EXPECT_DOUBLE_EQ(vm->voices[0].voiceDetuneCents(), 0.0) << "sounding voices keep their detune";
}

// The voices read most settings only at their control points (about 6 kHz); a change
// between them must still act from its own sample, as it does where every sample is one.
TEST(VoiceManagerSettings, ASettingActsFromItsOwnSampleAtTheControlRate)
{
    struct Row {
        const char* name;
        void (*change)(VoiceManager&);
    };
    const Row rows[] = {
        {"pitch bend", [](VoiceManager& vm) { vm.setPitchBend(0.6); }},
        {"VCO LFO depth", [](VoiceManager& vm) { vm.setVCOModLFOAmount(0.8); }},
        {"VCO2 fine tune", [](VoiceManager& vm) { vm.setVCO2FineTune(-20.0); }},
        {"aftertouch", [](VoiceManager& vm) { vm.setAftertouch(0.9); }},
    };
    for (const Row& row : rows) {
        auto everySample = preparedManager();
        auto controlRate = preparedManager();
        for (VoiceManager* vm : {everySample.get(), controlRate.get()}) {
            vm->setVCOModLFOAmount(0.3);
            vm->setAftertouchSensitivity(1.0);
            vm->noteOn(60, 0.8);
        }
        for (dsp::Voice& v : everySample->voices)
            v.setControlPeriod(1);
        ASSERT_GT(controlRate->voices[0].controlPeriod(), 1);
        // Well past the attacks, in the middle of a control period.
        for (int i = 0; i < 4803; ++i) {
            everySample->process();
            controlRate->process();
        }
        row.change(*everySample);
        row.change(*controlRate);
        everySample->process();
        controlRate->process();
        EXPECT_EQ(controlRate->voices[0].vco1Pitch(), everySample->voices[0].vco1Pitch()) << row.name;
        EXPECT_EQ(controlRate->voices[0].vco2Pitch(), everySample->voices[0].vco2Pitch()) << row.name;
    }
}

TEST(VoiceManagerLfo, SyncedRateFollowsTempoAndDivision)
{
    auto vm = preparedManager();
    vm->setLfo1SyncOn(true);
    EXPECT_NEAR(lfo1Hz(*vm), 2.0, 1e-9) << "1/4 at the initial 120 BPM";

    struct Row {
        double bpm;
        int division;
        double hz;
    };
    const Row rows[] = {
        {120.0, 8, 2.0},  {90.0, 3, 0.375}, {140.0, 13, 7.0}, {120.0, -4, 2.0 / 32.0},
        {120.0, 40, 48.0}, {60.0, 0, 1.0 / 32.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.bpm << " BPM, division " << row.division);
        vm->setTempo(row.bpm);
        vm->setLfo1SyncDiv(row.division);
        EXPECT_NEAR(lfo1Hz(*vm), row.hz, 1e-9);
        EXPECT_NEAR(vm->lfo1.randomIncrement() * kRate, row.hz, 1e-9) << "sample and hold steps once a cycle";
    }

    vm->setTempo(0.0);
    vm->setTempo(-10.0);
    EXPECT_DOUBLE_EQ(vm->tempoBpm, 60.0);
}

TEST(VoiceManagerLfo, FreeRatesAreUntouchedByTempo)
{
    auto vm = preparedManager();
    vm->setLfo1Rate(3.0);
    vm->setLfo1RandomRate(11.0);
    vm->setLFO2Rate(0.5);
    vm->setTempo(150.0);
    EXPECT_NEAR(lfo1Hz(*vm), 3.0, 1e-9);
    EXPECT_NEAR(vm->lfo1.randomIncrement() * kRate, 11.0, 1e-9);
    EXPECT_NEAR(vm->lfo2.phaseIncrement() * kRate, 0.5, 1e-9);

    vm->setLfo2SyncOn(true);
    vm->setLfo2SyncDiv(14); // 1/16
    EXPECT_NEAR(vm->lfo2.phaseIncrement() * kRate, 10.0, 1e-9);
    vm->setLfo2SyncOn(false);
    EXPECT_NEAR(vm->lfo2.phaseIncrement() * kRate, 0.5, 1e-9);
}

// The LFO's own range holds the cycle rate within 0.02..64 Hz, so a synced LFO leaves the
// beat where the division asks for more: "1/64T" above 160 BPM, "1/64" above 240 BPM,
// "8/1" below 38.4 BPM. The sample and hold keeps the beat up to 250 Hz.
TEST(VoiceManagerLfo, TheRateRangeMovesExtremeDivisionsOffTheBeat)
{
    auto vm = preparedManager();
    vm->setLfo1SyncOn(true);
    vm->setLfo1SyncDiv(21);
    vm->setTempo(200.0);
    EXPECT_NEAR(lfo1Hz(*vm), 64.0, 1e-9);
    EXPECT_NEAR(vm->lfo1.randomIncrement() * kRate, 80.0, 1e-9);
    vm->setTempo(160.0);
    EXPECT_NEAR(lfo1Hz(*vm), 64.0, 1e-9);

    vm->setLfo1SyncDiv(0);
    vm->setTempo(30.0);
    EXPECT_NEAR(lfo1Hz(*vm), 0.02, 1e-12);
}

TEST(VoiceManagerLfo, OnlyANewDivisionRestartsTheCycle)
{
    auto vm = preparedManager();
    vm->setLfo1SyncOn(true);
    vm->setLFO2Rate(3.0);
    vm->setLfo2SyncOn(true);
    const auto advance = [&] {
        for (int i = 0; i < 1000; ++i)
            vm->process(0.0);
    };
    advance();
    vm->setLfo1SyncDiv(8); // unchanged
    EXPECT_GT(vm->lfo1.phase(), 0.0);
    vm->setLfo1SyncDiv(5);
    EXPECT_EQ(vm->lfo1.phase(), 0.0);

    advance();
    vm->setLfo1SyncOn(false);
    vm->setLfo1SyncOn(true);
    EXPECT_GT(vm->lfo1.phase(), 0.0) << "switching sync never restarts";

    vm->setLfo2SyncDiv(9);
    EXPECT_EQ(vm->lfo2.phase(), 0.0);

    // Unsynced, a division is only stored.
    advance();
    vm->setLfo1SyncOn(false);
    vm->setLfo1SyncDiv(2);
    EXPECT_GT(vm->lfo1.phase(), 0.0);
    EXPECT_EQ(vm->lfo1SyncDiv, 2);
}

TEST(VoiceManagerLfo, FirstNoteAfterSilenceRestartsSyncedLfos)
{
    auto vm = preparedManager();
    vm->setLfo1SyncOn(true);
    for (int i = 0; i < 1000; ++i)
        vm->process(0.0);
    vm->noteOn(60, 1.0);
    EXPECT_EQ(vm->lfo1.phase(), 0.0);

    for (int i = 0; i < 1000; ++i)
        vm->process(0.0);
    vm->noteOn(64, 1.0);
    EXPECT_GT(vm->lfo1.phase(), 0.0) << "a voice still sounds";

    // Free LFOs run on.
    auto free = preparedManager();
    for (int i = 0; i < 1000; ++i)
        free->process(0.0);
    free->noteOn(60, 1.0);
    EXPECT_GT(free->lfo1.phase(), 0.0);
}

TEST(VoiceManagerLfo, SyncedRandomWaveChangesOncePerSyncedCycle)
{
    auto vm = preparedManager();
    vm->setLfo1Wave(LFOWave::Random);
    vm->setLfo1RandomRate(1.0);
    vm->setLfo1SyncOn(true);
    vm->setTempo(240.0);
    vm->setLfo1SyncDiv(14); // 1/16 at 240 BPM: 16 Hz
    int changes = 0;
    double last = vm->lfo1.process();
    for (int i = 0; i < 48000; ++i) {
        const double x = vm->lfo1.process();
        changes += x != last ? 1 : 0;
        last = x;
    }
    EXPECT_NEAR(changes, 16, 1);
}

// Magnitude of sections [from, to) of the chain at f, from their coefficients.
double sectionsGainDb(const dsp::VoicePostChain& chain, int from, int to, double f, double fs)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * f / fs);
    std::complex<double> h(1.0);
    for (int i = from; i < to; ++i) {
        const dsp::Biquad& s = chain.section(i);
        h *= (s.b0 + s.b1 * z1 + s.b2 * z1 * z1) / (1.0 + s.a1 * z1 + s.a2 * z1 * z1);
    }
    return toDb(std::abs(h));
}

TEST(VoicePostChain, ShelvesPeakAndButterworthCornerSitWhereDesigned)
{
    dsp::VoicePostChain fresh;
    EXPECT_EQ(fresh.process(0.25), 0.25) << "pass-through before prepare";

    // A shelf gives half its gain at its frequency, a peak its full gain, and the four
    // low-pass sections (Q 0.5098, 0.6013, 0.9, 2.5629) -3.01 dB at the corner.
    struct Row {
        const char* what;
        int from, to;
        double f, db, tolerance;
    };
    const Row rows[] = {
        {"low shelf, far below", 0, 1, 2.0, 8.78, 0.01},
        {"low shelf at f0", 0, 1, 310.94, 4.39, 1e-6},
        {"peak at f0", 1, 2, 2553.23, 2.0, 1e-6},
        {"high shelf at f0", 2, 3, 14678.61, -2.0, 1e-6},
        {"low-pass at the corner", 3, 7, -1.0, -3.0103, 0.005},
        {"whole chain in the bass", 0, 7, 20.0, 8.78, 0.2},
    };
    for (double fs : {48000.0, 192000.0}) {
        dsp::VoicePostChain chain;
        chain.prepare(fs);
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << row.what << " at " << fs);
            const double f = row.f < 0.0 ? chain.lowPassCornerHz() : row.f;
            EXPECT_NEAR(sectionsGainDb(chain, row.from, row.to, f, fs), row.db, row.tolerance);
        }
    }

    dsp::VoicePostChain at48;
    at48.prepare(48000.0);
    EXPECT_DOUBLE_EQ(at48.lowPassCornerHz(), 21600.0);
    EXPECT_LT(sectionsGainDb(at48, 0, 7, 23900.0, 48000.0), -40.0);
    dsp::VoicePostChain at192;
    at192.prepare(192000.0);
    EXPECT_DOUBLE_EQ(at192.lowPassCornerHz(), 86400.0);
}

TEST(VoicePostChain, ResetClearsTheSectionsOnly)
{
    dsp::VoicePostChain chain;
    chain.prepare(48000.0);
    for (int i = 0; i < 100; ++i)
        chain.process(1.0);
    chain.reset();
    dsp::VoicePostChain fresh;
    fresh.prepare(48000.0);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(chain.process(i == 0 ? 1.0 : 0.0), fresh.process(i == 0 ? 1.0 : 0.0));
}

// Once its input is zero and its sections have rung out below 1e-30 (600 dB down), the chain
// clears them and skips samples until sound comes back. Until then its output is bit for
// bit that of the seven sections run every sample; after that the sections' own output is
// below 1e-29; a new burst starts from cleared states. Both with denormals flushed (the
// sections would hover near the smallest normal numbers for ever) and without.
TEST(VoicePostChain, RingOutIsClearedAndSkippedWhenInaudible)
{
    const unsigned savedCsr = _mm_getcsr();
    for (bool flush : {true, false}) {
        SCOPED_TRACE(flush ? "denormals flushed" : "denormals kept");
        _mm_setcsr(flush ? (savedCsr | 0x8040u) : (savedCsr & ~0x8040u)); // FTZ and DAZ
        dsp::VoicePostChain chain;
        chain.prepare(48000.0);
        std::array<dsp::Biquad, dsp::VoicePostChain::kSectionCount> sections{};
        for (int k = 0; k < dsp::VoicePostChain::kSectionCount; ++k)
            sections[static_cast<std::size_t>(k)] = chain.section(k);
        int cleared = -1;
        for (int i = 0; i < 43000; ++i) {
            // A burst, a silence, another burst of the other sign (and the start of its ring-out).
            const double x = i < 50 ? std::sin(i * 0.3 + 0.1) : (i >= 40000 && i < 40020 ? -0.5 : 0.0);
            if (i == 40000) {
                for (dsp::Biquad& s : sections)
                    s.clear(); // the chain starts the second burst from cleared states
            }
            double y = x;
            for (dsp::Biquad& s : sections)
                y = s.process(y);
            const double out = chain.process(x);
            if (cleared < 0 || i >= 40000) {
                ASSERT_EQ(std::bit_cast<std::uint64_t>(out), std::bit_cast<std::uint64_t>(y)) << i;
            } else {
                ASSERT_EQ(std::bit_cast<std::uint64_t>(out), 0u) << i;
                ASSERT_LT(std::abs(y), 1e-29) << i;
            }
            if (cleared < 0 && i > 50 && chain.section(0).y1 == 0.0 && chain.section(6).y1 == 0.0)
                cleared = i;
        }
        EXPECT_GT(cleared, 1000) << "not before the ring-out is inaudible";
        EXPECT_LT(cleared, 40000) << "cleared within the silence";
    }
    _mm_setcsr(savedCsr);
}

// A block through processBlock() comes out bit for bit as its samples through process() in
// turn, with the sections after it in the same state: blocks shorter and longer than the
// chain, blocks holding a +0 or a -0, silence long enough to clear the ring-out, and sound
// and silence again after it.
TEST(VoicePostChain, BlocksMatchSampleBySample)
{
    enum class Input { Sound, SoundWithZeros, Silence };
    struct Phase {
        Input input;
        int blocks;
    };
    const Phase phases[] = {
        {Input::Sound, 20},          // from the fresh, settled chain
        {Input::Silence, 2},         // the ring-out starts
        {Input::SoundWithZeros, 60},
        {Input::Silence, 3000},      // cleared and skipped
        {Input::Sound, 20},
        {Input::Silence, 2},
    };
    const int lengths[] = {1, 2, 6, 7, 8, 13, 64, 0, 64, 5};
    dsp::VoicePostChain bySample;
    dsp::VoicePostChain byBlock;
    bySample.prepare(48000.0);
    byBlock.prepare(48000.0);
    std::uint32_t seed = 7u;
    int block = 0;
    for (const Phase& phase : phases) {
        for (int b = 0; b < phase.blocks; ++b, ++block) {
            const int frames = lengths[block % 10];
            std::vector<double> in(static_cast<std::size_t>(frames));
            for (int n = 0; n < frames; ++n) {
                seed = seed * 1664525u + 1013904223u;
                double x = phase.input == Input::Silence ? 0.0 : static_cast<double>(seed) / 4294967295.0 - 0.5;
                if (phase.input == Input::SoundWithZeros && seed % 9 == 0)
                    x = seed % 2 == 0 ? 0.0 : -0.0;
                in[static_cast<std::size_t>(n)] = x;
            }
            std::vector<double> expected = in;
            for (double& x : expected)
                x = bySample.process(x);
            byBlock.processBlock(in.data(), frames);
            for (std::size_t n = 0; n < in.size(); ++n)
                ASSERT_EQ(std::bit_cast<std::uint64_t>(in[n]), std::bit_cast<std::uint64_t>(expected[n]))
                    << "block " << block << " sample " << n;
        }
    }
    EXPECT_EQ(byBlock.process(0.25), bySample.process(0.25)) << "the states after the blocks";
}

} // namespace
} // namespace orl::test
