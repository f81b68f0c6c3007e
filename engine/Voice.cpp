#include "engine/Voice.h"

#include "engine/VoiceTables.h"
#include "engine/shapes/ValueCurves.h"
#include "engine/voice/MixStage.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orl::dsp {

namespace {

using namespace voicetables;

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kLn10 = 2.302585092994046;
constexpr double kMaxVcfEnvLevel = 2.264; // highest velocity peak of the VCF envelopes

// 1 - exp(-1 / (rate * T)): a one-pole smoother with time constant T seconds.
double smoothingCoefficient(double rate, double seconds)
{
    return 1.0 - std::exp(-1.0 / (rate * seconds));
}

// Output gain of each waveform after the saturation, so that the waveforms sound equally
// loud; by OscWave 0..4.
inline double vco1WaveGain(OscWave w) noexcept
{
    constexpr double kGain[5] = {0.94, 0.933, 0.905, 0.905, 1.0};
    const auto i = static_cast<unsigned>(w);
    return i < 5 ? kGain[i] : 1.0;
}

inline double vco2WaveGain(OscWave w) noexcept
{
    constexpr double kGain[5] = {0.872, 0.894, 0.886, 0.886, 1.0};
    const auto i = static_cast<unsigned>(w);
    return i < 5 ? kGain[i] : 1.0;
}

inline double riseToVcf(double e, std::size_t& hint) noexcept
{
    return lookupSortedNear(kEnv1RiseToVcfModTable, std::clamp(e, 0.0, kMaxVcfEnvLevel), hint);
}

// The ENV-1 panel level of an envelope output: the sustain curve read backwards, 0..1.
inline double env1PanelLevel(double e1, std::size_t& hint) noexcept
{
    return std::clamp(inverseLookupSorted(shapes::kEnvSustainTable, std::min(e1, 1.0), &hint) / 100.0, 0.0, 1.0);
}

} // namespace

void Voice::prepare(double sampleRate)
{
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    sampleRate_ = rate;

    vco1.prepare(rate);
    vco2.prepare(rate);
    hpf.prepare(rate);
    vcf.prepare(rate);
    env1.prepare(rate);
    env1Vcf.prepare(rate);
    env2.prepare(rate);
    env2Vcf.prepare(rate);
    lfo1Delay.prepare(rate);
    for (ADSR* env : {&env1Vcf, &env2Vcf}) {
        env->vcfRole = true;
        env->attackOvershootRole = true;
        env->decayShapingRole = true;
    }
    env2.vcaRole = true;

    cutoffCoeff_ = smoothingCoefficient(rate, 0.005);
    resonanceCoeff_ = smoothingCoefficient(rate, 0.005);
    vcaLevelCoeff_ = smoothingCoefficient(rate, 0.005);
    keyFollowCoeff_ = smoothingCoefficient(rate, 0.008);
    tail_->vcaGainCoeff[lane_] = smoothingCoefficient(rate, 0.00008);
    tail_->vcaGain[lane_] = 0.0;
    mapDecayOffsetCoeff_ = std::exp(-1.0 / (rate * 0.004));
    setControlPeriod(static_cast<int>(std::lround(rate / kControlRateHz)));

    vco1.waveform = vco1Wave;
    vco2.waveform = vco2Wave;

    // Takes the edge off VCO2's HI range, whose partials reach far up.
    hiShelf_.setHighShelf(rate, 16000.0, -5.0, 0.707);
    hiShelf_.clear();

    setPortamentoTime(portamentoTime_);

    env1Level_ = {};
    xmodAmount_ = {};
    vco1Exp_ = {};
    vco2Exp_ = {};
    vcfEnvMapped_ = {};
    vcfEnvMappedStage_ = ADSR::Idle;
    cutoffPosition_ = {};
    envCutoff_ = {};
    atDepth_ = {};
    cutoffExp_ = {};
    appliedVco1Hz_ = appliedVco2Hz_ = appliedPulseWidth_ = -1.0;

    recomputeBaseFreq();
}

void Voice::setControlPeriod(int samples) noexcept
{
    controlPeriod_ = std::max(1, samples);
    attackPeriod_ = std::clamp(static_cast<int>(std::lround(sampleRate_ / kAttackControlRateHz)), 1, controlPeriod_);
    // Not the old periods'.
    controlSteps_ = attackSteps_ = {};
    quietSteps_ = {};
    controlSteps_ = controlStepCoefficients(controlPeriod_);
    attackSteps_ = controlStepCoefficients(attackPeriod_);
    for (std::size_t k = 0; k < kQuietPeriods.size(); ++k)
        quietSteps_[k] = controlStepCoefficients(kQuietPeriods[k] * controlPeriod_);
    stepsSinceControl_ = 1;
    controlPointNext();
}

Voice::ControlSteps Voice::controlStepCoefficients(int steps) const noexcept
{
    if (steps == 1)
        return {1, cutoffCoeff_, keyFollowCoeff_, mapDecayOffsetCoeff_};
    if (steps == controlSteps_.steps)
        return controlSteps_;
    if (steps == attackSteps_.steps)
        return attackSteps_;
    for (const ControlSteps& quiet : quietSteps_)
        if (steps == quiet.steps)
            return quiet;
    // A smoother's coefficient over n samples: the same fall as n single steps.
    return {steps, 1.0 - std::pow(1.0 - cutoffCoeff_, steps), 1.0 - std::pow(1.0 - keyFollowCoeff_, steps),
            std::pow(mapDecayOffsetCoeff_, steps)};
}

void Voice::advanceEnvelopes(int samples) noexcept
{
    for (ADSR* env : {&env1, &env2, &env1Vcf, &env2Vcf})
        env->advanceBy(samples);
}

void Voice::catchUpControl() noexcept
{
    const int pending = stepsSinceControl_ - 1;
    if (pending <= 0)
        return;
    advanceEnvelopes(pending);
    const ControlSteps c = controlStepCoefficients(pending);
    smoothTowards(keyFollowValue_, keyFollowTarget_, c.keyFollow);
    smoothTowards(cutoff_, cutoffTarget, c.cutoff);
    if (mapDecayOffset_ != 0.0 && mapLastStage_ == ADSR::Decay) {
        mapDecayOffset_ *= c.decayOffset;
        if (std::abs(mapDecayOffset_) < 1e-6)
            mapDecayOffset_ = 0.0;
    }
    stepsSinceControl_ = 1;
}

void Voice::setCutoffTarget(double hz) noexcept
{
    catchUpControl();
    cutoffTarget = hz;
}

void Voice::clearVcfMapping() noexcept
{
    mapLast_ = 0.0;
    mapLastStage_ = ADSR::Idle;
    mapReleaseScale_ = 1.0;
    mapDecayOffset_ = 0.0;
    mapHold_ = false;
    mapHoldValue_ = 0.0;
    // The mapping depends on the state just cleared, not only on its inputs.
    vcfEnvMapped_ = {};
    vcfEnvMappedStage_ = ADSR::Idle;
}

void Voice::clearVcaAttack() noexcept
{
    vcaFromPrevious_ = false;
    vcaStartPosition_ = 0.0;
    vcaStartOutput_ = 0.0;
}

void Voice::reset() noexcept
{
    vco1.reset();
    vco2.reset();
    hpf.reset();
    vcf.reset();
    env1.reset();
    env1Vcf.reset();
    env2.reset();
    env2Vcf.reset();
    lfo1Delay.reset();

    clearVcfMapping();
    tail_->vcaEnvelopeOutput[lane_] = 0.0;
    vcaReleaseStartOutput_ = 0.0;
    vcaReleaseStartLevel_ = 0.0;
    vcaReleaseCaptured_ = false;
    clearVcaAttack();
    attackSeen_ = false;
    retriggered_ = false;
    retriggerPending_ = false;
    tail_->vcaGain[lane_] = 0.0;
    front_->vco2Last[lane_] = front_->vco2Previous[lane_] = 0.0;
    hiShelf_.clear();
    stepsSinceControl_ = 1;
    controlPointNext();

    active_ = false;
    cutoff_ = cutoffTarget;
    resonance_ = resonanceTarget;
    tail_->vcaLevel[lane_] = vcaLevelTarget;
    keyFollowValue_ = 0.0;
    keyFollowTarget_ = 0.0;
}

void Voice::noteOn(int note, double velocity, bool legato) noexcept
{
    // The envelopes and smoothers take their steps since the last control point first; the
    // key moves the key follow's target, and what came before it goes at the old one.
    catchUpControl();
    note_ = note;
    keyOctaves_ = (octaveShift_ * 12 + note_ - 60) / 12.0;
    velocity_ = std::clamp(velocity, 0.0, 1.0);
    targetPitch_ = note;
    if (!(glideArmed_ && portamentoCoeff_ < 1.0))
        pitch_ = note;
    glideArmed_ = true;
    recomputeBaseFreq();

    const int key = octaveShift_ * 12 + note;
    for (ADSR* env : {&env1, &env1Vcf, &env2, &env2Vcf}) {
        env->key = key;
        env->velocity = velocity_;
        env->noteOn(legato);
    }
    lfo1Delay.noteOn();

    const bool wasActive = active_;
    if (!wasActive) {
        // A silent voice starts clean; a sounding one keeps its filters and phases running.
        hpf.reset();
        vcf.reset();
        cutoff_ = cutoffTarget;
        resonance_ = resonanceTarget;
        tail_->vcaLevel[lane_] = vcaLevelTarget;
        keyFollowValue_ = vcfKeyFollow_ > 0.0
            ? vcfKeyFollow_ * ((pitch_ - targetPitch_) / 12.0 + keyOctaves_)
            : 0.0;
        keyFollowTarget_ = keyFollowValue_;
        clearVcfMapping();
        clearVcaAttack();
        tail_->vcaGain[lane_] = 0.0;
        stepsSinceControl_ = 1;
        if (layerDecorrelation_) {
            vco1.setPhase(decorrelationPhase_);
            vco2.setPhase(decorrelationPhase_);
        }
    }
    retriggered_ = wasActive;
    retriggerPending_ = wasActive;
    active_ = true;
    // The envelopes' stages changed: the next sample is a control point.
    controlPointNext();
}

void Voice::noteOff() noexcept
{
    catchUpControl();
    env1.noteOff();
    env1Vcf.noteOff();
    env2.noteOff();
    env2Vcf.noteOff();
    controlPointNext();
}

void Voice::setMasterTune(double cents) noexcept
{
    masterTune_ = std::clamp(cents, -100.0, 100.0);
    recomputeBaseFreq();
}

void Voice::setVCO1RangeOctaves(int octaves) noexcept
{
    vco1Range_ = std::clamp(octaves, -2, 2);
    recomputeBaseFreq();
}

void Voice::setVCO2RangeIndex(int index) noexcept
{
    vco2RangeIndex_ = std::clamp(index, 0, 6);
    recomputeBaseFreq();
}

void Voice::setVCOKeyFollow(double amount) noexcept
{
    vcoKeyFollow_ = std::clamp(amount, 0.0, 1.0);
    recomputeBaseFreq();
}

void Voice::setVCOKeyFollowTarget(VCOKeyFollowTarget target) noexcept
{
    vcoKeyFollowTarget_ = target;
    recomputeBaseFreq();
}

void Voice::setVCO2FineTune(double cents) noexcept
{
    constexpr double kFineLimit = 49.862823; // the ends of the fine curve
    vco2FineTune_ = std::clamp(cents, -50.0, 50.0);
    const double c = std::clamp(vco2FineTune_, -kFineLimit, kFineLimit);
    const double percent = c <= -kFineLimit ? 0.0 : shapes::inverseLookup(shapes::kVco2FineTable, c);
    vco2FinePosition_ = std::clamp(percent / 100.0, 0.0, 1.0);
    recomputeBaseFreq();
}

void Voice::setOctaveShift(int octaves) noexcept
{
    octaveShift_ = std::clamp(octaves, -2, 2);
    keyOctaves_ = (octaveShift_ * 12 + note_ - 60) / 12.0;
    recomputeBaseFreq();
}

void Voice::setVoiceDetuneCents(double cents) noexcept
{
    voiceDetune_ = std::clamp(cents, -100.0, 100.0);
    recomputeBaseFreq();
}

void Voice::setLayerDecorrelation(bool on, double phase, double detuneCents) noexcept
{
    layerDecorrelation_ = on;
    decorrelationPhase_ = phase - std::floor(phase);
    layerDetune_ = on ? detuneCents : 0.0;
    recomputeBaseFreq();
}

void Voice::recomputeBaseFreq() noexcept
{
    const int key = octaveShift_ * 12 + note_;
    const double d = key - 60;
    const double c = (masterTune_ + voiceDetune_ + layerDetune_) / 100.0; // semitones

    // 440 * 2^((semitones above A4) / 12)
    const double k1 = vcoKeyFollowAmount(true);
    vco1BaseFreq_ = 440.0 * std::exp2((12.0 * vco1Range_ + k1 * d + 60.0 + c - 69.0) / 12.0);

    double offset = 0.0;
    if (vco2RangeIndex_ == 0) {
        // LOW: the fine knob picks a sub-audio offset in whole semitones.
        const double position = std::clamp(vco2FinePosition_, 0.0, 1.0);
        offset = std::clamp(std::floor(position * 50.0) - 72.0, -72.0, -24.0);
    } else if (vco2RangeIndex_ == 6) {
        offset = lookupSorted(kVco2HiFineOffsetTable, std::clamp(vco2FinePosition_ * 100.0, 0.0, 100.0));
    } else {
        offset = (vco2RangeIndex_ - 3) * 12.0 + vco2FineTune_ / 100.0;
    }
    const double k2 = vcoKeyFollowAmount(false);
    vco2BaseFreq_ = 440.0 * std::exp2((offset + k2 * d + 60.0 + c - 69.0) / 12.0);
}

void Voice::setPortamentoTime(double ms) noexcept
{
    portamentoTime_ = std::max(0.0, ms);
    if (portamentoTime_ == 0.0) {
        portamentoCoeff_ = 1.0;
        return;
    }
    // n samples per time constant, so 90 % of an interval is covered in the set time.
    const double n = portamentoTime_ * 0.001 * sampleRate_ / kLn10;
    portamentoCoeff_ = n < 1.0 ? 1.0 : 1.0 - std::exp(-1.0 / n);
}

void Voice::setMix(double value) noexcept
{
    mixPosition_ = std::clamp(lookupSorted(kVcoMixTable, std::clamp(value, 0.0, 1.0) * 100.0), 0.0, 1.0);
    // Normalised on a 2.55-norm: between equal-power and equal-amplitude.
    constexpr double kNorm = 2.55;
    const double n = std::pow(std::pow(mixPosition_, kNorm) + std::pow(1.0 - mixPosition_, kNorm), 1.0 / kNorm);
    if (n <= 1e-9) {
        front_->mixGain1[lane_] = front_->mixGain2[lane_] = 1.0;
        return;
    }
    front_->mixGain1[lane_] = (1.0 - mixPosition_) / n;
    front_->mixGain2[lane_] = mixPosition_ / n;
}

void Voice::setPulseWidth(double width) noexcept
{
    pulseWidth_ = std::clamp(width, 0.0, 0.5);
}

void Voice::setVCFKeyFollow(double amount) noexcept
{
    catchUpControl();
    vcfKeyFollow_ = std::clamp(amount, 0.0, 1.0);
}

void Voice::setAftertouchSensitivity(double amount) noexcept
{
    aftertouchSensitivity_ = std::clamp(amount, 0.0, 1.0);
}

void Voice::setAftertouch(double amount) noexcept
{
    aftertouch_ = std::clamp(amount, 0.0, 1.0);
}

void Voice::setVCALFOAmount(double depth) noexcept
{
    vcaLfoDepth_ = std::clamp(depth, 0.0, 1.0);
    vcaLfoLogTerm_ = std::log(std::max(1e-7, 1.0 - vcaLfoDepth_));
}

void Voice::setAnalogDriftCents(double cents) noexcept
{
    analogDriftDepth_ = std::max(0.0, cents);
}

void Voice::seedAnalogDrift(int index) noexcept
{
    // Fractional part with the sign of its argument, as fmod gives it.
    const double i = index;
    driftPhase_[0] = kTwoPi * std::fmod(i * 0.61803, 1.0);
    driftPhase_[1] = kTwoPi * std::fmod(i * 1.73205 + 0.37, 1.0);
    driftPhase_[2] = kTwoPi * std::fmod(i * 2.41421 + 0.71, 1.0);
}

double Voice::vcoKeyFollowAmount(bool forVco1) const noexcept
{
    const VCOKeyFollowTarget own = forVco1 ? VCOKeyFollowTarget::Vco1 : VCOKeyFollowTarget::Vco2;
    return vcoKeyFollowTarget_ == own ? vcoKeyFollow_ : 1.0;
}

void Voice::updateDrift() noexcept
{
    driftCounter_ = 64;
    const double delta = kTwoPi * 64.0 / sampleRate_;
    constexpr double kHz[3] = {0.08, 0.17, 0.31};
    double s[3];
    for (int k = 0; k < 3; ++k) {
        driftPhase_[k] += kHz[k] * delta;
        if (driftPhase_[k] >= kTwoPi)
            driftPhase_[k] -= kTwoPi;
        s[k] = std::sin(driftPhase_[k]);
    }
    const double common = (s[0] + 0.7 * s[1] + 0.5 * s[2]) / 2.2 * analogDriftDepth_ / 1200.0;
    // Not scaled by the depth: two VCOs never track exactly, even on a calm unit.
    const double spread = 0.2 * (0.5 * s[0] - 0.3 * s[1] - 0.2 * s[2]) / 1200.0;
    vco1Drift_ = common + spread;
    vco2Drift_ = common - spread;
}

double Voice::vcfEnvelopeMapping(const ADSR& env, double e) noexcept
{
    // The mapping tells the attack, the decay and the release apart; the other stages map
    // alike, as Idle.
    ADSR::Stage c = ADSR::Idle;
    switch (env.stage()) {
    case ADSR::Attack:
    case ADSR::Decay:
    case ADSR::Release: c = env.stage(); break;
    default: break;
    }
    const ADSR::Stage last = mapLastStage_;

    bool offsetSetNow = false;
    if (c == ADSR::Decay) {
        // From the attack: start the decay at the level reached and join its curve.
        if (last == ADSR::Attack) {
            mapDecayOffset_ = mapLast_ - riseToVcf(e, segments_.rise);
            offsetSetNow = true;
        }
        mapHold_ = false;
    } else if (c == ADSR::Release && last != ADSR::Release) {
        if (last == ADSR::Attack) {
            // Released during the attack: keep the level reached.
            double t = riseToVcf(e, segments_.rise);
            if (t <= 1e-9)
                t = 1.0;
            mapReleaseScale_ = mapLast_ / t;
        } else {
            mapReleaseScale_ = 1.0;
        }
        mapDecayOffset_ = 0.0;
        mapHold_ = false;
    } else {
        mapDecayOffset_ = 0.0;
        if (c == ADSR::Attack) {
            // A retrigger holds the previous level until the new attack passes it.
            if (last != ADSR::Attack && retriggered_) {
                mapHold_ = true;
                mapHoldValue_ = mapLast_;
                retriggered_ = false;
            }
        } else {
            mapHold_ = false;
        }
    }

    double m = vcfEnvMapped_.out;
    if (e != vcfEnvMapped_.in || c != vcfEnvMappedStage_) {
        switch (c) {
        case ADSR::Release:
            m = riseToVcf(e, segments_.rise) * mapReleaseScale_;
            break;
        case ADSR::Attack: {
            const double t = lookupSortedNear(kEnv1AttackToVcfModTable, std::clamp(e, 0.0, 1.0), segments_.attackVcf);
            m = (mapHold_ && mapHoldValue_ > t) ? mapHoldValue_ : t;
            break;
        }
        case ADSR::Decay: {
            const double t = riseToVcf(e, segments_.rise);
            // The offset fades from the sample it was set on, over the samples since the
            // last control point.
            if (mapDecayOffset_ != 0.0 && !offsetSetNow) {
                mapDecayOffset_ *= step_.decayOffset;
                if (std::abs(mapDecayOffset_) < 1e-6)
                    mapDecayOffset_ = 0.0;
            }
            m = mapDecayOffset_ != 0.0 ? t + mapDecayOffset_ : t;
            break;
        }
        default:
            m = riseToVcf(e, segments_.rise);
            break;
        }
        vcfEnvMapped_ = {e, m};
        vcfEnvMappedStage_ = c;
    }
    mapLastStage_ = c;
    mapLast_ = m;
    return m;
}

double Voice::controlCutoff(double glide, double fade, double lfo1, double mapped, ADSR::Stage stage) noexcept
{
    keyFollowTarget_ = vcfKeyFollow_ > 0.0 ? vcfKeyFollow_ * (glide + keyOctaves_) : 0.0;
    smoothTowards(keyFollowValue_, keyFollowTarget_, step_.keyFollow);

    smoothTowards(cutoff_, cutoffTarget, step_.cutoff);
    const double c0 = std::max(1.0, cutoff_);

    // The envelope moves the cutoff along the knob's own scale.
    double hz = c0;
    if (vcfEnvDepth > 0.0 && mapped > 0.0) {
        if (c0 != cutoffPosition_.in)
            cutoffPosition_ = {c0, shapes::inverseLookupLog2Hz(c0)};
        const double position = cutoffPosition_.out;
        if (position != envCutoff_.position || mapped != envCutoff_.mapped || vcfEnvDepth != envCutoff_.depth
            || vcfEnvInverted != envCutoff_.inverted) {
            const double amount = mapped * vcfEnvDepth;
            const double v = std::clamp(vcfEnvInverted ? position - amount : position + amount, 0.0, 100.0);
            envCutoff_ = {position, mapped, vcfEnvDepth, vcfEnvInverted,
                          std::clamp(cutoffHzFromPercent(v, segments_.cutoff), 5.0, 30000.0)};
        }
        hz = envCutoff_.hz;
    }

    double octaves = fade * lfo1 * vcfLfoDepth + keyFollowValue_;
    if (lfo2Dest == LFO2Dest::Vcf) {
        const double amount = std::clamp(aftertouch_ * aftertouchSensitivity_, 0.0, 1.0);
        if (amount != atDepth_.in)
            atDepth_ = {amount, lookupSorted(kAtVcfDepthTable, amount * 100.0)};
        octaves += atDepth_.out;
    }
    if (octaves != cutoffExp_.in)
        cutoffExp_ = {octaves, std::exp2(octaves)};
    hz *= cutoffExp_.out;

    if (vcfEnvDepth > 0.0 && !vcfEnvInverted) {
        // Keeps a positive envelope from closing the filter completely while it is open.
        double floorHz = 15.0;
        if (stage == ADSR::Decay || stage == ADSR::Release || mapped <= 0.0)
            floorHz = 1.0;
        else if (stage == ADSR::Attack)
            floorHz = 5.0;
        hz = std::max(floorHz, hz);
    }
    return std::max(1.0, hz);
}

double Voice::vcaEnvelopeOutput(double e2) noexcept
{
    const ADSR::Stage stage = env2.stage();
    if (stage != ADSR::Release)
        vcaReleaseCaptured_ = false;

    const double peak = env2.peakLevel();
    const double n = peak > 1e-9 ? e2 / peak : 0.0;

    double out = n;
    if (stage == ADSR::Attack) {
        // A retriggered attack runs from the level the voice still had, not from silence.
        if (!attackSeen_ && retriggerPending_) {
            vcaFromPrevious_ = n < 1.0;
            vcaStartPosition_ = n;
            vcaStartOutput_ = tail_->vcaEnvelopeOutput[lane_];
            retriggerPending_ = false;
        }
        attackSeen_ = true;
        if (vcaFromPrevious_) {
            const double span = 1.0 - vcaStartPosition_;
            const double t = std::clamp(span > 1e-6 ? (n - vcaStartPosition_) / span : 1.0, 0.0, 1.0);
            out = vcaStartOutput_ + (1.0 - vcaStartOutput_) * lookupSortedNear(kEnv2AttackToVcaTable, t, segments_.vcaAttack);
        } else {
            out = lookupSortedNear(kEnv2AttackToVcaTable, std::clamp(n, 0.0, 1.0), segments_.vcaAttack);
        }
    } else {
        vcaFromPrevious_ = false;
        attackSeen_ = false;
        if (stage == ADSR::Decay) {
            const double s = env2.sustain();
            if (1.0 - s > 1e-6)
                out = s + (1.0 - s) * lookupSortedNear(kEnv2DecayToVcaTable, std::clamp((n - s) / (1.0 - s), 0.0, 1.0), segments_.vcaDecay);
        } else if (stage == ADSR::Release) {
            if (!vcaReleaseCaptured_) {
                vcaReleaseCaptured_ = true;
                vcaReleaseStartOutput_ = tail_->vcaEnvelopeOutput[lane_];
                vcaReleaseStartLevel_ = env2.releaseStartLevel() * peak;
            }
            out = vcaReleaseStartLevel_ > 1e-6
                ? vcaReleaseStartOutput_
                    * lookupSortedNear(kEnv2ReleaseToVcaTable, std::clamp(e2 / vcaReleaseStartLevel_, 0.0, 1.0), segments_.vcaRelease)
                : 0.0;
        }
    }
    tail_->vcaEnvelopeOutput[lane_] = out;
    return out;
}

double Voice::processImpl(double noise, bool useExternalNoise, double lfo1, double lfo2) noexcept
{
    if (!active_) {
        idle();
        return 0.0;
    }
    const double x = beginSample(noise, useExternalNoise, lfo1, lfo2);
    vcf.processStates(x);
    return endSample(vcf.finishSample(x), tremoloGain(lfo1));
}

void Voice::setOscillatorPitches(double lfo1, double lfo2) noexcept
{
    // The envelopes are read only at control points and step there over the samples since
    // the last one, so their stages change only there and at a note on or off.
    const bool atControlPoint = controlPhase_ == 0;
    double e1 = 0.0;
    double ev = 0.0;
    if (atControlPoint) {
        advanceEnvelopes(stepsSinceControl_ - 1);
        e1 = env1.process();
        env2Output_ = env2.process();
        // Only the selected VCF copy's output is read; the other keeps its state running.
        ADSR& vcfEnv = vcfEnvSelect ? env2Vcf : env1Vcf;
        (vcfEnvSelect ? env1Vcf : env2Vcf).advance();
        ev = vcfEnv.process();
        // Through an attack or a quick damp of the selected VCF envelope or of ENV-2 the
        // control points come at the attack rate (every sample up to 48 kHz), so that the
        // ladder and the VCA follow the envelope within a few microseconds; so they do while
        // ENV-1 rises or damps and moves a pitch, the pulse width or the cross modulation.
        // Through the last samples of an attack or a damp every sample is one: the envelope
        // mappings take the levels reached there and join from them.
        const auto rising = [](const ADSR& env) { return env.stage() == ADSR::Attack || env.stage() == ADSR::Damp; };
        const auto joining = [this](ADSR& env) { return env.riseEndsWithin(attackPeriod_ + 1); };
        const bool env1Moves = vcoEnv1Depth != 0.0 || xmodEnv1Depth != 0.0 || pwmSource == PWMSource::Env1;
        const bool wasAttack = attackControl_;
        attackControl_ = rising(vcfEnv) || rising(env2) || (rising(env1) && env1Moves);
        fastPeriod_ = attackPeriod_ > 1 && (joining(vcfEnv) || joining(env2) || (env1Moves && joining(env1)))
            ? 1
            : attackPeriod_;
        // Where the attack ends, the values that follow it apply at once.
        if (wasAttack && !attackControl_)
            controlFresh_ = true;
    }

    const double fade = stepModulations();
    const double glide = (pitch_ - targetPitch_) / 12.0; // octaves
    sample_ = {lfo1, fade, glide, ev};

    // Between control points the pitches and the pulse width hold; only VCO1's cross
    // modulation by VCO2's last outputs moves every sample.
    if (atControlPoint)
        setControlPitches(e1, lfo1, lfo2, fade, glide);

    double xm = (front_->vco2Last[lane_] + front_->vco2Previous[lane_]) * 0.5 * xmodDepth_;
    if (xm < 0.0)
        xm *= 0.65; // the exponential converter bends less downwards
    tuneVco(vco1, vco1Pitch_ + xm, vco1Exp_, vco1BaseFreq_, appliedVco1Hz_);
}

void Voice::tuneVco(Oscillator& vco, double octaves, Cache& exp, double baseHz, double& appliedHz) noexcept
{
    if (octaves != exp.in)
        exp = {octaves, std::exp2(octaves)};
    const double hz = exp.out * baseHz;
    if (hz != appliedHz) {
        appliedHz = hz;
        vco.setFrequency(hz);
    }
}

void Voice::setControlPitches(double e1, double lfo1, double lfo2, double fade, double glide) noexcept
{
    // The ENV-1 level only scales the pitch and cross-modulation amounts; with both depths
    // at 0 the products are 0 for any level (a finite 0..1), so the curve is not read.
    double m1 = 0.0;
    if (vcoEnv1Depth != 0.0 || xmodEnv1Depth != 0.0) {
        if (e1 != env1Level_.in)
            env1Level_ = {e1, e1 > 0.0 ? env1PanelLevel(e1, segments_.env1Level) : 0.0};
        m1 = env1Level_.out;
    }

    const double at = lfo2Dest == LFO2Dest::Vco ? 2.0 * aftertouchSensitivity_ * aftertouch_ * lfo2 : 0.0;
    const double mod = vcoLfoDepth * fade * lfo1 + vcoEnv1Depth * m1; // semitones
    const double bend = pitchBend / 12.0;

    // What this point sets, as the last one left it.
    const double lastVco1Pitch = vco1Pitch_;
    const double lastVco2Pitch = vco2Pitch_;
    const double lastXmodDepth = xmodDepth_;
    const double lastPulseWidth = appliedPulseWidth_;

    double pwSource = 0.0;
    switch (pwmSource) {
    case PWMSource::Kbd: pwSource = std::clamp((note_ - 60) / 24.0, -1.0, 1.0); break;
    case PWMSource::Lfo1: pwSource = lfo1; break;
    case PWMSource::Env1: pwSource = e1; break;
    }
    const double pw = std::clamp(pwSource * pwmDepth * (pwmInverted ? -1.0 : 1.0) * 0.42 + pulseWidth_, 0.0, 1.0);
    if (pw != appliedPulseWidth_) {
        appliedPulseWidth_ = pw;
        vco1.setPulseWidth(pw);
        vco2.setPulseWidth(pw);
    }

    // VCO2 first: VCO1's cross modulation reads VCO2's previous outputs.
    vco2Pitch_ = vco2Drift_ + bendSemitonesFor(vco2BendMode) * bend + (modSign(vco2ModMode) * mod + at) / 12.0 + glide;
    tuneVco(vco2, vco2Pitch_, vco2Exp_, vco2BaseFreq_, appliedVco2Hz_);

    const double xAmount = std::clamp(xmodManualDepth + m1 * xmodEnv1Depth, 0.0, 1.0);
    if (xAmount != xmodAmount_.in)
        xmodAmount_ = {xAmount, lookupSortedNear(kXModAmountTable, xAmount * 100.0, segments_.xmod)};
    xmodDepth_ = xmodInverted ? -xmodAmount_.out : xmodAmount_.out;

    vco1Pitch_ = vco1Drift_ + bendSemitonesFor(vco1BendMode) * bend + (modSign(vco1ModMode) * mod + at) / 12.0 + glide;

    const double periods = static_cast<double>(stepsSinceControl_) / controlPeriod_;
    const double octaves = std::max({std::abs(vco1Pitch_ - lastVco1Pitch), std::abs(vco2Pitch_ - lastVco2Pitch),
                                     std::abs(xmodDepth_ - lastXmodDepth)});
    pitchMotion_ = std::max(octaves / (kCalmPitchOctaves * periods), std::abs(pw - lastPulseWidth) / (kCalmPulseWidth * periods));
}

void Voice::runOscillators(double noise, bool useExternalNoise, double& u1, double& u2) noexcept
{
    u1 = vco1.process();
    u2 = useExternalNoise ? vco2.processExternalNoise(noise) : vco2.process();

    if (syncMode != SyncMode::Off) {
        Oscillator& master = syncMode == SyncMode::Vco1ResetsVco2 ? vco1 : vco2;
        Oscillator& slave = syncMode == SyncMode::Vco1ResetsVco2 ? vco2 : vco1;
        if (master.wrapped()) {
            const double inc = master.phaseIncrement();
            double fraction = inc != 0.0 ? master.phase() / inc : 0.0;
            if (!(fraction >= 0.0 && fraction < 1.0))
                fraction = 0.0;
            slave.applySyncReset(fraction);
        }
    }
}

double Voice::mixInput(double t1, double t2) noexcept
{
    double a1;
    double a2;
    levelledWave(a1, t1, vco1WaveGain(vco1.waveform));
    levelledWave(a2, t2, vco2WaveGain(vco2.waveform));
    front_->vco2Previous[lane_] = front_->vco2Last[lane_];
    front_->vco2Last[lane_] = a2;
    if (vco2RangeIndex_ == 6)
        a2 = hiShelf_.process(a2);
    double in;
    mixWaves(in, a1, front_->mixGain1[lane_], a2, front_->mixGain2[lane_]);
    return 0.5 * hpf.process(in);
}

void Voice::runControlPoint() noexcept
{
    if (controlPhase_ == 0) {
        step_ = controlStepCoefficients(stepsSinceControl_);
        stepsSinceControl_ = 0;
        const ADSR& vcfEnv = vcfEnvSelect ? env2Vcf : env1Vcf;
        const double mapped = vcfEnvelopeMapping(vcfEnv, sample_.vcfEnv);
        const double hz = controlCutoff(sample_.glide, sample_.fade, sample_.lfo1, mapped, vcfEnv.stage());
        // ENV-2's stage and peak change only at control points (a note on or off and a
        // setting change make the next sample one).
        const double vca = vcaEnvelopeOutput(env2Output_);
        const int period = attackControl_ ? fastPeriod_ : periodAfter(hz, vca);
        const int samples = controlFresh_ ? 1 : period;
        if (controlPeriod_ > 1)
            vcf.setControlTarget(hz, samples);
        inLane<ControlRamp>(tail_->cutoff, [&](ControlRamp& r) { r.start(hz, samples); });
        inLane<ControlRamp>(tail_->vcaEnvelope, [&](ControlRamp& r) { r.start(vca, samples); });
        controlFresh_ = false;
        tail_->vcaPeak[lane_] = env2.peakLevel();
        if (env2.stage() == ADSR::Idle)
            active_ = false;
        controlPhase_ = period;
    }
    --controlPhase_;
    ++stepsSinceControl_;
}

int Voice::periodAfter(double hz, double vca) noexcept
{
    if (controlPeriod_ == 1 || controlFresh_)
        return controlPeriod_;
    const bool lfoRoutes = vcoLfoDepth != 0.0 || vcfLfoDepth != 0.0 || (pwmSource == PWMSource::Lfo1 && pwmDepth != 0.0)
        || (aftertouchSensitivity_ > 0.0 && (lfo2Dest == LFO2Dest::Vco || lfo2Dest == LFO2Dest::Vcf));
    if (lfoRoutes)
        return controlPeriod_;
    const double periods = static_cast<double>(step_.steps) / controlPeriod_;
    // What the last control point found, where the ramps still go.
    const double lastHz = tail_->cutoff.target[lane_];
    const double lastVca = tail_->vcaEnvelope.target[lane_];
    const double motion = std::max({pitchMotion_,
                                    std::abs(hz - lastHz) / (kCalmCutoffRatio * periods * lastHz),
                                    std::abs(vca - lastVca) / (kCalmVcaStep * periods),
                                    vcf.controlTargetMotion(hz) / (kCalmLadderRatio * periods)});
    for (std::size_t k = kQuietPeriods.size(); k-- > 0;)
        if (motion <= kQuietMotion[k])
            return kQuietPeriods[k] * controlPeriod_;
    return controlPeriod_;
}

void Voice::tuneFrontLane() noexcept
{
    vco1.saveTuning(front_->vco1, lane_);
    vco2.saveTuning(front_->vco2, lane_);
    front_->waveGain1[lane_] = vco1WaveGain(vco1.waveform);
    front_->waveGain2[lane_] = vco2WaveGain(vco2.waveform);
}

} // namespace orl::dsp
