#include "engine/effects/ReverbRoom.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orl::dsp {
namespace {

constexpr std::array<double, RoomCore::kDiffusers> kDiffuserSeconds = {0.0007, 0.00885, 0.0217};
constexpr std::array<double, RoomCore::kDiffusers> kDiffuserGains = {0.5, 0.5, 0.625};
constexpr std::array<double, RoomCore::kEarlyTaps> kEarlyTapSeconds = {
    0.005, 0.0097, 0.0142, 0.0186, 0.0234, 0.0301,  // left
    0.0063, 0.0115, 0.0159, 0.021, 0.0267, 0.0335}; // right
constexpr std::array<double, reverb::kFdnLines> kLineSeconds = {0.019, 0.022, 0.025, 0.028,
                                                                 0.031, 0.034, 0.037, 0.041};
constexpr std::array<double, reverb::kFdnLines> kLfoHz = {0.71, 0.83, 0.97, 1.13, 1.27, 1.41, 1.55, 0.89};
constexpr double kModDepthSamples = 5.0;
constexpr double kEarlyLowPassHz = 9000.0;
// -3 x 0.029625 s, the mean line length
constexpr double kDecayExponent = -0.088875;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kInvSqrt6 = 0.40824829046386307;
constexpr double kEarlyLevel = 0.65;
constexpr double kLateLevel = 0.175;

} // namespace

void RoomCore::prepare(double sampleRate) {
    sampleRate_ = reverbRate(sampleRate);
    recomputeFixedSrCoeffs();
    recomputeDiffusion();
    recomputeDecayGain();
    earlyCoeff_ = onePoleCoeff(kEarlyLowPassHz, sampleRate_);
    for (std::size_t k = 0; k < lfoPhase_.size(); ++k) {
        lfoIncrement_[k] = kTwoPi * kLfoHz[k] / sampleRate_;
        lfoPhase_[k] = static_cast<double>(k) * std::numbers::pi / 4.0;
    }
    reset();
}

void RoomCore::recomputeFixedSrCoeffs() {
    for (std::size_t i = 0; i < diffusers_.size(); ++i) {
        diffusers_[i].length =
            reverbLength(kDiffuserSeconds[i], sampleRate_, reverb::SchroederDiffuser::kMaxLength);
    }
    for (std::size_t t = 0; t < earlyTaps_.size(); ++t) {
        earlyTaps_[t] = reverbLength(kEarlyTapSeconds[t], sampleRate_, kMaxEarlyTap);
    }
    for (std::size_t k = 0; k < lines_.size(); ++k) {
        lines_[k].length = reverbLength(kLineSeconds[k], sampleRate_, kMaxLineLength);
    }
}

void RoomCore::reset() {
    clearSmallState();
    for (std::size_t k = 0; k < kRingCount; ++k) {
        const std::span<double> r = ring(k);
        std::fill(r.begin(), r.end(), 0.0);
    }
}

void RoomCore::clearSmallState() {
    for (auto& d : diffusers_) {
        d.clearState();
    }
    earlyIndex_ = 0;
    earlyStateL_ = 0.0;
    earlyStateR_ = 0.0;
    for (auto& l : lines_) {
        l.clearState();
    }
    dampState_.fill(0.0);
}

std::span<double> RoomCore::ring(std::size_t k) {
    if (k < diffusers_.size()) {
        return diffusers_[k].storage();
    }
    if (k == diffusers_.size()) {
        return early_;
    }
    return lines_[k - diffusers_.size() - 1].storage();
}

void RoomCore::setTargetRt60(double seconds) {
    decayTime_ = std::max(seconds / 2.0, 1e-6);
    recomputeDecayGain();
}

void RoomCore::recomputeDecayGain() {
    decayGain_ = std::clamp(std::pow(10.0, kDecayExponent / decayTime_), 0.05, 0.97);
}

void RoomCore::setDamping01(double damping) {
    const double d = std::clamp(damping, 0.0, 1.0);
    // 8 kHz at 0, 200 Hz at 1
    const double baseHz = 200.0 * std::pow(40.0, 1.0 - std::pow(d, 0.85));
    for (std::size_t k = 0; k < dampCoeff_.size(); ++k) {
        dampCoeff_[k] =
            onePoleCoeff(baseHz * std::exp2(reverb::kDampingSpreadOctaves[k]), sampleRate_);
    }
}

void RoomCore::setDiffusion01(double diffusion) {
    diffusion_ = std::clamp(diffusion, 0.0, 1.0);
    recomputeDiffusion();
}

void RoomCore::recomputeDiffusion() {
    for (std::size_t i = 0; i < diffusers_.size(); ++i) {
        diffusers_[i].gain = kDiffuserGains[i] * diffusion_;
    }
}

void RoomCore::process(double in, double& left, double& right) {
    double u = in;
    for (auto& d : diffusers_) {
        u = d.process(u);
    }

    early_[static_cast<std::size_t>(earlyIndex_)] = u;
    earlyIndex_ = (earlyIndex_ + 1) & (kEarlySize - 1);
    double sumL = 0.0;
    double sumR = 0.0;
    for (std::size_t t = 0; t < earlyTaps_.size(); ++t) {
        const double tap = early_[static_cast<std::size_t>((earlyIndex_ - earlyTaps_[t]) & (kEarlySize - 1))];
        if (t < kEarlyTaps / 2) {
            sumL += tap;
        } else {
            sumR += tap;
        }
    }
    earlyStateL_ += (sumL * kInvSqrt6 - earlyStateL_) * earlyCoeff_;
    earlyStateR_ += (sumR * kInvSqrt6 - earlyStateR_) * earlyCoeff_;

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
    const double lateL = s[0] + s[2] + s[4] + s[6];
    const double lateR = s[1] + s[3] + s[5] + s[7];

    reverb::hadamardMix(s);
    for (std::size_t k = 0; k < lines_.size(); ++k) {
        lines_[k].write(u + decayGain_ * s[k]);
    }

    left = kEarlyLevel * earlyStateL_ + kLateLevel * lateL;
    right = kEarlyLevel * earlyStateR_ + kLateLevel * lateR;
}

} // namespace orl::dsp
