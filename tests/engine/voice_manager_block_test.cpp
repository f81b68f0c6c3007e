// processBlock() against process(): a tone rendered in blocks of any length comes out bit
// for bit as the same tone rendered sample by sample, with notes, settings and voices that
// fall silent in the middle of a block. processBlock() runs most of each voice's work after
// its oscillators in lanes across voices, process() on each voice, so this also holds the
// lanes to the voices' own arithmetic.
#include "engine/Oscillator.h"
#include "engine/SoloParts.h"
#include "engine/VoiceManager.h"
#include "tests/engine/TonePatches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace orl::test {
namespace {

using namespace orl::dsp;

enum class Noise { Shared, Own };

struct TwinTones {
    VoiceManager bySample;
    VoiceManager byBlock;
    SoloOscillator noise;
};

std::unique_ptr<TwinTones> preparedTwins(double rate, bool busy)
{
    auto t = std::make_unique<TwinTones>();
    for (VoiceManager* vm : {&t->bySample, &t->byBlock}) {
        vm->prepare(rate);
        vm->setActiveVoiceCount(VoiceManager::kMaxVoices);
        vm->setVCALevel(0.8);
        // Short envelopes, so that voices fall silent within a block now and then.
        vm->for_each_env1([](ADSR& e) {
            e.setAttack(2.0);
            e.setDecay(30.0);
            e.setSustain(0.5);
            e.setRelease(4.0);
        });
        vm->for_each_env2([](ADSR& e) {
            e.setAttack(1.0);
            e.setDecay(20.0);
            e.setSustain(0.6);
            e.setRelease(3.0);
        });
        if (busy)
            busyToneSources(*vm);
        else
            plainToneSources(*vm);
    }
    t->noise.prepare(rate);
    t->noise.waveform = OscWave::Noise;
    return t;
}

// One change between blocks, the same for both tones.
void applyEvent(VoiceManager& vm, std::uint32_t code)
{
    const int note = 30 + static_cast<int>(code % 64);
    const std::uint32_t value = code >> 12;
    switch ((code >> 8) % 48) {
    case 0: vm.allNotesOff(); break;
    case 1: vm.assignMode = static_cast<AssignMode>(value % 5); break;
    case 2: {
        constexpr OscWave kWaves[] = {OscWave::Noise, OscWave::Triangle, OscWave::Sawtooth, OscWave::Pulse};
        vm.setVCO2Wave(kWaves[value % 4]);
        break;
    }
    case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11: vm.noteOff(note); break;
    case 12: vm.setVCFBaseCutoff(200.0 + 50.0 * (value % 100)); break;
    // Settings that glide for a while, and a step override: voices leave the lanes that
    // processBlock() runs its voices' work in, and come back.
    case 13: vm.setVCFResonance((value % 101) / 100.0); break;
    case 14: vm.setVCALevel((value % 101) / 100.0); break;
    case 15: vm.voices[value % VoiceManager::kMaxVoices].vcf.setOversampleOverride(static_cast<int>(value / 32 % 3)); break;
    // Waveforms, sync and cross modulation: voices leave the lanes that run their VCOs, also
    // at a control point inside a block, where ENV-1 brings in the cross modulation.
    case 16: vm.setVCO1Wave(static_cast<OscWave>(value % 4)); break;
    case 17: vm.setSyncMode(static_cast<SyncMode>(value % 4 % 3)); break; // off half the time
    case 18: vm.setXModEnv1Amount(value % 2 ? 0.0 : 0.4); break;
    case 19: vm.setPulseWidth(static_cast<double>(value % 60)); break;
    case 20: vm.setPWMAmount((value % 3) * 0.3); break;
    case 21: vm.setVCO2RangeIndex(static_cast<int>(value % 7)); break;
    // A glide or the LFO-1 delay keeps a voice's object busy every sample; without them the
    // voice rests between control points, and its counters catch up when it is used again.
    case 22: vm.setPortamentoTime(value % 2 ? 0.0 : 30.0); break;
    case 23: vm.setLfo1Delay(value % 2 ? 0.0 : 40.0); break;
    case 24: vm.setVCOModLFOAmount(value % 2 ? 0.0 : 0.5); break;
    case 25: vm.setVCFLFOAmount(value % 2 ? 0.0 : 1.0); break;
    default: vm.noteOn(note, 0.3 + 0.07 * ((code >> 12) % 10)); break;
    }
}

bool sameBits(double a, double b)
{
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

struct BlockCase {
    double rate;
    bool busy;
    Noise noise;
};

void PrintTo(const BlockCase& c, std::ostream* os)
{
    *os << c.rate << (c.busy ? " busy" : " plain") << (c.noise == Noise::Own ? " own noise" : " shared noise");
}

// One run per case, each a test of its own: together they take longer under
// the sanitizers than one test's time limit should have to allow for.
class VoiceManagerBlockLengths : public testing::TestWithParam<BlockCase> {};

TEST_P(VoiceManagerBlockLengths, BlocksOfAnyLengthMatchSampleBySample)
{
    const BlockCase& c = GetParam();
    auto t = preparedTwins(c.rate, c.busy);
    std::mt19937 rng(static_cast<std::uint32_t>(c.rate) + (c.busy ? 1u : 0u));
    constexpr int kLongestBlock = 777;
    std::vector<double> noise(kLongestBlock);
    std::vector<double> block(noise.size());
    int mismatches = 0;
    int silencedInBlock = 0;
    int mostVoices = 0;
    double peak = 0.0;
    for (int b = 0; b < 400 && mismatches == 0; ++b) {
        for (int e = static_cast<int>(rng() % 5); e > 0; --e) {
            const std::uint32_t code = rng();
            applyEvent(t->bySample, code);
            applyEvent(t->byBlock, code);
        }
        const int frames = 1 + static_cast<int>(rng() % noise.size());
        for (int f = 0; f < frames; ++f)
            noise[static_cast<std::size_t>(f)] = t->noise.process();
        const int runningBefore = t->byBlock.activeVoiceCount();
        mostVoices = std::max(mostVoices, runningBefore);
        t->byBlock.processBlock(c.noise == Noise::Shared ? noise.data() : nullptr, block.data(), frames);
        for (int f = 0; f < frames; ++f) {
            const auto u = static_cast<std::size_t>(f);
            const double expected = c.noise == Noise::Shared ? t->bySample.process(noise[u]) : t->bySample.process();
            peak = std::max(peak, std::abs(expected));
            if (!sameBits(block[u], expected) && mismatches++ == 0)
                ADD_FAILURE() << "block " << b << " frame " << f << ": " << block[u] << " != " << expected;
        }
        if (t->byBlock.activeVoiceCount() < runningBefore)
            ++silencedInBlock;
        for (int v = 0; v < VoiceManager::kMaxVoices; ++v) {
            const auto u = static_cast<std::size_t>(v);
            ASSERT_EQ(t->byBlock.voiceNote[u], t->bySample.voiceNote[u]) << "voice " << v;
            ASSERT_EQ(t->byBlock.gated[u], t->bySample.gated[u]) << "voice " << v;
        }
    }
    EXPECT_EQ(mismatches, 0);
    // The run exercised what it is meant to: voices falling silent inside blocks, and
    // sums of voices in more than two of the ladder's lane groups.
    EXPECT_GT(silencedInBlock, 10);
    EXPECT_GT(mostVoices, 2 * LadderLanes::kGroupSize);
    EXPECT_GT(peak, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Rates, VoiceManagerBlockLengths,
                         testing::Values(BlockCase{48000.0, false, Noise::Shared}, BlockCase{48000.0, true, Noise::Shared},
                                         BlockCase{192000.0, true, Noise::Own}, BlockCase{96000.0, false, Noise::Own}));

// A voice starts in the lanes that run its VCOs, and its first control points inside the block
// bring in ENV-1's cross modulation, which the voice runs on its own from there.
TEST(VoiceManagerBlock, CrossModulationThatComesInWithinABlockMatchesSampleBySample)
{
    auto t = preparedTwins(48000.0, false);
    for (VoiceManager* vm : {&t->bySample, &t->byBlock}) {
        vm->setXModEnv1Amount(0.5);
        vm->noteOn(57, 0.8);
        vm->noteOn(64, 0.6);
    }
    std::vector<double> block(2000);
    t->byBlock.processBlock(nullptr, block.data(), static_cast<int>(block.size()));
    int mismatches = 0;
    for (const double sample : block)
        mismatches += sameBits(sample, t->bySample.process()) ? 0 : 1;
    EXPECT_EQ(mismatches, 0);
}

// A copied tone keeps its voices' and ladders' state in its own lane rows: it renders on as
// its original would, and its original, rendering after it, as if it had not been copied.
// The copy comes while the envelopes still move the cutoff, so that the control points
// restart the ladders' ramps; with a step override the ladders run outside the lanes, on
// their own objects. A resonance above 0.6 gives them a drift, whose generator lives in the
// rows too.
TEST(VoiceManagerBlock, ACopiedToneRendersAsItsOriginalAndLeavesItAlone)
{
    for (const bool overridden : {false, true}) {
        SCOPED_TRACE(overridden ? "ladders outside the lanes" : "ladders in the lanes");
        auto t = preparedTwins(48000.0, overridden);
        for (VoiceManager* vm : {&t->bySample, &t->byBlock}) {
            vm->setVCFResonance(0.8);
            for (Voice& v : vm->voices)
                v.vcf.setOversampleOverride(overridden ? 2 : 0);
            for (const int note : {45, 52, 57, 60, 64})
                vm->noteOn(note, 0.7);
        }
        std::vector<double> block(500);
        const auto render = [&block](VoiceManager& vm) {
            vm.processBlock(nullptr, block.data(), static_cast<int>(block.size()));
            return block;
        };
        render(t->byBlock);
        for (std::size_t f = 0; f < block.size(); ++f)
            t->bySample.process();

        block.resize(3000);
        auto copy = std::make_unique<VoiceManager>(t->byBlock);
        const std::vector<double> fromCopy = render(*copy);
        const std::vector<double> fromOriginal = render(t->byBlock);
        int copyMismatches = 0;
        int originalMismatches = 0;
        for (std::size_t f = 0; f < block.size(); ++f) {
            const double expected = t->bySample.process();
            copyMismatches += sameBits(fromCopy[f], expected) ? 0 : 1;
            originalMismatches += sameBits(fromOriginal[f], expected) ? 0 : 1;
        }
        EXPECT_EQ(copyMismatches, 0);
        EXPECT_EQ(originalMismatches, 0);
        EXPECT_GT(*std::max_element(fromOriginal.begin(), fromOriginal.end()), 0.05);
    }
}

} // namespace
} // namespace orl::test
