/*
 * Shapes each sample on its own through drive, the selected curve and output gain, then blends it
 * with the untouched input, so no call depends on an earlier one.
 */
#include "engine/effects/Distortion.h"

#include <algorithm>
#include <cmath>

namespace orl::dsp {

void Distortion::prepare(double /*sampleRate*/) {}

void Distortion::reset() {}

void Distortion::setParam(int index, double value01)
{
    const double v = clampUnit(value01);
    switch (index) {
    case kCurve:
        // Five curves share the knob in rounded steps: 0.6 gives 2.4 and selects curve 2.
        curve_ = std::clamp(static_cast<std::int32_t>(std::round(4.0 * v)), 0, kCurveCount - 1);
        break;
    case kDrive:
        drive_ = std::pow(10.0, 36.0 * v / 20.0); // 0 .. +36 dB
        break;
    case kOutputGain: {
        // -24 .. +12 dB, 0 dB at the middle.
        const double db = v < 0.5 ? 48.0 * v - 24.0 : 24.0 * v - 12.0;
        outputGain_ = std::pow(10.0, db / 20.0);
        break;
    }
    case kMix:
        mix_ = v;
        break;
    default:
        break;
    }
}

double Distortion::applyAlgo(double x) const noexcept
{
    switch (curve_) {
    case 0:
        return std::clamp(x, -1.0, 1.0);
    case 1:
        return std::tanh(x);
    case 2:
        return x / (1.0 + std::fabs(x));
    case 3:
        // Both halves still level off at 1 in magnitude; the unequal gains only change how soon
        // each gets there.
        return std::tanh((x > 0.0 ? kAsymmetricGains[1] : kAsymmetricGains[0]) * x);
    default:
        return x / std::sqrt(1.0 + x * x);
    }
}

void Distortion::process(double& left, double& right)
{
    const double yL = applyAlgo(drive_ * left);
    const double yR = applyAlgo(drive_ * right);
    // Output gain scales the shaped signal alone, so the dry share keeps its level.
    left = left * (1.0 - mix_) + yL * outputGain_ * mix_;
    right = right * (1.0 - mix_) + yR * outputGain_ * mix_;
}

} // namespace orl::dsp
