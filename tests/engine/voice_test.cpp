// One voice: pitch of a played note, VCO2 ranges, mix law, glide, cutoff modulation,
// level at the panel defaults and clean starts and releases.
#include "engine/FastTanh.h"
#include "engine/Voice.h"
#include "engine/VoiceTables.h"
#include "engine/VoiceManager.h"
#include "engine/shapes/ValueCurves.h"

#include "SignalTools.h"
#include "engine/SoloParts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace orl::test {
namespace {

// The per-sample curve lookups start from the segment found last; whatever the path of the
// input (small steps, jumps, breakpoints, out of range, NaN) they must give exactly what
// the plain binary search gives.
TEST(VoiceTables, LookupsFromTheLastSegmentMatchTheBinarySearch)
{
    using namespace orl::dsp::voicetables;
    const auto& rise = kEnv1RiseToVcfModTable;
    const auto& sustain = orl::dsp::shapes::kEnvSustainTable;
    std::vector<double> inputs;
    std::uint32_t seed = 7u;
    double v = 0.0;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double u = static_cast<double>(seed) / 4294967295.0;
        if (i % 97 == 0)
            v = 3.0 * u - 0.5; // a jump, also out of range
        else
            v += (u - 0.5) * 0.01;
        inputs.push_back(v);
    }
    for (const auto& p : rise)
        inputs.push_back(p.x);
    for (const auto& p : sustain)
        inputs.push_back(p.y);
    inputs.push_back(std::numeric_limits<double>::quiet_NaN());
    inputs.push_back(0.3);

    std::size_t forward = 1;
    std::size_t backward = 1;
    for (double x : inputs) {
        const double a = lookupSortedNear(rise, x, forward);
        const double b = lookupSorted(rise, x);
        if (std::isnan(b))
            EXPECT_TRUE(std::isnan(a));
        else
            ASSERT_EQ(a, b) << x;
        const double c = inverseLookupSorted(sustain, x, &backward);
        const double d = inverseLookupSorted(sustain, x);
        if (std::isnan(d))
            EXPECT_TRUE(std::isnan(c));
        else
            ASSERT_EQ(c, d) << x;
    }
}

using dsp::BendMode;
using dsp::SoloVoice;
using dsp::Voice;
using dsp::VoiceManager;

constexpr double kRate = 48000.0;

double noteHz(double note)
{
    return 440.0 * std::exp2((note - 69.0) / 12.0);
}

double centsBetween(double hz, double reference)
{
    return 1200.0 * std::log2(hz / reference);
}

// The frequency each VCO runs at, after one sample so that modulation is applied.
struct VcoHz {
    double vco1, vco2;
};
VcoHz runningHz(Voice& v)
{
    v.process(0.0, 0.0);
    return {v.vco1.phaseIncrement() * kRate, v.vco2.phaseIncrement() * kRate};
}

std::unique_ptr<SoloVoice> preparedVoice()
{
    auto v = std::make_unique<SoloVoice>();
    v->prepare(kRate);
    v->vcaLevelTarget = 1.0;
    v->cutoffTarget = 4000.0;
    return v;
}

// The drift's fixed spread between the VCOs stays within 0.2 cents.
constexpr double kPitchToleranceCents = 0.25;

TEST(VoicePitch, PlayedNoteFollowsKeyTuneRangeOctaveAndBend)
{
    struct Row {
        const char* what;
        int note;
        double tune;
        int vco1Range;
        int octave;
        double bend, bendRange;
        BendMode mode;
        double vco1, vco2;
    };
    const Row rows[] = {
        {"A4", 69, 0, 0, 0, 0, 2, BendMode::Norm, 440.0, 440.0},
        {"middle C", 60, 0, 0, 0, 0, 2, BendMode::Norm, noteHz(60), noteHz(60)},
        {"tune +50 cents", 69, 50, 0, 0, 0, 2, BendMode::Norm, noteHz(69.5), noteHz(69.5)},
        {"tune clamps at 100 cents", 69, 150, 0, 0, 0, 2, BendMode::Norm, noteHz(70), noteHz(70)},
        {"VCO1 two octaves down", 69, 0, -2, 0, 0, 2, BendMode::Norm, 110.0, 440.0},
        {"octave shift up", 69, 0, 0, 1, 0, 2, BendMode::Norm, 880.0, 880.0},
        {"bend up, normal", 69, 0, 0, 0, 1, 2, BendMode::Norm, noteHz(71), noteHz(71)},
        {"bend up, wide", 69, 0, 0, 0, 1, 2, BendMode::Wide, noteHz(73), noteHz(73)},
        {"bend down an octave", 69, 0, 0, 0, -1, 12, BendMode::Norm, 220.0, 220.0},
        {"bend off", 69, 0, 0, 0, 1, 2, BendMode::Off, 440.0, 440.0},
        {"half bend, wide, range 7", 62, 0, 0, 0, 0.5, 7, BendMode::Wide, noteHz(69), noteHz(69)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto v = preparedVoice();
        v->setMasterTune(row.tune);
        v->setVCO1RangeOctaves(row.vco1Range);
        v->setOctaveShift(row.octave);
        v->pitchBend = row.bend;
        v->bendRange = row.bendRange;
        v->vco1BendMode = row.mode;
        v->vco2BendMode = row.mode;
        v->noteOn(row.note, 1.0, false);
        const VcoHz hz = runningHz(*v);
        EXPECT_NEAR(centsBetween(hz.vco1, row.vco1), 0.0, kPitchToleranceCents);
        EXPECT_NEAR(centsBetween(hz.vco2, row.vco2), 0.0, kPitchToleranceCents);
    }
}

TEST(VoicePitch, KeyFollowActsOnTheChosenVcoOnly)
{
    struct Row {
        dsp::VCOKeyFollowTarget target;
        double amount;
        double vco1, vco2;
    };
    // Key 72, an octave above the key-follow centre 60.
    const Row rows[] = {
        {dsp::VCOKeyFollowTarget::Vco1, 0.5, noteHz(66), noteHz(72)},
        {dsp::VCOKeyFollowTarget::Vco2, 0.0, noteHz(72), noteHz(60)},
        {dsp::VCOKeyFollowTarget::Off, 0.0, noteHz(72), noteHz(72)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.target));
        auto v = preparedVoice();
        v->setVCOKeyFollowTarget(row.target);
        v->setVCOKeyFollow(row.amount);
        v->noteOn(72, 1.0, false);
        const VcoHz hz = runningHz(*v);
        EXPECT_NEAR(centsBetween(hz.vco1, row.vco1), 0.0, kPitchToleranceCents);
        EXPECT_NEAR(centsBetween(hz.vco2, row.vco2), 0.0, kPitchToleranceCents);
    }
}

TEST(VoicePitch, Vco2RangeAndFineGiveTheirOffsets)
{
    struct Row {
        int range;
        double fineCents;
        double semitones; // above the key
    };
    const Row rows[] = {
        {0, 0.0, -47.0},   // LOW, fine centred
        {0, -50.0, -72.0}, // LOW, fine at its bottom
        {0, 50.0, -24.0},  // LOW stops two octaves down
        {1, 25.0, -23.75}, {3, 0.0, 0.0}, {4, -30.0, 11.7}, {5, 0.0, 24.0},
        {6, 0.0, 48.89},   // HI, fine centred
        {6, 50.0, 71.96},  // HI, fine at its top
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "range " << row.range << " fine " << row.fineCents);
        auto v = preparedVoice();
        v->setVCO2RangeIndex(row.range);
        v->setVCO2FineTune(row.fineCents);
        v->noteOn(60, 1.0, false);
        EXPECT_NEAR(centsBetween(v->vco2BaseFrequency(), noteHz(60 + row.semitones)), 0.0, 1e-6);
    }
}

TEST(VoicePitch, FineTuneFindsItsKnobPosition)
{
    SoloVoice v;
    v.setVCO2FineTune(0.0);
    EXPECT_NEAR(v.vco2FinePosition(), 0.5, 1e-12);
    v.setVCO2FineTune(60.0);
    EXPECT_DOUBLE_EQ(v.vco2FineTune(), 50.0);
    EXPECT_DOUBLE_EQ(v.vco2FinePosition(), 1.0);
    v.setVCO2FineTune(-13.99539);
    EXPECT_NEAR(v.vco2FinePosition(), 0.30, 1e-9);
    v.setVCO2FineTune(-50.0);
    EXPECT_DOUBLE_EQ(v.vco2FinePosition(), 0.0);
}

TEST(VoiceModulation, LfosAndKeysReachPitchAndPulseWidth)
{
    struct Row {
        const char* what;
        int note;
        double lfo1, lfo2;
        double lfoDepth; // semitones
        dsp::ModMode mode1, mode2;
        dsp::LFO2Dest dest;
        double aftertouch;
        dsp::PWMSource pwmSource;
        bool pwmInverted;
        double semis1, semis2, width;
    };
    using dsp::ModMode;
    using dsp::PWMSource;
    constexpr auto kVco = dsp::LFO2Dest::Vco;
    constexpr auto kVcf = dsp::LFO2Dest::Vcf;
    const Row rows[] = {
        {"LFO1 vibrato", 60, 0.5, 0.0, 3.0, ModMode::Normal, ModMode::Normal, kVco, 0.0, PWMSource::Env1, false, 1.5, 1.5, 0.5},
        {"VCO2 inverted", 60, 0.5, 0.0, 3.0, ModMode::Normal, ModMode::Inverted, kVco, 0.0, PWMSource::Env1, false, 1.5, -1.5, 0.5},
        {"VCO1 off", 60, 0.5, 0.0, 3.0, ModMode::Off, ModMode::Normal, kVco, 0.0, PWMSource::Env1, false, 0.0, 1.5, 0.5},
        {"aftertouch vibrato", 60, 0.0, 1.0, 0.0, ModMode::Normal, ModMode::Normal, kVco, 1.0, PWMSource::Env1, false, 2.0, 2.0, 0.5},
        {"aftertouch to the VCF leaves pitch", 60, 0.0, 1.0, 0.0, ModMode::Normal, ModMode::Normal, kVcf, 1.0, PWMSource::Env1, false, 0.0, 0.0, 0.5},
        {"width from a high key", 84, 0.0, 0.0, 0.0, ModMode::Normal, ModMode::Normal, kVco, 0.0, PWMSource::Kbd, false, 0.0, 0.0, 0.92},
        {"width from a low key", 36, 0.0, 0.0, 0.0, ModMode::Normal, ModMode::Normal, kVco, 0.0, PWMSource::Kbd, false, 0.0, 0.0, 0.08},
        {"width from LFO1, inverted", 60, 0.5, 0.0, 0.0, ModMode::Normal, ModMode::Normal, kVco, 0.0, PWMSource::Lfo1, true, 0.0, 0.0, 0.29},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto v = preparedVoice();
        v->vcoLfoDepth = row.lfoDepth;
        v->vco1ModMode = row.mode1;
        v->vco2ModMode = row.mode2;
        v->lfo2Dest = row.dest;
        v->setAftertouchSensitivity(1.0);
        v->setAftertouch(row.aftertouch);
        v->pwmSource = row.pwmSource;
        v->pwmInverted = row.pwmInverted;
        v->pwmDepth = row.pwmSource == PWMSource::Env1 ? 0.0 : 1.0;
        v->noteOn(row.note, 1.0, false);
        v->process(row.lfo1, row.lfo2);
        EXPECT_NEAR(centsBetween(v->vco1.phaseIncrement() * kRate, noteHz(row.note + row.semis1)), 0.0, kPitchToleranceCents);
        EXPECT_NEAR(centsBetween(v->vco2.phaseIncrement() * kRate, noteHz(row.note + row.semis2)), 0.0, kPitchToleranceCents);
        EXPECT_NEAR(v->vco1.pulseWidth(), row.width, 1e-12);
    }
}

// VCO1's pitch follows the mean of VCO2's last two saturated outputs times the
// cross-modulation depth (3.95 octaves at full amount), but only 0.65 of that downwards.
TEST(VoiceModulation, CrossModulationBendsDownwardsLess)
{
    auto v = preparedVoice();
    v->setVCO2RangeIndex(0); // LOW: VCO2 crawls, so its output sweeps both signs slowly
    v->setVCO2FineTune(-50.0);
    v->xmodManualDepth = 1.0;
    v->noteOn(60, 1.0, false);
    const auto saturated = [](double u) { return dsp::fastTanh(u) * 1.3130352854993315 * 0.894; };
    double last = 0.0;
    double previous = 0.0;
    int up = 0;
    int down = 0;
    for (int i = 0; i < 96000; ++i) {
        v->process(0.0, 0.0);
        double xm = (last + previous) * 0.5 * 3.95;
        if (xm < 0.0)
            xm *= 0.65;
        up += xm > 0.5 ? 1 : 0;
        down += xm < -0.5 ? 1 : 0;
        const double expected = v->vco1BaseFrequency() * std::exp2(xm);
        ASSERT_NEAR(centsBetween(v->vco1.phaseIncrement() * kRate, expected), 0.0, kPitchToleranceCents) << i;
        previous = last;
        last = saturated(v->vco2.lastOutput());
    }
    EXPECT_GT(up, 1000);
    EXPECT_GT(down, 1000);
}

TEST(VoicePitch, OutputSoundsAtThePlayedPitch)
{
    auto vm = std::make_unique<VoiceManager>();
    vm->prepare(kRate);
    vm->setVCALevel(1.0);
    vm->setVCFBaseCutoff(300.0);
    vm->noteOn(57, 1.0);
    std::vector<double> out(48000);
    for (double& x : out)
        x = vm->process(0.0);
    const std::vector<double> settled(out.begin() + 9600, out.end());
    EXPECT_NEAR(centsBetween(zeroCrossingFrequency(settled, kRate), 220.0), 0.0, 2.0);
}

TEST(VoicePortamento, FirstNoteNeverGlidesLaterNotesCover90PercentInTheSetTime)
{
    auto v = preparedVoice();
    v->setPortamentoTime(100.0);
    v->noteOn(60, 1.0, false);
    EXPECT_DOUBLE_EQ(v->pitch(), 60.0) << "a voice that never played does not glide";
    for (int i = 0; i < 4800; ++i)
        v->process(0.0, 0.0);

    v->noteOn(72, 1.0, false);
    EXPECT_DOUBLE_EQ(v->pitch(), 60.0);
    for (int i = 0; i < 4800; ++i)
        v->process(0.0, 0.0);
    EXPECT_NEAR(v->pitch(), 60.0 + 0.9 * 12.0, 0.02);
    EXPECT_NEAR(centsBetween(v->vco1.phaseIncrement() * kRate, noteHz(v->pitch())), 0.0, kPitchToleranceCents);

    for (int i = 0; i < 48000; ++i)
        v->process(0.0, 0.0);
    EXPECT_DOUBLE_EQ(v->pitch(), 72.0);
}

TEST(VoicePortamento, ZeroTimeJumps)
{
    auto v = preparedVoice();
    v->setPortamentoTime(100.0);
    v->noteOn(60, 1.0, false);
    v->process(0.0, 0.0);
    v->setPortamentoTime(0.0);
    v->noteOn(72, 1.0, false);
    EXPECT_DOUBLE_EQ(v->pitch(), 72.0);
    EXPECT_DOUBLE_EQ(v->portamentoCoefficient(), 1.0);
}

TEST(VoiceMix, MixLawAndDefaults)
{
    SoloVoice v;
    EXPECT_DOUBLE_EQ(v.vco1MixGain(), 0.707106781);
    EXPECT_DOUBLE_EQ(v.vco2MixGain(), 0.707106781);
    v.setMix(0.5);
    EXPECT_NEAR(v.mixPosition(), 0.553077, 1e-9);
    EXPECT_NEAR(v.vco1MixGain(), 0.6752, 1e-4);
    EXPECT_NEAR(v.vco2MixGain(), 0.8356, 1e-4);
    v.setMix(0.0);
    EXPECT_DOUBLE_EQ(v.vco1MixGain(), 1.0);
    EXPECT_DOUBLE_EQ(v.vco2MixGain(), 0.0);
}

// Cutoff the ladder receives once the smoothers have settled (envelope at sustain 1).
TEST(VoiceCutoff, ModulationMovesTheCutoffByItsOctaves)
{
    struct Row {
        const char* what;
        int note;
        double keyFollow;
        double aftertouch; // to the VCF, sensitivity 1
        double envDepth;
        bool inverted;
        double hz;
    };
    const double p1000 = dsp::shapes::inverseLookupLog2Hz(1000.0);
    const Row rows[] = {
        {"base only", 60, 0.0, 0.0, 0.0, false, 1000.0},
        {"key follow 1, an octave up", 72, 1.0, 0.0, 0.0, false, 2000.0},
        {"key follow 0.5, two octaves up", 84, 0.5, 0.0, 0.0, false, 2000.0},
        {"half aftertouch", 60, 0.0, 0.5, 0.0, false, 1000.0 * std::exp2(2.845)},
        {"full aftertouch stops at the ladder's limit", 60, 0.0, 1.0, 0.0, false, 0.49 * kRate},
        {"envelope up 20 percent", 60, 0.0, 0.0, 20.0, false, dsp::shapes::lookupLog2Hz(p1000 + 20.0)},
        {"inverted envelope down 20 percent", 60, 0.0, 0.0, 20.0, true, dsp::shapes::lookupLog2Hz(p1000 - 20.0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto v = preparedVoice();
        v->cutoffTarget = 1000.0;
        v->setVCFKeyFollow(row.keyFollow);
        v->lfo2Dest = dsp::LFO2Dest::Vcf;
        v->setAftertouchSensitivity(1.0);
        v->setAftertouch(row.aftertouch);
        v->vcfEnvDepth = row.envDepth;
        v->vcfEnvInverted = row.inverted;
        v->env1Vcf.setSustain(1.0);
        v->env1Vcf.setDynamicsEnabled(false);
        v->noteOn(row.note, 1.0, false);
        for (int i = 0; i < 24000; ++i)
            v->process(0.0, 0.0);
        EXPECT_NEAR(v->vcf.cutoff() / row.hz, 1.0, 1e-6);
    }
}

// Measured at 48 kHz, note 69 at velocity 100, in the sustain. The VCA's velocity peak
// (1.35 at this velocity) lifts a single note's peaks to about 1.5; the tone mix and the
// volumes downstream scale it.
constexpr double kDefaultNoteRmsDb = -4.5;

// The panel defaults of a tone: two saws, mix centre, HPF 30 Hz, VCF 4 kHz with resonance
// 0.1, no envelope on the VCF, VCA level 1, ENV-2 10/200/0.7/300 with velocity on.
void applyPanelDefaults(VoiceManager& vm)
{
    vm.setVCOMix(0.5);
    vm.setHPFCutoff(30.0);
    vm.setVCFBaseCutoff(4000.0);
    vm.setVCFResonance(0.1);
    vm.setVCALevel(1.0);
    vm.for_each_env2([](dsp::ADSR& e) {
        e.setAttack(10.0);
        e.setDecay(200.0);
        e.setSustain(0.7);
        e.setRelease(300.0);
    });
}

TEST(VoiceLevel, ANoteAtThePanelDefaultsSitsAtItsCalibratedLevel)
{
    auto vm = std::make_unique<VoiceManager>();
    vm->prepare(kRate);
    applyPanelDefaults(*vm);
    vm->noteOn(69, 100.0 / 127.0);
    std::vector<double> out(48000);
    for (double& x : out)
        x = vm->process(0.0);
    double peak = 0.0;
    for (double x : out)
        peak = std::max(peak, std::abs(x));
    const double sustainRms = rms(std::vector<double>(out.begin() + 24000, out.end()));
    EXPECT_NEAR(toDb(sustainRms), kDefaultNoteRmsDb, 0.5);
    EXPECT_GT(peak, 1.0);
    EXPECT_LT(peak, 1.7);
}

// Largest step between neighbouring samples, the measure of a click on a smooth tone.
double largestStep(const std::vector<double>& x, std::size_t from, std::size_t to)
{
    double step = 0.0;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < to && i < x.size(); ++i)
        step = std::max(step, std::abs(x[i] - x[i - 1]));
    return step;
}

TEST(VoiceClicks, NoteStartAndReleaseStepNoFurtherThanTheToneItself)
{
    // A low-passed 110 Hz saw at full sustain: its own steepest step is the bound.
    struct Row {
        double attackMs, releaseMs;
        int releaseAt; // samples after the note-on
    };
    const Row rows[] = {{2.0, 300.0, 24000}, {10.0, 5.0, 24007}, {10.0, 30.0, 24123}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "attack " << row.attackMs << " release " << row.releaseMs);
        auto vm = std::make_unique<VoiceManager>();
        vm->prepare(kRate);
        vm->setVCFBaseCutoff(500.0);
        vm->setVCALevel(1.0);
        vm->for_each_env2([&](dsp::ADSR& e) {
            e.setAttack(row.attackMs);
            e.setSustain(1.0);
            e.setRelease(row.releaseMs);
            e.setDynamicsEnabled(false);
        });
        vm->noteOn(45, 1.0);
        std::vector<double> out(48000);
        for (int i = 0; i < 48000; ++i) {
            if (i == row.releaseAt)
                vm->noteOff(45);
            out[static_cast<std::size_t>(i)] = vm->process(0.0);
        }
        const double steady = largestStep(out, 12000, 24000);
        ASSERT_GT(steady, 0.0);
        EXPECT_LE(largestStep(out, 0, 2400), 1.05 * steady) << "note start";
        EXPECT_LE(largestStep(out, static_cast<std::size_t>(row.releaseAt), 48000), 1.05 * steady) << "release";
    }
}

// Without envelope reset a new key attacks from the level reached. The attack curves start
// lower than the decay curves at the same level, so the voice holds its VCF level and
// rescales its VCA curve instead of dipping.
TEST(VoiceLifecycle, RetriggerCarriesOnFromTheLevelsReached)
{
    auto v = preparedVoice();
    v->cutoffTarget = 500.0;
    v->vcfEnvDepth = 40.0;
    for (dsp::ADSR* e : {&v->env1, &v->env1Vcf, &v->env2, &v->env2Vcf}) {
        e->setResetMode(false);
        e->setDynamicsEnabled(false);
        e->setAttack(100.0);
        e->setDecay(50.0);
        e->setSustain(0.3);
    }
    v->noteOn(60, 1.0, false);
    for (int i = 0; i < 24000; ++i)
        v->process(0.0, 0.0);
    const double cutoffBefore = v->vcf.cutoff();
    const double gainBefore = v->vcaGain();

    v->noteOn(60, 1.0, false);
    double lowestCutoff = cutoffBefore;
    double lowestGain = gainBefore;
    for (int i = 0; i < 4800; ++i) {
        v->process(0.0, 0.0);
        lowestCutoff = std::min(lowestCutoff, v->vcf.cutoff());
        lowestGain = std::min(lowestGain, v->vcaGain());
    }
    EXPECT_GE(lowestCutoff, cutoffBefore * (1.0 - 1e-9));
    EXPECT_GE(lowestGain, gainBefore * (1.0 - 1e-6));
    EXPECT_GT(v->vcf.cutoff(), 1.2 * cutoffBefore) << "the new attack opens the filter further";
    EXPECT_GT(v->vcaGain(), 1.2 * gainBefore);
}

// The VCF envelope switches curves between its stages; a release from the attack keeps
// the level reached and a decay joins its curve, so the cutoff never jumps.
TEST(VoiceLifecycle, VcfEnvelopeStagesJoinWithoutACutoffJump)
{
    for (int releaseAt : {2400, 9000, 30000}) { // in the attack, early decay, sustain
        SCOPED_TRACE(releaseAt);
        auto v = preparedVoice();
        v->cutoffTarget = 300.0;
        v->vcfEnvDepth = 50.0;
        for (dsp::ADSR* e : {&v->env1Vcf, &v->env2}) {
            e->setAttack(150.0);
            e->setDecay(300.0);
            e->setSustain(0.4);
            e->setRelease(200.0);
        }
        v->noteOn(60, 1.0, false);
        double previous = 0.0;
        double largestOctaveStep = 0.0;
        for (int i = 0; i < 40000 && v->isActive(); ++i) {
            if (i == releaseAt)
                v->noteOff();
            v->process(0.0, 0.0);
            const double c = v->vcf.cutoff();
            if (i > 0)
                largestOctaveStep = std::max(largestOctaveStep, std::abs(std::log2(c / previous)));
            previous = c;
        }
        // The steepest stretch of the attack curve moves about 0.012 octave a sample here;
        // a curve switch without its join would jump by half an octave or more.
        EXPECT_LT(largestOctaveStep, 0.05);
    }
}

// A voice for the control-rate tests: the VCF envelope on, both envelopes' times given and
// their velocity off.
std::unique_ptr<SoloVoice> envelopeVoice(double rate, double attackMs, double decayMs)
{
    auto v = std::make_unique<SoloVoice>();
    v->prepare(rate);
    v->vcaLevelTarget = 1.0;
    v->cutoffTarget = 1000.0;
    v->vcfEnvDepth = 40.0;
    for (dsp::ADSR* e : {&v->env1, &v->env1Vcf, &v->env2, &v->env2Vcf}) {
        e->setDynamicsEnabled(false);
        e->setAttack(attackMs);
        e->setDecay(decayMs);
    }
    return v;
}

// Control points come every control period, at about 48 kHz through an attack and a
// retrigger's damp, and on every sample through the last samples of each, where the
// envelope mappings capture the levels they join from.
TEST(VoiceControlRate, AttacksAndDampsRunAtTheAttackRateTheirEndsEverySample)
{
    struct Row {
        double rate;
        int attackStride;
        int period;
    };
    for (const Row row : {Row{48000.0, 1, 8}, Row{96000.0, 2, 16}, Row{192000.0, 4, 32}}) {
        SCOPED_TRACE(row.rate);
        auto v = envelopeVoice(row.rate, 10.0, 200.0);
        // The gaps between control points by the ENV-2 stage they were in, and the gaps
        // into the first point of the attack after a damp and of the decay.
        std::vector<int> attackGaps, dampGaps, decayGaps, gapsIntoAttack, gapsIntoDecay;
        const auto run = [&](int samples) {
            int since = 0;
            dsp::ADSR::Stage stage = v->env2.stage();
            for (int i = 0; i < samples; ++i) {
                const bool point = v->atControlPoint();
                v->process(0.0, 0.0);
                ++since;
                if (!point)
                    continue;
                const dsp::ADSR::Stage now = v->env2.stage();
                if (now == dsp::ADSR::Decay && stage == dsp::ADSR::Attack)
                    gapsIntoDecay.push_back(since);
                else if (now == dsp::ADSR::Attack && stage == dsp::ADSR::Damp)
                    gapsIntoAttack.push_back(since);
                else if (now == dsp::ADSR::Attack)
                    attackGaps.push_back(since);
                else if (now == dsp::ADSR::Damp)
                    dampGaps.push_back(since);
                else if (now == dsp::ADSR::Decay)
                    decayGaps.push_back(since);
                stage = now;
                since = 0;
            }
        };
        v->noteOn(60, 1.0, false);
        run(static_cast<int>(0.05 * row.rate));
        v->noteOn(60, 1.0, false); // a retrigger: the quick damp first
        run(static_cast<int>(0.05 * row.rate));

        ASSERT_GT(attackGaps.size(), 100u);
        ASSERT_GT(dampGaps.size(), 10u);
        const auto count = [](const std::vector<int>& gaps, int gap) {
            return static_cast<std::size_t>(std::count(gaps.begin(), gaps.end(), gap));
        };
        // All but the few single steps into the end of each attack and damp (and the first
        // point after the note on) come at the attack stride.
        const auto few = static_cast<std::size_t>(row.attackStride + 2);
        EXPECT_GE(count(attackGaps, row.attackStride) + 2 * few, attackGaps.size());
        EXPECT_GE(count(dampGaps, row.attackStride) + few, dampGaps.size());
        EXPECT_EQ(count(gapsIntoDecay, 1), 2u) << "both attacks end on single steps";
        EXPECT_EQ(count(gapsIntoAttack, 1), 1u) << "the damp ends on single steps";
        EXPECT_GE(count(decayGaps, row.period) + 2, decayGaps.size());
    }
}

// A voice that barely moves takes its control points less often: every two, four or eight
// periods as it slows (eight in a held sustain).
// Anything that can jump between control points keeps them every period: an LFO or
// aftertouch routed to a pitch, the pulse width or the cutoff, even while it rests; so do a
// cutoff still moving after a change and pitches in a glide. A setting change (a bend, as
// the voice manager passes it) acts from the next sample.
TEST(VoiceControlRate, QuietVoicesTakeFewerPointsWhatCanJumpKeepsEveryOne)
{
    constexpr double kVoiceRate = 48000.0;
    constexpr int kPeriod = 8;
    constexpr int kQuiet[] = {2 * kPeriod, 4 * kPeriod, 8 * kPeriod};
    constexpr int kStill = kQuiet[2];
    const auto samples = [](double seconds) { return static_cast<int>(seconds * kVoiceRate); };
    const auto voiceWithDecay = [](double decayMs) { return envelopeVoice(kVoiceRate, 5.0, decayMs); };
    // The gaps between the control points over the next samples. The LFOs rest at a level:
    // a square between its jumps.
    const auto gapsOver = [](Voice& v, int count) {
        std::vector<int> gaps;
        int since = 0;
        for (int i = 0; i < count; ++i) {
            const bool point = v.atControlPoint();
            v.process(0.5, 0.5);
            ++since;
            if (point) {
                gaps.push_back(since);
                since = 0;
            }
        }
        gaps.erase(gaps.begin()); // the gap into the first point is the previous stretch's
        return gaps;
    };
    const auto all = [](const std::vector<int>& gaps, int gap) {
        return !gaps.empty() && std::all_of(gaps.begin(), gaps.end(), [gap](int g) { return g == gap; });
    };

    struct Row {
        const char* what;
        void (*route)(Voice&);
        int sustainGap;
    };
    const Row rows[] = {
        {"nothing routed", [](Voice&) {}, kStill},
        {"LFO-1 on the cutoff", [](Voice& v) { v.vcfLfoDepth = 0.5; }, kPeriod},
        {"LFO-1 on the pitches", [](Voice& v) { v.vcoLfoDepth = 1.0; }, kPeriod},
        {"LFO-1 on the pulse width", [](Voice& v) { v.pwmSource = dsp::PWMSource::Lfo1; v.pwmDepth = 0.5; }, kPeriod},
        {"aftertouch on the cutoff",
         [](Voice& v) { v.lfo2Dest = dsp::LFO2Dest::Vcf; v.setAftertouchSensitivity(1.0); }, kPeriod},
        {"aftertouch through LFO-2 on the pitches",
         [](Voice& v) { v.lfo2Dest = dsp::LFO2Dest::Vco; v.setAftertouchSensitivity(1.0); }, kPeriod},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto v = voiceWithDecay(40.0);
        row.route(*v);
        v->noteOn(60, 1.0, false);
        gapsOver(*v, samples(0.010)); // the attack
        EXPECT_TRUE(all(gapsOver(*v, samples(0.010)), kPeriod)) << "the decay's steep start moves";
        gapsOver(*v, samples(0.5));
        ASSERT_EQ(v->env2.stage(), dsp::ADSR::Sustain);
        EXPECT_TRUE(all(gapsOver(*v, samples(0.05)), row.sustainGap)) << "the sustain";
        if (row.sustainGap == kPeriod)
            continue;

        // A new cutoff: every period while the smoother moves, still again once it rests.
        v->setCutoffTarget(3000.0);
        v->settingChanged();
        EXPECT_TRUE(all(gapsOver(*v, samples(0.002)), kPeriod)) << "the cutoff moves";
        gapsOver(*v, samples(0.3));
        EXPECT_TRUE(all(gapsOver(*v, samples(0.05)), kStill)) << "the cutoff rests";

        // A bend in a still period: the VCOs take it at the next sample.
        const double before = v->vco1Pitch();
        v->pitchBend = 1.0;
        v->settingChanged();
        gapsOver(*v, 1);
        EXPECT_NEAR(v->vco1Pitch() - before, v->bendRange / 12.0, 1e-3) << "the bend arrives";

        // A glide, once the envelopes rest again: every period while the pitches move.
        v->setPortamentoTime(2000.0);
        v->noteOn(72, 1.0, true);
        gapsOver(*v, samples(0.3));
        ASSERT_EQ(v->env2.stage(), dsp::ADSR::Sustain);
        EXPECT_TRUE(all(gapsOver(*v, samples(0.05)), kPeriod)) << "the pitches glide";
    }

    // Through a long decay the gaps follow the movement: one period at its steep start, two,
    // four and eight as it slows (and fewer again where the cutoff crosses a steep stretch of
    // the knob's scale).
    auto v = voiceWithDecay(2000.0);
    v->noteOn(60, 1.0, false);
    gapsOver(*v, samples(0.010));
    const std::vector<int> gaps = gapsOver(*v, samples(3.0));
    ASSERT_EQ(v->env2.stage(), dsp::ADSR::Decay);
    EXPECT_GT(std::count(gaps.begin(), gaps.end(), kPeriod), 10);
    for (const int gap : kQuiet)
        EXPECT_GT(std::count(gaps.begin(), gaps.end(), gap), 10) << gap;
    EXPECT_EQ(gaps.front(), kPeriod);
    EXPECT_EQ(gaps.back(), kStill);
}

TEST(VoiceLifecycle, AnInactiveVoiceIsSilentAndStill)
{
    auto v = preparedVoice();
    const double phase = v->vco1.phase();
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(v->process(0.0, 0.0), 0.0);
    EXPECT_EQ(v->vco1.phase(), phase);
    EXPECT_EQ(v->env2.stage(), dsp::ADSR::Idle);
    EXPECT_FALSE(v->isActive());
}

TEST(VoiceLifecycle, ANoteOnASoundingVoiceKeepsItsPhases)
{
    auto v = preparedVoice();
    v->setLayerDecorrelation(true, 0.3, 1.0);
    v->noteOn(60, 1.0, false);
    EXPECT_NEAR(v->vco1.phase(), 0.3, 1e-12) << "a silent voice starts at the decorrelation phase";
    for (int i = 0; i < 1001; ++i)
        v->process(0.0, 0.0);
    const double phase1 = v->vco1.phase();
    const double phase2 = v->vco2.phase();
    v->noteOn(64, 1.0, false);
    EXPECT_EQ(v->vco1.phase(), phase1);
    EXPECT_EQ(v->vco2.phase(), phase2);
}

TEST(VoiceLifecycle, BecomesInactiveWhenTheVcaEnvelopeEnds)
{
    auto v = preparedVoice();
    v->env2.setRelease(5.0);
    v->noteOn(60, 1.0, false);
    for (int i = 0; i < 2400; ++i)
        v->process(0.0, 0.0);
    v->noteOff();
    int samples = 0;
    while (v->isActive() && samples < 48000) {
        v->process(0.0, 0.0);
        ++samples;
    }
    EXPECT_FALSE(v->isActive());
    EXPECT_LT(samples, 4800);
}

} // namespace
} // namespace orl::test
