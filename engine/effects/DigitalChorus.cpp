/*
 * Builds a chorus by reading two delay rings at up to four swept delays per sample and mixing the
 * sum with the dry input. Within process() the reads come first, feedback is derived from their
 * mean, and only then is input plus feedback written at the index both rings share. Knob values
 * become stored settings, and the phase increments follow the rate, spread, voice count and sample
 * rate. A new sample rate goes through prepare(), which also restarts the sound state.
 */
#include "engine/effects/DigitalChorus.h"

#include "engine/effects/RingRead.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orl::dsp {

namespace {
constexpr double kTwoPi = 2.0 * std::numbers::pi;
}

void DigitalChorus::prepare(double sampleRate)
{
    sampleRate_ = effectRate(sampleRate);
    // At 48 kHz this is 336 samples (7 ms); the cap holds it to half the ring at extreme rates.
    baseDelay_ = std::min(0.007 * sampleRate_, 4096.0);
    // Feedback: 100 Hz DC blocker, then a 9 kHz low-pass.
    feedbackPath_.prepare(100.0, 9000.0, sampleRate_);
    recomputeVoiceRates();
    reset();
}

void DigitalChorus::clearSmallState()
{
    // Writing has to begin again at index 0: a restarted ring takes everything below its highest
    // written index as new, so starting further up would expose old samples.
    writeIndex_ = 0;
    feedbackPath_.clear();
    const int n = voiceCount_;
    for (int k = 0; k < kMaxVoices; ++k)
        lfoPhase_[static_cast<std::size_t>(k)] = n < 2 ? 0.0 : kTwoPi * k / n;
}

void DigitalChorus::setParam(int index, double value01)
{
    if (index < 0 || index >= kKnobCount)
        return;
    const double v = clampUnit(value01);
    switch (index) {
    case kRate:
        rate_ = 0.05 * std::pow(120.0, v);
        recomputeVoiceRates();
        break;
    case kDepth:
        // Converted with the rate and base delay of the moment; base + depth stays in the ring.
        modDepth_ = std::min(std::max(kRingSize - baseDelay_ - 4.0, 0.0), 0.015 * v * sampleRate_);
        break;
    case kWidth:
        width_ = 2.0 * v;
        break;
    case kFeedback:
        feedback_ = 0.7 * v;
        break;
    case kMix:
        mix_ = v;
        break;
    case kVoiceCount: {
        const int count = 1 + std::clamp(roundHalfAway(3.0 * v), 0, 3);
        if (count != voiceCount_) {
            // Running phases are kept; the even spread returns with prepare or reset.
            voiceCount_ = count;
            recomputeVoiceRates();
        }
        break;
    }
    case kRateSpread:
        rateSpread_ = v;
        recomputeVoiceRates();
        break;
    default:
        break;
    }
}

void DigitalChorus::recomputeVoiceRates()
{
    const int n = voiceCount_;
    const double omega = kTwoPi * rate_ / sampleRate_;
    for (int k = 0; k < kMaxVoices; ++k) {
        // A lone voice keeps the set rate, as the spread divides by n - 1. Four voices at full
        // spread get factors of 0.95, 0.983, 1.017 and 1.05.
        double inc = omega;
        // Rates spread linearly from 5 % x spread below to 5 % x spread above the set rate.
        if (n >= 2 && k < n)
            inc = omega * (1.0 + 0.05 * rateSpread_ * (2.0 * k / (n - 1) - 1.0));
        lfoIncrement_[static_cast<std::size_t>(k)] = inc;
    }
}

void DigitalChorus::process(double& left, double& right)
{
    const int n = voiceCount_;
    double sumL = 0.0;
    double sumR = 0.0;
    const double halfDepth = modDepth_ * 0.5;
    for (int k = 0; k < n; ++k) {
        double& phase = lfoPhase_[static_cast<std::size_t>(k)];
        const double sA = std::sin(phase);
        const double sB = -sA; // sin(phase + pi)
        phase += lfoIncrement_[static_cast<std::size_t>(k)];
        if (phase >= kTwoPi)
            phase -= kTwoPi;
        // Each voice sweeps between base and base + depth.
        const double dL = std::max(baseDelay_ + (sA + 1.0) * halfDepth, 1.0);
        const double dR = std::max(baseDelay_ + (sB + 1.0) * halfDepth, 1.0);
        sumL += readRingLinear(ringL_, kRingSize, writeIndex_, dL);
        sumR += readRingLinear(ringR_, kRingSize, writeIndex_, dR);
    }

    // The mean, not the sum, feeds back, so adding voices does not raise the loop gain.
    const double g = n >= 2 ? 1.0 / n : 1.0;
    const double a = sumL * g;
    const double b = sumR * g;
    double fbL = 0.0;
    double fbR = 0.0;
    feedbackPath_.process(a, b, feedback_, fbL, fbR);

    const auto w = static_cast<std::size_t>(writeIndex_);
    ringL_.write(w, left + fbL);
    ringR_.write(w, right + fbR);
    writeIndex_ = (writeIndex_ + 1) & (kRingSize - 1);

    // The audible sum is scaled by the root instead, since the power of unlike voices adds: four
    // voices get 0.5 here against 0.25 in the feedback.
    const double h = n >= 2 ? 1.0 / std::sqrt(static_cast<double>(n)) : 1.0;
    const double wL = sumL * h;
    const double wR = sumR * h;
    const double mid = (wL + wR) * 0.5;
    const double side = (wL - wR) * 0.5 * width_;
    left = left * (1.0 - mix_) + (mid + side) * mix_;
    right = right * (1.0 - mix_) + (mid - side) * mix_;
}

} // namespace orl::dsp
