// Long randomised runs of both tones: notes, pedals, hold, assign modes and tone settings
// in any order stay finite and bounded, leave no voice behind once every note is off, and
// never allocate.
#include "engine/Oscillator.h"
#include "engine/SoloParts.h"
#include "engine/VoiceManager.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>

namespace orl::test {
namespace {

using namespace orl::dsp;

// Drives two voice managers and one shared noise oscillator from a seeded generator, then checks
// both their output and their bookkeeping. preparedTones builds the trio, runRandomSession
// alternates up to three random events with a block of 64 samples, and randomSetting makes the
// events that change a setting. The parameterised test asserts the returned RunResult before it
// releases the notes and runs out the tails. The allocation test drops that result and looks only
// at the allocation count.
struct Tones {
    VoiceManager upper;
    VoiceManager lower;
    SoloOscillator noise;
};

std::unique_ptr<Tones> preparedTones(double rate)
{
    auto t = std::make_unique<Tones>();
    t->lower.lowerLayer = true;
    t->upper.prepare(rate);
    t->lower.prepare(rate);
    t->noise.prepare(rate);
    t->noise.waveform = OscWave::Noise;
    // The session can move the cutoff away from this start value but has no event for the VCA
    // level, so 1.0 holds throughout and the peak bound depends on it.
    for (VoiceManager* vm : {&t->upper, &t->lower}) {
        vm->setVCALevel(1.0);
        vm->setVCFBaseCutoff(3000.0);
    }
    return t;
}

// One random change of a tone setting, with values across each setter's whole range and
// somewhat beyond. Release times stay at most 500 ms so the run can wait them out.
void randomSetting(VoiceManager& vm, std::mt19937& rng)
{
    // The generator's raw numbers are fixed by the standard but this distribution's mapping is
    // not, so a seed replays the same session only with the same standard library.
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto u = [&] { return unit(rng); };
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    switch (pick(30)) {
    case 0: vm.setVCO1Wave(static_cast<OscWave>(pick(4))); break;
    case 1: {
        constexpr OscWave kWaves[] = {OscWave::Triangle, OscWave::Sawtooth, OscWave::Pulse, OscWave::Noise};
        vm.setVCO2Wave(kWaves[pick(4)]);
        break;
    }
    case 2: vm.setVCO2RangeIndex(pick(7)); break;
    case 3: vm.setVCO2FineTune(120.0 * u() - 60.0); break;
    case 4: vm.setVCO1RangeOctaves(pick(5) - 2); break;
    // Multiplying two draws favours low values: the cutoff spans 5 to 30005 Hz, yet two draws of
    // 0.5 give 7505 rather than 15005.
    case 5: vm.setVCFBaseCutoff(5.0 + 30000.0 * u() * u()); break;
    case 6: vm.setVCFResonance(u() * 1.1); break;
    case 7: vm.setVCFEnvDepthPanels(82.34 * u()); break;
    case 8: vm.setVCFEnvPolarityInverted(pick(2) == 1); break;
    case 9: vm.setVCFEnvSelect(pick(2)); break;
    case 10: vm.setVCFLFOAmount(5.73 * u()); break;
    case 11: vm.setXModManual(u()); vm.setXModEnv1Amount(u()); break;
    case 12: vm.setSyncMode(static_cast<SyncMode>(pick(3))); break;
    case 13: vm.setPulseWidth(55.0 * u() - 2.0); vm.setPWMAmount(u()); break;
    case 14: vm.setPWMSource(static_cast<PWMSource>(pick(3))); break;
    case 15: vm.setVCOModLFOAmount(61.0 * u() * u()); vm.setVCOModEnv1Amount(24.0 * u() * u()); break;
    case 16: vm.setPitchBend(2.4 * u() - 1.2); vm.setBendRangeSemitones(12.5 * u()); break;
    case 17: vm.setVCO1BendMode(static_cast<BendMode>(pick(3))); break;
    case 18: vm.setPortamentoTime(2645.0 * u() * u()); break;
    case 19: vm.setLfo1Rate(65.0 * u()); vm.setLfo1Wave(static_cast<LFOWave>(pick(5))); break;
    // The division runs from -1 to 22, so it also lands just below the first index, 0.
    case 20: vm.setLfo1SyncOn(pick(2) == 1); vm.setLfo1SyncDiv(pick(24) - 1); break;
    case 21: vm.setTempo(20.0 + 280.0 * u()); break;
    case 22: vm.setLFO2Dest(static_cast<LFO2Dest>(pick(2))); vm.setAftertouchSensitivity(u()); break;
    case 23: vm.setAftertouch(u()); break;
    case 24: vm.setVCALFOAmount(u()); break;
    case 25: vm.setUnisonDetune(u()); break;
    case 26: vm.setActiveVoiceCount(8 + 4 * pick(5)); break;
    case 27: vm.assignMode = static_cast<AssignMode>(pick(6)); break;
    case 28:
        vm.for_each_env2([&](ADSR& e) {
            e.setAttack(2000.0 * u() * u());
            e.setRelease(500.0 * u());
            e.setSustain(u());
        });
        break;
    default: vm.setOctaveShift(pick(5) - 2); vm.setMasterTune(200.0 * u() - 100.0); break;
    }
}

struct RunResult {
    bool finite = true;
    double peak = 0.0;
};

RunResult runRandomSession(Tones& t, std::uint32_t seed, int blocks)
{
    std::mt19937 rng(seed);
    RunResult result;
    for (int block = 0; block < blocks; ++block) {
        const int events = static_cast<int>(rng() % 4);
        for (int e = 0; e < events; ++e) {
            VoiceManager& vm = rng() % 2 ? t.upper : t.lower;
            const int note = 24 + static_cast<int>(rng() % 80);
            // Out of ten draws, four start a note, three release one, and pedal, hold mode and
            // settings get one each. The released note is drawn afresh from 24 to 103, so it often
            // matches nothing that sounds. A velocity draw of 0 passes exactly 0.0.
            switch (rng() % 10) {
            case 0: case 1: case 2: case 3: vm.noteOn(note, (rng() % 128) / 127.0); break;
            case 4: case 5: case 6: vm.noteOff(note); break;
            case 7: vm.setDamperPedal(rng() % 2 == 0); break;
            case 8: vm.setHoldMode(static_cast<HoldMode>(rng() % 3)); break;
            default: randomSetting(vm, rng); break;
            }
        }
        // Read once per block, after the events, because only a setting event changes it. Both
        // tones then share the same noise sample.
        const bool needsNoise = t.upper.needsNoise || t.lower.needsNoise;
        for (int i = 0; i < 64; ++i) {
            const double noise = needsNoise ? t.noise.process() : 0.0;
            const double u = t.upper.process(noise);
            const double l = t.lower.process(noise);
            // The peak cannot reveal a NaN: std::max keeps its earlier value when a comparison
            // with NaN is false. Hence the separate flag, which is never set back to true.
            if (!std::isfinite(u) || !std::isfinite(l))
                result.finite = false;
            result.peak = std::max({result.peak, std::abs(u), std::abs(l)});
        }
    }
    return result;
}

// One session per seed, each a test of its own, so that each fits its time
// limit under the sanitizers.
class VoiceManagerRandomSessions : public testing::TestWithParam<std::uint32_t> {};

TEST_P(VoiceManagerRandomSessions, StayFiniteAndEndSilent)
{
    const std::uint32_t seed = GetParam();
    // Odd seeds run at 96 kHz and even ones at 48 kHz, so 1200 blocks, or 76800 samples, last 0.8
    // s or 1.6 s.
    const double rate = seed % 2 ? 96000.0 : 48000.0;
    auto t = preparedTones(rate);
    const RunResult r = runRandomSession(*t, seed, 1200);
    EXPECT_TRUE(r.finite);
    // 24 stacked voices at full velocity and resonance stay far below this.
    EXPECT_LT(r.peak, 200.0);

    for (VoiceManager* vm : {&t->upper, &t->lower}) {
        // The session may end in another hold mode and with the damper pedal down. Nothing here
        // lifts the pedal, so the zero counts below also require these two calls to let go of
        // pedalled notes.
        vm->setHoldMode(HoldMode::Midi);
        vm->allNotesOff();
    }
    // The longest release the session sets is 500 ms to 1/9, 2.6 s to silence.
    for (int i = 0; i < static_cast<int>(3.5 * rate); ++i) {
        t->upper.process(0.0);
        t->lower.process(0.0);
    }
    for (VoiceManager* vm : {&t->upper, &t->lower}) {
        EXPECT_EQ(vm->activeVoiceCount(), 0);
        EXPECT_EQ(vm->gatedVoiceCount(), 0);
        EXPECT_EQ(vm->countDistinctGatedNotes(), 0);
        // The assign mode is still whatever the session last chose, so this must hold in each of
        // them.
        EXPECT_EQ(vm->monoNote, -1);
        EXPECT_EQ(vm->heldCount, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, VoiceManagerRandomSessions, testing::Values(1u, 2u, 3u, 2026u));

TEST(VoiceManagerRandom, NotesSettingsAndProcessingAllocateNothing)
{
    auto t = preparedTones(48000.0);
    // Opened after the setup, whose make_unique allocates. From here on the session helpers count
    // too, so they must stay free of allocations themselves.
    AllocationScope scope;
    runRandomSession(*t, 77u, 400);
    t->upper.allNotesOff();
    t->upper.setTempo(133.0);
    // Reaches the ENV-1 envelopes, which randomSetting leaves alone.
    t->upper.for_each_env1([](ADSR& e) { e.setDecay(50.0); });
    t->upper.reset();
    EXPECT_EQ(scope.count(), 0u);
}

} // namespace
} // namespace orl::test
