// The engine's block against the same run one frame per block: notes at any
// offset of a host block, the arpeggiator's notes inside it, parameter changes,
// controllers and the mute ramp between blocks give the same samples, bit for
// bit, at every oversampling factor, whether the block is cut or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "engine/effects/Arpeggiator.h"
#include "instrument/InstrumentEngine.h"
#include "tests/instrument/ParamSet.h"
#include "tests/instrument/ParamSetValues.h"

namespace orl::test {
namespace {

namespace P = orl::params;

struct Instance {
    ParamSet params;
    ParamSetValues values{params};
    orl::CcBindings bindings;
    orl::InstrumentEngine engine{values, bindings};
    std::vector<double> left;
    std::vector<double> right;

    void set(int idx, double normalized)
    {
        params.at(idx)->SetNormalized(normalized);
        engine.onParamChange(idx);
    }
    // frames of output appended to left and right.
    void render(int frames)
    {
        const size_t at = left.size();
        left.resize(at + static_cast<size_t>(frames));
        right.resize(at + static_cast<size_t>(frames));
        double* outs[2] = {left.data() + at, right.data() + at};
        orl::BlockContextFromHost host;
        host.sampleRate = kRate;
        engine.processBlock(outs, frames, host);
    }

    static constexpr double kRate = 48000.0;
};

enum class Run {
    At1x,
    At2x,
    At4x,
    FactorChanges,   // the oversampling parameter among the changes
    ArpeggiatorAt1x, // notes reach the tones from the arpeggiator, anywhere in a block
    ArpeggiatorAt4x,
};

struct Case {
    Run run;
    double oversampling; // normalized: 0 1x, 0.5 2x, 1 4x
    bool arpeggiator;
};

constexpr Case kCases[] = {
    {Run::At1x, 0.0, false},          {Run::At2x, 0.5, false},          {Run::At4x, 1.0, false},
    {Run::FactorChanges, 0.5, false}, {Run::ArpeggiatorAt1x, 0.0, true}, {Run::ArpeggiatorAt4x, 1.0, true},
};

// Parameters changed between blocks: the mix (balance, stereo mode), the
// shared noise (VCO-2 wave of either tone), the key mode, the filters.
constexpr int kChanged[] = {
    P::kBalance,
    P::kStereoMode,
    P::kKeyMode,
    P::kVco2Wave,
    P::kVco2Wave + P::kLowerToneOffset,
    P::kVcoMix,
    P::kVcfCutoff,
    P::kVcfCutoff + P::kLowerToneOffset,
    P::kVcfResonance,
    P::kEnv1Release + P::kLowerToneOffset,
};
constexpr int kVco2WaveNoise = 3;
constexpr int kVco2WaveItems = 4;
constexpr double kNoiseWave = static_cast<double>(kVco2WaveNoise) / (kVco2WaveItems - 1);
constexpr double kEffectTypeItems = 15.0; // the last item's index

TEST(InstrumentEngineBlocks, AnyHostBlockGivesTheSamplesOfOneFrameBlocks)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.run));
        auto byBlock = std::make_unique<Instance>();
        auto byFrame = std::make_unique<Instance>();
        std::array<Instance*, 2> both = {byBlock.get(), byFrame.get()};
        for (Instance* in : both) {
            in->set(P::kOversampling, c.oversampling);
            in->set(P::kKeyMode, 1.0); // Dual: every note on both tones
            in->set(P::kVco2Wave + P::kLowerToneOffset, kNoiseWave);
            in->set(P::kVcoMix, 0.7);
            if (c.arpeggiator) {
                in->set(P::fxTypeParam(0), static_cast<double>(dsp::EffectType::Arpeggiator) / kEffectTypeItems);
                in->set(P::fxKnobParam(0, dsp::Arpeggiator::kGate), 0.5);
            }
            in->engine.reset(Instance::kRate);
        }
        ASSERT_EQ(byBlock->engine.rack().activeArpeggiator() != nullptr, c.arpeggiator);

        std::mt19937 rng(static_cast<std::uint32_t>(c.run) + 1u);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        int total = 0;
        int splitBlocks = 0;
        int noiseBlocks = 0;
        int arpBlocks = 0;
        std::array<int, 3> factorBlocks{};
        for (int block = 0; block < 160; ++block) {
            // The arpeggiator takes its keys after its tick for the block: a key
            // reaches it in a block of one frame, so that one frame blocks answer
            // it no sooner.
            const bool keys = rng() % 2 == 0;
            const int frames = c.arpeggiator && keys ? 1 : 1 + static_cast<int>(rng() % 300);
            // Changes between blocks, the same on both.
            if (block % 4 == 1) {
                const int idx = kChanged[rng() % std::size(kChanged)];
                const double v = unit(rng);
                for (Instance* in : both) in->set(idx, v);
            }
            if (c.run == Run::FactorChanges && block % 9 == 4) {
                const double v = static_cast<double>(rng() % 3) / 2.0;
                for (Instance* in : both) in->set(P::kOversampling, v);
            }
            if (block % 37 == 20)
                for (Instance* in : both) in->engine.requestSwapMute(0.004);
            // Notes at offsets inside the block; controllers act at its start.
            std::vector<plugin::IMidiMsg> messages;
            const int count = keys ? 1 + static_cast<int>(rng() % 3) : 0;
            for (int m = 0; m < count; ++m) {
                const int offset = static_cast<int>(rng() % static_cast<unsigned>(frames));
                const auto note = static_cast<uint8_t>(36 + rng() % 48);
                const bool on = rng() % 3 != 0;
                messages.emplace_back(offset, on ? 0x90 : 0x80, note, on ? 100 : 0);
            }
            if (block % 5 == 2)
                messages.emplace_back(0, 0xE0, 0, static_cast<uint8_t>(rng() % 128));
            if (block % 7 == 3)
                messages.emplace_back(0, 0xB0, 1, static_cast<uint8_t>(rng() % 128));
            // In the order the note queue plays them: by offset, then as they came.
            std::stable_sort(messages.begin(), messages.end(),
                             [](const plugin::IMidiMsg& a, const plugin::IMidiMsg& b) { return a.mOffset < b.mOffset; });

            for (const plugin::IMidiMsg& m : messages) byBlock->engine.processMidi(m);
            byBlock->render(frames);
            const bool noise = byBlock->engine.upper().needsNoise || byBlock->engine.lower().needsNoise;
            const bool arpSounds = byBlock->engine.arpLedgerCount() > 0;
            size_t next = 0;
            for (int f = 0; f < frames; ++f) {
                for (; next < messages.size() && messages[next].mOffset == f; ++next) {
                    plugin::IMidiMsg atStart = messages[next];
                    atStart.mOffset = 0;
                    byFrame->engine.processMidi(atStart);
                }
                byFrame->render(1);
            }

            total += frames;
            arpBlocks += arpSounds ? 1 : 0;
            noiseBlocks += noise ? 1 : 0;
            const bool cut = std::any_of(messages.begin(), messages.end(),
                                         [](const plugin::IMidiMsg& m) { return m.mOffset > 0; });
            splitBlocks += cut ? 1 : 0;
            const int factor = byBlock->engine.currentOversampling();
            ++factorBlocks[static_cast<size_t>(factor == 4 ? 2 : factor - 1)];
        }

        ASSERT_EQ(byBlock->left.size(), static_cast<size_t>(total));
        ASSERT_EQ(byFrame->left.size(), static_cast<size_t>(total));
        int mismatches = 0;
        size_t firstMismatch = 0;
        double peak = 0.0;
        for (size_t i = 0; i < byBlock->left.size(); ++i) {
            if (byBlock->left[i] != byFrame->left[i] || byBlock->right[i] != byFrame->right[i]) {
                if (mismatches++ == 0) firstMismatch = i;
            }
            peak = std::max(peak, std::max(std::abs(byBlock->left[i]), std::abs(byBlock->right[i])));
        }
        EXPECT_EQ(mismatches, 0) << "first at sample " << firstMismatch;
        EXPECT_EQ(byBlock->engine.peakLeft().load(), byFrame->engine.peakLeft().load());
        EXPECT_EQ(byBlock->engine.peakRight().load(), byFrame->engine.peakRight().load());
        // The run holds what it is meant to: sound, the shared noise in use and
        // not, blocks cut by notes, and every factor where they change.
        EXPECT_GT(peak, 0.01);
        EXPECT_GT(noiseBlocks, 5);
        EXPECT_LT(noiseBlocks, 155);
        if (c.arpeggiator)
            EXPECT_GT(arpBlocks, 40);
        else
            EXPECT_GT(splitBlocks, 40);
        if (c.run == Run::FactorChanges) {
            for (int blocks : factorBlocks) EXPECT_GT(blocks, 10);
        }
    }
}

} // namespace
} // namespace orl::test
