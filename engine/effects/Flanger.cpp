#include "engine/effects/Flanger.h"

#include "engine/FastTanh.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orl::dsp {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Triangle from the phase: +1 at 0, -1 at pi.
double triangle(double phase) noexcept
{
    return 4.0 * std::fabs(phase / kTwoPi - 0.5) - 1.0;
}

} // namespace

void Flanger::prepare(double sampleRate)
{
    sampleRate_ = effectRate(sampleRate);
    if (lfoIncrement_ == 0.0) {
        lfoIncrement_ = kTwoPi * 0.3 / sampleRate_;
    }
    centreDelaySamples_ = centreDelayMs_ * 0.001 * sampleRate_;
    // Feedback path: DC blocker at 100 Hz, then a 9 kHz low-pass.
    fbHpCoeff_ = std::exp(-kTwoPi * 100.0 / sampleRate_);
    fbLpCoeff_ = 1.0 - std::exp(-kTwoPi * 9000.0 / sampleRate_);
    reset();
}

void Flanger::reset()
{
    ringL_.fill(0.0);
    ringR_.fill(0.0);
    writeIndex_ = 0;
    lastTapL_ = lastTapR_ = 0.0;
    hpPrevInL_ = hpOutL_ = hpPrevInR_ = hpOutR_ = 0.0;
    lpStateL_ = lpStateR_ = 0.0;
    phaseL_ = 0.0;
    phaseR_ = stereo_ == 1 ? std::numbers::pi : 0.0;
}

void Flanger::setParam(int index, double value01)
{
    const double v = clamp01(value01);
    switch (index) {
    case 0:
        lfoIncrement_ = kTwoPi * 0.05 * std::pow(160.0, v) / sampleRate_; // 0.05 .. 8 Hz
        break;
    case 1:
        depthOctaves_ = 2.0 * v;
        break;
    case 2:
        feedback_ = 0.97 * v;
        break;
    case 3:
        centreDelayMs_ = 0.5 * std::pow(24.0, v); // 0.5 .. 12 ms
        centreDelaySamples_ = centreDelayMs_ * 0.001 * sampleRate_;
        break;
    case 4: {
        const std::int32_t stereo = std::round(v) > 0.0 ? 1 : 0;
        if (stereo != stereo_) {
            stereo_ = stereo;
            phaseR_ = stereo_ == 1 ? phaseL_ + std::numbers::pi : phaseL_;
            if (phaseR_ >= kTwoPi) {
                phaseR_ -= kTwoPi;
            }
        }
        break;
    }
    case 5:
        mix_ = v;
        break;
    case 6:
        polarity_ = v >= 0.5 ? -1.0 : 1.0;
        break;
    case 7:
        throughZero_ = v >= 0.5 ? 1 : 0;
        break;
    default:
        break;
    }
}

inline double Flanger::readDelay(const std::array<double, kRingSize>& ring, double delay) const noexcept
{
    constexpr double n = kRingSize;
    constexpr std::int32_t mask = kRingSize - 1;
    double p = static_cast<double>(writeIndex_) - delay;
    while (p < 0.0) {
        p += n;
    }
    while (p >= n) {
        p -= n;
    }
    const auto i = static_cast<std::int32_t>(p);
    const double f = p - static_cast<double>(i);
    const double ym1 = ring[static_cast<std::size_t>((i - 1) & mask)];
    const double y0 = ring[static_cast<std::size_t>(i)];
    const double y1 = ring[static_cast<std::size_t>((i + 1) & mask)];
    const double y2 = ring[static_cast<std::size_t>((i + 2) & mask)];
    // Catmull-Rom
    const double c1 = 0.5 * (y1 - ym1);
    const double c2 = ym1 - 2.5 * y0 + 2.0 * y1 - 0.5 * y2;
    const double c3 = 0.5 * (y2 - ym1) + 1.5 * (y0 - y1);
    return y0 + f * (c1 + f * (c2 + f * c3));
}

void Flanger::process(double& left, double& right)
{
    const double tL = triangle(phaseL_);
    const double tR = triangle(phaseR_);
    phaseL_ += lfoIncrement_;
    if (phaseL_ >= kTwoPi) {
        phaseL_ -= kTwoPi;
    }
    phaseR_ += lfoIncrement_;
    if (phaseR_ >= kTwoPi) {
        phaseR_ -= kTwoPi;
    }

    // Up to two octaves either side of the centre, never closer than 2 samples.
    const double dL = std::clamp(centreDelaySamples_ * std::exp2(depthOctaves_ * tL), kMinDelaySamples, kMaxDelaySamples);
    const double dR = std::clamp(centreDelaySamples_ * std::exp2(depthOctaves_ * tR), kMinDelaySamples, kMaxDelaySamples);

    hpOutL_ = fbHpCoeff_ * hpOutL_ + (lastTapL_ - hpPrevInL_);
    hpPrevInL_ = lastTapL_;
    lpStateL_ += (hpOutL_ - lpStateL_) * fbLpCoeff_;
    hpOutR_ = fbHpCoeff_ * hpOutR_ + (lastTapR_ - hpPrevInR_);
    hpPrevInR_ = lastTapR_;
    lpStateR_ += (hpOutR_ - lpStateR_) * fbLpCoeff_;
    const double fbL = fastTanh(feedback_ * lpStateL_);
    const double fbR = fastTanh(feedback_ * lpStateR_);

    const auto w = static_cast<std::size_t>(writeIndex_);
    ringL_[w] = polarity_ * fbL + left;
    ringR_[w] = polarity_ * fbR + right;

    const double tapL = readDelay(ringL_, dL);
    const double tapR = readDelay(ringR_, dR);
    lastTapL_ = tapL;
    lastTapR_ = tapR;

    double refL = left;
    double refR = right;
    if (throughZero_ == 1) {
        const double centre = std::clamp(centreDelaySamples_, kMinDelaySamples, kMaxDelaySamples);
        refL = readDelay(ringL_, centre);
        refR = readDelay(ringR_, centre);
    }
    writeIndex_ = (writeIndex_ + 1) & (kRingSize - 1);

    left = left * (1.0 - mix_) + 0.5 * (tapL * polarity_ + refL) * mix_;
    right = right * (1.0 - mix_) + 0.5 * (tapR * polarity_ + refR) * mix_;
}

} // namespace orl::dsp
