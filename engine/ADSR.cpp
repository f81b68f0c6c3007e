#include "engine/ADSR.h"

#include "engine/VoiceTables.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace orl::dsp {

namespace {

struct CurvePoint {
    double x;
    double y;
};

// Velocity -> peak level.
constexpr auto kVelocityPeakTable = std::to_array<CurvePoint>({
    {0.0, 0.0}, {0.063, 0.001}, {0.126, 0.025}, {0.189, 0.18}, {0.252, 0.36}, {0.315, 0.413},
    {0.378, 0.588}, {0.4409, 0.766}, {0.5039, 0.943}, {0.5669, 1.119}, {0.6299, 1.299},
    {0.6929, 1.465}, {0.7559, 1.637}, {0.8189, 1.798}, {0.8819, 1.954}, {0.9449, 2.113},
    {1.0, 2.264},
});
static_assert(kVelocityPeakTable.size() == 17);

constexpr auto kVelocityPeakTableVca = std::to_array<CurvePoint>({
    {0.0, 0.0}, {0.126, 0.0455}, {0.252, 0.2944}, {0.378, 0.588}, {0.5039, 0.8838},
    {0.6299, 1.1732}, {0.7559, 1.4484}, {0.8661, 1.6629}, {1.0, 1.7901},
});
static_assert(kVelocityPeakTableVca.size() == 9);

// Velocity -> decay time factor.
constexpr auto kEnvDecayVelScaleTable = std::to_array<CurvePoint>({
    {0.315, 0.9}, {0.504, 1.13}, {0.63, 1.23}, {0.787, 1.34}, {1.0, 1.48},
});
static_assert(kEnvDecayVelScaleTable.size() == 5);

constexpr auto kEnvDecayVelScaleTableVcf = std::to_array<CurvePoint>({
    {0.236, 0.5}, {0.315, 0.62}, {0.504, 1.03}, {0.63, 1.06}, {0.787, 1.1}, {0.866, 1.13},
    {0.945, 1.15}, {1.0, 1.18},
});
static_assert(kEnvDecayVelScaleTableVcf.size() == 8);

// Linear interpolation; below the first point the first y, above the last the last y.
template <std::size_t N>
double lookup(const std::array<CurvePoint, N>& table, double input) noexcept
{
    if (input <= table[0].x)
        return table[0].y;
    // The first breakpoint at or above the input, by binary search. A NaN input finds none
    // and gives the last y.
    std::size_t lo = 1;
    std::size_t hi = N;
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (table[mid].x >= input)
            hi = mid;
        else
            lo = mid + 1;
    }
    if (lo >= N)
        return table[N - 1].y;
    const double span = table[lo].x - table[lo - 1].x;
    const double t = span > 0.0 ? (input - table[lo - 1].x) / span : 0.0;
    return table[lo - 1].y + (table[lo].y - table[lo - 1].y) * t;
}

// Per-sample multiplier of an exponential segment; never below exp(-1).
double segmentCoeff(double samplesPerTimeConstant) noexcept
{
    return std::exp(-1.0 / std::max(1.0, samplesPerTimeConstant));
}

constexpr double kLn3 = 1.0986122886681098; // ln 3
constexpr double kLn9 = 2.1972245773362196; // ln 9

} // namespace

void ADSR::prepare(double sampleRate)
{
    sampleRate_ = sampleRate > 0.0 ? sampleRate : 48000.0;
    dampCoeff_ = std::exp(-1.0 / (sampleRate_ * 0.15 / 1000.0)); // 0.15 ms time constant
    coeffsDirty_ = true;
    value_ = 0.0;
    overshoot_ = 0.0;
}

void ADSR::reset() noexcept
{
    stage_ = Idle;
    value_ = 0.0;
    overshoot_ = 0.0;
}

void ADSR::setAttack(double ms) noexcept
{
    attackMs_ = std::max(2.0, ms);
    coeffsDirty_ = true;
}

void ADSR::setDecay(double ms) noexcept
{
    decayMs_ = std::max(0.1, ms);
    coeffsDirty_ = true;
}

void ADSR::setSustain(double level) noexcept
{
    sustain_ = std::clamp(level, 0.0, 1.0);
}

void ADSR::setRelease(double ms) noexcept
{
    releaseMs_ = std::max(0.1, ms);
    coeffsDirty_ = true;
}

void ADSR::setKeyFollow(double amount) noexcept
{
    keyFollow_ = std::clamp(amount, 0.0, 1.25);
    coeffsDirty_ = true;
}

void ADSR::setKeyFollowReference(int note) noexcept
{
    keyFollowReference_ = note;
    coeffsDirty_ = true;
}

void ADSR::setDynamicsLevel(double depth) noexcept
{
    dynamicsLevel_ = std::clamp(depth, 0.0, 1.0);
}

void ADSR::setDynamicsTime(double depth) noexcept
{
    dynamicsTime_ = std::clamp(depth, 0.0, 1.0);
}

void ADSR::setMasterDynamicsSens(double sens) noexcept
{
    masterDynamicsSens_ = std::clamp(sens, 0.0, 1.0);
}

double ADSR::keyFollowFactor() const noexcept
{
    if (keyFollow_ <= 0.0)
        return 1.0;
    // Times halve per octave above the reference at full key follow.
    return std::exp2(keyFollow_ * static_cast<double>(key - keyFollowReference_) / -12.0);
}

double ADSR::velocityTimeFactor() const noexcept
{
    const double depth = dynamicsTime_ * masterDynamicsSens_;
    if (!dynamicsEnabled_ || !(depth > 0.0))
        return 1.0;
    return std::exp2((velocity - 0.52) * (-11.927 * depth));
}

double ADSR::effectiveAttackMs() const noexcept
{
    return std::max(2.0, attackMs_ * keyFollowFactor() * velocityTimeFactor());
}

double ADSR::effectivePeakLevel() const noexcept
{
    const double d = dynamicsLevel_ * masterDynamicsSens_;
    if (!dynamicsEnabled_ || !(d > 0.0))
        return 1.0;
    const double v = std::clamp(velocity, 0.0, 1.0);
    const double table = vcaRole ? lookup(kVelocityPeakTableVca, v) : lookup(kVelocityPeakTable, v);
    return table * d + (1.0 - d);
}

double ADSR::effectiveDecayScale() const noexcept
{
    const double d = dynamicsLevel_ * masterDynamicsSens_;
    if (!dynamicsEnabled_ || !(d > 0.0))
        return 1.0;
    const double v = std::clamp(velocity, 0.0, 1.0);
    const double table =
        vcfRole ? lookup(kEnvDecayVelScaleTableVcf, v) : lookup(kEnvDecayVelScaleTable, v);
    return table * d + (1.0 - d);
}

void ADSR::recomputeCoeffs() noexcept
{
    if (!(sampleRate_ > 0.0))
        return;
    coeffsDirty_ = false;

    const double kf = keyFollowFactor();
    const double vt = velocityTimeFactor();
    const double samplesPerMs = sampleRate_ / 1000.0;
    const double attackMs = std::max(2.0, attackMs_ * kf * vt);

    // The attack aims at 1.3 and stops at 1: from 0 that takes ln 3 time constants.
    attackCoeff_ = segmentCoeff(attackMs * samplesPerMs / kLn3);
    attackTarget_ = 1.3;
    // Decay and release reach 1/9 of their span after the set time.
    decayCoeff_ = segmentCoeff(decayMs_ * kf * effectiveDecayScale() * samplesPerMs / kLn9);
    releaseCoeff_ = segmentCoeff(releaseMs_ * kf * samplesPerMs / kLn9);

    if (attackOvershootRole) {
        const double a = attackMs / kLn3; // ms per time constant
        const double e = dynamicsEnabled_ ? std::exp(-4.0 * dynamicsTime_ * masterDynamicsSens_) : 1.0;
        overshootAmount_ = e * (1.0 - std::exp(-2.0 / a)) * 1.1;
        overshootDecayCoeff_ = segmentCoeff(sampleRate_ * 6.0 / 1000.0); // 6 ms
    } else {
        overshootAmount_ = 0.0;
        overshootDecayCoeff_ = 0.0;
    }
}

void ADSR::noteOn(bool legato) noexcept
{
    recomputeCoeffs();
    const double p = effectivePeakLevel();

    if (legato && !resetMode_ && (stage_ == Attack || stage_ == Decay || stage_ == Sustain)) {
        peakLevel_ = p;
        return;
    }

    overshoot_ = 0.0;
    if (resetMode_) {
        if (stage_ != Idle && value_ > kDampEnd) {
            // Damp the sounding note quickly so the new attack starts from near 0.
            pendingPeakLevel_ = p;
            stage_ = Damp;
        } else {
            peakLevel_ = p;
            value_ = 0.0;
            stage_ = Attack;
        }
    } else {
        peakLevel_ = p;
        if (stage_ == Idle)
            value_ = 0.0;
        stage_ = Attack;
    }
}

void ADSR::noteOff() noexcept
{
    if (stage_ == Idle)
        return;
    // Release from the level the decay curve was showing, not from its linear value.
    if (stage_ == Decay && decayShapingRole && sustain_ < 1.0)
        value_ = decayShapedValue(value_);
    releaseStartLevel_ = value_;
    stage_ = Release;
}

double ADSR::decayShapedValue(double v) const noexcept
{
    const double s = sustain_;
    if (s >= 1.0)
        return v;
    // Position within the decay span. A sustain raised above the running value makes it
    // negative: held at 0 (the sustain level), so sqrt never sees a negative argument.
    const double x = std::clamp((v - s) / (1.0 - s), 0.0, 1.0);
    // The VCA's decay curve, read from the segment found last.
    const double y = voicetables::lookupSortedNear(voicetables::kEnv2DecayToVcaTable, x, decaySegment_);
    return ((y - x) * std::sqrt(x) + x) * (1.0 - s) + s;
}

double ADSR::Power::of(double b, int e) noexcept
{
    if (b != base || e != exponent) {
        base = b;
        exponent = e;
        value = std::pow(b, e);
    }
    return value;
}

void ADSR::advanceBy(int samples) noexcept
{
    // The quick damp before a retriggered attack takes single steps, so that the attack
    // starts where it would.
    while (samples > 0 && (samples == 1 || stage_ == Damp)) {
        advance();
        --samples;
    }
    if (samples == 0)
        return;
    if (coeffsDirty_ && stage_ != Idle)
        recomputeCoeffs();
    switch (stage_) {
    case Decay:
        value_ = (value_ - sustain_) * decayPower_.of(decayCoeff_, samples) + sustain_;
        if (value_ - sustain_ < kStageEnd) {
            value_ = sustain_;
            stage_ = Sustain;
        }
        break;
    case Sustain:
        value_ = sustain_;
        break;
    case Release:
        value_ *= releasePower_.of(releaseCoeff_, samples);
        if (value_ < kStageEnd) {
            value_ = 0.0;
            stage_ = Idle;
        }
        break;
    case Attack:
        value_ = attackTarget_ - (attackTarget_ - value_) * attackPower_.of(attackCoeff_, samples);
        if (value_ >= 1.0) {
            value_ = 1.0;
            stage_ = Decay;
            overshoot_ = overshootAmount_;
        }
        break;
    case Damp:
    case Idle:
        return;
    }
    if (overshoot_ > 0.0) {
        overshoot_ *= overshootPower_.of(overshootDecayCoeff_, samples);
        if (overshoot_ < kOvershootEnd)
            overshoot_ = 0.0;
    }
}

} // namespace orl::dsp
