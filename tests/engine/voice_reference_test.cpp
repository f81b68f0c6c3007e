// Renders of a tone engine against recordings of an earlier build: a set of patches,
// notes, assign modes, pedals and automation at all three voice rates (48, 96 and
// 192 kHz). The recordings are in data/voice_reference/<case>.ref: a hash of every output
// sample's bits and every 13th sample (13 shares no factor with the engine's block and
// control lengths, so the samples fall on every phase of them).
//
// With every control-rate computation run every sample (a control period of one sample)
// every case reproduces its recording within kMaxErrorDb (no longer bit for bit: the
// ladder's fused multiply-adds changed the last place). At the engine's control rate the VCF
// envelope's mapping and the cutoff path, the ladder's feedback and level, the pitches and
// the pulse width and the VCA envelope's curves run once per period and are interpolated
// or held in between. The render then cannot be held to the recording sample by sample: a
// delay of a fraction of a millisecond in a modulation moves a resonant filter's phase, and
// a self-oscillating filter's, a synced oscillator's or beating voices' waveform with it,
// by much more than the ear can tell (the error against the recording goes up to the
// signal's own level in the noise cases, whose level is the same within 0.01 dB). The
// audible bound is stated on what the control rate changes instead, each against the range
// the per-sample value spans from two control periods before to one after (a delay below
// half a millisecond at every rate, far below what the ear resolves in a modulation):
// each sounding voice's ladder cutoff and its VCOs' pitches (VCO1's without its cross
// modulation, which runs every sample) within kCutoffCents of that range, the ladder's
// feedback and output level within kLadderDb, the VCA envelope within kVcaEnvelope of full
// scale; and the render's level within kLevelDb of the per-sample render's.
//
// To record again (only when the sound is meant to change):
//   ORL_RECORD_VOICE_REFERENCE=1 orl_engine_tests --gtest_filter='*VoiceReference*'
#include "engine/Oscillator.h"
#include "engine/SoloParts.h"
#include "engine/VoiceManager.h"
#include "tests/engine/BitHash.h"
#include "tests/engine/TonePatches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace orl::test {
namespace {

using namespace orl::dsp;

// The audible bound of the control rate (see above).
constexpr double kCutoffCents = 0.5;  // also the pitches
constexpr double kLadderDb = 0.05;
constexpr double kVcaEnvelope = 1e-3;
constexpr double kLevelDb = 0.2;
// The per-sample render's error against its recording (RMS of the difference against the
// recording's RMS) where the arithmetic changes in the last place: the ladder's fused
// multiply-adds.
constexpr double kMaxErrorDb = -90.0;
constexpr double kDbPerOctave = 6.020599913279624; // 20 log10(2)
constexpr int kStride = 13;
constexpr double kHostRate = 48000.0;
constexpr double kSeconds = 0.6;

struct Event {
    double at; // seconds
    std::function<void(VoiceManager&)> act;
};

struct Case {
    const char* name;
    int factor;          // oversampling: voice rate = 48 kHz x factor
    bool lowerLayer;     // seeds, phases and detunes of the lower tone
    bool externalNoise;  // VCO2's noise from a shared source
    std::function<void(VoiceManager&)> patch;
    std::vector<Event> events;
};

void envelopes(VoiceManager& vm, double a, double d, double s, double r)
{
    vm.for_each_env1([=](ADSR& e) { e.setAttack(a); e.setDecay(d); e.setSustain(s); e.setRelease(r); });
    vm.for_each_env1_vcf([=](ADSR& e) { e.setAttack(a); e.setDecay(d); e.setSustain(s); e.setRelease(r); });
    vm.for_each_env2([=](ADSR& e) { e.setAttack(a); e.setDecay(d); e.setSustain(s); e.setRelease(r); });
}

// The benchmark's plain voice with a shorter release.
void plainPatch(VoiceManager& vm)
{
    vm.assignMode = AssignMode::Poly1;
    vm.setActiveVoiceCount(8);
    vm.setVCALevel(0.8);
    vm.setVCFKeyFollow(0.5);
    vm.setHPFCutoff(20.0);
    envelopes(vm, 10.0, 200.0, 0.7, 120.0);
    plainToneSources(vm);
}

// The benchmark's worst case with shorter envelopes.
void busyPatch(VoiceManager& vm)
{
    vm.assignMode = AssignMode::Poly1;
    vm.setActiveVoiceCount(8);
    vm.setVCALevel(0.8);
    vm.setVCFKeyFollow(0.5);
    vm.setHPFCutoff(40.0);
    vm.for_each_env1([](ADSR& e) { e.setAttack(5.0); e.setDecay(300.0); e.setSustain(0.4); e.setRelease(150.0); });
    vm.for_each_env1_vcf([](ADSR& e) { e.setAttack(5.0); e.setDecay(300.0); e.setSustain(0.4); e.setRelease(150.0); });
    vm.for_each_env2([](ADSR& e) { e.setAttack(5.0); e.setDecay(500.0); e.setSustain(0.6); e.setRelease(150.0); });
    busyToneSources(vm);
}

// ENV-2 on the VCF, inverted; triangle and square, VCO2 in its HI range with the key
// follow on VCO2, PWM from ENV-1 and sync the other way round.
void invertedPatch(VoiceManager& vm)
{
    vm.assignMode = AssignMode::Poly1;
    vm.setActiveVoiceCount(4);
    vm.setVCALevel(1.0);
    envelopes(vm, 30.0, 150.0, 0.5, 80.0);
    vm.setVCO1Wave(OscWave::Triangle);
    vm.setVCO2Wave(OscWave::Square);
    vm.setVCO2RangeIndex(6);
    vm.setVCOKeyFollowTarget(VCOKeyFollowTarget::Vco2);
    vm.setVCOKeyFollow(0.4);
    vm.setVCOMix(0.3);
    vm.setHPFCutoff(200.0);
    vm.setVCFBaseCutoff(6000.0);
    vm.setVCFResonance(0.65);
    vm.setVCFEnvSelect(1);
    vm.setVCFEnvPolarityInverted(true);
    vm.setVCFEnvDepthPanels(50.0);
    vm.setVCFKeyFollow(1.0);
    vm.setPWMSource(PWMSource::Env1);
    vm.setPWMAmount(0.5);
    vm.setPWMPolarityInverted(true);
    vm.setSyncMode(SyncMode::Vco2ResetsVco1);
    vm.setVCALFOAmount(0.5);
    vm.setLfo1Wave(LFOWave::Random);
    vm.setLfo1Rate(7.0);
    vm.setLfo1RandomRate(11.0);
    vm.setLfo1Delay(100.0);
    vm.setVCFLFOAmount(0.5);
}

// Long glides, bends and the drift of a stacked voice.
void gluePatch(VoiceManager& vm)
{
    plainPatch(vm);
    vm.setPortamentoTime(200.0);
    vm.setUnisonDetune(0.6);
    vm.setBendRangeSemitones(7.0);
    vm.setVCO1BendMode(BendMode::Wide);
    vm.setVCO2BendMode(BendMode::Off);
    vm.setVCFResonance(0.75);
    vm.setVCFEnvDepthPanels(70.0);
    vm.setVCOModLFOAmount(0.5);
    vm.setLfo1Wave(LFOWave::SawDown);
    vm.setLfo1SyncOn(true);
    vm.setLfo1SyncDiv(14);
}

void noisePatch(VoiceManager& vm)
{
    plainPatch(vm);
    vm.setVCO2Wave(OscWave::Noise);
    vm.setVCOMix(0.7);
    vm.setVCFResonance(0.95);
    vm.setVCFBaseCutoff(1500.0);
    vm.setLFO2Dest(LFO2Dest::Vco);
    vm.setAftertouchSensitivity(1.0);
    vm.setAftertouch(0.6);
    vm.setMasterTune(-30.0);
    vm.setOctaveShift(1);
    vm.setVCO1RangeOctaves(-1);
}

Event on(double at, int note, double velocity = 0.8)
{
    return {at, [=](VoiceManager& vm) { vm.noteOn(note, velocity); }};
}
Event off(double at, int note)
{
    return {at, [=](VoiceManager& vm) { vm.noteOff(note); }};
}
Event act(double at, std::function<void(VoiceManager&)> f)
{
    return {at, std::move(f)};
}

std::vector<Event> chord()
{
    return {on(0.0, 48), on(0.0, 55), on(0.01, 64, 0.5), on(0.05, 71, 1.0),
            off(0.3, 48), off(0.32, 55), off(0.4, 64), off(0.45, 71)};
}

// Retriggers during the release and the attack, stealing with few voices.
std::vector<Event> busyNotes()
{
    return {on(0.0, 60), on(0.002, 67, 0.4), off(0.1, 60), on(0.12, 60, 1.0), on(0.15, 72),
            on(0.16, 43), off(0.2, 67), on(0.201, 67), act(0.25, [](VoiceManager& vm) { vm.setAftertouch(0.9); }),
            off(0.35, 60), off(0.36, 72), off(0.37, 43), off(0.38, 67)};
}

// Sample-accurate automation of cutoff, resonance and level while notes sound.
std::vector<Event> automation()
{
    std::vector<Event> e = {on(0.0, 50), on(0.0, 57), on(0.0, 62)};
    for (int k = 0; k < 120; ++k) {
        const double t = 0.01 + k * 0.0031;
        e.push_back(act(t, [k](VoiceManager& vm) {
            vm.setVCFBaseCutoff(300.0 + 60.0 * k);
            vm.setVCFResonance(0.2 + 0.006 * k);
            vm.setVCALevel(0.5 + 0.004 * k);
        }));
    }
    e.push_back(off(0.45, 50));
    e.push_back(off(0.45, 57));
    e.push_back(off(0.5, 62));
    return e;
}

std::vector<Event> legatoLine()
{
    return {on(0.0, 48), on(0.1, 60), act(0.12, [](VoiceManager& vm) { vm.setPitchBend(0.7); }),
            on(0.2, 55), off(0.25, 60), act(0.3, [](VoiceManager& vm) { vm.setPitchBend(-0.4); }),
            off(0.35, 55), off(0.4, 48)};
}

std::vector<Event> pedalNotes()
{
    return {act(0.0, [](VoiceManager& vm) { vm.setDamperPedal(true); }), on(0.0, 60), on(0.02, 64),
            off(0.05, 60), off(0.06, 64), on(0.1, 67), off(0.12, 67),
            act(0.3, [](VoiceManager& vm) { vm.setDamperPedal(false); }), on(0.35, 72), off(0.4, 72),
            act(0.42, [](VoiceManager& vm) { vm.allNotesOff(); })};
}

std::vector<Case> cases()
{
    std::vector<Case> c;
    for (int f : {1, 2, 4}) {
        c.push_back({"plain_poly1_", f, false, false, plainPatch, chord()});
        c.push_back({"busy_poly1_", f, true, false, busyPatch, busyNotes()});
        c.push_back({"automation_poly1_", f, false, false, plainPatch, automation()});
    }
    c.push_back({"inverted_poly1_steal_", 1, true, false, invertedPatch, busyNotes()});
    c.push_back({"inverted_poly2_", 2, false, false,
                 [](VoiceManager& vm) { invertedPatch(vm); vm.assignMode = AssignMode::Poly2; vm.setActiveVoiceCount(8); },
                 chord()});
    c.push_back({"solo_glide_", 1, false, false,
                 [](VoiceManager& vm) { gluePatch(vm); vm.assignMode = AssignMode::Solo; }, legatoLine()});
    c.push_back({"unison1_drift_", 2, true, false,
                 [](VoiceManager& vm) { gluePatch(vm); vm.assignMode = AssignMode::Unison1; vm.setActiveVoiceCount(6); },
                 legatoLine()});
    c.push_back({"unison2_", 4, false, false,
                 [](VoiceManager& vm) { gluePatch(vm); vm.assignMode = AssignMode::Unison2; vm.setActiveVoiceCount(8); }, chord()});
    c.push_back({"noise_shared_", 1, true, true, noisePatch, pedalNotes()});
    c.push_back({"noise_own_", 4, false, false,
                 [](VoiceManager& vm) { noisePatch(vm); vm.setHoldMode(HoldMode::Midi); }, pedalNotes()});
    return c;
}

std::string caseName(const Case& c)
{
    return std::string(c.name) + std::to_string(c.factor) + "x";
}

struct Render {
    std::uint64_t hash = 0;
    std::vector<float> samples; // every kStride-th
};

// The case rendered twice side by side: with every control-rate computation run every
// sample (the recording's engine) and at the engine's control rate. Along the way, each
// sounding voice's values at the control rate are compared with the per-sample ones.
struct Renders {
    Render perSample;
    double perSampleRms = 0.0;
    double controlRateRms = 0.0;
    // How far a voice's ladder cutoff at the control rate lay outside the range of the
    // per-sample cutoff from two control periods before to one period after, in cents;
    // likewise the other values.
    double worstCutoffCents = 0.0;
    double worstFeedbackDb = 0.0; // the ladder's feedback, likewise
    double worstLevelDb = 0.0;    // the ladder's output level, likewise
    double worstPitchCents = 0.0; // the VCOs' pitches (VCO1's without its cross modulation)
    double worstVcaEnvelope = 0.0; // the VCA envelope's output (0..1)
};

std::unique_ptr<VoiceManager> makeEngine(const Case& c, double rate)
{
    auto vm = std::make_unique<VoiceManager>();
    vm->lowerLayer = c.lowerLayer;
    vm->prepare(rate);
    c.patch(*vm);
    return vm;
}

// One of a voice's values in both renders over the last three control periods (in octaves
// for frequencies and levels).
class Track {
public:
    using Value = double (*)(const Voice&);
    Track(int period, Value value) : period_(period), value_(value), exact_(3 * period), fast_(3 * period) {}

    // Adds sample i and returns how far the control-rate value of sample i - period lay
    // outside the per-sample range around it.
    double add(int i, const Voice& exact, const Voice& fast)
    {
        const auto at = [this](int k) { return static_cast<std::size_t>(k % (3 * period_)); };
        if (!exact.isActive() || !fast.isActive())
            since_ = i + 1;
        exact_[at(i)] = value_(exact);
        fast_[at(i)] = value_(fast);
        const int j = i - period_;
        if (j < since_)
            return 0.0;
        double lo = std::numeric_limits<double>::infinity();
        double hi = -lo;
        for (int k = std::max(since_, j - 2 * period_ + 1); k <= i; ++k) {
            lo = std::min(lo, exact_[at(k)]);
            hi = std::max(hi, exact_[at(k)]);
        }
        const double got = fast_[at(j)];
        return std::max({0.0, lo - got, got - hi});
    }

private:
    int period_;
    Value value_;
    int since_ = 0; // first sample of the voice's current run in both renders
    std::vector<double> exact_;
    std::vector<double> fast_;
};

Renders render(const Case& c)
{
    const double rate = kHostRate * c.factor;
    auto exact = makeEngine(c, rate);
    for (Voice& v : exact->voices)
        v.setControlPeriod(1);
    auto fast = makeEngine(c, rate);
    const int period = fast->voices[0].controlPeriod();
    const auto tracks = [period](Track::Value value) { return std::vector<Track>(VoiceManager::kMaxVoices, Track(period, value)); };
    auto cutoffs = tracks([](const Voice& v) { return std::log2(v.vcf.cutoff()); });
    auto feedbacks = tracks([](const Voice& v) { return std::log2(v.vcf.effectiveFeedback()); });
    auto levels = tracks([](const Voice& v) { return std::log2(v.vcf.outputLevel()); });
    auto vco1 = tracks([](const Voice& v) { return v.vco1Pitch(); });
    auto vco2 = tracks([](const Voice& v) { return v.vco2Pitch(); });
    auto vca = tracks([](const Voice& v) { return v.vcaEnvelope(); });
    SoloOscillator noise;
    noise.prepare(rate);
    noise.waveform = OscWave::Noise;

    Renders r;
    test::BitHash exactHash;
    const int n = static_cast<int>(kSeconds * rate);
    std::size_t next = 0;
    for (int i = 0; i < n; ++i) {
        while (next < c.events.size() && static_cast<int>(c.events[next].at * rate) <= i) {
            c.events[next].act(*exact);
            c.events[next++].act(*fast);
        }
        const double x = c.externalNoise ? noise.process() : 0.0;
        const double y = c.externalNoise ? exact->process(x) : exact->process();
        const double z = c.externalNoise ? fast->process(x) : fast->process();
        exactHash.add(y);
        r.perSampleRms += y * y;
        r.controlRateRms += z * z;
        if (i % kStride == 0)
            r.perSample.samples.push_back(static_cast<float>(y));
        for (std::size_t k = 0; k < VoiceManager::kMaxVoices; ++k) {
            const Voice& e = exact->voices[k];
            const Voice& f = fast->voices[k];
            r.worstCutoffCents = std::max(r.worstCutoffCents, 1200.0 * cutoffs[k].add(i, e, f));
            r.worstFeedbackDb = std::max(r.worstFeedbackDb, kDbPerOctave * feedbacks[k].add(i, e, f));
            r.worstLevelDb = std::max(r.worstLevelDb, kDbPerOctave * levels[k].add(i, e, f));
            r.worstPitchCents = std::max(r.worstPitchCents, 1200.0 * vco1[k].add(i, e, f));
            r.worstPitchCents = std::max(r.worstPitchCents, 1200.0 * vco2[k].add(i, e, f));
            r.worstVcaEnvelope = std::max(r.worstVcaEnvelope, vca[k].add(i, e, f));
        }
    }
    r.perSample.hash = exactHash.value;
    r.perSampleRms = std::sqrt(r.perSampleRms / n);
    r.controlRateRms = std::sqrt(r.controlRateRms / n);
    return r;
}

std::string refPath(const Case& c)
{
    return std::string(ORL_TEST_DATA_DIR) + "/voice_reference/" + caseName(c) + ".ref";
}

// File: uint64 hash, uint32 count, count float32 (all little-endian, as written).
bool readReference(const std::string& path, Render& out)
{
    std::ifstream in(path, std::ios::binary);
    std::uint32_t count = 0;
    if (!in.read(reinterpret_cast<char*>(&out.hash), sizeof out.hash)
        || !in.read(reinterpret_cast<char*>(&count), sizeof count))
        return false;
    out.samples.resize(count);
    return static_cast<bool>(in.read(reinterpret_cast<char*>(out.samples.data()),
                                     static_cast<std::streamsize>(count * sizeof(float))));
}

void writeReference(const std::string& path, const Render& r)
{
    std::ofstream outFile(path, std::ios::binary);
    const auto count = static_cast<std::uint32_t>(r.samples.size());
    outFile.write(reinterpret_cast<const char*>(&r.hash), sizeof r.hash);
    outFile.write(reinterpret_cast<const char*>(&count), sizeof count);
    outFile.write(reinterpret_cast<const char*>(r.samples.data()), static_cast<std::streamsize>(count * sizeof(float)));
    ASSERT_TRUE(outFile.good()) << path;
}

class VoiceReference : public ::testing::TestWithParam<Case> {};

TEST_P(VoiceReference, MatchesRecordingEverySampleAndStaysWithinTheAudibleBoundAtTheControlRate)
{
    const Case& c = GetParam();
    const Renders both = render(c);
    if (std::getenv("ORL_RECORD_VOICE_REFERENCE") != nullptr) {
        writeReference(refPath(c), both.perSample);
        return;
    }
    Render ref;
    ASSERT_TRUE(readReference(refPath(c), ref)) << refPath(c);
    ASSERT_EQ(both.perSample.samples.size(), ref.samples.size());
    ASSERT_GT(both.perSampleRms, 0.0) << "the render is silent";

    double signal = 0.0;
    double error = 0.0;
    for (std::size_t i = 0; i < ref.samples.size(); ++i) {
        const double d = static_cast<double>(both.perSample.samples[i]) - ref.samples[i];
        signal += static_cast<double>(ref.samples[i]) * ref.samples[i];
        error += d * d;
    }
    EXPECT_LE(10.0 * std::log10(error / signal), kMaxErrorDb) << "error against the recording in dB";

    EXPECT_LE(both.worstCutoffCents, kCutoffCents);
    EXPECT_LE(both.worstFeedbackDb, kLadderDb);
    EXPECT_LE(both.worstLevelDb, kLadderDb);
    EXPECT_LE(both.worstPitchCents, kCutoffCents);
    EXPECT_LE(both.worstVcaEnvelope, kVcaEnvelope);
    EXPECT_NEAR(20.0 * std::log10(both.controlRateRms / both.perSampleRms), 0.0, kLevelDb);
}

INSTANTIATE_TEST_SUITE_P(Renders, VoiceReference, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& p) { return caseName(p.param); });

} // namespace
} // namespace orl::test
