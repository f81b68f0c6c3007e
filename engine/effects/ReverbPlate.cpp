#include "engine/effects/ReverbPlate.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orl::dsp {
namespace {

constexpr std::array<double, 4> kDiffuserDesign = {142.0, 107.0, 379.0, 277.0};
constexpr std::array<double, 4> kDiffuserGains = {0.75, 0.75, 0.625, 0.625};
constexpr double kModApLeftDesign = 672.0;
constexpr double kModApRightDesign = 908.0;
constexpr double kExcursionDesign = 8.0;
constexpr double kModApGain = -0.7;
constexpr double kD1Design = 4453.0;
constexpr double kD3Design = 4217.0;
constexpr double kD2Design = 3720.0;
constexpr double kD4Design = 3163.0;
constexpr double kAp2LeftDesign = 1800.0;
constexpr double kAp2RightDesign = 2656.0;
constexpr double kAp2Gain = 0.5;
constexpr double kLfoHz = 0.7;
// Output taps in the order they are summed: seven for the left channel, then seven for the right.
constexpr std::array<double, PlateCore::kOutputTaps> kTapDesign = {
    266.0, 2974.0, 1913.0, 1996.0, 1990.0, 187.0, 1066.0,  // left
    353.0, 3627.0, 1228.0, 2673.0, 2111.0, 335.0, 121.0}; // right
constexpr double kOutputLevel = 0.6;
// -3 x 0.36270622626927856 s, one half of the tank's loop at the design rate
constexpr double kDecayExponent = -1.0881186788078356;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

} // namespace

// Decay: loop exponent, gain range, the asked time as it is, default seconds.
PlateCore::PlateCore() : ReverbCore({kDecayExponent, 0.05, 0.95, 1.0, 3.0}) {}

void PlateCore::prepare(double sampleRate) {
    sampleRate_ = reverbRate(sampleRate);
    recomputeFixedSrCoeffs();
    diffusers_.setBaseGains(kDiffuserGains);
    updateDecayGain();
    reset();
}

void PlateCore::recomputeFixedSrCoeffs() {
    const double r = sampleRate_ / kDesignRate;
    // n = trunc(L r + 0.5), at least 1 below 2, at most the stated maximum
    const auto scaled = [r](double design, int maxLength) { return reverbLength(design, r, maxLength); };
    diffusers_.setLengths(kDiffuserDesign, r);
    modApL_.baseDelay = scaled(kModApLeftDesign, kMaxTankLength);
    modApR_.baseDelay = scaled(kModApRightDesign, kMaxTankLength);
    modApL_.excursion = kExcursionDesign * r;
    modApR_.excursion = kExcursionDesign * r;
    modApL_.gain = kModApGain;
    modApR_.gain = kModApGain;
    d1_.length = scaled(kD1Design, kMaxTankLength);
    d3_.length = scaled(kD3Design, kMaxTankLength);
    d2_.length = scaled(kD2Design, kMaxTankLength);
    d4_.length = scaled(kD4Design, kMaxTankLength);
    ap2L_.length = scaled(kAp2LeftDesign, kMaxTankLength);
    ap2R_.length = scaled(kAp2RightDesign, kMaxTankLength);
    ap2L_.gain = kAp2Gain;
    ap2R_.gain = kAp2Gain;
    lfoIncrement_ = kTwoPi * kLfoHz / sampleRate_;
    for (std::size_t t = 0; t < taps_.size(); ++t) {
        taps_[t] = scaled(kTapDesign[t], kMaxTankLength);
    }
}

void PlateCore::clearSmallState() {
    diffusers_.clearState();
    modApL_.line.clearState();
    modApR_.line.clearState();
    d1_.clearState();
    d3_.clearState();
    ap2L_.clearState();
    ap2R_.clearState();
    d2_.clearState();
    d4_.clearState();
    dampStateL_ = 0.0;
    dampStateR_ = 0.0;
    tankOutL_ = 0.0;
    tankOutR_ = 0.0;
    lfoPhase_ = 0.0;
}

DelayRing& PlateCore::ring(std::size_t k) {
    switch (k) {
    case 0:
    case 1:
    case 2:
    case 3: return diffusers_.ring(k);
    case 4: return modApL_.line.ring;
    case 5: return modApR_.line.ring;
    case 6: return d1_.ring;
    case 7: return d3_.ring;
    case 8: return ap2L_.ring;
    case 9: return ap2R_.ring;
    case 10: return d2_.ring;
    default: return d4_.ring;
    }
}

void PlateCore::setDamping01(double damping) {
    const double d = std::clamp(damping, 0.0, 1.0);
    // 16 kHz at 0, 200 Hz at 1
    dampCoeff_ = 1.0 - std::exp(-2.0 * std::numbers::pi * 200.0 * std::pow(80.0, 1.0 - d) / sampleRate_);
}

void PlateCore::setDiffusion01(double diffusion) { diffusers_.setDiffusion01(diffusion); }

double PlateCore::processHalf(double u, double crossInput, double lfo, ModulatedAllPass& modAp, TankLine& first,
                              double& dampState, TankAllPass& secondAp, TankLine& second) {
    // Modulated all-pass, read with linear interpolation at w - d.
    // At least one sample; the upper bound only matters at absurd rates, where it keeps the read inside the ring.
    const double delay = std::clamp(modAp.baseDelay + modAp.excursion * lfo, 1.0, double{kMaxTankLength});
    const double tap = modAp.line.readAt(static_cast<double>(modAp.line.index) - delay);
    const double v = u + decayGain_ * crossInput - modAp.gain * tap;
    modAp.line.write(v);
    const double y = modAp.gain * v + tap;

    // The decay gain acts once per half, where the other half feeds in above: its
    // value is the loss over one half of the tank for -60 dB in the decay time.
    // Scaling again after the damping would halve the decay time.
    const double o1 = first.process(y);
    dampState += (o1 - dampState) * dampCoeff_;
    return second.process(secondAp.process(dampState));
}

void PlateCore::process(double in, double& left, double& right) {
    const double u = diffusers_.process(in);

    const double sL = std::sin(lfoPhase_);
    const double sR = std::sin(lfoPhase_ + std::numbers::pi);
    lfoPhase_ += lfoIncrement_;
    if (lfoPhase_ >= kTwoPi) {
        lfoPhase_ -= kTwoPi;
    }

    const double newL = processHalf(u, tankOutR_, sL, modApL_, d1_, dampStateL_, ap2L_, d2_);
    const double newR = processHalf(u, tankOutL_, sR, modApR_, d3_, dampStateR_, ap2R_, d4_);
    tankOutL_ = newL;
    tankOutR_ = newR;

    left = kOutputLevel * (d3_.tap(taps_[0]) + d3_.tap(taps_[1]) - ap2R_.tap(taps_[2]) + d4_.tap(taps_[3]) -
                           d1_.tap(taps_[4]) - ap2L_.tap(taps_[5]) - d2_.tap(taps_[6]));
    right = kOutputLevel * (d1_.tap(taps_[7]) + d1_.tap(taps_[8]) - ap2L_.tap(taps_[9]) + d2_.tap(taps_[10]) -
                            d3_.tap(taps_[11]) - ap2R_.tap(taps_[12]) - d4_.tap(taps_[13]));
}

} // namespace orl::dsp
