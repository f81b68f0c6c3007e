#include "engine/effects/Reverb.h"

#include <algorithm>
#include <cmath>
#include <limits>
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
    beginReset();
    clearStep(std::numeric_limits<std::size_t>::max());
}

void Reverb::clearSmallState() {
    inputLowPassState_ = 0.0;
    preDelayIndex_ = 0;
    toneStateL_ = 0.0;
    toneStateR_ = 0.0;
    hall_.clearSmallState();
    plate_.clearSmallState();
    room_.clearSmallState();
    gain_ = target_;
}

void Reverb::beginReset() {
    clearSmallState();
    clearRing_ = 0;
    clearOffset_ = 0;
    clearRemaining_ = 0;
    for (std::size_t k = 0; k < kRingCount; ++k) {
        clearRemaining_ += ring(k).size();
    }
}

std::span<double> Reverb::ring(std::size_t k) {
    if (k == 0) {
        return preDelayRing_;
    }
    k -= 1;
    if (k < HallCore::kRingCount) {
        return hall_.ring(k);
    }
    k -= HallCore::kRingCount;
    if (k < PlateCore::kRingCount) {
        return plate_.ring(k);
    }
    return room_.ring(k - PlateCore::kRingCount);
}

std::size_t Reverb::clearStep(std::size_t maxBytes) {
    std::size_t budget = maxBytes / sizeof(double);
    while (clearRing_ < kRingCount && budget > 0) {
        const std::span<double> r = ring(clearRing_);
        const std::size_t count = std::min(budget, r.size() - clearOffset_);
        std::fill_n(r.begin() + static_cast<std::ptrdiff_t>(clearOffset_), count, 0.0);
        budget -= count;
        clearOffset_ += count;
        clearRemaining_ -= count;
        if (clearOffset_ == r.size()) {
            ++clearRing_;
            clearOffset_ = 0;
        }
    }
    return clearRemaining_ * sizeof(double);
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
    const double v = clamp01(value01);
    switch (index) {
    case 0: setMode(std::clamp(roundHalfAway(2.0 * v), 0, 2)); break;
    case 1: preDelaySamples_ = std::min(v * kMaxPreDelayMs * 0.001 * sampleRate_, kMaxPreDelaySamples); break;
    case 2: {
        const double seconds = kMinDecaySeconds * std::pow(kDecayRatio, v);
        hall_.setTargetRt60(seconds);
        plate_.setTargetRt60(seconds);
        room_.setTargetRt60(seconds);
        break;
    }
    case 3:
        hall_.setDamping01(v);
        plate_.setDamping01(v);
        room_.setDamping01(v);
        break;
    case 4:
        hall_.setDiffusion01(v);
        plate_.setDiffusion01(v);
        room_.setDiffusion01(v);
        break;
    case 5: toneCoeff_ = onePoleCoeff(kToneBaseHz * std::exp2(4.0 * v), sampleRate_); break;
    case 6: width_ = 2.0 * v; break;
    case 7:
        mix_ = v;
        dryGain_ = std::cos(v * std::numbers::pi / 2.0);
        wetGain_ = std::sin(v * std::numbers::pi / 2.0);
        break;
    default: break;
    }
}

void Reverb::process(double& left, double& right) {
    preDelayRing_[static_cast<std::size_t>(preDelayIndex_)] = 0.5 * (left + right);
    double position = static_cast<double>(preDelayIndex_) - preDelaySamples_;
    if (position < 0.0) {
        position += kPreDelaySize;
    }
    const double floorPos = std::floor(position);
    const double frac = position - floorPos;
    const int i = static_cast<int>(floorPos);
    const double delayed = (1.0 - frac) * preDelayRing_[static_cast<std::size_t>(i & (kPreDelaySize - 1))] +
                           frac * preDelayRing_[static_cast<std::size_t>((i + 1) & (kPreDelaySize - 1))];
    preDelayIndex_ = (preDelayIndex_ + 1) & (kPreDelaySize - 1);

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
    left = left * dryGain_ + (mid + side) * wetGain_;
    right = right * dryGain_ + (mid - side) * wetGain_;
}

} // namespace orl::dsp
