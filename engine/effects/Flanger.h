#pragma once
// Stereo flanger: a short delay swept exponentially by a triangle LFO (up to
// two octaves either side of the centre), filtered saturating feedback, a
// polarity switch and a through-zero mode whose reference is a second tap
// fixed at the centre delay.
// prepare(sampleRate) converts the centre delay and derives the feedback
// filters; reset() clears rings and filters and sets the stereo phase offset,
// keeping the knobs; process() touches only the rings inside the object.
#include "engine/effects/EffectBase.h"

#include <array>
#include <cstdint>

namespace orl::dsp {

class Flanger final : public EffectBase {
public:
    static constexpr int kKnobCount = 8;
    static constexpr std::int32_t kRingSize = 16384;
    static constexpr double kMinDelaySamples = 2.0;
    static constexpr double kMaxDelaySamples = 16380.0;
    static_assert((kRingSize & (kRingSize - 1)) == 0, "ring size is a power of two");

    // main thread or audio thread, never alongside process()
    void prepare(double sampleRate) override;
    void reset() override;
    void setParam(int index, double value01) override;
    // audio thread
    void process(double& left, double& right) override;

    // For tests.
    double centreDelaySamples() const noexcept { return centreDelaySamples_; }

private:
    double readDelay(const std::array<double, kRingSize>& ring, double delay) const noexcept;

    double sampleRate_ = 48000.0;
    std::array<double, kRingSize> ringL_{};
    std::array<double, kRingSize> ringR_{};
    std::int32_t writeIndex_ = 0;
    double lastTapL_ = 0.0;
    double lastTapR_ = 0.0;
    double fbHpCoeff_ = 0.0;
    double fbLpCoeff_ = 1.0;
    double hpPrevInL_ = 0.0;
    double hpOutL_ = 0.0;
    double hpPrevInR_ = 0.0;
    double hpOutR_ = 0.0;
    double lpStateL_ = 0.0;
    double lpStateR_ = 0.0;
    double phaseL_ = 0.0; // radians
    double phaseR_ = 0.0;
    double lfoIncrement_ = 0.0; // radians per sample; 0 = not set yet
    double centreDelayMs_ = 2.0;
    double depthOctaves_ = 0.0;
    double feedback_ = 0.0;
    std::int32_t stereo_ = 0;
    double mix_ = 0.0;
    double polarity_ = 1.0;
    std::int32_t throughZero_ = 0;
    double centreDelaySamples_ = 0.0;
};

} // namespace orl::dsp
