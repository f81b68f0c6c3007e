/*
 * Smears one input sample through series all-passes, then recirculates it in eight damped, swept
 * delay lines whose even lines feed the left output and odd lines the right. prepare() has to come
 * before setDamping01(), which works from the stored rate and is needed again after a rate change.
 * In process() the network is read, mixed and refilled first; the outputs are then tapped from
 * inside the lines, not from the damped feedback signal.
 */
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
// Line lengths stop 8 short of the ring size, so a swing of 3 samples cannot carry a read past the
// ring.
constexpr double kModDepthSamples = 3.0;
constexpr double kLowCutHz = 180.0;
// out - 0.108749 x (low-passed out): about -1 dB below 180 Hz
constexpr double kLowCutAmount = 0.108749;
// -3 x 0.113875 s, the mean line length: the gain per mean loop for -60 dB in the decay time
constexpr double kDecayExponent = -0.341625;
// Each channel sums 12 taps (3 positions on 4 lines); this factor keeps uncorrelated taps at the
// power of one.
constexpr double kInvSqrt12 = 0.28867513459481287;

} // namespace

// Decay: loop exponent, gain range, the asked time as it is, default seconds.
HallCore::HallCore() : ReverbCore({kDecayExponent, 0.3, 0.99, 1.0, 4.0}) {}

void HallCore::prepare(double sampleRate) {
    sampleRate_ = reverbRate(sampleRate);
    diffusers_.setLengths(kDiffuserSeconds, sampleRate_);
    diffusers_.setBaseGains(kDiffuserGains);
    fdn_.setLengths(kLineSeconds, sampleRate_);
    fdn_.setLfoRates(kLfoHz, sampleRate_);
    updateDecayGain();
    fdn_.restartLfos();
    lowCutCoeff_ = onePoleCoeff(kLowCutHz, sampleRate_);
    reset();
}

void HallCore::clearSmallState() {
    diffusers_.clearState();
    fdn_.clearState();
    lowCutStateL_ = 0.0;
    lowCutStateR_ = 0.0;
}

DelayRing& HallCore::ring(std::size_t k) {
    if (k < kDiffusers) {
        return diffusers_.ring(k);
    }
    return fdn_.ring(k - kDiffusers);
}

void HallCore::setDamping01(double damping) {
    const double d = std::clamp(damping, 0.0, 1.0);
    // 16 kHz at 0, 200 Hz at 1
    fdn_.setDamping(200.0 * std::pow(80.0, 1.0 - d), sampleRate_);
}

void HallCore::setDiffusion01(double diffusion) { diffusers_.setDiffusion01(diffusion); }

void HallCore::process(double in, double& left, double& right) {
    const double u = diffusers_.process(in);

    reverb::ModulatedFdn<kLineSize>::Outputs s{};
    fdn_.read(kModDepthSamples, s);
    fdn_.feed(u, decayGain_, s);

    double sumL = 0.0;
    double sumR = 0.0;
    for (double frac : kOutputTapFracs) {
        for (std::size_t k = 0; k < reverb::kFdnLines; ++k) {
            const auto& line = fdn_.line(k);
            // The write has already advanced the index. At 48 kHz the 0.065 s line is 3120 samples
            // long, so its taps lie 1872, 2652 and 3120 behind the index, without LFO sweep.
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
