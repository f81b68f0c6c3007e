#pragma once
// One voice of a tone: two VCOs, high-pass, ladder VCF, four envelopes, the per-voice
// LFO1 delay and the VCA, with portamento and pitch drift.
// prepare(sampleRate) sets the rate of every part (not above 0 counts as 48000) and
// derives the smoothing, glide and shelf coefficients; reset() silences the voice and
// clears its running state but keeps every setting, the pitch and the drift phases.
// process() touches only members and the voice's lane of the lane rows it is bound to
// (bindLanes()); neither is allocated there.
#include "engine/ADSR.h"
#include "engine/ControlRamp.h"
#include "engine/Biquad.h"
#include "engine/EngineTypes.h"
#include "engine/FastTanh.h"
#include "engine/Filter.h"
#include "engine/LFO.h"
#include "engine/Oscillator.h"
#include "engine/VoiceFrontLanes.h"
#include "engine/VoiceTailLanes.h"
#include "engine/voice/VcaStage.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace orl::dsp {

class Voice {
public:
    Voice() = default;

    // Part of the voice's state lives in lane `lane` of its manager's lane rows, where the
    // lanes run it: in the tail rows (VoiceTailLanes) the cutoff's and the VCA envelope's
    // ramps, the VCA envelope's output, the VCA (VcaStage) and its ladder's part
    // (LadderLPF::bindLanes()); in the front rows (VoiceFrontLanes) the VCOs' phases and
    // increments, the mix's gains, VCO2's last two outputs and the high-pass. The voice reads
    // and writes it there whether or not the lanes run it. A new voice takes its lane with
    // startLanes(), which also gives it the values a voice starts with; a copied voice is
    // pointed at its own lane with bindLanes().
    void bindLanes(VoiceTailLanes& tail, VoiceFrontLanes& front, int lane) noexcept
    {
        tail_ = &tail;
        front_ = &front;
        lane_ = lane;
        vco1.bindLanes(front.vco1, lane);
        vco2.bindLanes(front.vco2, lane);
        hpf.bindLanes(front, lane);
        vcf.bindLanes(tail, lane);
    }
    void startLanes(VoiceTailLanes& tail, VoiceFrontLanes& front, int lane) noexcept
    {
        bindLanes(tail, front, lane);
        vcf.startLanes(tail, lane);
        tail.vcaGainCoeff[lane] = 1.0;
        front.mixGain1[lane] = front.mixGain2[lane] = kCentreMixGain;
    }

    // main thread or audio thread, never alongside process()
    void prepare(double sampleRate);
    void reset() noexcept;

    // audio thread
    void noteOn(int note, double velocity, bool legato) noexcept;
    void noteOff() noexcept;
    // VCO2's noise comes from its own generator.
    double process(double lfo1, double lfo2) noexcept { return processImpl(0.0, false, lfo1, lfo2); }
    // VCO2's noise is the shared sample, so all voices of both tones hiss alike.
    double process(double noise, double lfo1, double lfo2) noexcept
    {
        return processImpl(noise, true, lfo1, lfo2);
    }

    // process() of an active voice in two halves around the ladder, so that the voice
    // manager can run the ladders of all its voices side by side:
    // x = beginSample(...); vcf.processStates(x); out = endSample(vcf.finishSample(x), tremoloGain(lfo1))
    // (or the ladder's states in a lane of LadderLanes, as the voice manager keeps them).
    // An inactive voice instead runs idle(): what process() does for it, returning 0.
    void idle() noexcept { front_->vco2Last[lane_] = front_->vco2Previous[lane_] = 0.0; }
    double beginSample(double noise, bool useExternalNoise, double lfo1, double lfo2) noexcept
    {
        double u1 = 0.0;
        double u2 = 0.0;
        setOscillatorPitches(lfo1, lfo2);
        runOscillators(noise, useExternalNoise, u1, u2);
        double t1 = 0.0;
        double t2 = 0.0;
        fastTanhPair(u1, u2, t1, t2);
        return filterInput(t1, t2);
    }
    // beginSample() in three parts, so that the voice manager can compute the triangle
    // harmonics of all its voices side by side after the first and saturate the oscillators
    // of four voices at once after the second: setOscillatorPitches() runs the envelopes and
    // sets both VCOs' frequencies and pulse widths; runOscillators() runs the VCOs and the
    // sync and gives their raw outputs u1, u2; filterInput(fastTanh(u1), fastTanh(u2)) gives
    // the ladder's input.
    void setOscillatorPitches(double lfo1, double lfo2) noexcept;
    void runOscillators(double noise, bool useExternalNoise, double& u1, double& u2) noexcept;
    double filterInput(double t1, double t2) noexcept
    {
        double hz = 0.0;
        double resonance = 0.0;
        const double x = filterInput(t1, t2, hz, resonance);
        if (controlPeriod_ > 1)
            vcf.stepAtControlRate(hz, resonance);
        else
            vcf.setCutoffAndResonance(hz, resonance);
        return x;
    }
    // filterInput() that leaves the ladder's coefficients for the sample to the caller: it
    // gives the ladder's cutoff and resonance, so that the voice manager updates the ladders
    // of all its voices at once (LadderLPF::setCutoffsAndResonances). Only with a control
    // period of one sample; otherwise the voice steps its ladder itself (filterInput(t1, t2)).
    double filterInput(double t1, double t2, double& cutoffHz, double& resonance) noexcept
    {
        const double x = mixInput(t1, t2);
        runControlPoint();
        nextCutoffAndResonance(cutoffHz, resonance);
        return x;
    }
    // filterInput() in its parts. mixInput() gives the ladder's input: the saturated
    // oscillators' mix through the high-pass. runControlPoint() counts the control period
    // and, where this sample is a control point, sets the cutoff's and the VCA envelope's
    // next targets (and lets the voice fall silent where ENV-2 has ended).
    // nextCutoffAndResonance() gives the ladder's cutoff and resonance for the sample.
    double mixInput(double t1, double t2) noexcept;
    bool atControlPoint() const noexcept { return controlPhase_ == 0; }
    void runControlPoint() noexcept;
    void nextCutoffAndResonance(double& cutoffHz, double& resonance) noexcept
    {
        cutoffHz = nextRampValue(tail_->cutoff);
        smoothTowards(resonance_, resonanceTarget, resonanceCoeff_);
        resonance = resonance_;
    }
    // The VCA's per-sample part on the ladder's output.
    double endSample(double ladderOutput, double tremolo) noexcept
    {
        // What the VCA envelope's retrigger and release start from.
        const double out = tail_->vcaEnvelopeOutput[lane_] = nextRampValue(tail_->vcaEnvelope);
        smoothTowards(tail_->vcaLevel[lane_], vcaLevelTarget, vcaLevelCoeff_);
        double sample;
        inLane<VcaStage<double>>(*tail_, [&](VcaStage<double>& vca) { vca.step(sample, ladderOutput, tremolo, out); });
        return sample;
    }

    // While a voice manager renders a block, the lanes of VoiceTailLanes run what follows
    // the mix for the voices whose resonance and VCA level have settled, at a control
    // period above one sample, with the ladder on its own step count (runsTailInLanes()):
    // the cutoff ramp, the ladder's coefficients and output stage and the VCA. The voice's
    // ramps and VCA and its ladder's state live in its lane there, so the voice's control
    // points start the ramps in place.
    bool runsTailInLanes() const noexcept
    {
        return controlPeriod_ > 1 && resonance_ == resonanceTarget && tail_->vcaLevel[lane_] == vcaLevelTarget
            && vcf.runsInLanes(resonance_);
    }
    // A settled resonance that the ladder has yet to take, taken now: what the next sample
    // would do first, so that a voice just started can run in the lanes.
    void takeSettledResonance() noexcept
    {
        if (controlPeriod_ > 1 && resonance_ == resonanceTarget)
            vcf.takeResonance(resonance_);
    }

    // Likewise VoiceFrontLanes run the VCOs, their saturation and the mix for the voices
    // whose VCOs can run there, without sync or cross modulation and with VCO2 off its HI
    // range (runsFrontInLanes()). The cross modulation's depth moves at control points, where
    // the voice manager asks again. The voice keeps setOscillatorPitches(), which reads
    // VCO2's last outputs from its lane and tunes the VCOs; the lanes run what the VCOs and
    // the high-pass keep in the voice's lane. tuneFrontLane() gives the lane what it reads
    // of the waveforms and the pulse width, before the block and after each control point.
    bool runsFrontInLanes() const noexcept
    {
        return syncMode == SyncMode::Off && xmodDepth_ == 0.0 && vco2RangeIndex_ != 6 && vco1.runsInLanes()
            && vco2.runsInLanes();
    }
    // Whether the next sample is a control point.
    bool controlPointDue() const noexcept { return controlPhase_ == 0; }
    // A sample that is not a control point of a voice in both lanes: what
    // setOscillatorPitches() and runControlPoint() do then, without what only control points
    // and the voice's own VCOs read (the sample's modulation values, VCO1's cross-modulated
    // tuning, which is still without cross modulation).
    void runQuietSample() noexcept
    {
        stepModulations();
        --controlPhase_;
        ++stepsSinceControl_;
    }
    // The quiet samples ahead in which runQuietSample() only counts: those up to the next
    // control point once the LFO-1 delay has ended and the pitch rests (0 otherwise).
    // skipQuietSamples() counts them at once, before the voice is used again.
    int stillSamplesAhead() const noexcept
    {
        return lfo1Delay.level() < 1.0 || pitch_ != targetPitch_ ? 0 : controlPhase_;
    }
    void skipQuietSamples(int samples) noexcept
    {
        // advanceDrift() `samples` times: the counter counts down, and the call that finds
        // it at 1 updates the drift (which sets it again).
        for (int left = samples; left > 0;) {
            if (driftCounter_ > left) {
                driftCounter_ -= left;
                break;
            }
            left -= driftCounter_;
            updateDrift();
        }
        controlPhase_ -= samples;
        stepsSinceControl_ += samples;
    }
    void tuneFrontLane() noexcept;

    // VCA: LFO tremolo between 1 - depth (lfo1 = -1) and 1 (lfo1 = +1). Depends only on lfo1
    // and the tone-wide depth, so the voice manager computes it once per sample.
    double tremoloGain(double lfo1) const noexcept { return tremoloGain(vcaLfoLogTerm_, lfo1); }
    static double tremoloGain(double logTerm, double lfo1) noexcept
    {
        return logTerm != 0.0 ? std::exp((1.0 - lfo1) * 0.5 * logTerm) : 1.0;
    }
    double vcaLfoLogTerm() const noexcept { return vcaLfoLogTerm_; }

    // Settings that move the base frequencies.
    void setMasterTune(double cents) noexcept;
    void setVCO1RangeOctaves(int octaves) noexcept;
    void setVCO2RangeIndex(int index) noexcept;
    void setVCOKeyFollow(double amount) noexcept;
    void setVCOKeyFollowTarget(VCOKeyFollowTarget target) noexcept;
    void setVCO2FineTune(double cents) noexcept;
    void setOctaveShift(int octaves) noexcept;
    void setVoiceDetuneCents(double cents) noexcept;
    void setLayerDecorrelation(bool on, double phase, double detuneCents) noexcept;
    void recomputeBaseFreq() noexcept;

    void setPortamentoTime(double ms) noexcept;
    void setMix(double value) noexcept;
    void setPulseWidth(double width) noexcept;
    void setVCFKeyFollow(double amount) noexcept;
    // cutoffTarget from this sample on; the cutoff smoother's steps before it still go
    // towards the old value.
    void setCutoffTarget(double hz) noexcept;
    void setAftertouchSensitivity(double amount) noexcept;
    void setAftertouch(double amount) noexcept;
    void setVCALFOAmount(double depth) noexcept;
    void setAnalogDriftCents(double cents) noexcept;
    // Samples per control period; prepare() sets the period of a control rate of about
    // kControlRateHz. 1 computes everything every sample, which tests compare against.
    // Through attacks the control points come at about kAttackControlRateHz, within the
    // period.
    void setControlPeriod(int samples) noexcept;
    static constexpr double kControlRateHz = 6000.0;
    static constexpr double kAttackControlRateHz = 48000.0;
    // A voice that barely moves takes its control points less often: every kQuietPeriods[k]
    // periods where it moved by at most kQuietMotion[k] of the calm amounts (kCalm...) per
    // period up to this point: the cutoff, the VCA envelope, the ladder's feedback and level,
    // the pitches, the cross modulation's depth and the pulse width. Never where an LFO or
    // aftertouch reaches a pitch, the pulse width or the cutoff (those can jump between
    // control points: a square or random LFO, a pressure step). Notes and settings (the bend
    // and aftertouch included, as the voice manager passes them on) still act from the next
    // sample. A steady movement lags by at most two periods at twice the period (one at the
    // ordinary rate); at four and eight times, by the longer period, where it moves a quarter
    // or a sixteenth as fast, which keeps it within half a calm amount of where a lag of two
    // periods would leave it. A held note's sustain takes an eighth of the control points.
    static constexpr std::array<int, 3> kQuietPeriods{2, 4, 8};
    static constexpr std::array<double, kQuietPeriods.size()> kQuietMotion{1.0, 0.25, 0.0625};
    // A setting the voice reads at its control points changed: the next sample is one, so
    // that the change acts from there.
    void settingChanged() noexcept { controlPointNext(); }
    // The VCOs' pitches in octaves from their base frequencies (VCO1's without its cross
    // modulation), as the last control point set them.
    double vco1Pitch() const noexcept { return vco1Pitch_; }
    double vco2Pitch() const noexcept { return vco2Pitch_; }
    void seedAnalogDrift(int index) noexcept;

    static double modSign(ModMode mode) noexcept
    {
        if (mode == ModMode::Off)
            return 0.0;
        return mode == ModMode::Inverted ? -1.0 : 1.0;
    }
    double bendSemitonesFor(BendMode mode) const noexcept
    {
        if (mode == BendMode::Off)
            return 0.0;
        return mode == BendMode::Wide ? 2.0 * bendRange : bendRange;
    }
    double vcoKeyFollowAmount(bool forVco1) const noexcept;

    bool isActive() const noexcept { return active_; }
    int note() const noexcept { return note_; }
    double velocity() const noexcept { return velocity_; }
    double pitch() const noexcept { return pitch_; }
    double targetPitch() const noexcept { return targetPitch_; }
    bool glideArmed() const noexcept { return glideArmed_; }
    double portamentoCoefficient() const noexcept { return portamentoCoeff_; }
    double vco1BaseFrequency() const noexcept { return vco1BaseFreq_; }
    double vco2BaseFrequency() const noexcept { return vco2BaseFreq_; }
    int controlPeriod() const noexcept { return controlPeriod_; }
    double vco2FineTune() const noexcept { return vco2FineTune_; }
    double vco2FinePosition() const noexcept { return vco2FinePosition_; }
    double mixPosition() const noexcept { return mixPosition_; }
    double vco1MixGain() const noexcept { return front_->mixGain1[lane_]; }
    double vco2MixGain() const noexcept { return front_->mixGain2[lane_]; }
    double basePulseWidth() const noexcept { return pulseWidth_; }
    double voiceDetuneCents() const noexcept { return voiceDetune_; }
    double analogDriftCents() const noexcept { return analogDriftDepth_; }
    double layerDetuneCents() const noexcept { return layerDetune_; }
    double decorrelationPhase() const noexcept { return decorrelationPhase_; }
    double vco1Drift() const noexcept { return vco1Drift_; }
    double vco2Drift() const noexcept { return vco2Drift_; }
    double vcaGain() const noexcept { return tail_->vcaGain[lane_]; }
    // The VCA envelope's output through its curves, 0..1, before the peak level.
    double vcaEnvelope() const noexcept { return tail_->vcaEnvelopeOutput[lane_]; }
    double sampleRate() const noexcept { return sampleRate_; }

    // The parts and settings below are written directly by the voice manager when it
    // applies a tone setting; the voice reads them every sample.
    Oscillator vco1;
    Oscillator vco2;
    HighPassFilter hpf;
    LadderLPF vcf;
    LfoDelayEnv lfo1Delay;
    SyncMode syncMode = SyncMode::Off;
    double resonanceTarget = 0.0; // 0..1
    double vcaLevelTarget = 0.0;  // 0..1

protected:
    // Only where the copy is bound to a lane of its own at once (a VoiceBank's, a
    // SoloVoice's): a plain copy would share the original's lane.
    Voice(const Voice&) = default;
    Voice& operator=(const Voice&) = default;
    friend class VoiceBank;

private:
    VoiceTailLanes* tail_ = nullptr;
    VoiceFrontLanes* front_ = nullptr;
    int lane_ = 0;
    static constexpr double kCentreMixGain = 0.707106781; // each VCO's at the mix's centre
    template <class Stage, class Rows, class F>
    void inLane(Rows& rows, F&& f) const noexcept
    {
        runInLane<Stage>(rows, lane_, f);
    }
    double nextRampValue(RampLanes& ramp) noexcept
    {
        double value;
        inLane<ControlRamp>(ramp, [&](ControlRamp& r) { value = r.next(); });
        return value;
    }

    // current += (target - current) * coefficient, landing exactly on the target once close.
    static void smoothTowards(double& current, double target, double coefficient) noexcept
    {
        if (current == target)
            return;
        current += (target - current) * coefficient;
        if (std::abs(target - current) <= (std::abs(target) + 1.0) * 1e-9)
            current = target;
    }

    // What every sample reads and writes, kept together so that a sample touches few cache
    // lines.
    // Last input and result of a mapping; the first use always computes.
    struct Cache {
        double in = 1e300;
        double out = 0.0;
    };
    // What setOscillatorPitches() leaves for filterInput() of the same sample.
    struct SampleState {
        double lfo1 = 0.0;
        double fade = 0.0;   // LFO-1 delay level
        double glide = 0.0;  // portamento offset, octaves
        double vcfEnv = 0.0; // the selected VCF envelope's output
    } sample_;
    // Control rate: the envelopes, the VCF envelope's mapping, the cutoff path, the pitches,
    // the pulse width and the VCA envelope's curves run on the first sample of every period
    // (and after a note on or off or a setting change, and every attack period through the
    // selected VCF envelope's and ENV-2's attack and damp, and ENV-1's where it modulates
    // the VCOs); the ladder's cutoff and the VCA envelope go from one period's value to the
    // next in equal steps, the pitches hold. A quiet voice's periods are longer (kQuietPeriods).
    int controlPeriod_ = 8;  // samples
    int attackPeriod_ = 1;   // samples, at most controlPeriod_
    int fastPeriod_ = 1;     // through an attack or a damp: attackPeriod_, or 1 near its end
    // How far the last control point moved the pitches, the cross modulation's depth and
    // the pulse width, per period, as a share of the calm amounts.
    double pitchMotion_ = 0.0;
    int controlPhase_ = 0;   // samples left in the period; 0: a control point comes next
    bool attackControl_ = false; // through an attack or a damp: periods of fastPeriod_
    double vco1Pitch_ = 0.0; // octaves
    double vco2Pitch_ = 0.0;
    double xmodDepth_ = 0.0; // octaves per unit of VCO2's output, signed
    int stepsSinceControl_ = 1; // samples since the last control point, up to this one
    bool controlFresh_ = true;   // the next control point's values apply at once

    bool active_ = false;
    double vco1BaseFreq_ = 440.0;
    int vco2RangeIndex_ = 3;      // 0 LOW, 1..5 octaves -2..+2, 6 HI
    double resonance_ = 0.0, resonanceCoeff_ = 1.0;
    double vcaLevelCoeff_ = 1.0;
    double vcaLfoDepth_ = 0.0, vcaLfoLogTerm_ = 0.0;
    double pitch_ = 60.0;
    double targetPitch_ = 60.0;
    double portamentoCoeff_ = 1.0;
    double env2Output_ = 0.0; // ENV-2 output, from setOscillatorPitches() to runControlPoint()
    int driftCounter_ = 1;
    double appliedVco1Hz_ = -1.0; // what VCO1 was last given; -1 forces the next sample to set it
    Cache vco1Exp_;        // 2^o1

public:
    ADSR env1;    // pitch, pulse width, cross modulation
    ADSR env1Vcf; // ENV-1's copy that drives the VCF
    ADSR env2;    // VCA
    ADSR env2Vcf; // ENV-2's copy that drives the VCF

    OscWave vco1Wave = OscWave::Sawtooth;
    OscWave vco2Wave = OscWave::Sawtooth;
    double vcoLfoDepth = 0.0;  // semitones
    double vcoEnv1Depth = 0.0; // semitones
    ModMode vco1ModMode = ModMode::Normal;
    ModMode vco2ModMode = ModMode::Normal;
    double pwmDepth = 0.0;
    PWMSource pwmSource = PWMSource::Lfo1;
    bool pwmInverted = false;
    double xmodManualDepth = 0.0; // 0..1
    double xmodEnv1Depth = 0.0;   // 0..1
    bool xmodInverted = false;
    double cutoffTarget = 0.0;    // Hz
    double vcfEnvDepth = 0.0;     // cutoff-knob percent per unit of mapped envelope
    bool vcfEnvSelect = false;    // false ENV-1, true ENV-2
    bool vcfEnvInverted = false;
    double vcfLfoDepth = 0.0;     // octaves
    LFO2Dest lfo2Dest = LFO2Dest::Vco;
    double pitchBend = 0.0; // -1..1
    double bendRange = 2.0; // semitones
    BendMode vco1BendMode = BendMode::Norm;
    BendMode vco2BendMode = BendMode::Norm;

private:
    // The next sample is a control point, whose values apply at once.
    void controlPointNext() noexcept
    {
        controlPhase_ = 0;
        controlFresh_ = true;
    }
    double processImpl(double noise, bool useExternalNoise, double lfo1, double lfo2) noexcept;
    double vcfEnvelopeMapping(const ADSR& env, double e) noexcept;
    // The cutoff at a control point, before the ladder's own limits.
    double controlCutoff(double glide, double fade, double lfo1, double mapped, ADSR::Stage stage) noexcept;
    // Before a smoother's target or an envelope's stage changes between control points: the
    // steps since the last control point taken now (the smoothers' towards the targets they
    // had).
    void catchUpControl() noexcept;
    void advanceEnvelopes(int samples) noexcept;
    double vcaEnvelopeOutput(double e2) noexcept;
    // The period that follows this control point, with the cutoff and the VCA envelope
    // output it just found: longer for a voice that barely moves (see kQuietPeriods).
    int periodAfter(double hz, double vca) noexcept;
    // A calm voice's most movement per control period.
    static constexpr double kCalmCutoffRatio = 1.4442e-4;   // 0.25 cent
    static constexpr double kCalmVcaStep = 2.5e-4;          // of full scale
    static constexpr double kCalmLadderRatio = 2.8786e-4;   // 0.0025 dB
    static constexpr double kCalmPitchOctaves = 0.05 / 1200.0; // 0.05 cent
    static constexpr double kCalmPulseWidth = 1e-4;
    // The pitches, the pulse width and the cross modulation's depth at a control point.
    void setControlPitches(double e1, double lfo1, double lfo2, double fade, double glide) noexcept;
    // A VCO to its base frequency times 2^octaves, where that moved.
    static void tuneVco(Oscillator& vco, double octaves, Cache& exp, double baseHz, double& appliedHz) noexcept;
    // The per-sample steps of the LFO-1 delay (whose level it gives), the portamento and the
    // drift.
    double stepModulations() noexcept
    {
        const double fade = lfo1Delay.advance();
        // Portamento: an exponential glide of the pitch in note numbers.
        if (pitch_ != targetPitch_) {
            pitch_ += (targetPitch_ - pitch_) * portamentoCoeff_;
            if (std::abs(pitch_ - targetPitch_) < 1e-9)
                pitch_ = targetPitch_;
        }
        advanceDrift();
        return fade;
    }
    // The drift's slow sines are evaluated once per 64 samples, starting with the first.
    void advanceDrift() noexcept
    {
        if (driftCounter_ > 1)
            --driftCounter_;
        else
            updateDrift();
    }
    void updateDrift() noexcept;
    void clearVcfMapping() noexcept;
    void clearVcaAttack() noexcept;

    // Where the VCA envelope's release started.
    double vcaReleaseStartOutput_ = 0.0;
    double vcaReleaseStartLevel_ = 0.0;
    bool vcaReleaseCaptured_ = false;

    int note_ = 60;
    double velocity_ = 0.0;

    double masterTune_ = 0.0;     // cents
    int vco1Range_ = 0;           // octaves
    double vcoKeyFollow_ = 1.0;
    VCOKeyFollowTarget vcoKeyFollowTarget_ = VCOKeyFollowTarget::Off;
    double vco2FineTune_ = 0.0;   // cents
    double vco2FinePosition_ = 0.5;
    double mixPosition_ = 0.5;
    double pulseWidth_ = 0.5;

    double cutoff_ = 0.0, cutoffCoeff_ = 1.0;
    double vcfKeyFollow_ = 0.0;
    double keyFollowValue_ = 0.0, keyFollowTarget_ = 0.0, keyFollowCoeff_ = 1.0; // octaves
    Biquad hiShelf_;

    double aftertouchSensitivity_ = 0.0;
    double aftertouch_ = 0.0;
    int octaveShift_ = 0;
    double keyOctaves_ = 0.0; // the played key above middle C, in octaves
    double voiceDetune_ = 0.0;       // cents
    double analogDriftDepth_ = 0.0;  // cents
    double driftPhase_[3] = {0.0, 0.0, 0.0};
    bool layerDecorrelation_ = false;
    double decorrelationPhase_ = 0.0;
    double layerDetune_ = 0.0;       // cents
    double portamentoTime_ = 0.0;    // ms
    bool glideArmed_ = false;
    double sampleRate_ = 48000.0;
    double vco2BaseFreq_ = 440.0;

    // The other mappings' last input and result.
    Cache env1Level_;      // ENV-1 output -> level 0..1
    Cache xmodAmount_;     // cross-modulation amount -> octaves
    Cache vco2Exp_;        // 2^o2
    Cache vcfEnvMapped_;   // VCF envelope output -> mapped value (with the stage below)
    ADSR::Stage vcfEnvMappedStage_ = ADSR::Idle;
    Cache cutoffPosition_; // c0 -> percent
    struct CutoffCache {
        double position = 1e300, mapped = 1e300, depth = 1e300;
        bool inverted = false;
        double hz = 0.0;
    } envCutoff_;
    Cache atDepth_;        // aftertouch x sensitivity -> octaves
    // The curve segment each per-sample lookup found last; where its search starts.
    struct Segments {
        std::size_t rise = 1, attackVcf = 1, vcaAttack = 1, vcaDecay = 1, vcaRelease = 1, cutoff = 1, env1Level = 1,
                    xmod = 1;
    } segments_;
    Cache cutoffExp_;      // 2^o
    // What the oscillators were last given (VCO1's frequency above); -1 forces the next
    // sample to set them.
    double appliedVco2Hz_ = -1.0;
    double appliedPulseWidth_ = -1.0;

    // VCF envelope mapping state.
    double mapLast_ = 0.0;
    ADSR::Stage mapLastStage_ = ADSR::Idle; // Attack, Decay, Release or Idle for the others
    double mapReleaseScale_ = 1.0;
    double mapDecayOffset_ = 0.0;
    double mapDecayOffsetCoeff_ = 0.0;
    bool mapHold_ = false;
    double mapHoldValue_ = 0.0;
    bool retriggered_ = false;

    // VCA attack state.
    bool vcaFromPrevious_ = false;
    double vcaStartPosition_ = 0.0;
    double vcaStartOutput_ = 0.0;
    bool retriggerPending_ = false;
    bool attackSeen_ = false;

    double vco1Drift_ = 0.0; // octaves
    double vco2Drift_ = 0.0;

    // The smoothers' coefficients over a number of samples.
    struct ControlSteps {
        int steps = 0;
        double cutoff = 1.0;
        double keyFollow = 1.0;
        double decayOffset = 0.0;
    };
    ControlSteps controlStepCoefficients(int steps) const noexcept;
    ControlSteps controlSteps_; // over a whole period
    ControlSteps attackSteps_;  // over an attack period
    std::array<ControlSteps, kQuietPeriods.size()> quietSteps_; // over the quiet periods
    ControlSteps step_;         // over the samples up to this control point
};

} // namespace orl::dsp
