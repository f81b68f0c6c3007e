// What a slot's type change sounds like in steady playing, and an effect that
// starts again after a wait for its memory: no sample steps further than the
// steady signals do on their own (the slot's input, the effect before, the
// effect after), but for the slope of the slot's 2.5 ms fades.
#include "engine/effects/EffectsRack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace orl::dsp {
namespace {

constexpr double kRate = 48000.0;
constexpr long kBlock = 64;
// A step at a change may exceed the steady signals' own by this factor: the
// fades' slope (the distance between the two signals over 2.5 ms) adds to the
// signal's own where it is steepest.
constexpr double kStepTolerance = 1.5;

struct Stereo {
    double l;
    double r;
};

// A held chord's partials, 110 to 440 Hz.
std::vector<Stereo> playing(long frames)
{
    std::vector<Stereo> out(static_cast<std::size_t>(frames));
    for (long n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / kRate;
        out[static_cast<std::size_t>(n)] = {0.3 * std::sin(2 * M_PI * 110 * t) + 0.2 * std::sin(2 * M_PI * 165 * t + 1.0) +
                                                0.1 * std::sin(2 * M_PI * 440 * t),
                                            0.3 * std::sin(2 * M_PI * 138 * t) + 0.2 * std::sin(2 * M_PI * 207 * t)};
    }
    return out;
}

// The largest step from one sample to the next over [from, to).
double largestStep(const std::vector<Stereo>& s, long from, long to)
{
    double step = 0.0;
    for (auto n = static_cast<std::size_t>(std::max(from, 1L)); n < static_cast<std::size_t>(to); ++n)
        step = std::max({step, std::fabs(s[n].l - s[n - 1].l), std::fabs(s[n].r - s[n - 1].r)});
    return step;
}

using Knobs = std::array<double, kEffectKnobCount>;
constexpr Knobs kModerate = {0.6, 0.7, 0.5, 0.4, 0.8, 0.5, 0.3, 0.5};
constexpr Knobs kWet = {0.3, 0.5, 0.9, 0.8, 1.0, 0.2, 0.7, 1.0};

// A compressor lets a signal that comes in through at its makeup gain for
// its attack time, as it lets in a note after silence; with a short attack
// what is measured is the change.
Knobs knobsFor(EffectType t, const Knobs& knobs)
{
    Knobs k = knobs;
    if (t == EffectType::Compressor)
        k[Compressor::kAttack] = 0.2;
    return k;
}

constexpr EffectType kEveryType[] = {
    EffectType::SynthChorus, EffectType::StudioChorus, EffectType::DigitalChorus, EffectType::Delay,
    EffectType::Phaser,      EffectType::Flanger,      EffectType::EQ,            EffectType::Compressor,
    EffectType::Distortion,  EffectType::Reverb,       EffectType::PitchChorus,   EffectType::Arpeggiator,
};

std::unique_ptr<EffectsRack> preparedRack()
{
    auto rack = std::make_unique<EffectsRack>();
    rack->prepare(kRate);
    rack->reset();
    return rack;
}

// The instrument's type change: chosen, then its knobs sent.
void choose(EffectsRack& rack, EffectType t, const Knobs& knobs)
{
    rack.changeSlotType(0, t);
    rack.reapplyAllParams(0, knobsFor(t, knobs));
}

// The slot running t as long as the signal has played.
std::unique_ptr<EffectsRack> runningAtOnce(EffectType t, const Knobs& knobs)
{
    auto rack = preparedRack();
    rack->setSlotType(0, t);
    rack->resetSlot(0);
    rack->reapplyAllParams(0, knobsFor(t, knobs));
    return rack;
}

// The signal through the rack in blocks, `change` run before the blocks
// that start at the frames it names.
template <class Change>
std::vector<Stereo> render(EffectsRack& rack, const std::vector<Stereo>& in, bool mayHold, Change&& change)
{
    std::vector<Stereo> out = in;
    for (std::size_t n = 0; n < out.size(); ++n) {
        if (n % kBlock == 0) {
            change(static_cast<long>(n));
            rack.beginBlock(mayHold);
        }
        rack.process(out[n].l, out[n].r);
    }
    return out;
}

struct TypeChange {
    EffectType from;
    EffectType to;
    // A second change this many blocks after the first, while its fades run
    // (0: none): in one block the slot still fades out what it ran, in three
    // it fades in what was chosen.
    int thenAfterBlocks = 0;
    EffectType then = EffectType::Off;
};

struct KnobSetting {
    const char* name;
    Knobs knobs;
};

TEST(EffectTypeChange, NoChangeStepsFurtherThanTheSteadySignals)
{
    // Every type chosen in an empty slot, removed, chosen again (as a patch
    // load does), and changed for the next; and changes that follow one
    // another within a fade.
    std::vector<TypeChange> changes;
    for (std::size_t i = 0; i < std::size(kEveryType); ++i) {
        const EffectType t = kEveryType[i];
        const EffectType next = kEveryType[(i + 1) % std::size(kEveryType)];
        changes.push_back({EffectType::Off, t});
        changes.push_back({t, EffectType::Off});
        changes.push_back({t, t});
        changes.push_back({t, next});
        changes.push_back({t, next, 1, t});
        changes.push_back({t, next, 3, EffectType::Off});
    }
    const long settle = static_cast<long>(0.5 * kRate);
    // Long enough for the Delay's first echo and the Reverb's build-up.
    const long after = static_cast<long>(1.5 * kRate);
    const std::vector<Stereo> in = playing(settle + after);
    const double inputStep = largestStep(in, 0, settle + after);
    for (const KnobSetting& setting : {KnobSetting{"moderate", kModerate}, KnobSetting{"wet", kWet}}) {
        const Knobs& knobs = setting.knobs;
        for (const TypeChange& c : changes) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(c.from) << " -> " << static_cast<int>(c.to) << " -> "
                                            << static_cast<int>(c.then) << " after " << c.thenAfterBlocks
                                            << " blocks, knobs " << setting.name);
            std::unique_ptr<EffectsRack> rack = runningAtOnce(c.from, knobs);
            const std::vector<Stereo> out = render(*rack, in, false, [&](long n) {
                if (n == settle)
                    choose(*rack, c.to, knobs);
                if (c.thenAfterBlocks > 0 && n == settle + c.thenAfterBlocks * kBlock)
                    choose(*rack, c.then, knobs);
            });
            // Every effect chosen may be heard.
            double own = std::max(inputStep, largestStep(out, settle / 2, settle));
            for (EffectType chosen : {c.to, c.then}) {
                std::unique_ptr<EffectsRack> steady = runningAtOnce(chosen, knobs);
                own = std::max(own, largestStep(render(*steady, in, false, [](long) {}), settle, settle + after));
            }
            const double atChange = largestStep(out, settle - kBlock, settle + after);
            EXPECT_LE(atChange, kStepTolerance * own) << "own steps " << own;
        }
    }
}

TEST(EffectTypeChange, AnEffectStartingAgainAfterALateWaitStepsNoFurtherThanTheSteadySignals)
{
    // Each type whose memory the other thread makes resident, chosen while
    // the signal plays; that thread comes 60 to 143 ms late, so the slot
    // passes its input on from the lead's end until then, and the effect
    // starts again, at twelve moments of the signal. (A Studio Chorus came
    // back with a step: its 7.5 ms line took in the signal at once.)
    const long before = 200 * kBlock;
    const long length = static_cast<long>(1.5 * kRate);
    const std::vector<Stereo> in = playing(length);
    const double inputStep = largestStep(in, 0, length);
    std::vector<EffectType> waited;
    for (EffectType t : kEveryType) {
        std::unique_ptr<EffectsRack> steady = runningAtOnce(t, kModerate);
        const std::vector<Stereo> alone = render(*steady, in, false, [](long) {});
        const double own = std::max(inputStep, largestStep(alone, before, length));
        for (int moment = 0; moment < 12; ++moment) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(t) << ", back after " << moment);
            const long back = before + static_cast<long>((0.060 + 0.0075 * moment) * kRate) / kBlock * kBlock;
            std::unique_ptr<EffectsRack> rack = preparedRack();
            bool held = false;
            const std::vector<Stereo> out = render(*rack, in, true, [&](long n) {
                if (n == before)
                    choose(*rack, t, kModerate);
                if (n == back) {
                    held = rack->slots[0].holding();
                    ASSERT_EQ(rack->makeRequestedResident(), 0);
                }
            });
            if (!held) {
                // Its lead holds all of its memory: it never waits.
                EXPECT_EQ(moment, 0) << "waited at one moment, not another";
                break;
            }
            if (moment == 0)
                waited.push_back(t);
            EXPECT_FALSE(rack->slots[0].waiting());
            const double atChange = largestStep(out, back - kBlock, length);
            EXPECT_LE(atChange, kStepTolerance * own) << "own steps " << own;
        }
    }
    // Those whose rings reach past the 40 ms lead.
    EXPECT_EQ(waited, (std::vector<EffectType>{EffectType::SynthChorus, EffectType::StudioChorus,
                                               EffectType::DigitalChorus, EffectType::Delay, EffectType::Flanger,
                                               EffectType::Reverb, EffectType::PitchChorus}));
}

} // namespace
} // namespace orl::dsp
