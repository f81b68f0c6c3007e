#pragma once
// Detune chorus: two voices (left and right), each a +-50 cent pitch shifter of
// two crossfaded read heads on a delay line, with its own pre-delay, a shared
// sine LFO in opposite phase, filtered feedback and an equal-power mix.
// prepare(sampleRate) grows the two lines (never shrinks them) and derives the
// LFO, depth and filter coefficients; reset() clears the voices and keeps the
// knobs; process() touches only the lines sized in prepare.
#include "engine/effects/RingEffect.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orl::dsp {

class PitchChorus final : public RingEffect {
public:
    // Knob indices, as setParam() takes them.
    enum Knob : int {
        kDetuneA = 0, kDetuneB = 1, kPreDelayA = 2, kPreDelayB = 3,
        kDepth = 4, kRate = 5, kFeedback = 6, kMix = 7,
    };
    static constexpr int kKnobCount = kMix + 1;
    static constexpr int kGrainSamples = 2048;
    static constexpr double kHeadStartDelay = 1024.0;
    static constexpr double kDefaultMix = 0.5;

    struct Voice {
        DelayRing buffer;
        std::int32_t writeIndex = 0;
        double phase1 = 0.0;
        double phase2 = 0.5;
        double delay1 = 0.0;
        double delay2 = 0.0;
        double pitchRatio = 1.0;
        double preDelay = 0.0; // samples
        double lfoPhase = 0.0; // radians
        double lastOutput = 0.0;
        double feedbackState = 0.0;
    };

    PitchChorus();

    // main thread or audio thread, never alongside process()
    void prepare(double sampleRate) override;
    void setParam(int index, double value01) override;
    // audio thread
    void process(double& left, double& right) override;

    // For tests.
    const Voice& voiceA() const noexcept { return voiceA_; }
    const Voice& voiceB() const noexcept { return voiceB_; }

private:
    static double readDelay(const DelayRing& buffer, std::int32_t writeIndex, double delay) noexcept;
    void clearSmallState() override;
    std::size_t ringCount() const override { return 2; }
    DelayRing& ring(std::size_t k) override { return k == 0 ? voiceA_.buffer : voiceB_.buffer; }
    double processVoice(Voice& voice, double input, double modulation) noexcept;
    void clearVoiceState(Voice& voice, double lfoPhase) noexcept;
    void setPreDelay(Voice& voice, double ms) noexcept;

    double sampleRate_ = 48000.0;
    Voice voiceA_;
    Voice voiceB_;
    double detuneA_ = 9.0;  // cents
    double detuneB_ = -9.0; // cents
    double preDelayMsA_ = 0.0;
    double preDelayMsB_ = 25.0;
    double depthMs_ = 0.0;
    double lfoRateHz_ = 0.5;
    double feedback_ = 0.0;
    double lfoIncrement_ = 0.0;
    double modDepthSamples_ = 0.0;
    double feedbackLpCoeff_ = 0.0;
    EqualPowerMix mix_;
};

} // namespace orl::dsp
