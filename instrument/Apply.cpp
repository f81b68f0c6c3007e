#include "instrument/Apply.h"

#include "engine/ADSR.h"
#include "engine/EngineTypes.h"
#include "engine/shapes/ValueCurves.h"
#include "instrument/ParamSpecs.h"

#include <cmath>
#include <cstdint>

namespace orl::apply {

namespace {

namespace sh = orl::dsp::shapes;
using orl::dsp::ADSR;
using orl::dsp::VoiceManager;

// Menu items arrive as whole numbers; halves go away from zero, as the parameter table rounds.
int roundToItem(double x)
{
    return static_cast<int>(std::lround(x));
}

bool inRange(int n, int lo, int hi)
{
    return n >= lo && n <= hi;
}

// The menus' out-of-range fallbacks are the panel defaults of each control.
orl::dsp::BendMode bendModeItem(int n)
{
    return static_cast<orl::dsp::BendMode>(inRange(n, 0, 2) ? n : 1);
}

orl::dsp::ModMode modModeItem(int n)
{
    return static_cast<orl::dsp::ModMode>(n == 1 || n == 2 ? n : 0);
}

// The VCO2 menu has no square: its fourth item is the noise source.
orl::dsp::OscWave vco2WaveItem(int n)
{
    using orl::dsp::OscWave;
    switch (n) {
    case 0: return OscWave::Triangle;
    case 1: return OscWave::Sawtooth;
    case 2: return OscWave::Pulse;
    case 3: return OscWave::Noise;
    default: return OscWave::Sawtooth;
    }
}

// ENV-1 and its VCF copy take different times from the same knob.
template <class Setter>
void setEnv1Pair(VoiceManager& vm, Setter setter, double env1Value, double vcfValue)
{
    vm.for_each_env1([&](ADSR& e) { (e.*setter)(env1Value); });
    vm.for_each_env1_vcf([&](ADSR& e) { (e.*setter)(vcfValue); });
}

template <class Setter, class Value>
void setAllFourEnvs(VoiceManager& vm, Setter setter, Value value)
{
    vm.for_each_env1([&](ADSR& e) { (e.*setter)(value); });
    vm.for_each_env1_vcf([&](ADSR& e) { (e.*setter)(value); });
    vm.for_each_env2([&](ADSR& e) { (e.*setter)(value); });
}

template <class Setter, class Value>
void setEnv2(VoiceManager& vm, Setter setter, Value value)
{
    vm.for_each_env2([&](ADSR& e) { (e.*setter)(value); });
}

} // namespace

void patchParam(VoiceManager& vm, int paramIdx, int id, double normalized)
{
    const double x = orl::params::normalizedToReal(paramIdx, normalized);
    const int n = roundToItem(x);

    switch (id) {
    case 6: vm.setOctaveShift(n - 2); break;
    // Written directly: changing the assign mode must not cut the notes that sound.
    case 7: vm.assignMode = static_cast<std::uint8_t>(inRange(n, 0, 4) ? n : 3); break;
    case 8: vm.setUnisonDetune(x); break;
    case 9: vm.setHoldMode(n); break;
    case 10: vm.setPortamentoTime(x); break;
    case 11: vm.setBendRangeSemitones(x); break;
    case 12: vm.setVCO1BendMode(bendModeItem(n)); break;
    case 13: vm.setVCO2BendMode(bendModeItem(n)); break;
    case 14: vm.setAftertouchSensitivity(x); break;
    case 15: vm.setLFO2Rate(x); break;
    case 16: vm.setLFO2Dest(static_cast<orl::dsp::LFO2Dest>(n)); break;
    case 185: vm.setLfo2SyncOn(n != 0); break;
    case 186: vm.setLfo2SyncDiv(n); break;
    default: break;
    }
}

void toneParam(VoiceManager& vm, int paramIdx, int id, double normalized)
{
    using orl::dsp::LFOWave;
    using orl::dsp::OscWave;

    const double x = orl::params::normalizedToReal(paramIdx, normalized);
    const int n = roundToItem(x);
    // The knob position, for the curves the engine calibrates on it rather than on x.
    const double p = !(normalized > 0.0) ? 0.0 : (normalized > 1.0 ? 1.0 : normalized);

    switch (id) {
    case 17: break; // reserved
    case 18: vm.setVCOKeyFollow(x); break;
    case 19:
        vm.setVCOKeyFollowTarget(static_cast<orl::dsp::VCOKeyFollowTarget>(inRange(n, 0, 2) ? n : 1));
        break;
    case 20: vm.setVCO1ModMode(modModeItem(n)); break;
    case 21: vm.setVCO1RangeOctaves(n - 2); break;
    case 22: vm.setVCO1Wave(static_cast<OscWave>(inRange(n, 0, 3) ? n : 1)); break;
    case 23: vm.setVCO2ModMode(modModeItem(n)); break;
    case 24: vm.setVCO2RangeIndex(n); break;
    case 25: vm.setVCO2Wave(vco2WaveItem(n)); break;
    case 26: vm.setVCO2FineTune(x); break;
    case 27: vm.setVCOMix(x); break;
    case 28: vm.setHPFCutoff(x); break;
    case 29: vm.setVCFBaseCutoff(x); break;
    case 30: vm.setVCFResonance(x); break;
    case 31: vm.setVCFEnvSelect(n); break;
    case 32: vm.setVCFEnvPolarityInverted(n != 0); break;
    case 33: vm.setVCFEnvDepthPanels(sh::vcfEnvDepthNormToPanels(p)); break;
    case 34: vm.setVCFLFOAmount(x); break;
    case 35: vm.setVCFKeyFollow(x); break;
    case 36: vm.setVCALevel(x); break;
    case 37: vm.setVCALFOAmount(x); break;

    case 38:
        setEnv1Pair(vm, &ADSR::setAttack, sh::env1AttackInternalEnvMsFromNorm(p),
                    sh::env1AttackVcfInternalEnvMsFromNorm(p));
        break;
    case 39:
        setEnv1Pair(vm, &ADSR::setDecay, sh::env1DecayInternalEnvMsFromNorm(p),
                    sh::env1DecayVcfInternalEnvMsFromNorm(p));
        break;
    case 40: setEnv1Pair(vm, &ADSR::setSustain, x, x); break;
    case 41:
        setEnv1Pair(vm, &ADSR::setRelease, sh::env1ReleaseInternalEnvMsFromNorm(p),
                    sh::env1ReleaseVcfInternalEnvMsFromNorm(p));
        break;
    case 42: setEnv1Pair(vm, &ADSR::setKeyFollow, x, x); break;
    case 43: // item 0 is "On"
        vm.for_each_env1([on = n == 0](ADSR& e) { e.setDynamicsEnabled(on); });
        vm.for_each_env1_vcf([on = n == 0](ADSR& e) { e.setDynamicsEnabled(on); });
        break;

    case 44: setEnv2(vm, &ADSR::setAttack, sh::env2AttackInternalEnvMsFromNorm(p)); break;
    case 45: setEnv2(vm, &ADSR::setDecay, sh::env2DecayInternalEnvMsFromNorm(p)); break;
    case 46: setEnv2(vm, &ADSR::setSustain, sh::env2SustainNormToLevel(p)); break;
    case 47: setEnv2(vm, &ADSR::setRelease, sh::env2ReleaseInternalEnvMsFromNorm(p)); break;
    case 48: setEnv2(vm, &ADSR::setKeyFollow, sh::env2KeyFollowNormToAmount(p)); break;
    case 49: setEnv2(vm, &ADSR::setDynamicsEnabled, n == 0); break;

    case 50:
        vm.setLfo1Rate(x);
        vm.setLfo1RandomRate(sh::lfo1RandomRateNormToHz(p));
        break;
    case 51: vm.setLfo1Wave(static_cast<LFOWave>(inRange(n, 0, 4) ? n : 0)); break;
    case 52: vm.setLfo1Delay(x); break;
    case 53: vm.setVCOModLFOAmount(x); break;
    case 54: vm.setVCOModEnv1Amount(x); break;
    case 55: vm.setPulseWidth(x); break;
    case 56: vm.setPWMAmount(x); break;
    case 57: vm.setPWMSource(static_cast<orl::dsp::PWMSource>(n)); break;
    case 58: vm.setPWMPolarityInverted(n != 0); break;
    case 59: vm.setXModManual(x); break;
    case 60: vm.setXModEnv1Amount(x); break;
    case 61: vm.setXModPolarityInverted(n != 0); break;
    case 62: vm.setSyncMode(static_cast<orl::dsp::SyncMode>(n)); break;
    // The time scaling reads the knob position itself.
    case 63: setAllFourEnvs(vm, &ADSR::setDynamicsTime, p); break;
    case 64: setAllFourEnvs(vm, &ADSR::setDynamicsLevel, sh::dynamicsLevelNormToDepth(x)); break;
    case 65: setAllFourEnvs(vm, &ADSR::setResetMode, n == 0); break;

    case 181: vm.setLfo1SyncOn(n != 0); break;
    case 182: vm.setLfo1SyncDiv(n); break;
    default: break;
    }
}

} // namespace orl::apply
