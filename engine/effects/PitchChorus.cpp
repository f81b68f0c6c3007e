#include "engine/effects/PitchChorus.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orl::dsp {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

} // namespace

PitchChorus::PitchChorus()
{
    voiceA_.pitchRatio = std::exp2(detuneA_ / 1200.0);
    voiceB_.pitchRatio = std::exp2(detuneB_ / 1200.0);
    dryGain_ = std::cos(mix_ * std::numbers::pi / 2.0);
    wetGain_ = std::sin(mix_ * std::numbers::pi / 2.0);
}

void PitchChorus::prepare(double sampleRate)
{
    sampleRate_ = effectRate(sampleRate);
    // Longest pre-delay (0.5 s) + modulation (2 ms) + head sweep and interpolation room.
    const auto needed = static_cast<std::size_t>(std::trunc(0.5 * sampleRate_))
        + static_cast<std::size_t>(std::trunc(0.002 * sampleRate_)) + 4160u;
    for (Voice* voice : {&voiceA_, &voiceB_}) {
        if (voice->buffer.size() < needed) {
            voice->buffer.assign(needed, 0.0);
        }
    }
    lfoIncrement_ = kTwoPi * lfoRateHz_ / sampleRate_;
    modDepthSamples_ = 2.0 * depthMs_ * 0.001 * sampleRate_;
    feedbackLpCoeff_ = 1.0 - std::exp(-kTwoPi * 6000.0 / sampleRate_);
    reset();
}

void PitchChorus::reset()
{
    std::fill(voiceA_.buffer.begin(), voiceA_.buffer.end(), 0.0);
    std::fill(voiceB_.buffer.begin(), voiceB_.buffer.end(), 0.0);
    beginReset();
    clearCursor_ = clearEnd_;
}

void PitchChorus::clearVoiceState(Voice& voice, double lfoPhase) noexcept
{
    voice.writeIndex = 0;
    voice.phase1 = 0.0;
    voice.phase2 = 0.5;
    voice.delay1 = kHeadStartDelay;
    voice.delay2 = kHeadStartDelay;
    voice.lastOutput = 0.0;
    voice.feedbackState = 0.0;
    voice.lfoPhase = lfoPhase;
}

void PitchChorus::beginReset()
{
    clearVoiceState(voiceA_, 0.0);
    clearVoiceState(voiceB_, std::numbers::pi);
    clearCursor_ = 0;
    clearEnd_ = voiceA_.buffer.size() + voiceB_.buffer.size();
}

std::size_t PitchChorus::clearStep(std::size_t maxBytes)
{
    const std::size_t count = std::min(maxBytes / sizeof(double), clearEnd_ - clearCursor_);
    const std::size_t end = clearCursor_ + count;
    const std::size_t split = voiceA_.buffer.size();
    for (std::size_t i = clearCursor_; i < end; ++i) {
        if (i < split) {
            voiceA_.buffer[i] = 0.0;
        } else {
            voiceB_.buffer[i - split] = 0.0;
        }
    }
    clearCursor_ = end;
    return (clearEnd_ - clearCursor_) * sizeof(double);
}

void PitchChorus::setPreDelay(Voice& voice, double ms) noexcept
{
    // Keep pre-delay + head sweep + modulation inside the line; 0 until prepared.
    const double limit = std::max(static_cast<double>(voice.buffer.size()) - 4112.0, 0.0);
    voice.preDelay = std::min(limit, ms * 0.001 * sampleRate_);
}

void PitchChorus::setParam(int index, double value01)
{
    const double v = clamp01(value01);
    switch (index) {
    case 0:
        detuneA_ = (v - 0.5) * 100.0;
        voiceA_.pitchRatio = std::exp2(detuneA_ / 1200.0);
        break;
    case 1:
        detuneB_ = (v - 0.5) * 100.0;
        voiceB_.pitchRatio = std::exp2(detuneB_ / 1200.0);
        break;
    case 2:
        preDelayMsA_ = 500.0 * v;
        setPreDelay(voiceA_, preDelayMsA_);
        break;
    case 3:
        preDelayMsB_ = 500.0 * v;
        setPreDelay(voiceB_, preDelayMsB_);
        break;
    case 4:
        depthMs_ = v;
        modDepthSamples_ = 2.0 * v * 0.001 * sampleRate_;
        break;
    case 5:
        lfoRateHz_ = 0.05 * std::pow(120.0, v); // 0.05 .. 6 Hz
        lfoIncrement_ = kTwoPi * lfoRateHz_ / sampleRate_;
        break;
    case 6:
        feedback_ = 0.7 * v;
        break;
    case 7:
        mix_ = v;
        dryGain_ = std::cos(v * std::numbers::pi / 2.0);
        wetGain_ = std::sin(v * std::numbers::pi / 2.0);
        break;
    default:
        break;
    }
}

double PitchChorus::readDelay(const std::vector<double>& buffer, std::int32_t writeIndex, double delay) noexcept
{
    const auto length = static_cast<std::int32_t>(buffer.size());
    if (length == 0) {
        return 0.0;
    }
    const double n = static_cast<double>(length);
    double p = static_cast<double>(writeIndex) - delay;
    while (p < 0.0) {
        p += n;
    }
    while (p >= n) {
        p -= n;
    }
    const auto i = static_cast<std::int32_t>(p);
    const double f = p - static_cast<double>(i);
    // Neighbours wrap around the ring, so a head crossing the end of the line
    // reads the same as anywhere else.
    const std::int32_t im1 = i == 0 ? length - 1 : i - 1;
    const std::int32_t ip1 = i + 1 >= length ? i + 1 - length : i + 1;
    const std::int32_t ip2 = i + 2 >= length ? i + 2 - length : i + 2;
    const double ym1 = buffer[static_cast<std::size_t>(im1)];
    const double y0 = buffer[static_cast<std::size_t>(i)];
    const double y1 = buffer[static_cast<std::size_t>(ip1)];
    const double y2 = buffer[static_cast<std::size_t>(ip2)];
    // Catmull-Rom
    const double c1 = 0.5 * (y1 - ym1);
    const double c2 = ym1 - 2.5 * y0 + 2.0 * y1 - 0.5 * y2;
    const double c3 = 0.5 * (y2 - ym1) + 1.5 * (y0 - y1);
    return y0 + f * (c1 + f * (c2 + f * c3));
}

double PitchChorus::processVoice(Voice& voice, double input, double modulation) noexcept
{
    if (voice.buffer.empty()) {
        voice.lastOutput = 0.0;
        return 0.0;
    }
    voice.feedbackState += (voice.lastOutput - voice.feedbackState) * feedbackLpCoeff_;
    voice.buffer[static_cast<std::size_t>(voice.writeIndex)] = input + feedback_ * voice.feedbackState;

    // Each head's delay shrinks by (ratio - 1) per sample over a 2048-sample
    // grain, which reads the line ratio times faster: the pitch shift.
    const double s = voice.pitchRatio - 1.0;
    constexpr double kPhaseStep = 1.0 / kGrainSamples;
    voice.phase1 += kPhaseStep;
    voice.delay1 -= s;
    if (voice.phase1 >= 1.0) {
        voice.phase1 -= 1.0;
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

    if (++voice.writeIndex >= static_cast<std::int32_t>(voice.buffer.size())) {
        voice.writeIndex = 0;
    }
    voice.lastOutput = w1 * tap1 + w2 * tap2;
    return voice.lastOutput;
}

void PitchChorus::process(double& left, double& right)
{
    if (clearCursor_ < clearEnd_) {
        // Lines are still being cleared after beginReset(): stay silent.
        left = 0.0;
        right = 0.0;
        return;
    }
    const double mA = std::sin(voiceA_.lfoPhase) * modDepthSamples_;
    const double mB = std::sin(voiceB_.lfoPhase) * modDepthSamples_;
    for (Voice* voice : {&voiceA_, &voiceB_}) {
        voice->lfoPhase += lfoIncrement_;
        if (voice->lfoPhase >= kTwoPi) {
            voice->lfoPhase -= kTwoPi;
        }
    }
    const double x = 0.5 * (left + right);
    const double yA = processVoice(voiceA_, x, mA);
    const double yB = processVoice(voiceB_, x, mB);
    left = left * dryGain_ + yA * wetGain_;
    right = right * dryGain_ + yB * wetGain_;
}

} // namespace orl::dsp
