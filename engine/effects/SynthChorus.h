#pragma once
// Synth Chorus: mono in, stereo out; two modulated delay lines driven by one
// triangle LFO in opposite phase, timing and levels from a fixed table of two
// variants with three modes each.
// prepare(sampleRate) derives the mode values and clears the lines; reset()
// clears the lines and the LFO phase and keeps the knobs; process() touches
// only the rings the object allocated at construction.
#include "engine/effects/RingEffect.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace orl::dsp {

class SynthChorus final : public RingEffect {
public:
    // Knob indices, as setParam() takes them.
    enum Knob : int { kVariant = 0, kMode = 1, kWidth = 2, kMix = 3 };
    static constexpr int kKnobCount = kMix + 1;
    static constexpr int kRingSize = 4096;
    static_assert((kRingSize & (kRingSize - 1)) == 0, "the write index wraps with a mask");

    struct DelayLine {
        DelayRing ring{kRingSize};
        std::int32_t writeIndex = 0;
        double inState = 0.0;
        double outState = 0.0;
    };

    // One row of the mode table; delays in seconds, cutoffs in Hz.
    struct ModePreset {
        double rateHz;
        double baseDelaySec;
        double modDepth;
        double wetGain;
        double directGain;
        double inputGain;
        double inputCutoffHz;
        double outputCutoffHz;
        double widthFactor;
    };
    static const ModePreset kModePresets[2][3];

    void prepare(double sampleRate) override;
    void setParam(int index, double value01) override;
    void process(double& left, double& right) override;

    int variant() const noexcept { return variant_; }
    int mode() const noexcept { return mode_; }
    double width() const noexcept { return width_; }
    double mix() const noexcept { return mix_; }
    double baseDelaySamples() const noexcept { return baseDelaySamples_; }
    double makeupGain() const noexcept { return makeup_; }

private:
    void clearSmallState() override;
    std::size_t ringCount() const override { return 2; }
    DelayRing& ring(std::size_t k) override;
    void recomputeModeCoeffs();
    void recomputeMakeup();
    static double readDelay(const DelayLine& line, double delay);
    double processLine(DelayLine& line, double input, double lfo, bool invert);

    double sampleRate_ = 48000.0;
    DelayLine lineA_;
    DelayLine lineB_;
    std::int32_t variant_ = 0;
    std::int32_t mode_ = 0;
    double width_ = 1.0;
    double mix_ = 1.0;
    double baseDelaySamples_ = 345.6;
    double modDepth_ = 0.16;
    double wetGain_ = 0.86;
    double directGain_ = 0.92;
    double inputGain_ = 1.18;
    double widthFactor_ = 1.0;
    double makeup_ = 1.0;
    double lfoPhase_ = 0.0;
    double lfoIncrement_ = 0.0;
    double inCoeff_ = 0.5;
    double outCoeff_ = 0.5;
};

} // namespace orl::dsp
