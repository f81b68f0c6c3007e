#include "engine/effects/ReverbHall.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orl::dsp {
namespace {

constexpr std::array<double, HallCore::kDiffusers> kDiffuserSeconds = {0.0047, 0.0098, 0.0175, 0.0314};
constexpr std::array<double, HallCore::kDiffusers> kDiffuserGains = {0.65, 0.60, 0.55, 0.50};
constexpr std::array<double, reverb::kFdnLines> kLineSeconds = {0.065, 0.078, 0.092, 0.107,
                                                                 0.121, 0.134, 0.149, 0.165};
constexpr std::array<double, reverb::kFdnLines> kLfoHz = {0.41, 0.59, 0.71, 0.89, 1.03, 1.19, 1.31, 1.49};
constexpr double kModDepthSamples = 3.0;
constexpr double kLowCutHz = 180.0;
// out - 0.108749 x (low-passed out): about -1 dB below 180 Hz
constexpr double kLowCutAmount = 0.108749;
// -3 x 0.113875 s, the mean line length: the gain per mean loop for -60 dB in the decay time
constexpr double kDecayExponent = -0.341625;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kInvSqrt12 = 0.28867513459481287;

} // namespace

void HallCore::prepare(double sampleRate) {
    sampleRate_ = reverbRate(sampleRate);
    recomputeFixedSrCoeffs();
    recomputeDiffusion();
    recomputeDecayGain();
    for (std::size_t k = 0; k < lfoPhase_.size(); ++k) {
        lfoPhase_[k] = static_cast<double>(k) * std::numbers::pi / 4.0;
    }
    lowCutCoeff_ = onePoleCoeff(kLowCutHz, sampleRate_);
    reset();
}

void HallCore::recomputeFixedSrCoeffs() {
    for (std::size_t i = 0; i < diffusers_.size(); ++i) {
        diffusers_[i].length =
            reverbLength(kDiffuserSeconds[i], sampleRate_, reverb::SchroederDiffuser::kMaxLength);
    }
    for (std::size_t k = 0; k < lines_.size(); ++k) {
        lines_[k].length = reverbLength(kLineSeconds[k], sampleRate_, kMaxLineLength);
        lfoIncrement_[k] = kTwoPi * kLfoHz[k] / sampleRate_;
    }
}

void HallCore::reset() {
    clearSmallState();
    for (std::size_t k = 0; k < kRingCount; ++k) {
        const std::span<double> r = ring(k);
        std::fill(r.begin(), r.end(), 0.0);
    }
}

void HallCore::clearSmallState() {
    for (auto& d : diffusers_) {
        d.clearState();
    }
    for (auto& l : lines_) {
        l.clearState();
    }
    dampState_.fill(0.0);
    lowCutStateL_ = 0.0;
    lowCutStateR_ = 0.0;
}

std::span<double> HallCore::ring(std::size_t k) {
    if (k < diffusers_.size()) {
        return diffusers_[k].storage();
    }
    return lines_[k - diffusers_.size()].storage();
}

void HallCore::setTargetRt60(double seconds) {
    decayTime_ = std::max(seconds, 1e-6);
    recomputeDecayGain();
}

void HallCore::recomputeDecayGain() {
    decayGain_ = std::clamp(std::pow(10.0, kDecayExponent / decayTime_), 0.3, 0.99);
}

void HallCore::setDamping01(double damping) {
    const double d = std::clamp(damping, 0.0, 1.0);
    // 16 kHz at 0, 200 Hz at 1
    const double baseHz = 200.0 * std::pow(80.0, 1.0 - d);
    for (std::size_t k = 0; k < dampCoeff_.size(); ++k) {
        dampCoeff_[k] =
            onePoleCoeff(baseHz * std::exp2(reverb::kDampingSpreadOctaves[k]), sampleRate_);
    }
}

void HallCore::setDiffusion01(double diffusion) {
    diffusion_ = std::clamp(diffusion, 0.0, 1.0);
    recomputeDiffusion();
}

void HallCore::recomputeDiffusion() {
    for (std::size_t i = 0; i < diffusers_.size(); ++i) {
        diffusers_[i].gain = kDiffuserGains[i] * diffusion_;
    }
}

void HallCore::process(double in, double& left, double& right) {
    double u = in;
    for (auto& d : diffusers_) {
        u = d.process(u);
    }

    std::array<double, reverb::kFdnLines> s{};
    for (std::size_t k = 0; k < lines_.size(); ++k) {
        lfoPhase_[k] += lfoIncrement_[k];
        if (lfoPhase_[k] > kTwoPi) {
            lfoPhase_[k] -= kTwoPi;
        }
        const double tap = lines_[k].modulatedRead(kModDepthSamples * std::sin(lfoPhase_[k]));
        dampState_[k] += (tap - dampState_[k]) * dampCoeff_[k];
        s[k] = dampState_[k];
    }

    reverb::hadamardMix(s);
    for (std::size_t k = 0; k < lines_.size(); ++k) {
        lines_[k].write(u + decayGain_ * s[k]);
    }

    double sumL = 0.0;
    double sumR = 0.0;
    for (double frac : kOutputTapFracs) {
        for (std::size_t k = 0; k < lines_.size(); ++k) {
            const Line& line = lines_[k];
            const double tap = line.readAt(static_cast<double>(line.index) - frac * line.length);
            if ((k & 1u) == 0) {
                sumL += tap;
            } else {
                sumR += tap;
            }
        }
    }
    double outL = sumL * kInvSqrt12;
    double outR = sumR * kInvSqrt12;

    lowCutStateL_ += (outL - lowCutStateL_) * lowCutCoeff_;
    lowCutStateR_ += (outR - lowCutStateR_) * lowCutCoeff_;
    left = outL - kLowCutAmount * lowCutStateL_;
    right = outR - kLowCutAmount * lowCutStateR_;
}

} // namespace orl::dsp
