/*
 * Decides what a control change may bind to, how it moves its target, and how learn requests and
 * learn state cross the JSON boundary to the page. Nothing here keeps state between calls:
 * Takeover returns the next state and NavigationFires updates the caller's variable, so the caller
 * has to store both per binding. After a step that writes, the caller must also set lastWritten to
 * the target's resulting value before the next call, because pickup and scale compare against it.
 * The constant layout table feeds ShownEffectKnob, which turns a position on the panel into a knob
 * number.
 */
#include "instrument/MidiLearn.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "engine/effects/EffectsRack.h"
#include "instrument/JsonInteger.h"

namespace orl::fx_layout {

namespace {
using namespace orl::dsp;

// A condition knob of -1 marks an entry that is always shown.
constexpr learn::EffectKnobEntry K(int knob) { return {knob, -1, 0, 0}; }
constexpr learn::EffectKnobEntry KIf(int knob, int condKnob, int condValue, int condCount)
{
    return {knob, condKnob, condValue, condCount};
}
constexpr learn::EffectKnobLayout kAllEight{8, {K(0), K(1), K(2), K(3), K(4), K(5), K(6), K(7)}};

// The Delay's time knobs: the sync division shows in sync time, the free time
// in free time (its two-way time mode: 0 sync, 1 free).
constexpr int kDelaySyncTime = 0;
constexpr int kDelayFreeTime = 1;
// With two steps the time mode rounds to 0 below 0.5 and to 1 from 0.5 up, so exactly one of the
// two time knobs shows at any setting.
constexpr int kDelayTimeModes = 2;
} // namespace

// clang-format off
const std::array<learn::EffectKnobLayout, 13> kEffectKnobLayouts = {{
    /*  0 Off            */ {0, {}},
    /*  1 Synth Chorus   */ {4, {K(SynthChorus::kVariant), K(SynthChorus::kMode), K(SynthChorus::kWidth), K(SynthChorus::kMix)}},
    /*  2 Studio Chorus  */ {2, {K(StudioChorus::kMode), K(StudioChorus::kWidth)}},
    /*  3 Digital Chorus */ {7, {K(DigitalChorus::kRate), K(DigitalChorus::kDepth), K(DigitalChorus::kVoiceCount),
                                 K(DigitalChorus::kRateSpread), K(DigitalChorus::kWidth), K(DigitalChorus::kFeedback),
                                 K(DigitalChorus::kMix)}},
    /*  4 Delay          */ {8, {K(Delay::kTimeMode),
                                 KIf(Delay::kSyncDivision, Delay::kTimeMode, kDelaySyncTime, kDelayTimeModes),
                                 KIf(Delay::kFreeTime, Delay::kTimeMode, kDelayFreeTime, kDelayTimeModes),
                                 K(Delay::kPingPong), K(Delay::kFeedback), K(Delay::kTone), K(Delay::kWidth), K(Delay::kMix)}},
    /*  5 Phaser         */ kAllEight,
    /*  6 Flanger        */ kAllEight,
    /*  7 EQ             */ {6, {K(EQ3Band::kLowGain), K(EQ3Band::kLowFrequency), K(EQ3Band::kMidGain),
                                 K(EQ3Band::kMidFrequency), K(EQ3Band::kHighGain), K(EQ3Band::kHighFrequency)}},
    /*  8 Compressor     */ {7, {K(Compressor::kMode), K(Compressor::kThreshold), K(Compressor::kRatio),
                                 K(Compressor::kKneeWidth), K(Compressor::kAttack), K(Compressor::kRelease),
                                 K(Compressor::kMix)}},
    /*  9 Distortion     */ {4, {K(Distortion::kCurve), K(Distortion::kDrive), K(Distortion::kOutputGain), K(Distortion::kMix)}},
    /* 10 Reverb         */ kAllEight,
    /* 11 Pitch Chorus   */ kAllEight,
    /* 12 Arpeggiator    */ {6, {K(Arpeggiator::kMode), K(Arpeggiator::kOctaves), K(Arpeggiator::kDivision),
                                 K(Arpeggiator::kGate), K(Arpeggiator::kSwing), K(Arpeggiator::kLatch)}},
}};
// clang-format on

} // namespace orl::fx_layout

namespace orl::learn {

bool IsLearnableParam(std::int64_t paramIdx)
{
    // Works on the full 64-bit number, so an oversized index from the page is refused before it
    // can be narrowed into range. The second reserved slot is the first moved by the lower tone's
    // offset: 17 + 49 = 66.
    return paramIdx >= 0 && paramIdx < kNumTargets && paramIdx != params::kToneReserved &&
           paramIdx != params::kToneReserved + params::kLowerToneOffset;
}

bool IsLearnTarget(std::int64_t target)
{
    // The two kinds can't collide: parameters end at 188 and actions start at 10000.
    return IsLearnableParam(target) || ActionOfTarget(target) >= 0;
}

// The result doubles as the index into kActionLabels and the actionCcs array, so the order of the
// two must stay the same everywhere.
int ActionOfTarget(std::int64_t target)
{
    if (target == kPatchPrevTarget)
        return 0;
    if (target == kPatchNextTarget)
        return 1;
    return -1;
}

// The range test inside is written as a negation so that NaN, which fails both comparisons, also
// gives -1. It keeps numbers too large for int away from the cast as well.
int RoundHalfAwayFromZero(double value)
{
    // Map values lie in -1..127; anything else (never stored) counts as none.
    if (!(value > -1.0e6 && value < 1.0e6))
        return -1;
    // The cast cuts toward zero, hence the signed half: 0.5 gives 1, -0.5 gives -1, and -0.4
    // becomes -0.9 and then 0.
    return static_cast<int>(value < 0.0 ? value - 0.5 : value + 0.5);
}

int RuntimeCcOfMapValue(double value)
{
    // Rounding comes before the range check: 119.4 binds 119, while 119.5 rounds to 120 and binds
    // nothing.
    const int r = RoundHalfAwayFromZero(value);
    return (r >= 0 && r <= kMaxLearnCc) ? r : -1;
}

double MapNormalizedOfCc(int cc)
{
    // The shift by one keeps 0.0 free for "none": cc 0 gives 1/128 and cc 127 gives exactly 1.
    // Over the map range -1..127 this reads back without loss, as -1 + 128 * (cc + 1) / 128 = cc.
    return (cc >= 0 && cc <= 127) ? (cc + 1) / 128.0 : 0.0;
}

TakeoverStep Takeover(std::uint32_t mode, int v, double x, const TakeoverState& state)
{
    TakeoverStep step;
    // Starting from a copy carries over each field that a mode doesn't set, above all lastWritten.
    step.next = state;
    const double c = v / 127.0;
    const int lastCc = state.lastCc;
    if (mode == static_cast<std::uint32_t>(KnobMode::Jump)) {
        step.write = true;
        step.value = c;
        step.next.anchor = c;
        step.next.lastCc = v;
        return step;
    }
    if (mode == static_cast<std::uint32_t>(KnobMode::Pickup)) {
        const double X = x * 127.0;
        // True while the parameter still stands where this entry last put it; the small tolerance
        // absorbs floating-point noise.
        const bool untouched = state.lastWritten >= 0.0 && std::fabs(x - state.lastWritten) <= 1e-9;
        const bool near = std::fabs(v - X) <= 0.5;
        // The old and new control values enclose the parameter. With x = 0.5, X is 63.5: a move
        // from 60 to 70 picks it up, a move from 20 to 30 doesn't.
        const bool crossed = lastCc >= 0 && std::min(v, lastCc) <= X && X <= std::max(v, lastCc);
        if (untouched || near || crossed) {
            step.write = true;
            step.value = c;
        } else {
            // Forgets the last write once the control and the parameter have parted. Otherwise a
            // parameter that later returned to that value would count as untouched and jump to the
            // control.
            step.next.lastWritten = -1.0;
        }
        // Recorded even without a write, so that the next crossing is measured from the control's
        // latest position.
        step.next.lastCc = v;
        return step;
    }
    // Scale: move the remaining range in proportion to the control change's
    // remaining travel, so that 127 always reaches 1 and 0 always reaches 0.
    const bool movedElsewhere = state.anchor < 0.0 || state.lastWritten < 0.0
        || std::fabs(x - state.lastWritten) > 1e-9;
    // The anchor is the exact value last computed, whereas x is read back and may have been
    // rounded to a parameter's steps. Going on from the anchor lets small moves add up.
    const double base = movedElsewhere ? x : state.anchor;
    const int d = v - lastCc;
    if (lastCc >= 0 && d != 0) {
        // Neither divisor can be 0: moving up means lastCc is below 127, moving down means it is
        // above 0. From base 0.5, going from 27 to 77 gives 0.5 + 0.5 * 50 / 100 = 0.75, and going
        // from 100 to 50 gives 0.25.
        double target = d > 0 ? base + (1.0 - base) * d / (127 - lastCc) : base + base * d / lastCc;
        target = std::clamp(target, 0.0, 1.0);
        step.write = true;
        step.value = target;
        step.next.anchor = target;
    } else {
        // A first or repeated value has no direction, so it writes nothing and just fixes the base
        // for the next move.
        step.next.anchor = base;
    }
    step.next.lastCc = v;
    return step;
}

bool NavigationFires(int& lastValue, int v)
{
    if (v < 64) {
        lastValue = v;
        return false;
    }
    // The old value must be read before it is overwritten. The sequence 0, 100, 127, 10, 64 fires
    // at 100 and at 64; a start value of -1 counts as below 64.
    const int old = lastValue;
    lastValue = v;
    return old < 64;
}

bool IsEffectKnobParam(int paramIdx)
{
    // A slot begins with its type parameter, so remainder 0 marks a type: 126 - 117 = 9, one full
    // stride.
    return paramIdx >= params::kFxTypeBase && paramIdx <= params::kFxLast &&
           (paramIdx - params::kFxTypeBase) % params::kFxSlotStride != 0;
}

int ShownEffectKnob(int type, int position, std::span<const double, kFxKnobs> knobNormalized)
{
    // position needs no upper check, because the loop runs out of shown knobs and returns -1.
    if (type < 0 || type >= static_cast<int>(fx_layout::kEffectKnobLayouts.size()) || position < 0)
        return -1;
    const EffectKnobLayout& layout = fx_layout::kEffectKnobLayouts[static_cast<std::size_t>(type)];
    int shown = 0;
    for (int e = 0; e < layout.count && e < kFxKnobs; ++e) {
        const EffectKnobEntry& entry = layout.entries[static_cast<std::size_t>(e)];
        // Fewer than two steps leave nothing to choose between, so such an entry is always shown.
        bool visible = entry.conditionKnob < 0 || entry.conditionCount < 2;
        if (!visible && entry.conditionKnob < kFxKnobs) {
            const double n = std::clamp(knobNormalized[static_cast<std::size_t>(entry.conditionKnob)], 0.0, 1.0);
            // Same rounding as a stepped knob: the normalized value picks the nearest of
            // conditionCount steps.
            long q = std::lround((entry.conditionCount - 1) * n);
            q = std::clamp(q, 0L, static_cast<long>(entry.conditionCount - 1));
            visible = q == entry.conditionValue;
        }
        // Hidden entries don't use up a position. For the Delay, position 1 is kSyncDivision in
        // sync time and kFreeTime in free time, while position 2 is kPingPong in both.
        if (!visible)
            continue;
        if (shown == position)
            return entry.knob >= 0 ? entry.knob : -1;
        ++shown;
    }
    return -1;
}

std::optional<MidiLearnRequest> ParseMidiLearnRequest(const void* data, int size)
{
    if (!data || size <= 0)
        return std::nullopt;
    const char* text = static_cast<const char*>(data);
    // Parsing is bounded by the given size, so the payload needs no terminating zero.
    const nlohmann::json doc = nlohmann::json::parse(text, text + size, nullptr, false);
    if (!doc.is_object())
        return std::nullopt;
    const auto opIt = doc.find("op");
    if (opIt == doc.end() || !opIt->is_string())
        return std::nullopt;
    const std::string& op = opIt->get_ref<const std::string&>();

    using Op = MidiLearnRequest::Op;
    // A new request starts as ClearAll, so an unknown op has to return nothing; falling through
    // would wipe the bindings.
    MidiLearnRequest request;
    if (op == "setActive") request.op = Op::SetActive;
    else if (op == "selectTarget") request.op = Op::SelectTarget;
    else if (op == "assign") request.op = Op::Assign;
    else if (op == "clearTarget") request.op = Op::ClearTarget;
    else if (op == "clearAll") request.op = Op::ClearAll;
    else if (op == "save") request.op = Op::Save;
    else if (op == "load") request.op = Op::Load;
    else if (op == "setDefault") request.op = Op::SetDefault;
    else return std::nullopt;

    // Unlike a bad op, a wrong type here doesn't reject the request: active just stays false.
    if (const auto it = doc.find("active"); it != doc.end() && it->is_boolean())
        request.active = it->get<bool>();
    // Only the type is settled here. Whether the number is a valid target is for IsLearnTarget to
    // say, on the same 64-bit value.
    if (const auto it = doc.find("paramIdx"); it != doc.end())
        request.paramIdx = JsonInteger(*it).value_or(-1);
    if (const auto it = doc.find("cc"); it != doc.end())
        request.cc = JsonInteger(*it).value_or(-1);
    return request;
}

std::string MidiLearnStateJson(bool active, int learnTarget, std::span<const int, kNumTargets> runtimeCcs,
                               std::array<int, 2> actionCcs)
{
    nlohmann::json assignments = nlohmann::json::object();
    for (int p = 0; p < kNumTargets; ++p) {
        const int cc = runtimeCcs[static_cast<std::size_t>(p)];
        // Unbound parameters are left out, so an absent key means no binding. Keys are strings and
        // sort as text, "10" before "2".
        if (cc != -1)
            assignments[std::to_string(p)] = cc;
    }
    if (actionCcs[0] != -1)
        assignments[std::to_string(kPatchPrevTarget)] = actionCcs[0];
    if (actionCcs[1] != -1)
        assignments[std::to_string(kPatchNextTarget)] = actionCcs[1];
    nlohmann::json state = nlohmann::json::object();
    state["active"] = active;
    state["assignments"] = std::move(assignments);
    // Both branches are spelled out as json so that they share one type; no selected target
    // reaches the page as null, not as -1.
    state["selectedParamIdx"] = learnTarget == -1 ? nlohmann::json(nullptr) : nlohmann::json(learnTarget);
    return state.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace orl::learn
