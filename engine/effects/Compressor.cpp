/*
 * Each sample pair yields one gain that scales both channels. The louder channel's level in dB
 * goes through the knee curve to a wanted reduction, which the envelopes smooth in dB before
 * makeup is added and the sum becomes a linear factor. The scaled signal then passes the mode's
 * colour and is blended with the untouched input. Knob changes refresh derived values at once, so
 * process() does not recompute smoothing coefficients.
 */
#include "engine/effects/Compressor.h"

#include <algorithm>
#include <cmath>

namespace orl::dsp {

namespace {

// One-pole smoothing coefficient for a time constant of t samples (at least one).
double coef(double samples) noexcept
{
    // The result is the share of the old value kept per sample, so a larger coefficient moves more
    // slowly; the floor of one sample gives about 0.37.
    return std::exp(-1.0 / std::max(samples, 1.0));
}

} // namespace

void Compressor::prepare(double sampleRate)
{
    // The rate must be stored first, because both coefficient updates read it.
    sampleRate_ = effectRate(sampleRate);
    updateAttackReleaseCoeffs();
    updateLdrCoeffs();
    reset();
}

void Compressor::reset()
{
    envelopeDb_ = 0.0;
    slowEnvelopeDb_ = 0.0;
    releaseBlend_ = 0.0;
}

void Compressor::setParam(int index, double value01)
{
    const double v = clampUnit(value01);
    switch (index) {
    case kThreshold:
        thresholdDb_ = 60.0 * v - 60.0;
        break;
    case kRatio:
        // Squaring gives finer control at low ratios: v = 0.5 yields 5.75. The ratio stays within
        // 1 to 20, so slope_ runs from 0 to 0.95.
        ratio_ = 1.0 + 19.0 * v * v;
        slope_ = 1.0 - 1.0 / ratio_;
        break;
    case kAttack:
        attackMs_ = 0.1 * std::pow(2000.0, v); // 0.1 .. 200 ms
        updateAttackReleaseCoeffs();
        break;
    case kRelease:
        releaseMs_ = 5.0 * std::pow(200.0, v); // 5 .. 1000 ms
        updateAttackReleaseCoeffs();
        break;
    case kMix:
        mix_ = v;
        break;
    case kMode:
        mode_ = std::clamp(static_cast<std::int32_t>(std::round(3.0 * v)), 0, 3);
        break;
    case kKneeWidth:
        kneeDb_ = 24.0 * v;
        break;
    default:
        break;
    }
}

void Compressor::updateAttackReleaseCoeffs() noexcept
{
    const double releaseSamples = releaseMs_ * 0.001 * sampleRate_;
    attackCoeff_ = coef(attackMs_ * 0.001 * sampleRate_);
    releaseCoeff_ = coef(releaseSamples);
    slow5Coeff_ = coef(5.0 * releaseSamples);
    slow15Coeff_ = coef(15.0 * releaseSamples);
}

void Compressor::updateLdrCoeffs() noexcept
{
    blendRiseCoeff_ = coef(sampleRate_);       // 1 s
    blendFallCoeff_ = coef(3.0 * sampleRate_); // 3 s
}

double Compressor::computeGainReductionDb(double levelDb, double kneeDb) const noexcept
{
    const double d = levelDb - thresholdDb_;
    if (kneeDb <= 0.0) {
        return d <= 0.0 ? 0.0 : d * slope_;
    }
    const double h = 0.5 * kneeDb;
    if (d < -h) {
        return 0.0;
    }
    if (d > h) {
        return d * slope_;
    }
    // The parabola meets both straight parts without a jump: 0 at d = -h and slope_ * h at d = h.
    // With slope 0.75 and a 6 dB knee, a level at the threshold gives 0.75 * 9 / 12 = 0.5625 dB.
    return slope_ * (d + h) * (d + h) / (2.0 * kneeDb);
}

double Compressor::makeupDb() const noexcept
{
    // Half the reduction a 0 dB level would get without a knee: -12 dB and slope 0.75 give 4.5 dB.
    return std::min(-0.5 * thresholdDb_ * slope_, 18.0);
}

double Compressor::colour(int mode, double y) noexcept
{
    if (mode == 3) {
        // Beyond the fold the parabola would fall and flip sign as the input
        // rises; the makeup can push a loud signal there, so hold the peak.
        if (y > kMode3FoldInput) {
            return kMode3Peak;
        }
        if (y < -kMode3FoldInput) {
            return -kMode3Peak;
        }
        return y - kMode3Curve * y * std::fabs(y);
    }
    if (mode == 2) {
        // The offset adds even harmonics; subtracting tanh(0.096) keeps silence at 0.
        return (std::tanh(1.2 * (y + 0.08)) - std::tanh(0.096)) / 1.2;
    }
    return y;
}

void Compressor::process(double& left, double& right)
{
    // The floor of -120 dB keeps the logarithm finite on silence.
    const double peak = std::max({std::fabs(left), std::fabs(right), 1e-6});
    const double levelDb = 20.0 * std::log10(peak);
    const double knee = kneeDb_ + (mode_ == 3 ? 12.0 : 0.0);
    const double gr = computeGainReductionDb(levelDb, knee);

    const double c = gr > envelopeDb_ ? attackCoeff_ : releaseCoeff_;
    envelopeDb_ = gr + (envelopeDb_ - gr) * c;
    double reduction = envelopeDb_;

    if (mode_ == 1) {
        // Sustained heavy reduction slides the release towards 15x the set
        // time, light reduction towards 5x; the fast envelope still catches peaks.
        const double target = std::min(envelopeDb_ / 18.0, 1.0);
        const double c2 = target > releaseBlend_ ? blendRiseCoeff_ : blendFallCoeff_;
        releaseBlend_ = target + (releaseBlend_ - target) * c2;
        const double c3 = gr > slowEnvelopeDb_ ? attackCoeff_ : slow5Coeff_ + (slow15Coeff_ - slow5Coeff_) * releaseBlend_;
        slowEnvelopeDb_ = gr + (slowEnvelopeDb_ - gr) * c3;
        // The larger reduction wins, so the slow envelope holds the gain down after the fast one
        // has released.
        reduction = std::max(slowEnvelopeDb_, envelopeDb_);
    }

    const double g = std::pow(10.0, (makeupDb() - reduction) / 20.0);
    const double yL = colour(mode_, g * left);
    const double yR = colour(mode_, g * right);
    left = left * (1.0 - mix_) + yL * mix_;
    right = right * (1.0 - mix_) + yR * mix_;
}

} // namespace orl::dsp
