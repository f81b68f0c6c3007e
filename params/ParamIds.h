#pragma once
// The names of the instrument's parameter indices and of the numbers routed
// on beside them: key and assign modes, the hold items, the page's message
// tags and the meters' control tags. Code, tests and benchmarks use these; the
// parameter table (ParamTable.h) writes its rows with them.
#include <cstdint>

namespace orl::params {

inline constexpr int kNumParams = 378;
inline constexpr int kNumInstrumentParams = 189; // 0..188; 189..377 are their CC assignments
inline constexpr int kCcMapBase = 189;           // row p + 189 holds the CC bound to p
static_assert(kCcMapBase + kNumInstrumentParams == kNumParams);

// Master and patch: the upper tone's performance settings are 6..16.
enum PatchParam : int {
    kMasterVolume = 0,
    kMasterTune = 1,
    kDynamicsSens = 2,
    kKeyMode = 3,
    kSplitPoint = 4,
    kBalance = 5,
    kOctaveShift = 6,
    kAssignMode = 7,
    kUnisonDetune = 8,
    kHold = 9,
    kPortamento = 10,
    kBendRange = 11,
    kVco1Bend = 12,
    kVco2Bend = 13,
    kAftertouchSens = 14,
    kLfo2Rate = 15,
    kAftertouchMode = 16,
};
inline constexpr int kUpperPatchFirst = kOctaveShift;
inline constexpr int kUpperPatchLast = kAftertouchMode;
// The lower tone's copies of 6..16 are 170..180.
inline constexpr int kLowerPatchOffset = 164;
inline constexpr int kLowerPatchFirst = kUpperPatchFirst + kLowerPatchOffset;
inline constexpr int kLowerPatchLast = kUpperPatchLast + kLowerPatchOffset;

// The two tone blocks: upper (A) 17..65, lower (B) 66..114, the upper block
// shifted by 49. The names are the upper tone's indices.
inline constexpr int kToneBlockSize = 49;
inline constexpr int kUpperToneBase = 17;
inline constexpr int kLowerToneOffset = kToneBlockSize;
inline constexpr int kLowerToneBase = kUpperToneBase + kLowerToneOffset;
inline constexpr int kUpperToneLast = kUpperToneBase + kToneBlockSize - 1;
inline constexpr int kLowerToneLast = kLowerToneBase + kToneBlockSize - 1;
enum ToneParam : int {
    kToneReserved = kUpperToneBase,
    kVcoKeyFollow,
    kVcoKeyFollowSelect,
    kVco1Mod,
    kVco1Range,
    kVco1Wave,
    kVco2Mod,
    kVco2Range,
    kVco2Wave,
    kVco2Fine,
    kVcoMix,
    kHpfCutoff,
    kVcfCutoff,
    kVcfResonance,
    kVcfEnvSelect,
    kVcfEnvPolarity,
    kVcfEnvAmount,
    kVcfLfoAmount,
    kVcfKeyFollow,
    kVcaLevel,
    kVcaLfoAmount,
    kEnv1Attack,
    kEnv1Decay,
    kEnv1Sustain,
    kEnv1Release,
    kEnv1KeyFollow,
    kEnv1Dynamics,
    kEnv2Attack,
    kEnv2Decay,
    kEnv2Sustain,
    kEnv2Release,
    kEnv2KeyFollow,
    kEnv2Dynamics,
    kLfo1Rate,
    kLfo1Wave,
    kLfo1Delay,
    kVcoModLfo,
    kVcoModEnv1,
    kPulseWidth,
    kPwmAmount,
    kPwmSource,
    kPwmPolarity,
    kCrossMod,
    kCrossModEnv1,
    kCrossModPolarity,
    kVcoSync,
    kDynamicsTime,
    kDynamicsLevel,
    kEnvReset,
};
static_assert(kEnvReset == kUpperToneLast && kLowerToneLast == 114);

// Settings.
inline constexpr int kOversampling = 115;
inline constexpr int kPolyphony = 116;

// Effect slots s = 0..4: the type at 117 + 9 s, its eight knobs after it.
inline constexpr int kFxSlotCount = 5;
inline constexpr int kFxKnobCount = 8;
inline constexpr int kFxSlotStride = 1 + kFxKnobCount;
inline constexpr int kFxTypeBase = 117;
inline constexpr int kFxLast = kFxTypeBase + kFxSlotCount * kFxSlotStride - 1;
static_assert(kFxLast == 161);
constexpr int fxTypeParam(int slot) { return kFxTypeBase + kFxSlotStride * slot; }
constexpr int fxKnobParam(int slot, int knob) { return fxTypeParam(slot) + 1 + knob; }

// Read by the patch library when it loads a patch.
inline constexpr int kFxChainLock = 162;
// Slot s's bypass at 163 + s.
inline constexpr int kFxBypassBase = 163;
constexpr int fxBypassParam(int slot) { return kFxBypassBase + slot; }
static_assert(fxBypassParam(kFxSlotCount - 1) == 167);

inline constexpr int kPatchVolume = 168;
inline constexpr int kStereoMode = 169;

// LFO tempo sync: the upper tone's LFO-1 and the patch's LFO-2 at 181, 182 and
// 185, 186; the lower tone's copies two places further on.
inline constexpr int kUpperLfo1Sync = 181;
inline constexpr int kUpperLfo1SyncDiv = 182;
inline constexpr int kLowerLfo1Sync = 183;
inline constexpr int kLowerLfo1SyncDiv = 184;
inline constexpr int kLfo2Sync = 185;
inline constexpr int kLfo2SyncDiv = 186;
inline constexpr int kLowerLfo2Sync = 187;
inline constexpr int kLowerLfo2SyncDiv = 188;
inline constexpr int kLowerSyncOffset = 2;
static_assert(kLowerLfo1Sync == kUpperLfo1Sync + kLowerSyncOffset && kLowerLfo2SyncDiv == kLfo2SyncDiv + kLowerSyncOffset);
static_assert(kLowerLfo2SyncDiv + 1 == kNumInstrumentParams);

constexpr int ccMapParam(int param) { return kCcMapBase + param; }

// Items of the key-mode parameter, in the hardware's order.
enum class KeyMode : int { Whole = 0, Split2 = 1, Split1 = 2, Dual = 3 };
// Items of the assign-mode parameter; out-of-range values play as Poly-1.
enum class AssignMode : int { Solo = 0, Unison1 = 1, Unison2 = 2, Poly1 = 3, Poly2 = 4 };
// Items of the hold parameter: MIDI lets the damper pedal hold.
enum class HoldItem : int { Midi = 0, On = 1, Off = 2 };

} // namespace orl::params

namespace orl {

// Application messages between the page and the instrument, in both directions.
enum AppMessageTag : int32_t {
    // page to instrument
    kMsgResizeEditor = 100,
    kMsgUIState = 200,
    kMsgPresetAction = 202,
    kMsgOpenUrl = 206,
    kMsgMidiPortSelect = 209,
    kMsgMidiPortListRequest = 210,
    kMsgKeyEvent = 212,
    kMsgSetClipboard = 215,
    kMsgGetClipboard = 216,
    kMsgMidiLearn = 218,
    kMsgOpenManualPdf = 221,
    kMsgRequestInit = 222,
    // both ways
    kMsgUIPrefs = 205,
    // instrument to page
    kMsgUIStateRestore = 201,
    kMsgActionResult = 203,
    kMsgLibrarySnapshot = 204,
    kMsgParamValues = 207,
    kMsgMidiPortList = 208,
    kMsgBuildVariant = 211,
    kMsgClipboardText = 217,
    kMsgMidiLearnState = 219,
    kMsgMidiMapResult = 220,
    kMsgStatusNotice = 223,
};

// The page's display-only controls the pump refreshes.
enum MeterTag : int {
    kMeterPeakLeft = 0,
    kMeterPeakRight = 1,
    kMeterPitchBend = 2,
    kMeterModWheel = 3,
    kMeterMidiVolume = 4,
    kMeterTempo = 5,
};

} // namespace orl
