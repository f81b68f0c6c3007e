#pragma once
// The tone's low-frequency oscillator (five waveforms, an own rate for sample and hold,
// an optional delay and 450 ms fade-in) and the per-voice delay-and-fade envelope of LFO1.
// prepare(sampleRate) sets the rate (not above 0 counts as 48000), re-derives increments
// and delay lengths from the stored settings and restarts the running state; reset()
// restarts the running state and keeps the settings. process()/advance() touch only
// members.
#include "engine/EngineTypes.h"

#include <cstdint>

namespace orl::dsp {

class LFO {
public:
    static constexpr double kMinRateHz = 0.02;
    static constexpr double kMaxRateHz = 64.0;
    static constexpr double kMaxRandomRateHz = 250.0;
    static constexpr double kMaxDelayMs = 10000.0;
    static constexpr double kFadeMs = 450.0;

    // main thread or audio thread, never alongside process()
    void prepare(double sampleRate);
    void reset() noexcept;

    // audio thread
    void setRate(double hz) noexcept;
    void setRandomRate(double hz) noexcept;
    void setDelay(double ms) noexcept;
    void setNoiseSeed(unsigned int seed) noexcept;

    void noteOn() noexcept;
    // Restarts the cycle (tempo sync) without touching the fade.
    void resetPhase() noexcept;

    // Every sample of each tone: inline, the rare steps out of line.
    double generate() const noexcept
    {
        const double p = phase_;
        switch (waveform) {
        case LFOWave::Triangle:
            return p < 0.5 ? 4.0 * p - 1.0 : 3.0 - 4.0 * p;
        case LFOWave::SawUp:
            return 2.0 * p - 1.0;
        case LFOWave::SawDown:
            return 1.0 - 2.0 * p;
        case LFOWave::Square:
            return p < 0.5 ? 1.0 : -1.0;
        case LFOWave::Random:
            return randomValue_;
        }
        return 0.0;
    }
    double advanceDelay() noexcept { return fadeLevel_ >= 1.0 ? 1.0 : advanceFade(); }
    double process() noexcept
    {
        const bool random = waveform == LFOWave::Random;
        previousPhase_ = phase_;
        phase_ += random ? randomIncrement_ : phaseIncrement_;
        if (phase_ >= 1.0 || phase_ < 0.0)
            wrapPhase(random);
        const double value = generate();
        lastValue_ = value;
        return value * advanceDelay();
    }

    double phase() const noexcept { return phase_; }
    double phaseIncrement() const noexcept { return phaseIncrement_; }
    double randomIncrement() const noexcept { return randomIncrement_; }
    double lastValue() const noexcept { return lastValue_; }
    double fadeLevel() const noexcept { return fadeLevel_; }

private:
    void randomStep() noexcept;
    void wrapPhase(bool random) noexcept;
    double advanceFade() noexcept; // advanceDelay() while the delay or the fade runs
    void updateDelaySamples() noexcept;

    double sampleRate_ = 48000.0;
    double phase_ = 0.0;
    double phaseIncrement_ = 0.0; // rate / sample rate

    double randomRate_ = 5.0; // Hz
    double randomIncrement_ = 0.0;

public:
    // Written by the owner directly.
    LFOWave waveform = LFOWave::Triangle;

private:
    double delayMs_ = 0.0;
    double delaySamples_ = 0.0;
    double fadeIncrement_ = 1.0; // per sample
    double delayCounter_ = 0.0;  // samples left before the fade starts
    double fadeLevel_ = 1.0;
    double lastValue_ = 0.0; // before the fade
    std::uint32_t randomGenerator_ = 0xC0FFEEu;
    double randomValue_ = 0.0;
    double previousPhase_ = 0.0;
};

// Per-voice delay and fade-in of LFO1's pitch and VCF modulation, restarted at note-on.
class LfoDelayEnv {
public:
    // main thread or audio thread, never alongside advance()
    void prepare(double sampleRate);
    void reset() noexcept;

    // audio thread
    void setDelay(double ms) noexcept;
    void noteOn() noexcept;
    double advance() noexcept { return level_ >= 1.0 ? 1.0 : advanceFade(); }

    double level() const noexcept { return level_; }

private:
    void updateDelaySamples() noexcept;
    double advanceFade() noexcept; // advance() while the delay or the fade runs

    double sampleRate_ = 48000.0;
    double delayMs_ = 0.0;
    double delaySamples_ = 0.0;
    double fadeIncrement_ = 1.0;
    double counter_ = 0.0;
    double level_ = 1.0;
};

} // namespace orl::dsp
