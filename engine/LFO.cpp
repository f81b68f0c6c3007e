/*
 * Runs the phase bookkeeping, held random value and delayed fade-in of a modulation oscillator,
 * plus the same fade-in as a standalone envelope. Rates are kept as increments per sample, so they
 * depend on the sample rate and prepare() derives them again when it changes. noteOn() arms the
 * delay, and each advanceFade() call then moves it on by one sample. Both classes use the same two
 * helpers, so equal delays and rates give equal fades.
 */
#include "engine/LFO.h"

#include <algorithm>
#include <cmath>

namespace orl::dsp {

namespace {

struct DelayTimes {
    double samples;
    double fadeIncrement;
};

// A delay of 0 means no fade at all; otherwise the modulation fades in over 450 ms.
DelayTimes delayTimes(double delayMs, double sampleRate) noexcept
{
    if (delayMs == 0.0)
        return {0.0, 1.0};
    return {delayMs * sampleRate / 1000.0, 1.0 / (sampleRate * LFO::kFadeMs / 1000.0)};
}

// One step of the delay and fade: 0 while the counter runs, then a linear rise to 1.
double stepDelayAndFade(double& level, double& counter, double fadeIncrement) noexcept
{
    // A finished fade ignores the counter, so a delay changed at full level has no effect until
    // the next noteOn().
    if (level >= 1.0)
        return 1.0;
    // The counter may be fractional and rounds up: 2.5 holds the level for three calls (2.5, 1.5,
    // 0.5), and the fourth starts the rise.
    if (counter > 0.0) {
        counter -= 1.0;
        return level;
    }
    level = std::min(1.0, level + fadeIncrement);
    return level;
}

} // namespace

void LFO::prepare(double sampleRate)
{
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    // The rate in Hz exists only as increment times rate, so it must be recovered before
    // sampleRate_ is overwritten: 5 Hz at 48000 stays 5 Hz at 96000, with half the increment.
    const double hz = std::clamp(phaseIncrement_ * sampleRate_, kMinRateHz, kMaxRateHz);
    sampleRate_ = rate;
    phaseIncrement_ = hz / rate;
    setRandomRate(randomRate_);
    setDelay(delayMs_);
    reset();
}

// Leaves the fade fully open until a noteOn() arms it; the random generator is not reseeded and
// carries on its sequence.
void LFO::reset() noexcept
{
    phase_ = 0.0;
    delayCounter_ = 0.0;
    fadeLevel_ = 1.0;
    randomValue_ = 0.0;
    previousPhase_ = 0.0;
    lastValue_ = 0.0;
}

void LFO::setRate(double hz) noexcept
{
    phaseIncrement_ = std::clamp(hz, kMinRateHz, kMaxRateHz) / sampleRate_;
}

void LFO::setRandomRate(double hz) noexcept
{
    randomRate_ = std::clamp(hz, kMinRateHz, kMaxRandomRateHz);
    randomIncrement_ = randomRate_ / sampleRate_;
}

void LFO::setDelay(double ms) noexcept
{
    delayMs_ = std::clamp(ms, 0.0, kMaxDelayMs);
    updateDelaySamples();
}

void LFO::updateDelaySamples() noexcept
{
    const DelayTimes t = delayTimes(delayMs_, sampleRate_);
    delaySamples_ = t.samples;
    fadeIncrement_ = t.fadeIncrement;
}

void LFO::setNoiseSeed(unsigned int seed) noexcept
{
    // Zero is a fixed point of xorshift: a generator seeded with it would give the same value
    // forever.
    randomGenerator_ = seed != 0 ? static_cast<std::uint32_t>(seed) : 0xC0FFEEu;
}

void LFO::noteOn() noexcept
{
    phase_ = 0.0;
    previousPhase_ = 0.0;
    lastValue_ = 0.0;
    if (delayMs_ > 0.0) {
        fadeLevel_ = 0.0;
        delayCounter_ = delaySamples_;
    } else {
        fadeLevel_ = 1.0;
        delayCounter_ = 0.0;
    }
    randomStep();
}

// Restarts the cycle and draws a new random value as noteOn() does, but leaves a running delay or
// fade alone.
void LFO::resetPhase() noexcept
{
    phase_ = 0.0;
    previousPhase_ = 0.0;
    lastValue_ = 0.0;
    randomStep();
}

void LFO::randomStep() noexcept
{
    // xorshift32
    std::uint32_t x = randomGenerator_;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    randomGenerator_ = x;
    // Maps the 32-bit state linearly: 0x80000000 gives 0.0.
    randomValue_ = static_cast<double>(x) * 0x1p-31 - 1.0; // -1 <= value < 1
}

void LFO::wrapPhase(bool random) noexcept
{
    phase_ -= std::floor(phase_);
    // A tiny negative phase such as -1e-20 minus its floor of -1 rounds to exactly 1.0, which
    // would break the range 0 <= phase < 1.
    if (phase_ >= 1.0)
        phase_ = 0.0;
    // The held value changes once per random cycle.
    if (random)
        randomStep();
}

double LFO::advanceFade() noexcept
{
    return stepDelayAndFade(fadeLevel_, delayCounter_, fadeIncrement_);
}

// ---------------------------------------------------------------------------
// LfoDelayEnv

void LfoDelayEnv::prepare(double sampleRate)
{
    sampleRate_ = sampleRate > 0.0 ? sampleRate : 48000.0;
    delayMs_ = std::clamp(delayMs_, 0.0, LFO::kMaxDelayMs);
    updateDelaySamples();
    counter_ = 0.0;
    level_ = 1.0;
}

void LfoDelayEnv::reset() noexcept
{
    counter_ = 0.0;
    level_ = 1.0;
}

void LfoDelayEnv::setDelay(double ms) noexcept
{
    delayMs_ = std::clamp(ms, 0.0, LFO::kMaxDelayMs);
    // Mid-note this changes the fade's slope at once, but the running counter keeps its old length
    // until the next noteOn().
    updateDelaySamples();
}

void LfoDelayEnv::updateDelaySamples() noexcept
{
    const DelayTimes t = delayTimes(delayMs_, sampleRate_);
    delaySamples_ = t.samples;
    fadeIncrement_ = t.fadeIncrement;
}

void LfoDelayEnv::noteOn() noexcept
{
    level_ = delayMs_ > 0.0 ? 0.0 : 1.0;
    // Needs no branch, since a delay of 0 gives 0 samples.
    counter_ = delaySamples_;
}

double LfoDelayEnv::advanceFade() noexcept
{
    return stepDelayAndFade(level_, counter_, fadeIncrement_);
}

} // namespace orl::dsp
