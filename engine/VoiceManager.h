#pragma once
// The polyphonic engine of one tone: 32 voices, the assign modes that start and release
// them, the hold setting and damper, the tone's two LFOs (free or tempo-synced) and the
// post chain on the voice sum.
// prepare(sampleRate) prepares voices, LFOs and post chain at the voice rate (not above 0
// counts as 48000) and then resets; reset() silences every voice and forgets every key but
// keeps all tone settings. process() touches only members: the object is a plain value
// with fixed arrays and no heap memory.
#include "engine/EngineTypes.h"
#include "engine/Filter.h"
#include "engine/LFO.h"
#include "engine/Voice.h"
#include "engine/VoiceBank.h"
#include "engine/VoiceFrontLanes.h"
#include "engine/VoicePostChain.h"
#include "engine/VoiceTailLanes.h"

#include <array>
#include <cstdint>

namespace orl::dsp {

class VoiceManager {
public:
    static constexpr int kMaxVoices = 32;
    static constexpr int kMaxHeldKeys = 128;
    static constexpr int kMaxVoicesPerNote = 24; // the widest unison stack
    static constexpr int kSyncDivisionCount = 22;
    static constexpr double kUnisonBaseCents = 53.0;
    static constexpr double kPoly2BaseCents = 12.0;

    // Length of one LFO cycle in beats, by sync division "8/1" .. "1/64T".
    static constexpr std::array<double, kSyncDivisionCount> kLfoSyncDivBeats{
        32.0, 16.0, 8.0, 4.0, 3.0, 2.0, 1.5, 4.0 / 3.0, 1.0, 0.75, 2.0 / 3.0,
        0.5, 0.375, 1.0 / 3.0, 0.25, 0.1875, 1.0 / 6.0, 0.125, 0.09375, 1.0 / 12.0, 0.0625, 1.0 / 24.0,
    };

    VoiceManager();

    // main thread or audio thread, never alongside process()
    void prepare(double sampleRate);
    void reset() noexcept;

    // audio thread (or while processing is stopped)
    void setActiveVoiceCount(int n) noexcept;
    void setHoldMode(HoldMode mode) noexcept;
    void setDamperPedal(bool down) noexcept;
    void noteOn(int note, double velocity) noexcept;
    void noteOff(int note) noexcept;
    void allNotesOff() noexcept;

    // One mono sample; noise is the shared noise source's current sample.
    double process(double noise) noexcept;
    // The same with every voice's VCO2 on its own noise generator.
    double process() noexcept;
    // `frames` samples into out, each as process(noise[f]) gives it, or as process() where
    // noise is null.
    void processBlock(const double* noise, double* out, int frames) noexcept;

    int activeVoiceCount() const noexcept;
    int gatedVoiceCount() const noexcept;
    bool isNoteGated(int note) const noexcept;
    int countDistinctGatedNotes() const noexcept;

    // Tone settings, pushed into all 32 voices.
    void setVCO1Wave(OscWave wave) noexcept;
    void setVCO2Wave(OscWave wave) noexcept;
    void setVCOKeyFollow(double amount) noexcept;
    void setVCOKeyFollowTarget(VCOKeyFollowTarget target) noexcept;
    void setVCO1ModMode(ModMode mode) noexcept;
    void setVCO2ModMode(ModMode mode) noexcept;
    void setVCO1RangeOctaves(int octaves) noexcept;
    void setVCO2RangeIndex(int index) noexcept;
    void setVCO2FineTune(double cents) noexcept;
    void setVCOMix(double value) noexcept;
    void setHPFCutoff(double hz) noexcept;
    void setVCFBaseCutoff(double hz) noexcept;
    void setVCFResonance(double resonance) noexcept;
    void setVCFEnvSelect(int select) noexcept;
    void setVCFEnvDepthPanels(double panels) noexcept;
    void setVCFEnvPolarityInverted(bool inverted) noexcept;
    void setVCFLFOAmount(double octaves) noexcept;
    void setVCFKeyFollow(double amount) noexcept;
    void setVCALevel(double level) noexcept;
    void setVCALFOAmount(double depth) noexcept;
    void setVCOModLFOAmount(double semitones) noexcept;
    void setVCOModEnv1Amount(double semitones) noexcept;
    void setPulseWidth(double percent) noexcept;
    void setPWMAmount(double depth) noexcept;
    void setPWMSource(PWMSource source) noexcept;
    void setPWMPolarityInverted(bool inverted) noexcept;
    void setXModManual(double depth) noexcept;
    void setXModEnv1Amount(double depth) noexcept;
    void setXModPolarityInverted(bool inverted) noexcept;
    void setSyncMode(SyncMode mode) noexcept;
    void setLfo1Delay(double ms) noexcept;
    void setLFO2Dest(LFO2Dest dest) noexcept;
    void setAftertouchSensitivity(double amount) noexcept;
    void setAftertouch(double amount) noexcept;
    void setPitchBend(double position) noexcept;
    void setBendRangeSemitones(double semitones) noexcept;
    void setVCO1BendMode(BendMode mode) noexcept;
    void setVCO2BendMode(BendMode mode) noexcept;
    void setPortamentoTime(double ms) noexcept;
    void setOctaveShift(int octaves) noexcept;
    void setMasterTune(double cents) noexcept;
    void setMasterDynamicsSens(double sens) noexcept;

    // Tone-wide settings of the manager itself.
    void setUnisonDetune(double amount) noexcept;
    void setLfo1Rate(double hz) noexcept;
    void setLfo1RandomRate(double hz) noexcept;
    void setLfo1Wave(LFOWave wave) noexcept;
    void setLfo1SyncOn(bool on) noexcept;
    void setLfo1SyncDiv(int division) noexcept;
    void setLFO2Rate(double hz) noexcept;
    void setLfo2SyncOn(bool on) noexcept;
    void setLfo2SyncDiv(int division) noexcept;
    void setTempo(double bpm) noexcept;
    void setLfo1NoiseSeed(unsigned int seed) noexcept;
    void applyLfo1EffectiveRate() noexcept;
    void applyLfo2EffectiveRate() noexcept;
    void retriggerSyncedLfosIfFirstNote() noexcept;

    // Envelope settings for every voice. ENV-1 drives the VCA and has a copy for the VCF
    // that takes its times from the same knobs by curves of its own; ENV-2 has two copies
    // with the same settings. The last three set all four envelopes.
    void setEnv1Attack(double ms, double vcfMs) noexcept;
    void setEnv1Decay(double ms, double vcfMs) noexcept;
    void setEnv1Sustain(double level) noexcept;
    void setEnv1Release(double ms, double vcfMs) noexcept;
    void setEnv1KeyFollow(double amount) noexcept;
    void setEnv1DynamicsEnabled(bool on) noexcept;
    void setEnv2Attack(double ms) noexcept;
    void setEnv2Decay(double ms) noexcept;
    void setEnv2Sustain(double level) noexcept;
    void setEnv2Release(double ms) noexcept;
    void setEnv2KeyFollow(double amount) noexcept;
    void setEnv2DynamicsEnabled(bool on) noexcept;
    void setEnvDynamicsTime(double knob) noexcept;
    void setEnvDynamicsLevel(double depth) noexcept;
    void setEnvResetMode(bool on) noexcept;

    // Any envelope setting, each envelope by itself: ENV-1, ENV-1's VCF copy, both ENV-2
    // envelopes.
    template <class F>
    void for_each_env1(F&& f)
    {
        for (Voice& v : voices) {
            f(v.env1);
            v.settingChanged();
        }
    }
    template <class F>
    void for_each_env1_vcf(F&& f)
    {
        for (Voice& v : voices) {
            f(v.env1Vcf);
            v.settingChanged();
        }
    }
    template <class F>
    void for_each_env2(F&& f)
    {
        for (Voice& v : voices) {
            f(v.env2);
            f(v.env2Vcf);
            v.settingChanged();
        }
    }

    static int computeUnison2Voicing(int notes, int active) noexcept;
    static int computePoly2Voicing(int notes, int active) noexcept;
    static double detuneForSlot(int slot, int count) noexcept;
    static double syncedRateHz(double tempoBpm, int division) noexcept;

    // State. Plain fields: the instrument writes assignMode and lowerLayer directly and
    // reads needsNoise.
    VoiceBank voices;
    VoicePostChain postChain;
    LFO lfo1; // the tone's LFO
    LFO lfo2; // the modulation LFO that aftertouch scales; always a triangle
    std::array<std::uint64_t, kMaxVoices> voiceStamp{}; // smaller is an older start
    std::array<std::int32_t, kMaxVoices> voiceNote{};   // -1: none
    std::array<bool, kMaxVoices> gated{};
    std::array<bool, kMaxVoices> sustained{};
    std::uint64_t stampCounter = 0;
    double sampleRate = 48000.0;
    AssignMode assignMode = AssignMode::Poly1;
    double unisonDetune = 0.0;
    bool needsNoise = false;
    HoldMode holdMode = HoldMode::Midi;
    bool damperDown = false;
    std::array<std::int32_t, kMaxHeldKeys> heldNote{};
    std::array<double, kMaxHeldKeys> heldVelocity{};
    std::int32_t heldCount = 0;
    std::int32_t monoNote = -1;
    std::int32_t activeVoices = 8;
    double tempoBpm = 120.0;
    bool lfo1SyncOn = false;
    std::int32_t lfo1SyncDiv = 8;
    bool lfo2SyncOn = false;
    std::int32_t lfo2SyncDiv = 8;
    double lfo1RateHz = 5.0;
    double lfo1RandomRateHz = 5.0;
    double lfo2RateHz = 1.0;
    bool lowerLayer = false;

private:
    // One sample; with kTailLanes (in processBlock()) the voices of tailVoices_ run their work
    // after the mix in the tail lanes, and those of frontVoices_ their VCOs and mix in the front
    // lanes (voices.front),
    // and the voices' sum comes back without the post chain, which runs over the whole block.
    template <bool kExternalNoise, bool kTailLanes>
    double processVoices(double noise) noexcept;
    // In processBlock(), where every running voice is in the front lanes and none is due
    // before `end`: the samples from blockSample_ up to `end` (at most kStillSamples), each
    // pass over all of them before the next, which is what processVoices() computes sample
    // by sample. blockSample_ moves on past them.
    void processStillSamples(double* out, int end) noexcept;
    // The tremolo gains of the lanes' voices for LFO-1 at l1, into a row of the tail lanes.
    void setLaneTremolo(std::uint32_t lanes, double l1, double* row) noexcept;
    static constexpr int kStillSamples = 8; // a control period at 48 kHz; the rows take 14 KiB of stack
    void voiceNoteOn(int v, int note, double velocity, bool legato) noexcept;
    void tidySilentVoices() noexcept;

    void startVoice(int v, int note, double velocity, double detuneCents, double driftCents, bool legato) noexcept;
    void releaseVoice(int v) noexcept;
    int allocateVoice() const noexcept;
    void playSoloVoice(int note, double velocity) noexcept;
    void playUnison1Voices(int note, double velocity) noexcept;
    void allocateVoicesForNote(int note, double velocity, int count, double baseCents) noexcept;
    void heldKeyAdd(int note, double velocity) noexcept;
    bool heldKeyRemove(int note) noexcept;
    int heldKeyLowest(double& velocity) const noexcept;
    void monoNoteOn(int note, double velocity) noexcept;
    void monoNoteOff(int note) noexcept;
    void releaseVoicesForNote(int note, bool sustain) noexcept;
    void trimGatedNotesToCount(int perNote) noexcept;
    void releaseAllHeld() noexcept;
    bool isMonoMode() const noexcept { return assignMode == AssignMode::Solo || assignMode == AssignMode::Unison1; }

    // Voices that process() runs: every voice started since the last reset until process()
    // has seen it fall silent and tidied it up. Silent voices cost nothing per sample. All
    // set before the first reset, so that process() tidies every voice once.
    std::uint32_t runningVoices_ = ~0u;
    // The voices' ladder states, lane i for voice i: they stand in for each voice's own
    // LadderLPF states, which process() does not use.
    LadderLanes ladderLanes_;
    // Within processBlock(): the voices whose cutoff ramp, ladder coefficients, output stage
    // and VCA run in the tail lanes (voices.tail); 0 outside it.
    std::uint32_t tailVoices_ = 0;
    // Within processBlock(): of tailVoices_, those whose VCOs and mix run in the front lanes.
    std::uint32_t frontVoices_ = 0;
    // Within processBlock(): the sample of the block being rendered, and for each voice of
    // frontVoices_ the sample from which it needs its object again (until then it is still:
    // Voice::stillSamplesAhead()) and the first sample it has not counted yet.
    int blockSample_ = 0;
    std::array<int, kMaxVoices> dueAt_{};
    std::array<int, kMaxVoices> countedTo_{};
    // No voice of frontVoices_ is due before this sample, where the voices due are looked for
    // again.
    int nextDue_ = 0;
    // Within processBlock(): the tail lanes' ladder steps per sample, and their voices' common
    // tremolo depth (vcaLfoLogTerm()), NaN where they differ.
    int laneSteps_ = 1;
    double laneTremoloTerm_ = 0.0;

    // A tone setting for every voice, acting from this sample on.
    template <class F>
    void forEachVoice(F&& f)
    {
        for (Voice& v : voices) {
            f(v);
            v.settingChanged();
        }
    }
};

static_assert(VoiceManager::kMaxVoices == 32 && VoiceManager::kMaxHeldKeys == 128);
static_assert(VoiceBank::kVoices == VoiceManager::kMaxVoices);

} // namespace orl::dsp
