#pragma once
// Memoryless waveshaper with five curves, input drive, output level and mix.
// prepare() and reset() have nothing to derive or clear; settings take effect
// at once; process() touches nothing but its two samples.
#include "engine/effects/EffectBase.h"

#include <array>
#include <cstdint>

namespace orl::dsp {

class Distortion final : public EffectBase {
public:
    // Knob indices, as setParam() takes them.
    enum Knob : int { kCurve = 0, kDrive = 1, kOutputGain = 2, kMix = 3 };
    static constexpr int kKnobCount = kMix + 1;
    static constexpr int kCurveCount = 5;
    // Curve 3 drives the positive half harder: {gain for x <= 0, gain for x > 0}.
    static constexpr std::array<double, 2> kAsymmetricGains{0.7, 1.2};

    // main thread or audio thread, never alongside process()
    void prepare(double sampleRate) override;
    void reset() override;
    void setParam(int index, double value01) override;
    // audio thread
    void process(double& left, double& right) override;

    // The static curve of the selected shape, after the drive.
    double applyAlgo(double x) const noexcept;

    // For tests.
    int curve() const noexcept { return curve_; }
    double drive() const noexcept { return drive_; }
    double outputGain() const noexcept { return outputGain_; }

private:
    std::int32_t curve_ = 1;
    double drive_ = 2.0;
    double outputGain_ = 1.0;
    double mix_ = 1.0;
};

} // namespace orl::dsp
