#include "engine/effects/Delay.h"

#include "engine/effects/RingRead.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orl::dsp {

void Delay::prepare(double sampleRate)
{
    sampleRate_ = effectRate(sampleRate);
    length_ = static_cast<std::int32_t>(std::ceil(2.5 * sampleRate_));
    if (length_ <= 64) {
        length_ = 64;
    }
    bufferL_.resize(static_cast<std::size_t>(length_));
    bufferR_.resize(static_cast<std::size_t>(length_));
    // 20 ms equal-power crossfade between the old and the new tap.
    xfadeLength_ = static_cast<std::int32_t>(std::trunc(0.02 * sampleRate_));
    if (xfadeLength_ < 2) {
        xfadeLength_ = 1;
    }
    recomputeTimeSamples(false);
    // Open until the tone knob arrives again for this rate.
    toneCoeff_ = 1.0;
    reset();
}

void Delay::clearSmallState()
{
    writeIndex_ = 0;
    toneStateL_ = 0.0;
    toneStateR_ = 0.0;
    // Ends any crossfade at the latest time asked for.
    targetDelay_ = requestedDelay_;
    previousDelay_ = targetDelay_;
    xfadePos_ = xfadeLength_;
}

void Delay::setParam(int index, double value01)
{
    const double v = clampUnit(value01);
    switch (index) {
    case kTimeMode:
        timeMode_ = std::round(v) > 0.0 ? 1 : 0;
        recomputeTimeSamples(true);
        break;
    case kSyncDivision:
        syncIndex_ = std::clamp(static_cast<std::int32_t>(std::round(11.0 * v)), 0, 11);
        if (timeMode_ == 0) {
            recomputeTimeSamples(true);
        }
        break;
    case kFreeTime:
        freeTimeMs_ = std::pow(2000.0, v); // 1 .. 2000 ms
        if (timeMode_ == 1) {
            recomputeTimeSamples(true);
        }
        break;
    case kPingPong:
        pingPong_ = std::round(v) > 0.0 ? 1 : 0;
        break;
    case kFeedback:
        feedback_ = 0.95 * v;
        break;
    case kTone:
        // One-pole low-pass from 500 Hz to 18 kHz on the repeats.
        toneCoeff_ = 1.0 - std::exp(-2.0 * std::numbers::pi * 500.0 * std::pow(36.0, v) / sampleRate_);
        break;
    case kWidth:
        width_ = 2.0 * v;
        break;
    case kMix:
        mix_.set(v);
        break;
    default:
        break;
    }
}

void Delay::setTempo(double bpm)
{
    // A non-finite tempo would make the tap position undefined.
    if (!(bpm > 0.0) || !std::isfinite(bpm) || std::fabs(bpm - tempo_) < 1e-6) {
        return;
    }
    tempo_ = bpm;
    if (timeMode_ == 0) {
        recomputeTimeSamples(true);
    }
}

double Delay::delayTimeSamples() const noexcept
{
    double seconds = 0.0;
    if (timeMode_ == 0) {
        const double secondsPerBeat = tempo_ > 0.0 ? 60.0 / tempo_ : 0.5;
        seconds = kSyncDivBeats[static_cast<std::size_t>(std::clamp(syncIndex_, 0, 11))] * secondsPerBeat;
    } else {
        seconds = freeTimeMs_ * 0.001;
    }
    const double upper = length_ < 5 ? 1.0 : static_cast<double>(length_ - 4);
    return std::clamp(seconds * sampleRate_, 1.0, upper);
}

void Delay::recomputeTimeSamples(bool smooth) noexcept
{
    const double d = delayTimeSamples();
    if (smooth && xfadeLength_ >= 1) {
        if (xfadePos_ < xfadeLength_) {
            // A crossfade is running: let it finish from where it is, then
            // fade on to this time (see process).
            requestedDelay_ = d;
            return;
        }
        if (std::fabs(d - targetDelay_) < 1.0) {
            return;
        }
        previousDelay_ = targetDelay_;
        xfadePos_ = 0;
        targetDelay_ = d;
        requestedDelay_ = d;
        return;
    }
    targetDelay_ = d;
    previousDelay_ = d;
    requestedDelay_ = d;
    xfadePos_ = xfadeLength_;
}

inline double Delay::readDelay(const DelayRing& buffer, double delay) const noexcept
{
    return readRingLinear(buffer, length_, writeIndex_, delay);
}

void Delay::process(double& left, double& right)
{
    if (length_ <= 0) {
        return;
    }
    double tapL = 0.0;
    double tapR = 0.0;
    if (xfadePos_ < xfadeLength_) {
        const double theta = static_cast<double>(xfadePos_) / xfadeLength_ * (std::numbers::pi / 2.0);
        const double c = std::cos(theta);
        const double s = std::sin(theta);
        tapL = readDelay(bufferL_, previousDelay_) * c + readDelay(bufferL_, targetDelay_) * s;
        tapR = readDelay(bufferR_, previousDelay_) * c + readDelay(bufferR_, targetDelay_) * s;
        if (++xfadePos_ >= xfadeLength_) {
            if (std::fabs(requestedDelay_ - targetDelay_) >= 1.0) {
                // A newer time arrived meanwhile: fade on from where this fade landed.
                previousDelay_ = targetDelay_;
                targetDelay_ = requestedDelay_;
                xfadePos_ = 0;
            } else {
                requestedDelay_ = targetDelay_;
            }
        }
    } else {
        tapL = readDelay(bufferL_, targetDelay_);
        tapR = readDelay(bufferR_, targetDelay_);
    }

    // The tone filter shapes the repeats only; the first echo stays unfiltered.
    toneStateL_ += (tapL - toneStateL_) * toneCoeff_;
    toneStateR_ += (tapR - toneStateR_) * toneCoeff_;
    const double fbL = toneStateL_ * feedback_;
    const double fbR = toneStateR_ * feedback_;

    const double mono = 0.5 * (left + right);
    const auto w = static_cast<std::size_t>(writeIndex_);
    if (pingPong_ == 0) {
        bufferL_.write(w, mono + fbL);
        bufferR_.write(w, mono + fbR);
    } else {
        // Input enters the left line only; the repeats cross sides.
        bufferL_.write(w, mono + fbR);
        bufferR_.write(w, fbL);
    }
    if (++writeIndex_ >= length_) {
        writeIndex_ = 0;
    }

    const double mid = 0.5 * (tapL + tapR);
    const double side = 0.5 * (tapL - tapR) * width_;
    left = left * mix_.dry + (mid + side) * mix_.wet;
    right = right * mix_.dry + (mid - side) * mix_.wet;
}

} // namespace orl::dsp
