// The sound of the instrument around its effect changes (a patch load from the
// library, host automation of the five types, a type chosen again at once):
// rendered as it runs, with effect memory made resident ahead and resets that
// only restart the effects' rings, and as the plain order of
// events renders it, every change applied with the block that brings it and
// every effect it reaches reset at once (but one a slot still fades out). The
// two stay at least 90 dB below the signal. And a type change in a held chord
// steps no further than the chord does.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "library/PatchApply.h"
#include "tests/instrument/OwnEngine.h"

namespace orl::test {
namespace {

namespace P = orl::params;
using T = dsp::EffectType;

constexpr int kBlock = 64;
constexpr double kRate = 48000.0;
constexpr int kChord[] = {48, 55, 60, 64, 67, 71};

// One slot's effect: its type and its eight knobs.
struct SlotSetting {
    T type;
    double knob;
};
using RackSetting = std::array<SlotSetting, dsp::EffectsRack::kSlotCount>;

// A dull input for the effects program's path: two low partials on each side.
double DullInput(size_t frame, int channel)
{
    const double t = static_cast<double>(frame) / kRate;
    const double f = channel == 0 ? 110.0 : 138.0;
    return 0.3 * std::sin(2 * M_PI * f * t) + 0.2 * std::sin(2 * M_PI * 1.5 * f * t + 1.0);
}

// One engine, rendered block by block; its changes come from the main thread
// (made resident there and handed over) or with the block (host automation).
// On the effects program's path it takes DullInput through the rack instead
// of rendering its tones.
struct Renderer : OwnEngine {
    std::vector<double> left, right;
    bool effectsPath = false;

    Renderer() { engine->reset(kRate); }

    void setRack(const RackSetting& rack)
    {
        for (int s = 0; s < dsp::EffectsRack::kSlotCount; ++s) {
            for (int k = 0; k < P::kFxKnobCount; ++k)
                set(P::fxKnobParam(s, k), rack[static_cast<size_t>(s)].knob + 0.03 * k);
            set(P::fxTypeParam(s), static_cast<double>(rack[static_cast<size_t>(s)].type));
        }
    }
    void block(int frames = kBlock)
    {
        std::vector<double> l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames));
        double* outs[2] = {l.data(), r.data()};
        orl::BlockContextFromHost host;
        host.sampleRate = kRate;
        if (effectsPath) {
            std::vector<double> inL(l.size()), inR(r.size());
            for (size_t i = 0; i < l.size(); ++i) {
                inL[i] = DullInput(left.size() + i, 0);
                inR[i] = DullInput(left.size() + i, 1);
            }
            double* ins[2] = {inL.data(), inR.data()};
            engine->processEffectsBlock(ins, outs, frames, host);
        } else {
            engine->processBlock(outs, frames, host);
        }
        left.insert(left.end(), l.begin(), l.end());
        right.insert(right.end(), r.begin(), r.end());
    }
};

// The instrument as it runs: changes from the main thread come with its turn
// (effect memory made resident), and the pump runs every 15 blocks.
struct AsItRuns : Renderer {
    int blocks = 0;
    void render(int n, int frames = kBlock)
    {
        for (int i = 0; i < n; ++i, ++blocks) {
            if (blocks % 15 == 0) engine->makeRequestedEffectMemoryResident();
            orl::InstrumentEngine::AudioThreadScope audio(*engine);
            block(frames);
        }
    }
    void onAudioThread(const std::function<void()>& change)
    {
        orl::InstrumentEngine::AudioThreadScope audio(*engine);
        change();
    }
};

// The plain order of events: every change applied on the audio thread before
// the block it comes with, and every effect of the rack reset at once.
struct AtOnce : Renderer {
    void render(int n)
    {
        orl::InstrumentEngine::AudioThreadScope audio(*engine);
        for (int i = 0; i < n; ++i) block();
    }
    // Resets every instance of the slots first..last, which the change
    // reaches, but the one each slot still fades out (reset once faded out).
    void change(const std::function<void()>& apply, int first = 0, int last = dsp::EffectsRack::kSlotCount - 1)
    {
        orl::InstrumentEngine::AudioThreadScope audio(*engine);
        apply();
        for (int s = first; s <= last; ++s) {
            dsp::EffectSlot& slot = engine->rack().slots[static_cast<size_t>(s)];
            for (int t = 1; t < dsp::EffectSlot::kTypeCount; ++t) {
                dsp::EffectBase* e = slot.resolve(static_cast<T>(t));
                if (e != nullptr && e != slot.sounding()) e->reset();
            }
        }
    }
};

// The largest difference of b from a, in dB below a's peak.
double DifferenceBelowPeakDb(const Renderer& a, const Renderer& b)
{
    double peak = 0.0;
    double diff = 0.0;
    for (size_t n = 0; n < a.left.size(); ++n) {
        peak = std::max({peak, std::fabs(a.left[n]), std::fabs(a.right[n])});
        diff = std::max({diff, std::fabs(a.left[n] - b.left[n]), std::fabs(a.right[n] - b.right[n])});
    }
    return diff == 0.0 ? 1000.0 : 20.0 * std::log10(peak / diff);
}

template <class Change>
void Both(AsItRuns& running, AtOnce& reference, Change&& change)
{
    change(static_cast<Renderer&>(running));
    change(static_cast<Renderer&>(reference));
}

TEST(InstrumentChangeRender, EffectChangesSoundAsTheyDoWithEveryResetAtOnce)
{
    const RackSetting first = {{{T::SynthChorus, 0.5}, {T::Delay, 0.4}, {T::Phaser, 0.5}, {T::Compressor, 0.3},
                                {T::Reverb, 0.6}}};
    const RackSetting loaded = {{{T::Reverb, 0.7}, {T::PitchChorus, 0.5}, {T::Flanger, 0.4}, {T::Delay, 0.6},
                                 {T::DigitalChorus, 0.3}}};
    const RackSetting automated = {{{T::StudioChorus, 0.4}, {T::Reverb, 0.5}, {T::Delay, 0.3}, {T::EQ, 0.6},
                                    {T::Flanger, 0.5}}};

    AsItRuns running;
    AtOnce reference;
    // A sound with every effect used, the chord held.
    Both(running, reference, [&](Renderer& r) {
        r.set(P::kKeyMode, static_cast<double>(P::KeyMode::Dual));
        r.setRack(first);
    });
    running.render(1);
    reference.render(1);
    Both(running, reference, [](Renderer& r) {
        for (int note : kChord)
            r.engine->processMidi(plugin::IMidiMsg(0, 0x90, static_cast<uint8_t>(note), 100));
    });
    running.render(750);
    reference.render(750);

    // A patch load from the library: mute, the effects in use reset, every
    // type and knob changed, all from the main thread.
    running.engine->requestSwapMute(0.04);
    running.engine->requestEffectsResetActive();
    running.setRack(loaded);
    reference.change([&] {
        reference.engine->requestSwapMute(0.04);
        reference.setRack(loaded);
    });
    running.render(750);
    reference.render(750);

    // Host automation: every type with one block.
    running.onAudioThread([&] { running.setRack(automated); });
    reference.change([&] { reference.setRack(automated); });
    running.render(30);
    reference.render(30);

    // A Reverb that held sound left for another type and chosen again: in the
    // same block and in the next.
    for (int between : {0, 1}) {
        const auto leave = [](Renderer& r) { r.set(P::fxTypeParam(1), static_cast<double>(T::Phaser)); };
        const auto back = [](Renderer& r) { r.set(P::fxTypeParam(1), static_cast<double>(T::Reverb)); };
        running.onAudioThread([&] { leave(running); });
        reference.change([&] { leave(reference); }, 1, 1);
        running.render(between);
        reference.render(between);
        running.onAudioThread([&] { back(running); });
        reference.change([&] { back(reference); }, 1, 1);
        running.render(400);
        reference.render(400);
    }

    double peak = 0.0;
    for (double v : reference.left) peak = std::max(peak, std::fabs(v));
    ASSERT_GT(peak, 0.05) << "the chord sounds";
    EXPECT_GE(DifferenceBelowPeakDb(reference, running), 90.0);
}

// The largest step from one output sample to the next over [from, to), either channel.
double LargestStep(const Renderer& r, size_t from, size_t to)
{
    double step = 0.0;
    for (size_t n = std::max<size_t>(from, 1); n < to; ++n)
        step = std::max({step, std::fabs(r.left[n] - r.left[n - 1]), std::fabs(r.right[n] - r.right[n - 1])});
    return step;
}

TEST(InstrumentChangeRender, ATypeChangeInAHeldChordStepsNoFurtherThanTheChordDoes)
{
    // A held chord through slot 0, its type changed by host automation: the
    // instrument's 10 ms mute and the slot's fades add only their slope to
    // the chord's own steps through the effect before and the one after.
    constexpr double kStepTolerance = 1.5;
    struct Change {
        T from;
        T to;
    };
    for (const Change& c : {Change{T::Off, T::Reverb}, Change{T::Reverb, T::Delay}, Change{T::Delay, T::Delay},
                            Change{T::StudioChorus, T::Distortion}, Change{T::Distortion, T::Off},
                            Change{T::Flanger, T::PitchChorus}, Change{T::PitchChorus, T::StudioChorus}}) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.from) << " -> " << static_cast<int>(c.to));
        AsItRuns r;
        // A dull chord, whose own steps are small.
        r.set(P::kVcfCutoff, 400.0);
        r.set(P::kVcfCutoff + P::kLowerToneOffset, 400.0);
        const auto choose = [&r](T type) {
            for (int k = 0; k < P::kFxKnobCount; ++k) r.set(P::fxKnobParam(0, k), 0.5 + 0.03 * k);
            r.set(P::fxTypeParam(0), static_cast<double>(type));
        };
        r.onAudioThread([&] { choose(c.from); });
        r.onAudioThread([&] {
            for (int note : kChord) r.engine->processMidi(plugin::IMidiMsg(0, 0x90, static_cast<uint8_t>(note), 100));
        });
        r.render(750);
        const size_t change = r.left.size();
        r.onAudioThread([&] { choose(c.to); });
        r.render(1500);
        const size_t end = r.left.size();
        const double own = std::max(LargestStep(r, change / 2, change), LargestStep(r, end - change / 2, end));
        ASSERT_GT(own, 0.001) << "the chord sounds";
        EXPECT_LE(LargestStep(r, change - kBlock, end), kStepTolerance * own) << "own steps " << own;
    }
}

// Changes that come while an earlier change's mute runs: two types chosen a
// few blocks apart (in two slots or in one), a host's automation line through
// every type from Off to Reverb in 50 ms, and a patch load beside a type
// change, at several block sizes. The mute carries on from the gain it has
// reached (it stepped back to full gain at once, up to 29 times as far as the
// chord's own steps), on the instrument's path (a dull held chord) and the
// effects program's (a dull input through the rack).
TEST(InstrumentChangeRender, ChangesWhileAMuteRunsStepNoFurtherThanTheSignalDoes)
{
    constexpr double kStepTolerance = 1.5;
    enum class Kind { Type, PatchLoad };
    struct Change {
        int block; // after the first change
        Kind kind;
        int slot;
        T type;
    };
    struct Row {
        const char* what;
        int frames; // per block
        std::vector<Change> changes;
        bool instrumentOnly = false;
    };
    std::vector<Row> rows;
    const struct {
        int frames;
        int gap;
    } pairs[] = {{64, 1}, {64, 2}, {64, 3}, {64, 5}, {64, 7}, {256, 1}, {256, 2}, {32, 9}};
    for (const auto& p : pairs)
        rows.push_back({"two slots", p.frames, {{0, Kind::Type, 0, T::EQ}, {p.gap, Kind::Type, 1, T::Phaser}}});
    rows.push_back({"one slot", 64, {{0, Kind::Type, 0, T::StudioChorus}, {4, Kind::Type, 0, T::Flanger}}});
    for (int frames : {64, 256}) {
        Row line{"an automation line", frames, {}};
        const double blocksPerType = 0.050 * kRate / frames / static_cast<int>(T::Reverb);
        for (int t = 1; t <= static_cast<int>(T::Reverb); ++t)
            line.changes.push_back({static_cast<int>((t - 1) * blocksPerType), Kind::Type, 0, static_cast<T>(t)});
        rows.push_back(line);
    }
    // A patch load's mute is 40 ms: a type change within its fade-out, its
    // silence and its fade-in, and one just before it.
    for (int gap : {3, 12, 28})
        rows.push_back({"a patch load, then a type", 64,
                        {{0, Kind::PatchLoad, 0, T::Off}, {gap, Kind::Type, 2, T::Phaser}}, true});
    rows.push_back({"a type, then a patch load", 64,
                    {{0, Kind::Type, 2, T::Phaser}, {3, Kind::PatchLoad, 0, T::Off}}, true});

    for (bool effectsPath : {false, true}) {
        for (const Row& row : rows) {
            if (effectsPath && row.instrumentOnly) continue;
            SCOPED_TRACE(testing::Message() << (effectsPath ? "effects program: " : "instrument: ") << row.what
                                            << ", blocks of " << row.frames << ", the last change after "
                                            << row.changes.back().block << " blocks");
            AsItRuns r;
            r.effectsPath = effectsPath;
            // A dull chord, whose own steps are small.
            r.set(P::kVcfCutoff, 400.0);
            r.set(P::kVcfCutoff + P::kLowerToneOffset, 400.0);
            // Knobs in the middle: an equaliser at its flat gains, which keeps the sound dull.
            for (int s = 0; s < dsp::EffectsRack::kSlotCount; ++s)
                for (int k = 0; k < P::kFxKnobCount; ++k) r.set(P::fxKnobParam(s, k), 0.5);
            r.onAudioThread([&] {
                for (int note : kChord)
                    r.engine->processMidi(plugin::IMidiMsg(0, 0x90, static_cast<uint8_t>(note), 100));
            });
            const int second = static_cast<int>(kRate) / row.frames;
            r.render(second, row.frames);
            const size_t first = r.left.size();
            int at = 0;
            for (const Change& c : row.changes) {
                r.render(c.block - at, row.frames);
                at = c.block;
                if (c.kind == Kind::Type) {
                    // Host automation, with the block.
                    r.onAudioThread([&] { r.set(P::fxTypeParam(c.slot), static_cast<double>(c.type)); });
                } else {
                    // The library's order, from the main thread.
                    r.engine->holdSwapMute();
                    r.engine->requestSwapMute(orl::preset::kPatchSwitchMuteSeconds);
                    r.engine->requestAllNotesOff();
                    r.engine->requestEffectsResetActive();
                    r.set(P::fxTypeParam(0), static_cast<double>(T::SynthChorus));
                    r.set(P::fxTypeParam(1), static_cast<double>(T::EQ));
                    r.engine->releaseSwapMute();
                }
            }
            r.render(second, row.frames);
            const size_t end = r.left.size();
            const double own = std::max(LargestStep(r, first / 2, first), LargestStep(r, end - first / 2, end));
            ASSERT_GT(own, 0.001) << "the signal sounds";
            EXPECT_LE(LargestStep(r, first - static_cast<size_t>(row.frames), end), kStepTolerance * own)
                << "own steps " << own;
        }
    }
}

} // namespace
} // namespace orl::test
