/*
 * Drives parameter ids through patchParam and toneParam and checks that the matching engine
 * setting changes. A table gives each parameter a value and a check; the fixture sets the
 * parameter, hands its real and normalized value to the route on a fresh VoiceManager, and the
 * check reads the result. Settings that cannot be read back are compared by sound and envelope
 * traces against a reference manager that got the expected engine call directly. A second table
 * feeds menus values outside their items. The comparisons rest on two freshly prepared managers
 * behaving identically and on traces running on copies.
 */
#include "instrument/Apply.h"
#include "params/ParamIds.h"
#include "tests/instrument/ParamSet.h"
#include "tests/support/AllocationCounter.h"

#include "engine/ADSR.h"
#include "engine/EngineTypes.h"
#include "engine/VoiceManager.h"
#include "engine/shapes/ValueCurves.h"
#include "framework/IParam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace orl::dsp;
namespace sh = orl::dsp::shapes;
namespace P = orl::params;
using orl::test::ParamSet;

// Sample counts in the traces are in terms of this rate: 2400 samples are 50 ms.
constexpr double kRate = 48000.0;
// Checks read the last voice because a setting that reached only the first voices would still look
// right on voice 0.
constexpr std::size_t kLastVoice = VoiceManager::kMaxVoices - 1;

// The caller owns the manager. Each call starts from the same defaults, so two results differ only
// by what is applied to them afterwards.
std::unique_ptr<VoiceManager> preparedManager()
{
    auto vm = std::make_unique<VoiceManager>();
    vm->prepare(kRate);
    return vm;
}

// A held two-note phrase through an open filter, with aftertouch and LFO pitch modulation,
// so that the settings without a read-back (aftertouch sensitivity, VCF key follow, VCA
// LFO, LFO delay) are heard. Renders a copy: the manager under test keeps its state.
std::vector<double> renderPhrase(const VoiceManager& source)
{
    auto vm = std::make_unique<VoiceManager>(source);
    // Both sides of a comparison get these same four values, so a difference in the output comes
    // from the setting under test and not from them. In return, this trace is a poor witness for
    // those four; the VCA level and cutoff rows read their targets directly.
    vm->setVCALevel(1.0);
    vm->setVCFBaseCutoff(1500.0);
    vm->setAftertouch(1.0);
    vm->setVCOModLFOAmount(1.0);
    std::vector<double> out;
    auto run = [&](int samples) {
        for (int i = 0; i < samples; ++i)
            out.push_back(vm->process());
    };
    vm->noteOn(60, 0.6);
    run(2400);
    // The second key goes down while the first is still held, so the phrase has a stretch with two
    // notes before the common release.
    vm->noteOn(67, 0.6);
    run(2400);
    // Both keys are released together and 50 ms of the tail are kept, so the result holds 7200
    // samples in all.
    vm->noteOff(60);
    vm->noteOff(67);
    run(2400);
    return out;
}

// Every envelope of the first and last voice, each run on a copy through attack, decay to
// a low sustain, release and a retrigger, at a key and velocity where key follow and
// dynamics act.
std::vector<double> traceEnvelopes(const VoiceManager& vm)
{
    // Ends up with 2 voices x 4 envelopes x 3300 samples = 26400 values, in a fixed order, so that
    // two traces can be compared index by index.
    std::vector<double> out;
    for (const Voice* v : {&vm.voices[0], &vm.voices[kLastVoice]}) {
        // Pointers to members let one loop visit the four envelopes of a voice. An envelope
        // missing from this list would go unchecked in the rows that rely on expectSameAs.
        for (ADSR Voice::*env : {&Voice::env1, &Voice::env1Vcf, &Voice::env2, &Voice::env2Vcf}) {
            ADSR e = v->*env;
            // Key and velocity are set before noteOn so that the whole run, attack included, uses
            // them.
            e.key = 84;
            e.velocity = 0.3;
            // This overwrites the sustain of the envelope under test, so the trace cannot show a
            // sustain setting. The two sustain rows therefore read sustain() directly.
            e.setSustain(0.2);
            auto run = [&](int samples) {
                for (int i = 0; i < samples; ++i)
                    out.push_back(e.process());
            };
            e.noteOn(false);
            run(2400);
            e.noteOff();
            // 300 samples are 6.25 ms, so an envelope with a longer release is still falling when
            // the next noteOn arrives. That retrigger from a partly released level is where the
            // reset mode can show.
            run(300);
            e.noteOn(false);
            run(600);
        }
    }
    return out;
}

// Largest absolute difference between samples at the same index; two empty traces give 0.
double maxDifference(const std::vector<double>& a, const std::vector<double>& b)
{
    // Traces of unequal length start at 1e300, which no tolerance accepts, so a length mismatch
    // fails instead of being judged on the common part alone.
    double d = a.size() == b.size() ? 0.0 : 1e300;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

// The two differences stay apart because a setting may show in the envelopes and hardly in the
// phrase, or the reverse; expectSameAs accepts a change in either one.
struct Observed {
    double sound;
    double envelopes;
};

// Neither manager is altered, as both traces work on copies. The same pair, or the shared base,
// can be compared again and again.
Observed differences(const VoiceManager& a, const VoiceManager& b)
{
    return {maxDifference(renderPhrase(a), renderPhrase(b)), maxDifference(traceEnvelopes(a), traceEnvelopes(b))};
}

// Holds references only and must not outlive the managers of the row being checked. The manager
// under test is not const, because the two key-follow checks make a further engine call to bring
// the setting into view.
struct Ctx {
    VoiceManager& vm;          // the manager the parameter was applied to
    const VoiceManager& base;  // an untouched one
    double p;                  // the normalized value handed in
    const Voice& voice() const { return vm.voices[kLastVoice]; }
    const Voice& baseVoice() const { return base.voices[kLastVoice]; }
};

// The tolerance is relative above 1 and absolute below: an expected 1000 allows 1e-3, an expected
// 0.25 allows 1e-6.
void expectNear(double actual, double expected)
{
    EXPECT_NEAR(actual, expected, 1e-6 * std::max(1.0, std::abs(expected)));
}

// For settings without a read-back: the manager sounds and envelopes exactly like one
// given the expected engine call, and unlike an untouched one.
using RefCall = void (*)(VoiceManager& ref, double p);
// RefCall is a plain function pointer, so only lambdas without a capture convert to it. That is
// why the normalized value travels as an argument instead of being captured from the Ctx.
void expectSameAs(const Ctx& c, RefCall call)
{
    auto ref = preparedManager();
    call(*ref, c.p);
    const Observed same = differences(c.vm, *ref);
    EXPECT_LT(same.sound, 1e-9);
    EXPECT_LT(same.envelopes, 1e-9);
    // Without this second comparison a row could pass for nothing: if the table value equalled the
    // default, or the traces did not react to the setting, the manager would match the reference
    // anyway. The change must exceed 1e-6, a thousand times the 1e-9 allowed against the
    // reference.
    const Observed changed = differences(c.vm, c.base);
    EXPECT_TRUE(changed.sound > 1e-6 || changed.envelopes > 1e-6) << "the setting is not observable";
}

// Both routes under one signature: the engine identifier, the parameter's real value and
// its normalized value (which the performance settings do not read).
using Apply = void (*)(VoiceManager&, int id, double value, double normalized);
using Check = void (*)(Ctx&);

// Drops the normalized value so that both routes fit the Apply signature. The coverage test also
// tells rows apart by comparing against this function's address.
void patchRoute(VoiceManager& vm, int id, double value, double)
{
    orl::apply::patchParam(vm, id, value);
}

void toneRoute(VoiceManager& vm, int id, double value, double normalized)
{
    orl::apply::toneParam(vm, id, value, normalized);
}

// The value must lie inside the parameter's range and differ from the engine default, or the check
// proves nothing. The id is what the route receives; lowerIdx only selects the parameter that
// supplies the value.
struct Row {
    const char* what;
    Apply apply;
    int id;         // the upper tone's index
    int lowerIdx;   // its lower twin
    double value;   // real value set on the parameter
    Check check;
};

// One row per parameter of the two routes; each is applied under its upper index and
// under its lower twin's index, to the manager given.
const Row kRows[] = {
    {"Octave Shift", patchRoute, P::kOctaveShift, P::kOctaveShift + P::kLowerPatchOffset, 3,
     [](Ctx& c) { expectNear(c.voice().vco1BaseFrequency(), 2.0 * c.baseVoice().vco1BaseFrequency()); }},
    {"Assign Mode", patchRoute, P::kAssignMode, P::kAssignMode + P::kLowerPatchOffset, 0, [](Ctx& c) { EXPECT_EQ(c.vm.assignMode, orl::dsp::AssignMode::Solo); }},
    {"Unison Detune", patchRoute, P::kUnisonDetune, P::kUnisonDetune + P::kLowerPatchOffset, 0.25, [](Ctx& c) { expectNear(c.vm.unisonDetune, 0.25); }},
    {"Hold", patchRoute, P::kHold, P::kHold + P::kLowerPatchOffset, 2, [](Ctx& c) { EXPECT_EQ(c.vm.holdMode, orl::dsp::HoldMode::Off); }},
    {"Portamento", patchRoute, P::kPortamento, P::kPortamento + P::kLowerPatchOffset, 378,
     [](Ctx& c) {
         // The coefficient is derived inside the engine, so the expected number comes from a
         // reference manager given the same 378 and is not written out here. The inequality below
         // shows that 378 is not simply the default.
         auto ref = preparedManager();
         ref->setPortamentoTime(378.0);
         expectNear(c.voice().portamentoCoefficient(), ref->voices[kLastVoice].portamentoCoefficient());
         EXPECT_NE(c.voice().portamentoCoefficient(), c.baseVoice().portamentoCoefficient());
     }},
    {"Bend Range", patchRoute, P::kBendRange, P::kBendRange + P::kLowerPatchOffset, 7, [](Ctx& c) { expectNear(c.voice().bendRange, 7.0); }},
    {"VCO1 Bend", patchRoute, P::kVco1Bend, P::kVco1Bend + P::kLowerPatchOffset, 0, [](Ctx& c) { EXPECT_EQ(c.voice().vco1BendMode, BendMode::Wide); }},
    {"VCO2 Bend", patchRoute, P::kVco2Bend, P::kVco2Bend + P::kLowerPatchOffset, 2, [](Ctx& c) { EXPECT_EQ(c.voice().vco2BendMode, BendMode::Off); }},
    {"AT Sens", patchRoute, P::kAftertouchSens, P::kAftertouchSens + P::kLowerPatchOffset, 0.6,
     [](Ctx& c) { expectSameAs(c, [](VoiceManager& r, double) { r.setAftertouchSensitivity(0.6); }); }},
    {"LFO2 Rate", patchRoute, P::kLfo2Rate, P::kLfo2Rate + P::kLowerPatchOffset, 4, [](Ctx& c) { expectNear(c.vm.lfo2RateHz, 4.0); }},
    {"AT Mode", patchRoute, P::kAftertouchMode, P::kAftertouchMode + P::kLowerPatchOffset, 1, [](Ctx& c) { EXPECT_EQ(c.voice().lfo2Dest, LFO2Dest::Vcf); }},
    {"LFO2 Sync", patchRoute, P::kLfo2Sync, P::kLowerLfo2Sync, 1, [](Ctx& c) { EXPECT_TRUE(c.vm.lfo2SyncOn); }},
    {"LFO2 Sync Div", patchRoute, P::kLfo2SyncDiv, P::kLowerLfo2SyncDiv, 13, [](Ctx& c) { EXPECT_EQ(c.vm.lfo2SyncDiv, 13); }},

    {"VCO Key Follow", toneRoute, P::kVcoKeyFollow, P::kVcoKeyFollow + P::kLowerToneOffset, 0.5,
     [](Ctx& c) {
         // The amount shows only on the VCO that is the key-follow target, so the target is fixed
         // first and then read with the argument that selects VCO1.
         c.vm.setVCOKeyFollowTarget(VCOKeyFollowTarget::Vco1);
         expectNear(c.voice().vcoKeyFollowAmount(true), 0.5);
     }},
    {"VCO Key Follow Sel", toneRoute, P::kVcoKeyFollowSelect, P::kVcoKeyFollowSelect + P::kLowerToneOffset, 2,
     [](Ctx& c) {
         // The reverse of the row above: the selection is under test, so an amount other than 1.0
         // is needed to reveal it. With item 2 the second VCO shows 0.25 and the first stays at
         // 1.0.
         c.vm.setVCOKeyFollow(0.25);
         expectNear(c.voice().vcoKeyFollowAmount(false), 0.25);
         expectNear(c.voice().vcoKeyFollowAmount(true), 1.0);
     }},
    {"VCO1 Mod", toneRoute, P::kVco1Mod, P::kVco1Mod + P::kLowerToneOffset, 2, [](Ctx& c) { EXPECT_EQ(c.voice().vco1ModMode, ModMode::Inverted); }},
    {"VCO1 Range", toneRoute, P::kVco1Range, P::kVco1Range + P::kLowerToneOffset, 4,
     [](Ctx& c) { expectNear(c.voice().vco1BaseFrequency(), 4.0 * c.baseVoice().vco1BaseFrequency()); }},
    {"VCO1 Wave", toneRoute, P::kVco1Wave, P::kVco1Wave + P::kLowerToneOffset, 3, [](Ctx& c) { EXPECT_EQ(c.voice().vco1Wave, OscWave::Square); }},
    {"VCO2 Mod", toneRoute, P::kVco2Mod, P::kVco2Mod + P::kLowerToneOffset, 1, [](Ctx& c) { EXPECT_EQ(c.voice().vco2ModMode, ModMode::Off); }},
    {"VCO2 Range", toneRoute, P::kVco2Range, P::kVco2Range + P::kLowerToneOffset, 5,
     [](Ctx& c) { expectNear(c.voice().vco2BaseFrequency(), 4.0 * c.baseVoice().vco2BaseFrequency()); }},
    {"VCO2 Wave", toneRoute, P::kVco2Wave, P::kVco2Wave + P::kLowerToneOffset, 3, // "Noise"
     [](Ctx& c) {
         EXPECT_EQ(c.voice().vco2Wave, OscWave::Noise);
         // Choosing noise has a second effect outside the voices: the manager's own flag must go
         // up as well.
         EXPECT_TRUE(c.vm.needsNoise);
     }},
    {"VCO2 Fine", toneRoute, P::kVco2Fine, P::kVco2Fine + P::kLowerToneOffset, 20, [](Ctx& c) { expectNear(c.voice().vco2FineTune(), 20.0); }},
    {"VCO Mix", toneRoute, P::kVcoMix, P::kVcoMix + P::kLowerToneOffset, 0.8,
     [](Ctx& c) {
         auto ref = preparedManager();
         ref->setVCOMix(0.8);
         expectNear(c.voice().mixPosition(), ref->voices[kLastVoice].mixPosition());
         EXPECT_NE(c.voice().mixPosition(), c.baseVoice().mixPosition());
     }},
    {"HPF Cutoff", toneRoute, P::kHpfCutoff, P::kHpfCutoff + P::kLowerToneOffset, 200, [](Ctx& c) { expectNear(c.voice().hpf.cutoff(), 200.0); }},
    {"VCF Cutoff", toneRoute, P::kVcfCutoff, P::kVcfCutoff + P::kLowerToneOffset, 1000, [](Ctx& c) { expectNear(c.voice().cutoffTarget, 1000.0); }},
    {"VCF Resonance", toneRoute, P::kVcfResonance, P::kVcfResonance + P::kLowerToneOffset, 0.6, [](Ctx& c) { expectNear(c.voice().resonanceTarget, 0.6); }},
    {"VCF Env Select", toneRoute, P::kVcfEnvSelect, P::kVcfEnvSelect + P::kLowerToneOffset, 1, [](Ctx& c) { EXPECT_TRUE(c.voice().vcfEnvSelect); }},
    {"VCF Env Polarity", toneRoute, P::kVcfEnvPolarity, P::kVcfEnvPolarity + P::kLowerToneOffset, 1, [](Ctx& c) { EXPECT_TRUE(c.voice().vcfEnvInverted); }},
    {"VCF Env Amount", toneRoute, P::kVcfEnvAmount, P::kVcfEnvAmount + P::kLowerToneOffset, 4,
     [](Ctx& c) {
         // The depth follows a curve over the normalized position, not the real value 4 in the
         // row. The check for more than 1.0 below rules out a route that passes the normalized
         // position straight through.
         expectNear(c.voice().vcfEnvDepth, sh::vcfEnvDepthNormToPanels(c.p));
         EXPECT_GT(c.voice().vcfEnvDepth, 1.0);
     }},
    {"VCF LFO Amount", toneRoute, P::kVcfLfoAmount, P::kVcfLfoAmount + P::kLowerToneOffset, 2, [](Ctx& c) { expectNear(c.voice().vcfLfoDepth, 2.0); }},
    {"VCF Key Follow", toneRoute, P::kVcfKeyFollow, P::kVcfKeyFollow + P::kLowerToneOffset, 0.7,
     [](Ctx& c) { expectSameAs(c, [](VoiceManager& r, double) { r.setVCFKeyFollow(0.7); }); }},
    {"VCA Level", toneRoute, P::kVcaLevel, P::kVcaLevel + P::kLowerToneOffset, 0.5, [](Ctx& c) { expectNear(c.voice().vcaLevelTarget, 0.5); }},
    {"VCA LFO Amount", toneRoute, P::kVcaLfoAmount, P::kVcaLfoAmount + P::kLowerToneOffset, 0.5,
     [](Ctx& c) { expectSameAs(c, [](VoiceManager& r, double) { r.setVCALFOAmount(0.5); }); }},

    // ENV-1 and its VCF copy take their own times from the knob position.
    {"ENV1 Attack", toneRoute, P::kEnv1Attack, P::kEnv1Attack + P::kLowerToneOffset, 100,
     [](Ctx& c) {
         // The two copies of ENV-1 use different curves for the same knob position, so swapping
         // them or using one for both makes the envelope traces differ.
         expectSameAs(c, [](VoiceManager& r, double p) {
             for (Voice& v : r.voices) {
                 v.env1.setAttack(sh::env1AttackInternalEnvMsFromNorm(p));
                 v.env1Vcf.setAttack(sh::env1AttackVcfInternalEnvMsFromNorm(p));
             }
         });
     }},
    {"ENV1 Decay", toneRoute, P::kEnv1Decay, P::kEnv1Decay + P::kLowerToneOffset, 1000,
     [](Ctx& c) {
         expectSameAs(c, [](VoiceManager& r, double p) {
             for (Voice& v : r.voices) {
                 v.env1.setDecay(sh::env1DecayInternalEnvMsFromNorm(p));
                 v.env1Vcf.setDecay(sh::env1DecayVcfInternalEnvMsFromNorm(p));
             }
         });
     }},
    {"ENV1 Sustain", toneRoute, P::kEnv1Sustain, P::kEnv1Sustain + P::kLowerToneOffset, 0.4,
     [](Ctx& c) {
         // Sustain is the same for both copies of ENV-1. The last line guards against the value
         // spilling over into ENV-2.
         expectNear(c.voice().env1.sustain(), 0.4);
         expectNear(c.voice().env1Vcf.sustain(), 0.4);
         expectNear(c.voice().env2.sustain(), c.baseVoice().env2.sustain());
     }},
    {"ENV1 Release", toneRoute, P::kEnv1Release, P::kEnv1Release + P::kLowerToneOffset, 1000,
     [](Ctx& c) {
         expectSameAs(c, [](VoiceManager& r, double p) {
             for (Voice& v : r.voices) {
                 v.env1.setRelease(sh::env1ReleaseInternalEnvMsFromNorm(p));
                 v.env1Vcf.setRelease(sh::env1ReleaseVcfInternalEnvMsFromNorm(p));
             }
         });
     }},
    {"ENV1 Key Follow", toneRoute, P::kEnv1KeyFollow, P::kEnv1KeyFollow + P::kLowerToneOffset, 0.6,
     [](Ctx& c) {
         // Unlike the times, the key follow of ENV-1 takes the real value as it is, so the
         // reference ignores the normalized argument.
         expectSameAs(c, [](VoiceManager& r, double) {
             for (Voice& v : r.voices) {
                 v.env1.setKeyFollow(0.6);
                 v.env1Vcf.setKeyFollow(0.6);
             }
         });
     }},
    {"ENV1 Dynamics", toneRoute, P::kEnv1Dynamics, P::kEnv1Dynamics + P::kLowerToneOffset, 1, // "Off"
     [](Ctx& c) {
         // The menu runs against the flag: item 1 means off, so the expected call passes false.
         // The trace's velocity of 0.3 is what makes the switch show.
         expectSameAs(c, [](VoiceManager& r, double) {
             for (Voice& v : r.voices) {
                 v.env1.setDynamicsEnabled(false);
                 v.env1Vcf.setDynamicsEnabled(false);
             }
         });
     }},
    {"ENV2 Attack", toneRoute, P::kEnv2Attack, P::kEnv2Attack + P::kLowerToneOffset, 100,
     [](Ctx& c) {
         // ENV-2 uses a single attack curve, so one call over its envelopes is enough. The inner
         // lambda may capture p, since for_each_env2 is not limited to a plain function pointer.
         expectSameAs(c, [](VoiceManager& r, double p) {
             r.for_each_env2([p](ADSR& e) { e.setAttack(sh::env2AttackInternalEnvMsFromNorm(p)); });
         });
     }},
    {"ENV2 Decay", toneRoute, P::kEnv2Decay, P::kEnv2Decay + P::kLowerToneOffset, 1000,
     [](Ctx& c) {
         expectSameAs(c, [](VoiceManager& r, double p) {
             r.for_each_env2([p](ADSR& e) { e.setDecay(sh::env2DecayInternalEnvMsFromNorm(p)); });
         });
     }},
    {"ENV2 Sustain", toneRoute, P::kEnv2Sustain, P::kEnv2Sustain + P::kLowerToneOffset, 0.4,
     [](Ctx& c) {
         // Here the level comes from a curve over the normalized value, whereas ENV-1 sustain took
         // the real value directly. Both copies of ENV-2 must agree, and ENV-1 must stay at its
         // default.
         expectNear(c.voice().env2.sustain(), sh::env2SustainNormToLevel(c.p));
         expectNear(c.voice().env2Vcf.sustain(), sh::env2SustainNormToLevel(c.p));
         EXPECT_NE(c.voice().env2.sustain(), c.baseVoice().env2.sustain());
         expectNear(c.voice().env1.sustain(), c.baseVoice().env1.sustain());
     }},
    {"ENV2 Release", toneRoute, P::kEnv2Release, P::kEnv2Release + P::kLowerToneOffset, 1000,
     [](Ctx& c) {
         expectSameAs(c, [](VoiceManager& r, double p) {
             r.for_each_env2([p](ADSR& e) { e.setRelease(sh::env2ReleaseInternalEnvMsFromNorm(p)); });
         });
     }},
    {"ENV2 Key Follow", toneRoute, P::kEnv2KeyFollow, P::kEnv2KeyFollow + P::kLowerToneOffset, 0.6,
     [](Ctx& c) {
         // The normalized value goes through a curve here, in contrast to ENV-1 key follow, which
         // is handed 0.6 unchanged.
         expectSameAs(c, [](VoiceManager& r, double p) {
             r.for_each_env2([p](ADSR& e) { e.setKeyFollow(sh::env2KeyFollowNormToAmount(p)); });
         });
     }},
    {"ENV2 Dynamics", toneRoute, P::kEnv2Dynamics, P::kEnv2Dynamics + P::kLowerToneOffset, 1,
     [](Ctx& c) {
         expectSameAs(c, [](VoiceManager& r, double) {
             r.for_each_env2([](ADSR& e) { e.setDynamicsEnabled(false); });
         });
     }},
    {"LFO Rate", toneRoute, P::kLfo1Rate, P::kLfo1Rate + P::kLowerToneOffset, 10,
     [](Ctx& c) {
         // One knob sets two rates: the regular one is the real value in Hz, the random wave's
         // comes from its own curve over the normalized value. Updating only the first would leave
         // the random rate at its default, which the last line catches.
         expectNear(c.vm.lfo1RateHz, 10.0);
         expectNear(c.vm.lfo1RandomRateHz, sh::lfo1RandomRateNormToHz(c.p));
         EXPECT_NE(c.vm.lfo1RandomRateHz, c.base.lfo1RandomRateHz);
     }},
    {"LFO Wave", toneRoute, P::kLfo1Wave, P::kLfo1Wave + P::kLowerToneOffset, 4, [](Ctx& c) { EXPECT_EQ(c.vm.lfo1.waveform, LFOWave::Random); }},
    {"LFO Delay", toneRoute, P::kLfo1Delay, P::kLfo1Delay + P::kLowerToneOffset, 500,
     [](Ctx& c) { expectSameAs(c, [](VoiceManager& r, double) { r.setLfo1Delay(500.0); }); }},
    {"VCO Mod LFO", toneRoute, P::kVcoModLfo, P::kVcoModLfo + P::kLowerToneOffset, 12, [](Ctx& c) { expectNear(c.voice().vcoLfoDepth, 12.0); }},
    {"VCO Mod ENV1", toneRoute, P::kVcoModEnv1, P::kVcoModEnv1 + P::kLowerToneOffset, 6, [](Ctx& c) { expectNear(c.voice().vcoEnv1Depth, 6.0); }},
    {"Pulse Width", toneRoute, P::kPulseWidth, P::kPulseWidth + P::kLowerToneOffset, 25,
     [](Ctx& c) {
         auto ref = preparedManager();
         ref->setPulseWidth(25.0);
         expectNear(c.voice().basePulseWidth(), ref->voices[kLastVoice].basePulseWidth());
         // The input is 25 but the stored width is a fraction, so a result under 0.4 shows both
         // the scaling and a clear move toward a narrow pulse.
         EXPECT_LT(c.voice().basePulseWidth(), 0.4);
     }},
    {"PWM Amount", toneRoute, P::kPwmAmount, P::kPwmAmount + P::kLowerToneOffset, 0.5, [](Ctx& c) { expectNear(c.voice().pwmDepth, 0.5); }},
    {"PWM Source", toneRoute, P::kPwmSource, P::kPwmSource + P::kLowerToneOffset, 2, [](Ctx& c) { EXPECT_EQ(c.voice().pwmSource, PWMSource::Kbd); }},
    {"PWM Polarity", toneRoute, P::kPwmPolarity, P::kPwmPolarity + P::kLowerToneOffset, 1, [](Ctx& c) { EXPECT_TRUE(c.voice().pwmInverted); }},
    {"Cross Mod", toneRoute, P::kCrossMod, P::kCrossMod + P::kLowerToneOffset, 0.3, [](Ctx& c) { expectNear(c.voice().xmodManualDepth, 0.3); }},
    {"Cross Mod ENV1", toneRoute, P::kCrossModEnv1, P::kCrossModEnv1 + P::kLowerToneOffset, 0.4, [](Ctx& c) { expectNear(c.voice().xmodEnv1Depth, 0.4); }},
    {"Cross Mod Polarity", toneRoute, P::kCrossModPolarity, P::kCrossModPolarity + P::kLowerToneOffset, 1, [](Ctx& c) { EXPECT_TRUE(c.voice().xmodInverted); }},
    {"VCO Sync", toneRoute, P::kVcoSync, P::kVcoSync + P::kLowerToneOffset, 2,
     [](Ctx& c) { EXPECT_EQ(c.voice().syncMode, SyncMode::Vco2ResetsVco1); }},
    {"Dynamics Time", toneRoute, P::kDynamicsTime, P::kDynamicsTime + P::kLowerToneOffset, 0.5, // the knob position itself
     [](Ctx& c) {
         // Dynamics settings are shared by ENV-1, its VCF copy and ENV-2, so the reference sets
         // all three groups; leaving one out would show in the envelope traces.
         expectSameAs(c, [](VoiceManager& r, double p) {
             r.for_each_env1([p](ADSR& e) { e.setDynamicsTime(p); });
             r.for_each_env1_vcf([p](ADSR& e) { e.setDynamicsTime(p); });
             r.for_each_env2([p](ADSR& e) { e.setDynamicsTime(p); });
         });
     }},
    {"Dynamics Level", toneRoute, P::kDynamicsLevel, P::kDynamicsLevel + P::kLowerToneOffset, 0.3,
     [](Ctx& c) {
         expectSameAs(c, [](VoiceManager& r, double) {
             // The depth is derived from the literal 0.3, the row's real value, so this row does
             // not depend on the normalized argument.
             const double depth = sh::dynamicsLevelNormToDepth(0.3);
             r.for_each_env1([depth](ADSR& e) { e.setDynamicsLevel(depth); });
             r.for_each_env1_vcf([depth](ADSR& e) { e.setDynamicsLevel(depth); });
             r.for_each_env2([depth](ADSR& e) { e.setDynamicsLevel(depth); });
         });
     }},
    {"ENV Reset", toneRoute, P::kEnvReset, P::kEnvReset + P::kLowerToneOffset, 1, // "Off"
     [](Ctx& c) {
         // Item 1 is off, as with the dynamics switches, and it applies to all three envelope
         // groups.
         expectSameAs(c, [](VoiceManager& r, double) {
             r.for_each_env1([](ADSR& e) { e.setResetMode(false); });
             r.for_each_env1_vcf([](ADSR& e) { e.setResetMode(false); });
             r.for_each_env2([](ADSR& e) { e.setResetMode(false); });
         });
     }},
    {"LFO Sync", toneRoute, P::kUpperLfo1Sync, P::kLowerLfo1Sync, 1, [](Ctx& c) { EXPECT_TRUE(c.vm.lfo1SyncOn); }},
    {"LFO Sync Div", toneRoute, P::kUpperLfo1SyncDiv, P::kLowerLfo1SyncDiv, 3, [](Ctx& c) { EXPECT_EQ(c.vm.lfo1SyncDiv, 3); }},
};

// googletest builds a new fixture for each test, so parameter values and the base manager do not
// carry over from one test to the next.
class ApplyParams : public ::testing::Test {
protected:
    // Within one test the values do persist from row to row, so each row sets its parameter before
    // reading it.
    ParamSet params;
    // The yardstick for an unchanged engine. Nothing may be applied to it, or every later "differs
    // from default" check would compare against the wrong state.
    std::unique_ptr<VoiceManager> base = preparedManager();

    // The parameter takes the value as the page or a host would set it; the engine is
    // handed that value and its normalized value.
    double normalizedAfterSetting(int paramIdx, double value)
    {
        plugin::IParam& p = *params.at(paramIdx);
        p.Set(value);
        // Reads the value back, so a table entry that the parameter does not hold fails here with
        // its own message instead of as a puzzling mismatch in the engine check.
        EXPECT_NEAR(p.Value(), value, 1e-9 * std::max(1.0, std::abs(value))) << "value outside the parameter";
        // Taken after Set, so that the real and the normalized value describe the same knob
        // position.
        return p.GetNormalized();
    }
};

TEST_F(ApplyParams, EveryParameterReachesItsEngineSettingOnBothTones)
{
    for (const Row& row : kRows) {
        for (const int paramIdx : {row.id, row.lowerIdx}) {
            SCOPED_TRACE(std::string(row.what) + " as parameter " + std::to_string(paramIdx));
            // A fresh manager for each parameter keeps an earlier row from hiding or faking the
            // effect of this one.
            auto vm = preparedManager();
            const double p = normalizedAfterSetting(paramIdx, row.value);
            // The route receives the upper id in both passes. In the second pass only the source
            // of the value changes, to the lower twin's parameter; lower ids themselves are not
            // route ids, as a later test shows.
            row.apply(*vm, row.id, params[paramIdx].Value(), p);
            Ctx c{*vm, *base, p};
            row.check(c);
        }
    }
}

TEST_F(ApplyParams, TheTableCoversEachRouteAndNamesTheLowerTwins)
{
    // Rows are sorted into the two sets by the route function they name, then compared with the
    // ids each route is expected to handle.
    std::set<int> patchIds, toneIds;
    for (const Row& row : kRows) {
        (row.apply == patchRoute ? patchIds : toneIds).insert(row.id);
        std::string upper = params[row.id].GetName();
        if (upper.rfind("Upper ", 0) == 0)
            upper.erase(0, 6);
        // A name starting with "Upper " loses that prefix first, so "Upper X" must pair with
        // "Lower X"; a name without the prefix must pair with "Lower " plus the whole name. This
        // catches a wrong lowerIdx that a value check alone could miss.
        EXPECT_EQ(std::string(params[row.lowerIdx].GetName()), "Lower " + upper) << row.what;
        // The lower block is the upper one shifted by 49; the extension rows sit two after.
        if (row.id >= P::kUpperToneBase && row.id <= P::kUpperToneLast) {
            EXPECT_EQ(row.lowerIdx, row.id + P::kLowerToneOffset) << row.what;
        }
    }
    // The sync parameters lie outside the contiguous id ranges, so they are listed by hand and the
    // loops below add the rest. A new parameter inside a range makes this test fail until it has a
    // row.
    std::set<int> expectedPatch{P::kLfo2Sync, P::kLfo2SyncDiv}, expectedTone{P::kUpperLfo1Sync, P::kUpperLfo1SyncDiv};
    for (int id = P::kUpperPatchFirst; id <= P::kUpperPatchLast; ++id)
        expectedPatch.insert(id);
    for (int id = P::kToneReserved + 1; id <= P::kUpperToneLast; ++id) // the first is reserved
        expectedTone.insert(id);
    // Set equality works both ways: a parameter without a row fails, and so does a row filed under
    // the wrong route.
    EXPECT_EQ(patchIds, expectedPatch);
    EXPECT_EQ(toneIds, expectedTone);
}

TEST_F(ApplyParams, IdentifiersOutsideEitherRouteChangeNothing)
{
    auto vm = preparedManager();
    using namespace orl::params;
    // A braced list in a range-for needs one element type, hence these int copies and the int{...}
    // conversions below.
    const int lowerTone = kLowerToneBase;
    const int lowerPatch = kLowerPatchFirst;
    // Besides -1 and 1000 the list holds ids that belong to the other route or to the lower tone,
    // so a route that accepted its neighbour's ids would be noticed.
    for (const int id : {-1, int{kMasterVolume}, int{kBalance}, int{kToneReserved}, lowerTone, kOversampling, lowerPatch,
                         kUpperLfo1Sync, kLowerLfo1Sync, kLowerLfo2Sync, kCcMapBase, 1000})
        orl::apply::patchParam(*vm, id, 1.0);
    for (const int id : {-1, int{kMasterVolume}, int{kOctaveShift}, int{kAftertouchMode}, int{kToneReserved}, lowerTone,
                         kLowerToneLast, lowerPatch, kLowerLfo1Sync, kLfo2Sync, kCcMapBase, 1000}) // "Reserved" included
        orl::apply::toneParam(*vm, id, 0.0, 0.0);
    const Observed d = differences(*vm, *base);
    // Exact zero is expected here, not a tolerance: two managers in the same state run the same
    // arithmetic and give the same samples.
    EXPECT_EQ(d.sound, 0.0);
    EXPECT_EQ(d.envelopes, 0.0);
    // These two are also compared directly, because a changed assign mode or noise flag need not
    // be heard in the phrase.
    EXPECT_EQ(vm->assignMode, base->assignMode);
    EXPECT_EQ(vm->needsNoise, base->needsNoise);
}

// Both routes run on the audio thread.
TEST_F(ApplyParams, NoRouteAllocates)
{
    auto vm = preparedManager();
    // Opened after the manager is built, since building it allocates. From here to the count, the
    // loop body must not allocate either, which includes the parameters' FromNormalized.
    orl::test::AllocationScope scope;
    for (const Row& row : kRows) {
        // Both ends of the range and a point between them, so that branches taken only at the
        // limits are run too. Settings pile up on one manager, which does not matter as only
        // allocations are counted.
        for (const double p : {0.0, 0.37, 1.0}) {
            row.apply(*vm, row.id, params[row.id].FromNormalized(p), p);
            row.apply(*vm, row.id, params[row.lowerIdx].FromNormalized(p), p);
        }
    }
    EXPECT_EQ(scope.count(), 0u);
}

// Menu values outside their items fall back to each control's fallback item; halves round
// away from zero.
struct ClampCase {
    // One menu input and the engine value it must lead to.
    const char* what;
    Apply apply;
    int id;
    double primer; // an in-range value that sets something other than `expected`
    double x;
    // This is the engine enumerator as an int, not the menu item, and the two can differ: VCO2
    // wave item 3 is expected as 4.
    int expected;
    int (*read)(const VoiceManager&);
};

// Small readers that bring each setting to an int, so that one table can hold menus of different
// enum types. They take the assign mode and LFO wave from the manager and the others from the last
// voice.
int assignModeOf(const VoiceManager& vm) { return static_cast<int>(vm.assignMode); }
int vco1BendOf(const VoiceManager& vm) { return static_cast<int>(vm.voices[kLastVoice].vco1BendMode); }
int vco2BendOf(const VoiceManager& vm) { return static_cast<int>(vm.voices[kLastVoice].vco2BendMode); }
int vco1WaveOf(const VoiceManager& vm) { return static_cast<int>(vm.voices[kLastVoice].vco1Wave); }
int vco2WaveOf(const VoiceManager& vm) { return static_cast<int>(vm.voices[kLastVoice].vco2Wave); }
int vco1ModOf(const VoiceManager& vm) { return static_cast<int>(vm.voices[kLastVoice].vco1ModMode); }
int vco2ModOf(const VoiceManager& vm) { return static_cast<int>(vm.voices[kLastVoice].vco2ModMode); }
int lfoWaveOf(const VoiceManager& vm) { return static_cast<int>(vm.lfo1.waveform); }
// The key-follow amount is set to 0.25, so the one VCO that shows it is the target.
int keyFollowTargetOf(const VoiceManager& vm)
{
    const Voice& v = vm.voices[kLastVoice];
    // The result follows the menu's numbering: 0 when VCO1 departs from 1.0, 2 when only VCO2
    // does, and 1 when neither does. The exact comparison with 1.0 relies on an unaffected VCO
    // holding precisely that value.
    if (v.vcoKeyFollowAmount(true) != 1.0)
        return 0;
    return v.vcoKeyFollowAmount(false) != 1.0 ? 2 : 1;
}

const ClampCase kClampCases[] = {
    {"assign mode above", patchRoute, P::kAssignMode, 1, 5, 3, assignModeOf},
    {"assign mode below", patchRoute, P::kAssignMode, 1, -1, 3, assignModeOf},
    {"assign mode -0.5 rounds to -1", patchRoute, P::kAssignMode, 1, -0.5, 3, assignModeOf},
    {"assign mode 1.5 rounds to 2", patchRoute, P::kAssignMode, 0, 1.5, 2, assignModeOf},
    {"assign mode -0.4 rounds to 0", patchRoute, P::kAssignMode, 1, -0.4, 0, assignModeOf},
    {"VCO1 bend above", patchRoute, P::kVco1Bend, 0, 3, 1, vco1BendOf},
    {"VCO1 bend below", patchRoute, P::kVco1Bend, 2, -1, 1, vco1BendOf},
    {"VCO2 bend above", patchRoute, P::kVco2Bend, 2, 3, 1, vco2BendOf},
    {"VCO1 wave item 0", toneRoute, P::kVco1Wave, 3, 0, 0, vco1WaveOf},
    {"VCO1 wave above", toneRoute, P::kVco1Wave, 0, 4, 1, vco1WaveOf},
    {"VCO1 wave below", toneRoute, P::kVco1Wave, 3, -1, 1, vco1WaveOf},
    {"VCO2 wave item 0", toneRoute, P::kVco2Wave, 3, 0, 0, vco2WaveOf},
    {"VCO2 wave item 2", toneRoute, P::kVco2Wave, 0, 2, 2, vco2WaveOf},
    {"VCO2 wave item 3 is noise", toneRoute, P::kVco2Wave, 0, 3, 4, vco2WaveOf},
    {"VCO2 wave above", toneRoute, P::kVco2Wave, 0, 4, 1, vco2WaveOf},
    {"VCO2 wave below", toneRoute, P::kVco2Wave, 3, -1, 1, vco2WaveOf},
    {"VCO1 mod item 1", toneRoute, P::kVco1Mod, 2, 1, 1, vco1ModOf},
    {"VCO1 mod above", toneRoute, P::kVco1Mod, 2, 3, 0, vco1ModOf},
    {"VCO1 mod below", toneRoute, P::kVco1Mod, 1, -1, 0, vco1ModOf},
    {"VCO2 mod above", toneRoute, P::kVco2Mod, 2, 3, 0, vco2ModOf},
    {"key-follow target above", toneRoute, P::kVcoKeyFollowSelect, 0, 3, 1, keyFollowTargetOf},
    {"key-follow target below", toneRoute, P::kVcoKeyFollowSelect, 2, -1, 1, keyFollowTargetOf},
    {"LFO wave above", toneRoute, P::kLfo1Wave, 3, 5, 0, lfoWaveOf},
};

TEST(ApplyClamps, MenuValuesOutsideTheirItemsFallBack)
{
    for (const ClampCase& c : kClampCases) {
        SCOPED_TRACE(c.what);
        auto vm = preparedManager();
        // Needed by keyFollowTargetOf, which can tell the targets apart only while the amount is
        // not 1.0.
        vm->setVCOKeyFollow(0.25);
        c.apply(*vm, c.id, c.primer, 0.0); // a menu reads only the value
        // If the primer already gave the expected value, an apply that did nothing would pass.
        // ASSERT ends the whole test here, so later cases are not run on a faulty table.
        ASSERT_NE(c.read(*vm), c.expected) << "the primer must set another item";
        c.apply(*vm, c.id, c.x, 0.0);
        EXPECT_EQ(c.read(*vm), c.expected);
    }
}

// The flag must follow the wave in both directions; one that was only ever raised would pass the
// table row for VCO2 Wave but fail here.
TEST(ApplyClamps, NoiseIsRequestedOnlyWhileVco2PlaysIt)
{
    auto vm = preparedManager();
    orl::apply::toneParam(*vm, P::kVco2Wave, 3.0, 1.0); // "Noise"
    EXPECT_TRUE(vm->needsNoise);
    // Item 2 of a menu numbered 0 to 3 has the normalized value 2/3. Moving away from noise has to
    // clear the flag as well as change the wave.
    orl::apply::toneParam(*vm, P::kVco2Wave, 2.0, 2.0 / 3.0); // "Pulse"
    EXPECT_FALSE(vm->needsNoise);
    EXPECT_EQ(vm->voices[0].vco2Wave, OscWave::Pulse);
}

} // namespace
