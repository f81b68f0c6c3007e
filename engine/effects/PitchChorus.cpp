/*
 * Sums the input to mono and feeds two detuned voices, A heard on the left and B on the right.
 * Each voice writes the input plus its own filtered last output into its line, then reads it with
 * two heads whose delays drift steadily, which shifts the pitch. A head jumps back to its start
 * delay when its fade weight is zero, while the other is at full weight. prepare() must size the
 * lines first; until then the voices return silence.
 */
#include "engine/effects/PitchChorus.h"

#include "engine/effects/RingRead.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orl::dsp {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

} // namespace

PitchChorus::PitchChorus()
{
    // A voice starts with a ratio of 1, so the default detunes are applied here: 9 cents gives
    // about 1.0052.
    voiceA_.pitchRatio = std::exp2(detuneA_ / 1200.0);
    voiceB_.pitchRatio = std::exp2(detuneB_ / 1200.0);
    mix_.set(kDefaultMix);
}

void PitchChorus::prepare(double sampleRate)
{
    sampleRate_ = effectRate(sampleRate);
    // Longest pre-delay (0.5 s) + modulation (2 ms) + head sweep and interpolation room.
    const auto needed = static_cast<std::size_t>(std::trunc(0.5 * sampleRate_))
        + static_cast<std::size_t>(std::trunc(0.002 * sampleRate_)) + 4160u;
    // The lines (always of one length) only grow.
    for (Voice* voice : {&voiceA_, &voiceB_})
        if (voice->buffer.size() < needed)
            voice->buffer.resize(needed);
    lfoIncrement_ = kTwoPi * lfoRateHz_ / sampleRate_;
    // Knob depth 1 means a swing of 2 ms either way, which is 96 samples at 48000.
    modDepthSamples_ = 2.0 * depthMs_ * 0.001 * sampleRate_;
    feedbackLpCoeff_ = 1.0 - std::exp(-kTwoPi * 6000.0 / sampleRate_);
    reset();
}

void PitchChorus::clearVoiceState(Voice& voice, double lfoPhase) noexcept
{
    voice.writeIndex = 0;
    voice.phase1 = 0.0;
    // Head 2 starts half a grain ahead, so its first grain lasts 1024 samples and the two heads
    // then restart alternately. pitchRatio and preDelay are knob values and are left alone here.
    voice.phase2 = 0.5;
    voice.delay1 = kHeadStartDelay;
    voice.delay2 = kHeadStartDelay;
    voice.lastOutput = 0.0;
    voice.feedbackState = 0.0;
    voice.lfoPhase = lfoPhase;
}

void PitchChorus::clearSmallState()
{
    clearVoiceState(voiceA_, 0.0);
    // Starting half a cycle apart and sharing one increment, the two LFOs stay opposed: one
    // voice's delay lengthens as the other's shortens.
    clearVoiceState(voiceB_, std::numbers::pi);
}

void PitchChorus::setPreDelay(Voice& voice, double ms) noexcept
{
    // Keep pre-delay + head sweep + modulation inside the line; 0 until prepared.
    const double limit = std::max(static_cast<double>(voice.buffer.size()) - 4112.0, 0.0);
    // At 48000 a fresh line holds 24000 + 96 + 4160 = 28256 samples, so the limit is 24144 and the
    // full 500 ms (24000) fits.
    voice.preDelay = std::min(limit, ms * 0.001 * sampleRate_);
}

void PitchChorus::setParam(int index, double value01)
{
    const double v = clampUnit(value01);
    switch (index) {
    case kDetuneA:
        detuneA_ = (v - 0.5) * 100.0;
        voiceA_.pitchRatio = std::exp2(detuneA_ / 1200.0);
        break;
    case kDetuneB:
        detuneB_ = (v - 0.5) * 100.0;
        voiceB_.pitchRatio = std::exp2(detuneB_ / 1200.0);
        break;
    case kPreDelayA:
        preDelayMsA_ = 500.0 * v;
        setPreDelay(voiceA_, preDelayMsA_);
        break;
    case kPreDelayB:
        preDelayMsB_ = 500.0 * v;
        setPreDelay(voiceB_, preDelayMsB_);
        break;
    case kDepth:
        depthMs_ = v;
        modDepthSamples_ = 2.0 * v * 0.001 * sampleRate_;
        break;
    case kRate:
        lfoRateHz_ = 0.05 * std::pow(120.0, v); // 0.05 .. 6 Hz
        lfoIncrement_ = kTwoPi * lfoRateHz_ / sampleRate_;
        break;
    case kFeedback:
        // The two head weights can add up to 1.414 when the taps agree; 0.7 x 1.414 = 0.99 keeps
        // the loop gain below one.
        feedback_ = 0.7 * v;
        break;
    case kMix:
        mix_.set(v);
        break;
    default:
        break;
    }
}

double PitchChorus::readDelay(const DelayRing& buffer, std::int32_t writeIndex, double delay) noexcept
{
    if (buffer.empty()) {
        return 0.0;
    }
    return readRingCubic(buffer, static_cast<std::int32_t>(buffer.size()), writeIndex, delay);
}

double PitchChorus::processVoice(Voice& voice, double input, double modulation) noexcept
{
    if (voice.buffer.empty()) {
        voice.lastOutput = 0.0;
        return 0.0;
    }
    // lastOutput still holds the previous sample's result here, so the filter must run before it
    // is replaced at the end.
    voice.feedbackState += (voice.lastOutput - voice.feedbackState) * feedbackLpCoeff_;
    voice.buffer.write(static_cast<std::size_t>(voice.writeIndex), input + feedback_ * voice.feedbackState);

    // Each head's delay shrinks by (ratio - 1) per sample over a 2048-sample
    // grain, which reads the line ratio times faster: the pitch shift.
    const double s = voice.pitchRatio - 1.0;
    // 1/2048 is exact in binary, so the phases collect no rounding error and the heads stay
    // exactly half a grain apart.
    constexpr double kPhaseStep = 1.0 / kGrainSamples;
    voice.phase1 += kPhaseStep;
    voice.delay1 -= s;
    if (voice.phase1 >= 1.0) {
        voice.phase1 -= 1.0;
        // At +50 cents s is about 0.0293, so the delay has shrunk from 1024 to about 964 by now.
        // The phase is back at 0, where the sine weight is zero, which hides the jump.
        voice.delay1 = kHeadStartDelay;
    }
    voice.phase2 += kPhaseStep;
    voice.delay2 -= s;
    if (voice.phase2 >= 1.0) {
        voice.phase2 -= 1.0;
        voice.delay2 = kHeadStartDelay;
    }

    const double tap1 = readDelay(voice.buffer, voice.writeIndex, voice.delay1 + modulation + voice.preDelay);
    const double tap2 = readDelay(voice.buffer, voice.writeIndex, voice.delay2 + modulation + voice.preDelay);
    // Half a grain apart, so w1^2 + w2^2 = 1.
    const double w1 = std::sin(std::numbers::pi * voice.phase1);
    const double w2 = std::sin(std::numbers::pi * voice.phase2);

    // The line length is not a power of two in general, so the index wraps by comparison rather
    // than by a mask. It moves only after both heads have read.
    if (++voice.writeIndex >= static_cast<std::int32_t>(voice.buffer.size())) {
        voice.writeIndex = 0;
    }
    voice.lastOutput = w1 * tap1 + w2 * tap2;
    return voice.lastOutput;
}

void PitchChorus::process(double& left, double& right)
{
    // The offsets swing both ways; the 1024-sample start delay leaves room for the negative half
    // even with no pre-delay.
    const double mA = std::sin(voiceA_.lfoPhase) * modDepthSamples_;
    const double mB = std::sin(voiceB_.lfoPhase) * modDepthSamples_;
    for (Voice* voice : {&voiceA_, &voiceB_}) {
        voice->lfoPhase += lfoIncrement_;
        if (voice->lfoPhase >= kTwoPi) {
            // One subtraction is enough, since at 6 Hz or less the increment is a tiny part of a
            // cycle.
            voice->lfoPhase -= kTwoPi;
        }
    }
    const double x = 0.5 * (left + right);
    const double yA = processVoice(voiceA_, x, mA);
    const double yB = processVoice(voiceB_, x, mB);
    left = left * mix_.dry + yA * mix_.wet;
    right = right * mix_.dry + yB * mix_.wet;
}

} // namespace orl::dsp
