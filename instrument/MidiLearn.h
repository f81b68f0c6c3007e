#pragma once
// MIDI learn and control-change automation as plain functions: which targets
// can be learned, how a control change takes over a parameter (jump, pickup,
// scale), the navigation actions' rising-edge rule, which effect knob a
// binding on a slot's knob position drives, the page's learn requests
// (message 218) and the learn state the page is sent (message 219). The
// instrument keeps the state and calls these; none of them allocates except
// the two JSON codecs, which run on the main thread.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "params/ParamIds.h"

namespace orl::learn {

inline constexpr int kNumTargets = params::kNumInstrumentParams; // parameters 0..188 can be bound
inline constexpr int kMaxLearnCc = 119;      // 120..127 are channel-mode messages
inline constexpr int kPatchPrevTarget = 10000;
inline constexpr int kPatchNextTarget = 10001;
// The navigation actions as the user sees them, action 0 (patchPrev) first.
inline constexpr std::array<const char*, 2> kActionLabels = {"Patch Prev", "Patch Next"};
inline constexpr int kFxKnobs = params::kFxKnobCount;

enum class KnobMode : std::uint32_t { Jump = 0, Pickup = 1, Scale = 2 };

// 0..188 except the two tone slots 17 and 66, which hold no parameter.
bool IsLearnableParam(std::int64_t paramIdx);
// A learnable parameter or one of the two navigation actions.
bool IsLearnTarget(std::int64_t target);
// 0 for patchPrev (10000), 1 for patchNext (10001), else -1.
int ActionOfTarget(std::int64_t target);

// Rounds half away from zero: add 0.5, or subtract 0.5 when negative, then
// truncate.
int RoundHalfAwayFromZero(double value);
// The control change a control-change map value binds at run time: its
// rounded value when 0..119, else -1.
int RuntimeCcOfMapValue(double value);
// The normalized value of a control-change map parameter that stores cc:
// (cc + 1) / 128 for 0..127, 0 (none) otherwise.
double MapNormalizedOfCc(int cc);

// The per-entry state of a takeover: the last value of the control change
// that reached the entry, the target's normalized value right after this
// entry last wrote it, and the base of the scaled takeover; -1 each for none.
struct TakeoverState {
    int lastCc = -1;
    double lastWritten = -1.0;
    double anchor = -1.0;
};

struct TakeoverStep {
    bool write = false;   // write `value` (normalized) to the target
    double value = 0.0;
    TakeoverState next;   // when write, next.lastWritten is for the caller to set
};

// One control-change value v (0..127) reaching an entry whose target stands
// at normalized x. Modes above 2 act as scale. Real-time safe.
TakeoverStep Takeover(std::uint32_t mode, int v, double x, const TakeoverState& state);

// A navigation action's control change brought value v: true when a step
// fires (the first value of 64 or more after one below 64, or after none).
bool NavigationFires(int& lastValue, int v);

// An effect-knob parameter of a slot (not its type parameter): 118..161
// without 126, 135, 144, 153.
bool IsEffectKnobParam(int paramIdx);

// One shown knob of an effect type's panel: shown while the condition knob's
// normalized value, quantized to conditionCount steps, equals conditionValue,
// or always when conditionKnob is -1.
struct EffectKnobEntry {
    std::int32_t knob;
    std::int32_t conditionKnob;
    std::int32_t conditionValue;
    std::int32_t conditionCount;
};
struct EffectKnobLayout {
    std::int32_t count;
    std::array<EffectKnobEntry, kFxKnobs> entries;
};

} // namespace orl::learn

namespace orl::fx_layout {
// One row per effect type 0..12, the knobs in the order the page shows them.
extern const std::array<learn::EffectKnobLayout, 13> kEffectKnobLayouts;
} // namespace orl::fx_layout

namespace orl::learn {

// The knob number 0..7 that the position-th shown knob (0-based) of effect
// type `type` is, given the slot's knobs' normalized values; -1 when the type
// is reserved (above 12) or fewer knobs are shown.
int ShownEffectKnob(int type, int position, std::span<const double, kFxKnobs> knobNormalized);

// A learn request from the page (message 218). Integers keep their 64-bit
// value; a missing or non-integer member, or one beyond 64 bits, is -1.
struct MidiLearnRequest {
    enum class Op { SetActive, SelectTarget, Assign, ClearTarget, ClearAll, Save, Load, SetDefault };
    Op op = Op::ClearAll;
    bool active = false;
    std::int64_t paramIdx = -1;
    std::int64_t cc = -1;
};

// Parses a request without exceptions. Nothing for an empty payload, text
// that is not a JSON object, an "op" that is missing, not a string or unknown.
std::optional<MidiLearnRequest> ParseMidiLearnRequest(const void* data, int size);

// The learn state for the page (message 219), compact JSON with sorted keys:
// {"active", "assignments" {param or action target: cc}, "selectedParamIdx"}.
// runtimeCcs holds each parameter's bound control change or -1; actionCcs the
// patchPrev and patchNext control changes or -1.
std::string MidiLearnStateJson(bool active, int learnTarget, std::span<const int, kNumTargets> runtimeCcs,
                               std::array<int, 2> actionCcs);

} // namespace orl::learn
