/*
 * Routes one parameter change to the voice engine: a switch on the identifier picks the
 * VoiceManager setter and the form of the value it gets. That form is the real value x, the menu
 * item n rounded from it, or, for some tone settings, the knob position p, often sent through a
 * curve from ValueCurves.h. Small helpers turn several menu items into engine enums and replace an
 * item outside the menu before the cast. Nothing is stored here, so a call depends only on its
 * arguments and the VoiceManager it is given.
 */
#include "instrument/Apply.h"

#include "engine/EngineTypes.h"
#include "engine/shapes/ValueCurves.h"
#include "params/ParamIds.h"

#include <algorithm>
#include <cmath>

namespace orl::apply {

namespace {

namespace sh = orl::dsp::shapes;
namespace P = orl::params;
using orl::dsp::VoiceManager;

// Menu items arrive as whole numbers; halves go away from zero, as the parameter table rounds.
int roundToItem(double x)
{
    return static_cast<int>(std::lround(x));
}

// Both ends count as inside, so a three-item menu is checked with 0 and 2.
bool inRange(int n, int lo, int hi)
{
    return n >= lo && n <= hi;
}

// The menus' out-of-range fallbacks are the panel defaults of each control.
orl::dsp::BendMode bendModeItem(int n)
{
    // An item outside 0..2 becomes 1 and is not pulled to the nearest end: 7 gives 1, not 2.
    return static_cast<orl::dsp::BendMode>(inRange(n, 0, 2) ? n : 1);
}

// Same three items as the bend menu, but the fallback is 0, so an unknown item 3 gives 0 here and
// 1 there.
orl::dsp::ModMode modModeItem(int n)
{
    return static_cast<orl::dsp::ModMode>(n == 1 || n == 2 ? n : 0);
}

orl::dsp::AssignMode assignModeItem(int n)
{
    using orl::dsp::AssignMode;
    // The upper bound is the enum's own value for Poly2, so a mode placed after Poly2 would be
    // turned into Poly1 until this check is widened.
    return inRange(n, 0, static_cast<int>(AssignMode::Poly2)) ? static_cast<AssignMode>(n) : AssignMode::Poly1;
}

// Above the menu is Off, below it MIDI.
orl::dsp::HoldMode holdModeItem(int n)
{
    // Clamped to the nearest end, unlike the menus above that fall back to one default: -1 gives 0
    // and 5 gives 2.
    return static_cast<orl::dsp::HoldMode>(std::clamp(n, 0, 2));
}

// The VCO2 menu has no square: its fourth item is the noise source.
orl::dsp::OscWave vco2WaveItem(int n)
{
    using orl::dsp::OscWave;
    // Mapped item by item because the menu's order is not the engine enum's; a plain cast, as VCO1
    // uses, would not give noise for item 3. Any other item gives the sawtooth, the same as item
    // 1.
    switch (n) {
    case 0: return OscWave::Triangle;
    case 1: return OscWave::Sawtooth;
    case 2: return OscWave::Pulse;
    case 3: return OscWave::Noise;
    default: return OscWave::Sawtooth;
    }
}

} // namespace

// x is the parameter's real value, n the same as a menu item.
void patchParam(VoiceManager& vm, int id, double x)
{
    // Computed for every identifier, though only the menu and switch cases use it; the continuous
    // settings take x unrounded, so no fraction is lost.
    const int n = roundToItem(x);

    switch (id) {
    // The menu counts from 0 and the engine from the middle item: item 0 is -2, item 2 is no
    // shift, item 4 would be +2.
    case P::kOctaveShift: vm.setOctaveShift(n - 2); break;
    // Written directly: changing the assign mode must not cut the notes that sound.
    case P::kAssignMode: vm.assignMode = assignModeItem(n); break;
    case P::kUnisonDetune: vm.setUnisonDetune(x); break;
    case P::kHold: vm.setHoldMode(holdModeItem(n)); break;
    case P::kPortamento: vm.setPortamentoTime(x); break;
    case P::kBendRange: vm.setBendRangeSemitones(x); break;
    case P::kVco1Bend: vm.setVCO1BendMode(bendModeItem(n)); break;
    case P::kVco2Bend: vm.setVCO2BendMode(bendModeItem(n)); break;
    case P::kAftertouchSens: vm.setAftertouchSensitivity(x); break;
    case P::kLfo2Rate: vm.setLFO2Rate(x); break;
    case P::kAftertouchMode: vm.setLFO2Dest(static_cast<orl::dsp::LFO2Dest>(n)); break;
    case P::kLfo2Sync: vm.setLfo2SyncOn(n != 0); break;
    case P::kLfo2SyncDiv: vm.setLfo2SyncDiv(n); break;
    default: break;
    }
}

void toneParam(VoiceManager& vm, int id, double x, double normalized)
{
    using orl::dsp::LFOWave;
    using orl::dsp::OscWave;

    // Menus and switches use n, most continuous settings x. The test for p below is written as a
    // negation so that a NaN also ends as 0; values above 1 become 1.
    const int n = roundToItem(x);
    // The knob position, for the curves the engine calibrates on it rather than on x.
    const double p = !(normalized > 0.0) ? 0.0 : (normalized > 1.0 ? 1.0 : normalized);

    switch (id) {
    case P::kToneReserved: break; // reserved
    case P::kVcoKeyFollow: vm.setVCOKeyFollow(x); break;
    case P::kVcoKeyFollowSelect:
        vm.setVCOKeyFollowTarget(static_cast<orl::dsp::VCOKeyFollowTarget>(inRange(n, 0, 2) ? n : 1));
        break;
    case P::kVco1Mod: vm.setVCO1ModMode(modModeItem(n)); break;
    // Item 2 is the unshifted range: 0 gives -2 octaves and 3 gives +1. VCO2's range below hands
    // over the item itself, without this offset.
    case P::kVco1Range: vm.setVCO1RangeOctaves(n - 2); break;
    // VCO1's items are the engine's wave values themselves, so a checked cast is enough here,
    // while VCO2 needs vco2WaveItem.
    case P::kVco1Wave: vm.setVCO1Wave(static_cast<OscWave>(inRange(n, 0, 3) ? n : 1)); break;
    case P::kVco2Mod: vm.setVCO2ModMode(modModeItem(n)); break;
    case P::kVco2Range: vm.setVCO2RangeIndex(n); break;
    case P::kVco2Wave: vm.setVCO2Wave(vco2WaveItem(n)); break;
    case P::kVco2Fine: vm.setVCO2FineTune(x); break;
    case P::kVcoMix: vm.setVCOMix(x); break;
    case P::kHpfCutoff: vm.setHPFCutoff(x); break;
    case P::kVcfCutoff: vm.setVCFBaseCutoff(x); break;
    case P::kVcfResonance: vm.setVCFResonance(x); break;
    case P::kVcfEnvSelect: vm.setVCFEnvSelect(n); break;
    case P::kVcfEnvPolarity: vm.setVCFEnvPolarityInverted(n != 0); break;
    // The curve starts from the knob position; passing x would apply it to a value that may
    // already be curved.
    case P::kVcfEnvAmount: vm.setVCFEnvDepthPanels(sh::vcfEnvDepthNormToPanels(p)); break;
    case P::kVcfLfoAmount: vm.setVCFLFOAmount(x); break;
    case P::kVcfKeyFollow: vm.setVCFKeyFollow(x); break;
    case P::kVcaLevel: vm.setVCALevel(x); break;
    case P::kVcaLfoAmount: vm.setVCALFOAmount(x); break;

    // ENV-1 and its VCF copy take different times from the same knob.
    case P::kEnv1Attack:
        vm.setEnv1Attack(sh::env1AttackInternalEnvMsFromNorm(p), sh::env1AttackVcfInternalEnvMsFromNorm(p));
        break;
    case P::kEnv1Decay:
        vm.setEnv1Decay(sh::env1DecayInternalEnvMsFromNorm(p), sh::env1DecayVcfInternalEnvMsFromNorm(p));
        break;
    case P::kEnv1Sustain: vm.setEnv1Sustain(x); break;
    case P::kEnv1Release:
        vm.setEnv1Release(sh::env1ReleaseInternalEnvMsFromNorm(p), sh::env1ReleaseVcfInternalEnvMsFromNorm(p));
        break;
    case P::kEnv1KeyFollow: vm.setEnv1KeyFollow(x); break;
    case P::kEnv1Dynamics: vm.setEnv1DynamicsEnabled(n == 0); break; // item 0 is "On"

    // ENV-2 takes a single time for each stage, where ENV-1 takes a pair. Its sustain and key
    // follow also go through curves of p, while ENV-1 hands over x for both.
    case P::kEnv2Attack: vm.setEnv2Attack(sh::env2AttackInternalEnvMsFromNorm(p)); break;
    case P::kEnv2Decay: vm.setEnv2Decay(sh::env2DecayInternalEnvMsFromNorm(p)); break;
    case P::kEnv2Sustain: vm.setEnv2Sustain(sh::env2SustainNormToLevel(p)); break;
    case P::kEnv2Release: vm.setEnv2Release(sh::env2ReleaseInternalEnvMsFromNorm(p)); break;
    case P::kEnv2KeyFollow: vm.setEnv2KeyFollow(sh::env2KeyFollowNormToAmount(p)); break;
    // Item 0 switches it on, as for ENV-1 and the envelope reset below; the polarity and sync
    // switches are the other way round, with 0 as off.
    case P::kEnv2Dynamics: vm.setEnv2DynamicsEnabled(n == 0); break;

    case P::kLfo1Rate:
        // One knob sets two rates, the second from its own curve of p. Both are set whatever wave
        // is selected, so the wave case below need not touch the rate.
        vm.setLfo1Rate(x);
        vm.setLfo1RandomRate(sh::lfo1RandomRateNormToHz(p));
        break;
    case P::kLfo1Wave: vm.setLfo1Wave(static_cast<LFOWave>(inRange(n, 0, 4) ? n : 0)); break;
    case P::kLfo1Delay: vm.setLfo1Delay(x); break;
    case P::kVcoModLfo: vm.setVCOModLFOAmount(x); break;
    case P::kVcoModEnv1: vm.setVCOModEnv1Amount(x); break;
    case P::kPulseWidth: vm.setPulseWidth(x); break;
    case P::kPwmAmount: vm.setPWMAmount(x); break;
    case P::kPwmSource: vm.setPWMSource(static_cast<orl::dsp::PWMSource>(n)); break;
    case P::kPwmPolarity: vm.setPWMPolarityInverted(n != 0); break;
    case P::kCrossMod: vm.setXModManual(x); break;
    case P::kCrossModEnv1: vm.setXModEnv1Amount(x); break;
    case P::kCrossModPolarity: vm.setXModPolarityInverted(n != 0); break;
    case P::kVcoSync: vm.setSyncMode(static_cast<orl::dsp::SyncMode>(n)); break;
    // The time scaling reads the knob position itself.
    case P::kDynamicsTime: vm.setEnvDynamicsTime(p); break;
    case P::kDynamicsLevel: vm.setEnvDynamicsLevel(sh::dynamicsLevelNormToDepth(x)); break;
    case P::kEnvReset: vm.setEnvResetMode(n == 0); break;

    case P::kUpperLfo1Sync: vm.setLfo1SyncOn(n != 0); break;
    case P::kUpperLfo1SyncDiv: vm.setLfo1SyncDiv(n); break;
    default: break;
    }
}

} // namespace orl::apply
