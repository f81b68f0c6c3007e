#pragma once
// One VCO: band-limited triangle, sawtooth, pulse and square, and a coloured noise.
// prepare(sampleRate) sets the rate (not above 0 counts as 48000), keeps the set
// frequency, derives every coefficient and clears the running state; reset() clears
// the running state and keeps frequency, pulse width, waveform, coefficients, the
// three noise registers and the triangle cache. process() touches only members.
#include "engine/Biquad.h"
#include "engine/EngineTypes.h"
#include "engine/voice/OscillatorStage.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace orl::dsp {

struct OscillatorLanes;

class Oscillator {
public:
    static constexpr int kTriHarmonicCount = 13;
    static constexpr int kTriChebyOrder = 15; // T_0 .. T_14

    Oscillator() = default;

    // main thread or audio thread, never alongside process()
    void prepare(double sampleRate);
    void reset();

    // audio thread
    void setFrequency(double hz) noexcept;
    void setPulseWidth(double width) noexcept;
    void setPhase(double phase) noexcept;
    void setNoiseSeed(unsigned int seed) noexcept;

    void syncReset() noexcept;
    // Hard sync at a sub-sample position: fraction is the time from the master's wrap
    // to the end of the current sample, in samples (0 <= fraction < 1).
    void applySyncReset(double fraction) noexcept;

    double naiveWaveValue(double phase) const noexcept;
    static double polyBlep(double t, double dt) noexcept
    {
        if (dt <= 0.0)
            return 0.0;
        double step;
        bandLimitedStep(step, t, dt);
        return step;
    }
    double polyBlamp(double x) const noexcept;

    // One band-limited sample at the current phase, without advancing it.
    double genSaw() const noexcept { return sawSample(*phase_, *phaseIncrement_); }
    // The band-limited sawtooth and pulse (before a narrow pulse's loss) at a phase, for an
    // increment in cycles per sample, as OscillatorStage writes them for the front lanes too.
    static double sawSample(double phase, double increment) noexcept
    {
        double dt;
        absLanes(dt, increment);
        double step;
        bandLimitedStep(step, phase, dt);
        double value;
        sawtoothWave(value, phase, step);
        return value;
    }
    static double pulseSample(double phase, double increment, double width) noexcept
    {
        double dt;
        absLanes(dt, increment);
        double step;
        bandLimitedStep(step, phase, dt);
        double value;
        pulseWave(value, phase, dt, width, step);
        return value;
    }
    // A phase back into 0..1.
    static double wrapUnit(double phase) noexcept
    {
        double unit;
        wrapToUnit(unit, phase);
        return unit;
    }
    double genPulse(double width) const noexcept;
    double genTriangle() noexcept; // may rebuild the harmonic cache

    // The triangle's added harmonics may be computed ahead by the owner, for several
    // oscillators side by side: triangleHarmonicsDue() brings the harmonic cache up to date
    // for the frequency now set and says whether the next process() adds harmonics; if so,
    // the owner passes triangleHarmonicsBatch()'s sum for phase() and
    // triangleCoefficients() to setTriangleHarmonics() before that process(). Otherwise
    // process() computes them itself, to the same bits.
    bool triangleHarmonicsDue() noexcept
    {
        if (waveform != OscWave::Triangle)
            return false;
        if (*phaseIncrement_ != triIncrementSeen_)
            updateTriangleCache();
        return triActive_;
    }
    const double* triangleCoefficients() const noexcept { return triCoeffs_.data(); }
    void setTriangleHarmonics(double sum) noexcept
    {
        givenHarmonics_ = sum;
        harmonicsGiven_ = true;
    }
    // The harmonic sum at phases[i] with coefficients[i] (kTriChebyOrder each, lowest
    // power first) into sums[i], four at a time where the processor offers AVX2; each as
    // process() would compute it, bit for bit.
    static void triangleHarmonicsBatch(const double* phases, const double* const* coefficients, double* sums,
                                       int count) noexcept;
    double genNoise() noexcept;

    // Inline: every voice runs two of these each sample.
    double process() noexcept
    {
        if (waveform == OscWave::Noise)
            return processNoise();
        double value = 0.0;
        switch (waveform) {
        case OscWave::Triangle: value = genTriangle(); break;
        case OscWave::Sawtooth: value = genSaw(); break;
        case OscWave::Pulse: value = genPulse(pulseWidth_); break;
        case OscWave::Square: value = pulseCore(0.5); break;
        case OscWave::Noise: break;
        }
        if (syncPending_ || transientPosition_ < 8.0 * transientTimeConstant_)
            value = syncCorrection(value);

        bool wrapped;
        advancePhase(*phase_, *previousPhase_, wrapped, *phaseIncrement_);
        *wrapped_ = wrapped ? 1.0 : 0.0;
        *lastOutput_ = value;
        return value;
    }
    // With the noise waveform the external sample replaces the own noise generator,
    // so that every voice can share one noise source.
    double processExternalNoise(double x) noexcept
    {
        if (waveform != OscWave::Noise)
            return process();
        *wrapped_ = 0.0;
        *lastOutput_ = x;
        syncPending_ = false;
        return x;
    }

    // The oscillator's phase, increment, last phase and output and whether it wrapped live
    // in lane `lane` of its voice manager's rows, where OscillatorLanes run them while a
    // voice manager renders a block: for a sawtooth, pulse or square with no sync correction
    // under way (runsInLanes()). The oscillator is bound to its lane before anything else.
    // saveTuning() gives the lane its waveform and pulse width after they changed.
    void bindLanes(OscillatorLanes& lanes, int lane) noexcept;
    bool runsInLanes() const noexcept
    {
        return (waveform == OscWave::Sawtooth || waveform == OscWave::Pulse || waveform == OscWave::Square)
            && !syncPending_ && !(transientPosition_ < 8.0 * transientTimeConstant_);
    }
    void saveTuning(OscillatorLanes& lanes, int lane) const noexcept;

    double sampleRate() const noexcept { return sampleRate_; }
    double phase() const noexcept { return *phase_; }
    double phaseIncrement() const noexcept { return *phaseIncrement_; }
    double pulseWidth() const noexcept { return pulseWidth_; }
    bool wrapped() const noexcept { return *wrapped_ != 0.0; }
    double lastOutput() const noexcept { return *lastOutput_; }

protected:
    // Only where the copy is bound to a lane of its own at once (a voice's copy, a
    // SoloOscillator's): a plain copy would share the original's lane.
    Oscillator(const Oscillator&) = default;
    Oscillator& operator=(const Oscillator&) = default;
    friend class Voice;

private:
    double pulseCore(double width) const noexcept { return pulseSample(*phase_, *phaseIncrement_, width); }
    double processNoise() noexcept;
    // The correction of a pending hard sync and the transient after one, added to value.
    double syncCorrection(double value) noexcept;
    void updateTriangleCache() noexcept;
    double triangleHarmonics() const noexcept;

    double sampleRate_ = 48000.0;
    // The state the front lanes run lives in the oscillator's lane of its voice manager's
    // rows (bindLanes()): these point at it.
    double* phase_ = nullptr;
    double* phaseIncrement_ = nullptr; // cycles per sample, signed
    double* previousPhase_ = nullptr;
    double* lastOutput_ = nullptr;
    double* wrapped_ = nullptr;        // 1 where the last step wrapped, else 0
    double pulseWidth_ = 0.5;

public:
    // Written by the owner directly (the voice manager applies the waveform menus).
    OscWave waveform = OscWave::Sawtooth;

private:
    bool syncPending_ = false;
    double valueBeforeSync_ = 0.0;
    double transientPosition_ = 1e9; // samples since the last sync reset; 1e9: none
    double transientTimeConstant_ = 4.0; // samples, 41.67 us at any rate

    std::array<double, kTriHarmonicCount> triWeights_{};
    std::array<double, kTriChebyOrder> triCoeffs_{};
    bool triActive_ = false;
    bool harmonicsGiven_ = false; // setTriangleHarmonics() supplied this sample's sum
    double givenHarmonics_ = 0.0;
    double triIncrementSeen_ = -1.0; // no valid increment is -1: forces the first build

    std::uint32_t whiteLfsr_ = 0xACE1u;
    double whiteClockPhase_ = 0.0;
    double whiteClockIncrement_ = 0.0;
    double whiteValue_ = 0.0;
    double noiseGain_ = 3.18;
    Biquad highShelfA_;
    Biquad lowShelf_;
    Biquad highShelfB_;
    double ampClockPhase_ = 0.0;
    double ampClockIncrement_ = 0.0;
    std::uint8_t ampLfsr_ = 0x77u;
    double ampLevel_ = 0.5;
    double ampSmoother_ = 0.0;
    double ampSmootherCoeff_ = 1.0;
    double outSmoother_ = 0.0;
    double outSmootherCoeff_ = 1.0;
    std::uint32_t rumbleLfsr_ = 0x123456u;
    double rumbleClockPhase_ = 0.0;
    double rumbleClockIncrement_ = 0.0;
    double rumbleValue_ = 0.0;
    Biquad rumbleLowPass_;
    Biquad rumblePeak_;
};

} // namespace orl::dsp
