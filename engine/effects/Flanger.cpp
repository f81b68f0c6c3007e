/*
 * Turns each stereo sample into a flanged one: the input plus the conditioned previous tap goes
 * into a ring per channel, which is then read at a delay the LFO bends around the centre. That tap
 * is averaged with the dry input or, in through-zero mode, with a second tap of the same ring.
 * setParam() maps 0..1 knobs to the values process() uses; rate-dependent ones rely on the
 * sampleRate_ set by prepare().
 */
#include "engine/effects/Flanger.h"

#include "engine/effects/RingRead.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orl::dsp {

namespace {
constexpr double kTwoPi = StereoTriangleLfo::kTwoPi;
} // namespace

void Flanger::prepare(double sampleRate)
{
    sampleRate_ = effectRate(sampleRate);
    if (lfo_.increment == 0.0) {
        lfo_.setRate(0.3, sampleRate_);
    }
    // The centre is also held in milliseconds so that a new rate can convert it again: 2 ms at
    // 48000 gives 96 samples.
    centreDelaySamples_ = centreDelayMs_ * 0.001 * sampleRate_;
    // Feedback path: DC blocker at 100 Hz, then a 9 kHz low-pass.
    feedbackPath_.prepare(100.0, 9000.0, sampleRate_);
    reset();
}

void Flanger::clearSmallState()
{
    writeIndex_ = 0;
    lastTapL_ = lastTapR_ = 0.0;
    feedbackPath_.clear();
    lfo_.restart();
}

DelayRing& Flanger::ring(std::size_t k)
{
    return k == 0 ? ringL_ : ringR_;
}

void Flanger::setParam(int index, double value01)
{
    const double v = clampUnit(value01);
    switch (index) {
    case kRate:
        lfo_.increment = kTwoPi * 0.05 * std::pow(160.0, v) / sampleRate_; // 0.05 .. 8 Hz
        break;
    case kDepth:
        depthOctaves_ = 2.0 * v;
        break;
    case kFeedback:
        feedback_ = 0.97 * v;
        break;
    case kCentreDelay:
        centreDelayMs_ = 0.5 * std::pow(24.0, v); // 0.5 .. 12 ms
        centreDelaySamples_ = centreDelayMs_ * 0.001 * sampleRate_;
        break;
    case kStereo:
        lfo_.setStereoKnob(v);
        break;
    case kMix:
        mix_ = v;
        break;
    case kPolarity:
        polarity_ = v >= 0.5 ? -1.0 : 1.0;
        break;
    case kThroughZero:
        throughZero_ = v >= 0.5 ? 1 : 0;
        break;
    default:
        break;
    }
}

inline double Flanger::readDelay(const DelayRing& ring, double delay) const noexcept
{
    return readRingCubic(ring, kRingSize, writeIndex_, delay);
}

void Flanger::process(double& left, double& right)
{
    double tL = 0.0;
    double tR = 0.0;
    lfo_.next(tL, tR);

    // Up to two octaves either side of the centre, never closer than 2 samples.
    const double dL = std::clamp(centreDelaySamples_ * std::exp2(depthOctaves_ * tL), kMinDelaySamples, kMaxDelaySamples);
    // With a centre of 96 samples and a depth of 2 octaves, LFO values of -1, 0 and 1 give 24, 96
    // and 384 samples.
    const double dR = std::clamp(centreDelaySamples_ * std::exp2(depthOctaves_ * tR), kMinDelaySamples, kMaxDelaySamples);

    double fbL = 0.0;
    double fbR = 0.0;
    // The loop uses the previous sample's taps, because this sample's can be read only after the
    // write below.
    feedbackPath_.process(lastTapL_, lastTapR_, feedback_, fbL, fbR);

    const auto w = static_cast<std::size_t>(writeIndex_);
    ringL_.write(w, polarity_ * fbL + left);
    ringR_.write(w, polarity_ * fbR + right);

    const double tapL = readDelay(ringL_, dL);
    const double tapR = readDelay(ringR_, dR);
    lastTapL_ = tapL;
    lastTapR_ = tapR;

    double refL = left;
    double refR = right;
    if (throughZero_ == 1) {
        // Clamped like the swept delays, so both taps coincide when the LFO is at zero; negative
        // polarity then cancels them to silence in the wet part.
        const double centre = std::clamp(centreDelaySamples_, kMinDelaySamples, kMaxDelaySamples);
        refL = readDelay(ringL_, centre);
        refR = readDelay(ringR_, centre);
    }
    // Advance only after the reads, which are relative to the slot just written; the mask wraps
    // 16383 to 0.
    writeIndex_ = (writeIndex_ + 1) & (kRingSize - 1);

    left = left * (1.0 - mix_) + 0.5 * (tapL * polarity_ + refL) * mix_;
    right = right * (1.0 - mix_) + 0.5 * (tapR * polarity_ + refR) * mix_;
}

} // namespace orl::dsp
