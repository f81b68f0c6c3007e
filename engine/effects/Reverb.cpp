#include "engine/effects/Reverb.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orl::dsp {
namespace {

constexpr double kInputLowPassHz = 9000.0;
constexpr double kCrossfadeSeconds = 0.05;
constexpr double kMaxPreDelayMs = 200.0;
constexpr double kMinDecaySeconds = 0.3;
constexpr double kDecayRatio = 100.0 / 3.0; // 0.3 s .. 10 s
constexpr double kToneBaseHz = 1000.0;       // 1 kHz .. 16 kHz

// Index of a mode's core in the gain arrays, which run hall, plate, room.
std::size_t gainSlot(int mode) {
    return mode == Reverb::kHall ? 0 : (mode == Reverb::kRoom ? 2 : 1);
}

} // namespace

ReverbCore& Reverb::core(int mode) {
    if (mode == kHall) {
        return hall_;
    }
    if (mode == kRoom) {
        return room_;
    }
    return plate_;
}

void Reverb::retargetGainsForMode(int mode) {
    target_ = {0.0, 0.0, 0.0};
    target_[gainSlot(mode)] = 1.0;
}

void Reverb::recomputeCrossfadeStep() {
    // n = round(50 ms x rate), counted in double so that no rate overflows an int
    const double n = std::floor(kCrossfadeSeconds * sampleRate_ + 0.5);
    crossfadeStep_ = n < 2.0 ? 1.0 : 1.0 / n;
}

void Reverb::prepare(double sampleRate) {
    sampleRate_ = reverbRate(sampleRate);
    inputLowPassCoeff_ = onePoleCoeff(kInputLowPassHz, sampleRate_);
    recomputeCrossfadeStep();
    hall_.prepare(sampleRate_);
    plate_.prepare(sampleRate_);
    room_.prepare(sampleRate_);
    reset();
}

void Reverb::reset() {
    clearSmallState();
    preDelay_.ring.restart();
    hall_.reset();
    plate_.reset();
    room_.reset();
}

void Reverb::clearSmallState() {
    inputLowPassState_ = 0.0;
    preDelay_.clearState();
    toneStateL_ = 0.0;
    toneStateR_ = 0.0;
    gain_ = target_;
}

void Reverb::forEachRing(RingVisitor& visit) {
    // Every core: a mode change crossfades into one that must find its memory.
    visit(preDelay_.ring.storage());
    hall_.forEachRing(visit);
    plate_.forEachRing(visit);
    room_.forEachRing(visit);
}

void Reverb::setMode(int mode) {
    if (mode == mode_) {
        return;
    }
    // A silent core starts from silence; one still fading out keeps its tail.
    if (gain_[gainSlot(mode)] <= 0.0) {
        core(mode).reset();
    }
    mode_ = mode;
    retargetGainsForMode(mode);
}

void Reverb::setParam(int index, double value01) {
    const double v = clampUnit(value01);
    switch (index) {
    case kMode: setMode(std::clamp(roundHalfAway(2.0 * v), 0, 2)); break;
    case kPreDelay: preDelaySamples_ = std::min(v * kMaxPreDelayMs * 0.001 * sampleRate_, kMaxPreDelaySamples); break;
    case kDecayTime: {
        const double seconds = kMinDecaySeconds * std::pow(kDecayRatio, v);
        hall_.setTargetRt60(seconds);
        plate_.setTargetRt60(seconds);
        room_.setTargetRt60(seconds);
        break;
    }
    case kDamping:
        hall_.setDamping01(v);
        plate_.setDamping01(v);
        room_.setDamping01(v);
        break;
    case kDiffusion:
        hall_.setDiffusion01(v);
        plate_.setDiffusion01(v);
        room_.setDiffusion01(v);
        break;
    case kTone: toneCoeff_ = onePoleCoeff(kToneBaseHz * std::exp2(4.0 * v), sampleRate_); break;
    case kWidth: width_ = 2.0 * v; break;
    case kMix:
        mix_.set(v);
        break;
    default: break;
    }
}

void Reverb::process(double& left, double& right) {
    // Read after writing: a pre-delay of 0 passes the input straight on.
    preDelay_.ring.write(static_cast<std::size_t>(preDelay_.index), 0.5 * (left + right));
    const double delayed = preDelay_.readAt(static_cast<double>(preDelay_.index) - preDelaySamples_);
    preDelay_.index = (preDelay_.index + 1) & (kPreDelaySize - 1);

    inputLowPassState_ += (delayed - inputLowPassState_) * inputLowPassCoeff_;
    const double x = inputLowPassState_;

    // Only audible cores, or cores fading in, are computed.
    double wetL = 0.0;
    double wetR = 0.0;
    const auto runCore = [&](auto& c, std::size_t slot) {
        double l = 0.0;
        double r = 0.0;
        if (gain_[slot] > 0.0 || target_[slot] > 0.0) {
            c.process(x, l, r);
        }
        // Linear crossfade: one step towards the target, never past it.
        if (gain_[slot] < target_[slot]) {
            gain_[slot] = std::min(gain_[slot] + crossfadeStep_, target_[slot]);
        } else if (gain_[slot] > target_[slot]) {
            gain_[slot] = std::max(gain_[slot] - crossfadeStep_, target_[slot]);
        }
        wetL += gain_[slot] * l;
        wetR += gain_[slot] * r;
    };
    runCore(hall_, 0);
    runCore(plate_, 1);
    runCore(room_, 2);

    toneStateL_ += (wetL - toneStateL_) * toneCoeff_;
    toneStateR_ += (wetR - toneStateR_) * toneCoeff_;
    const double mid = 0.5 * (toneStateL_ + toneStateR_);
    const double side = 0.5 * (toneStateL_ - toneStateR_) * width_;
    left = left * mix_.dry + (mid + side) * mix_.wet;
    right = right * mix_.dry + (mid - side) * mix_.wet;
}

} // namespace orl::dsp
