#pragma once
// Studio Chorus: a stereo chorus of two modulated delay lines, one per channel,
// each wrapped in a compressor before and a matching expander after the delay;
// the wet signal is added to the unchanged dry signal.
// prepare(sampleRate) derives the filter and mode values and clears the lines;
// reset() clears the lines and the LFO phase and keeps the knobs; process()
// touches only the rings the object allocated at construction.
#include "engine/effects/RingEffect.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace orl::dsp {

class StudioChorus final : public RingEffect {
public:
    // Knob indices, as setParam() takes them.
    enum Knob : int { kMode = 0, kWidth = 1 };
    static constexpr int kKnobCount = kWidth + 1;
    static constexpr int kRingSize = 4096;
    static_assert((kRingSize & (kRingSize - 1)) == 0, "the write index wraps with a mask");

    struct DelayLine {
        DelayRing ring{kRingSize};
        std::int32_t writeIndex = 0;
        double hpPrevInput = 0.0;
        double hpOutput = 0.0;
        double inState = 0.0;
        double outState = 0.0;
        double envelope = 0.0;
    };

    // Timing of a mode: base delay and modulation depth in seconds, LFO rate in Hz.
    struct BaseMode {
        double baseDelaySec;
        double depthSec;
        double rateHz;
    };
    static constexpr BaseMode kBaseModes[3] = {
        {0.010, 0.002, 0.25},
        {0.0075, 0.0025, 0.25},
        {0.0075, 0.0015, 0.5},
    };
    // Wet level as a base-10 exponent: -10 dB for modes 0..2, -5.5 dB for mode 3.
    static constexpr double kWetExponent[2] = {-0.5, -0.275};

    void prepare(double sampleRate) override;
    void setParam(int index, double value01) override;
    void process(double& left, double& right) override;

    int mode() const noexcept { return mode_; }
    double width() const noexcept { return width_; }
    double baseDelaySamples() const noexcept { return baseDelay_; }
    double modDepthSamples() const noexcept { return modDepth_; }
    double wetGain() const noexcept { return wetGain_; }

    static double dbToAmp(double db);

private:
    void clearSmallState() override;
    std::size_t ringCount() const override { return 2; }
    DelayRing& ring(std::size_t k) override;
    void recomputeModeCoeffs();
    static double triangleLfo(double phase);
    static double readDelay(const DelayLine& line, double delay);
    double processLine(int lineIndex, double input, double delay);

    double sampleRate_ = 48000.0;
    std::array<DelayLine, 2> lines_{};
    double baseDelay_ = 360.0;
    double modDepth_ = 96.0;
    double lfoIncrement_ = 0.0;
    double lfoPhase_ = 0.0;
    std::int32_t mode_ = 0;
    double wetGain_ = 0.31622776601683794;
    double width_ = 1.0;
    double hpCoeff_ = 0.99;
    double lpCoeff_ = 0.5;
    double attackCoeff_ = 0.0;
    double releaseCoeff_ = 0.0;
};

} // namespace orl::dsp
