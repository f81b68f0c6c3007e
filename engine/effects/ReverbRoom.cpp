/*
 * Adds two parallel parts made from the same diffused signal: low-passed early echoes tapped from
 * one delay line, and a late tail from an eight-line feedback network. The early part has no
 * feedback, so decay time and damping shape the tail alone, while diffusion affects both.
 * prepare() stores the rate that setDamping01() relies on, so damping has to be set again after a
 * rate change.
 */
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
// Six early taps per channel: this factor keeps their sum, if uncorrelated, at the power of one
// tap.
constexpr double kInvSqrt6 = 0.40824829046386307;
constexpr double kEarlyLevel = 0.65;
constexpr double kLateLevel = 0.175;

} // namespace

// Decay: loop exponent, gain range, half the asked time (rooms ring shorter
// than halls), default seconds.
RoomCore::RoomCore() : ReverbCore({kDecayExponent, 0.05, 0.97, 0.5, 1.0}) {}

void RoomCore::prepare(double sampleRate) {
    sampleRate_ = reverbRate(sampleRate);
    diffusers_.setLengths(kDiffuserSeconds, sampleRate_);
    diffusers_.setBaseGains(kDiffuserGains);
    for (std::size_t t = 0; t < earlyTaps_.size(); ++t) {
        earlyTaps_[t] = reverbLength(kEarlyTapSeconds[t], sampleRate_, kMaxEarlyTap);
    }
    fdn_.setLengths(kLineSeconds, sampleRate_);
    // The gain depends on seconds, not on the rate: an asked time of 2 s is halved to 1 s and
    // gives 10^-0.088875, about 0.815.
    updateDecayGain();
    earlyCoeff_ = onePoleCoeff(kEarlyLowPassHz, sampleRate_);
    fdn_.setLfoRates(kLfoHz, sampleRate_);
    fdn_.restartLfos();
    reset();
}

void RoomCore::clearSmallState() {
    diffusers_.clearState();
    early_.clearState();
    earlyStateL_ = 0.0;
    earlyStateR_ = 0.0;
    fdn_.clearState();
}

DelayRing& RoomCore::ring(std::size_t k) {
    if (k < kDiffusers) {
        return diffusers_.ring(k);
    }
    // Ring order is the diffusers, the early line, then the network lines, hence the extra 1
    // subtracted below.
    if (k == kDiffusers) {
        return early_.ring;
    }
    return fdn_.ring(k - kDiffusers - 1);
}

void RoomCore::setDamping01(double damping) {
    // The clamp also keeps pow() below from a negative base, which would give NaN. The 0.85 power
    // darkens the middle of the range: 0.5 gives about 1033 Hz, where a straight exponent would
    // give 1265 Hz.
    const double d = std::clamp(damping, 0.0, 1.0);
    // 8 kHz at 0, 200 Hz at 1
    fdn_.setDamping(200.0 * std::pow(40.0, 1.0 - std::pow(d, 0.85)), sampleRate_);
}

void RoomCore::setDiffusion01(double diffusion) { diffusers_.setDiffusion01(diffusion); }

void RoomCore::process(double in, double& left, double& right) {
    const double u = diffusers_.process(in);

    // Written before the taps are read, so a tap of 1 is the current sample and a tap of 240 is
    // 239 samples old.
    early_.write(u);
    double sumL = 0.0;
    double sumR = 0.0;
    for (std::size_t t = 0; t < earlyTaps_.size(); ++t) {
        const double tap = early_.tap(earlyTaps_[t]);
        if (t < kEarlyTaps / 2) {
            sumL += tap;
        } else {
            sumR += tap;
        }
    }
    earlyStateL_ += (sumL * kInvSqrt6 - earlyStateL_) * earlyCoeff_;
    earlyStateR_ += (sumR * kInvSqrt6 - earlyStateR_) * earlyCoeff_;

    reverb::ModulatedFdn<kLineSize>::Outputs s{};
    fdn_.read(kModDepthSamples, s);
    // The late sums have to be taken before feed(), which overwrites s with its Hadamard mix.
    const double lateL = s[0] + s[2] + s[4] + s[6];
    const double lateR = s[1] + s[3] + s[5] + s[7];
    fdn_.feed(u, decayGain_, s);

    left = kEarlyLevel * earlyStateL_ + kLateLevel * lateL;
    right = kEarlyLevel * earlyStateR_ + kLateLevel * lateR;
}

} // namespace orl::dsp
