#pragma once
// Stereo flanger: a short delay swept exponentially by a triangle LFO (up to
// two octaves either side of the centre), filtered saturating feedback, a
// polarity switch and a through-zero mode whose reference is a second tap
// fixed at the centre delay.
// prepare(sampleRate) converts the centre delay and derives the feedback
// filters; reset() clears rings and filters and sets the stereo phase offset,
// keeping the knobs; process() touches only the rings the object allocated at
// construction (resident only once written or made resident).
#include "engine/effects/FeedbackConditioner.h"
#include "engine/effects/RingEffect.h"
#include "engine/effects/TriangleLfo.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace orl::dsp {

class Flanger final : public RingEffect {
public:
    // Knob indices, as setParam() takes them.
    enum Knob : int {
        kRate = 0, kDepth = 1, kFeedback = 2, kCentreDelay = 3,
        kStereo = 4, kMix = 5, kPolarity = 6, kThroughZero = 7,
    };
    static constexpr int kKnobCount = kThroughZero + 1;
    static constexpr std::int32_t kRingSize = 16384;
    static constexpr double kMinDelaySamples = 2.0;
    static constexpr double kMaxDelaySamples = 16380.0;
    static_assert((kRingSize & (kRingSize - 1)) == 0, "ring size is a power of two");

    // main thread or audio thread, never alongside process()
    void prepare(double sampleRate) override;
    void setParam(int index, double value01) override;
    // audio thread
    void process(double& left, double& right) override;

    // For tests.
    double centreDelaySamples() const noexcept { return centreDelaySamples_; }

private:
    void clearSmallState() override;
    std::size_t ringCount() const override { return 2; }
    DelayRing& ring(std::size_t k) override;
    double readDelay(const DelayRing& ring, double delay) const noexcept;

    double sampleRate_ = 48000.0;
    DelayRing ringL_{kRingSize};
    DelayRing ringR_{kRingSize};
    std::int32_t writeIndex_ = 0;
    double lastTapL_ = 0.0;
    double lastTapR_ = 0.0;
    FeedbackConditioner feedbackPath_;
    StereoTriangleLfo lfo_;
    double centreDelayMs_ = 2.0;
    double depthOctaves_ = 0.0;
    double feedback_ = 0.0;
    double mix_ = 0.0;
    double polarity_ = 1.0;
    std::int32_t throughZero_ = 0;
    double centreDelaySamples_ = 0.0;
};

} // namespace orl::dsp
