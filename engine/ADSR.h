#pragma once
// Envelope generator of a voice: exponential attack, decay and release, an optional
// quick damp before a retriggered attack, key-follow and velocity on times and level.
// prepare(sampleRate) sets the rate (not above 0 counts as 48000), marks the
// coefficients for recomputation and silences the output; reset() forces idle and keeps
// every setting. process() touches only members.
#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace orl::dsp {

class ADSR {
public:
    enum Stage : std::uint8_t { Idle = 0, Damp = 1, Attack = 2, Decay = 3, Sustain = 4, Release = 5 };

    // main thread or audio thread, never alongside process()
    void prepare(double sampleRate);
    void reset() noexcept;

    // Times in ms, levels 0..1. Times take effect at the next sample of a sounding
    // envelope; sustain at once.
    void setAttack(double ms) noexcept;
    void setDecay(double ms) noexcept;
    void setSustain(double level) noexcept;
    void setRelease(double ms) noexcept;
    void setKeyFollow(double amount) noexcept;
    void setKeyFollowReference(int note) noexcept;
    // Velocity settings act from the next noteOn.
    void setDynamicsEnabled(bool enabled) noexcept { dynamicsEnabled_ = enabled; }
    void setDynamicsLevel(double depth) noexcept;
    void setDynamicsTime(double depth) noexcept;
    void setMasterDynamicsSens(double sens) noexcept;
    void setResetMode(bool on) noexcept { resetMode_ = on; }

    double keyFollowFactor() const noexcept;
    double effectiveAttackMs() const noexcept;
    double effectivePeakLevel() const noexcept;
    double effectiveDecayScale() const noexcept;

    void recomputeCoeffs() noexcept;

    // audio thread
    void noteOn(bool legato) noexcept;
    void noteOff() noexcept;
    double process() noexcept { return run<true>(); }
    // process() without its output: the same state afterwards, for an envelope nobody
    // listens to at the moment (the VCF copy that is not selected).
    void advance() noexcept { run<false>(); }
    // `samples` calls of advance() at once, for an owner that reads the envelope only now and
    // then (a voice at its control rate): each segment's coefficient to that power, so the
    // level lands where the single steps would have put it, to within rounding. A stage
    // that ends within them ends at their end; the next one starts there (a retrigger's
    // quick damp takes single steps). 0 does nothing, 1 is advance().
    void advanceBy(int samples) noexcept;

    double decayShapedValue(double v) const noexcept;

    // Whether an attack under way reaches its peak, or a damp its floor, within the next
    // `samples` samples (false in the other stages).
    bool riseEndsWithin(int samples) noexcept
    {
        if (stage_ == Damp)
            return value_ * dampEndPower_.of(dampCoeff_, samples) <= kDampEnd;
        if (stage_ != Attack)
            return false;
        if (coeffsDirty_)
            recomputeCoeffs();
        return attackTarget_ - (attackTarget_ - value_) * attackEndPower_.of(attackCoeff_, samples) >= 1.0;
    }

    bool isAttackStage() const noexcept { return stage_ == Attack; }
    bool isDecayStage() const noexcept { return stage_ == Decay; }
    bool isReleaseStage() const noexcept { return stage_ == Release; }
    Stage stage() const noexcept { return stage_; }
    double value() const noexcept { return value_; }
    double peakLevel() const noexcept { return peakLevel_; }
    double releaseStartLevel() const noexcept { return releaseStartLevel_; }
    double sustain() const noexcept { return sustain_; }

    // Written by the owner: the note before noteOn, and the roles set when the voice is
    // prepared.
    int key = 60;
    double velocity = 1.0;
    bool vcaRole = false;              // peak level from the VCA velocity table
    bool vcfRole = false;              // decay scale from the VCF velocity table
    bool attackOvershootRole = false;  // bump at the end of the attack
    bool decayShapingRole = false;     // decay bent through the ENV-2-to-VCA curve

private:
    // A decay this close to its sustain, or a release this close to 0, has ended; so has an
    // attack's overshoot below kOvershootEnd.
    static constexpr double kStageEnd = 1e-5;
    static constexpr double kOvershootEnd = 1e-4;
    // A damp ends at this level; the attack starts from there.
    static constexpr double kDampEnd = 0.02;
    double velocityTimeFactor() const noexcept;
    // One sample; without kOutput the decay shaping of the output is skipped.
    template <bool kOutput>
    double run() noexcept;

    double sampleRate_ = 48000.0;
    double attackMs_ = 10.0;
    double decayMs_ = 200.0;
    double sustain_ = 0.7;
    double releaseMs_ = 300.0;
    double keyFollow_ = 0.0;
    int keyFollowReference_ = 60;
    bool dynamicsEnabled_ = true;
    double dynamicsLevel_ = 0.7;
    double dynamicsTime_ = 0.0;
    double masterDynamicsSens_ = 1.0;
    bool resetMode_ = true;
    double attackTarget_ = 1.3; // the attack runs towards 1.3 and stops at 1
    double attackCoeff_ = 0.0;
    double decayCoeff_ = 0.0;
    double releaseCoeff_ = 0.0;
    double overshootAmount_ = 0.0;
    double overshootDecayCoeff_ = 0.0;
    bool coeffsDirty_ = true;
    Stage stage_ = Idle;
    double value_ = 0.0;
    mutable std::size_t decaySegment_ = 1; // where the decay shaping's curve search starts
    double overshoot_ = 0.0;
    double peakLevel_ = 1.0;
    double pendingPeakLevel_ = 1.0;
    double dampCoeff_ = 0.0;
    double releaseStartLevel_ = 0.0;

    // The last power each segment's coefficient was raised to in advanceBy(), and the
    // attack's and the damp's in riseEndsWithin().
    struct Power {
        double base = -1.0;
        int exponent = 0;
        double value = 1.0;
        double of(double b, int e) noexcept;
    };
    Power decayPower_, releasePower_, attackPower_, overshootPower_, attackEndPower_, dampEndPower_;
};

// Inline: a voice runs four envelopes at every control point, up to every sample through
// attacks.
template <bool kOutput>
inline double ADSR::run() noexcept
{
    if (coeffsDirty_ && stage_ != Idle)
        recomputeCoeffs();

    // The stages in the order a note spends its time in them: tested one by one, which
    // costs less than a dispatch through a table.
    bool decaySample = false;
    if (stage_ == Decay) {
        value_ = (value_ - sustain_) * decayCoeff_ + sustain_;
        if (value_ - sustain_ < kStageEnd) {
            value_ = sustain_;
            stage_ = Sustain;
        } else {
            decaySample = true;
        }
    } else if (stage_ == Sustain) {
        value_ = sustain_;
    } else if (stage_ == Release) {
        value_ *= releaseCoeff_;
        if (value_ < kStageEnd) {
            value_ = 0.0;
            stage_ = Idle;
        }
    } else if (stage_ == Attack) {
        value_ = attackTarget_ - (attackTarget_ - value_) * attackCoeff_;
        if (value_ >= 1.0) {
            value_ = 1.0;
            stage_ = Decay;
            overshoot_ = overshootAmount_;
            decaySample = true;
        }
    } else if (stage_ == Damp) {
        value_ *= dampCoeff_;
        if (value_ <= kDampEnd) {
            peakLevel_ = pendingPeakLevel_;
            stage_ = Attack;
        }
    } else {
        return 0.0;
    }

    double out = value_;
    if (kOutput && decaySample && decayShapingRole)
        out = decayShapedValue(value_);

    if (overshoot_ > 0.0) {
        const double bumpScale = std::min(peakLevel_, 1.0);
        const double result = out * peakLevel_ + overshoot_ * bumpScale * bumpScale;
        overshoot_ *= overshootDecayCoeff_;
        if (overshoot_ < kOvershootEnd)
            overshoot_ = 0.0;
        return result;
    }
    return out * peakLevel_;
}

} // namespace orl::dsp
