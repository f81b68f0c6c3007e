#pragma once
// Digital Chorus: a stereo chorus of one to four voices, each reading both
// channels' lines at delays swept by its own sine LFO (left and right in
// opposite phase), with a saturating, filtered feedback path into the lines.
// prepare(sampleRate) derives the base delay and filter coefficients and clears
// the lines; reset() clears lines and filters and spreads the LFO phases again,
// keeping the knobs; process() touches only the rings the object allocated at
// construction.
#include "engine/effects/RingEffect.h"
#include "engine/effects/FeedbackConditioner.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace orl::dsp {

class DigitalChorus final : public RingEffect {
public:
    // Knob indices, as setParam() takes them.
    enum Knob : int { kRate = 0, kDepth = 1, kWidth = 2, kFeedback = 3, kMix = 4, kVoiceCount = 5, kRateSpread = 6 };
    static constexpr int kKnobCount = kRateSpread + 1;
    static constexpr int kRingSize = 8192;
    static_assert((kRingSize & (kRingSize - 1)) == 0, "the write index wraps with a mask");
    static constexpr int kMaxVoices = 4;

    void prepare(double sampleRate) override;
    void setParam(int index, double value01) override;
    void process(double& left, double& right) override;

    double rateHz() const noexcept { return rate_; }
    double modDepthSamples() const noexcept { return modDepth_; }
    double baseDelaySamples() const noexcept { return baseDelay_; }
    int voiceCount() const noexcept { return voiceCount_; }
    double voiceIncrement(int voice) const noexcept { return lfoIncrement_[static_cast<std::size_t>(voice & 3)]; }
    double voicePhase(int voice) const noexcept { return lfoPhase_[static_cast<std::size_t>(voice & 3)]; }

private:
    void recomputeVoiceRates();
    void clearSmallState() override;
    std::size_t ringCount() const override { return 2; }
    DelayRing& ring(std::size_t k) override { return k == 0 ? ringL_ : ringR_; }

    double sampleRate_ = 48000.0;
    DelayRing ringL_{kRingSize};
    DelayRing ringR_{kRingSize};
    std::int32_t writeIndex_ = 0;
    FeedbackConditioner feedbackPath_;
    std::array<double, kMaxVoices> lfoPhase_{};
    std::array<double, kMaxVoices> lfoIncrement_{};
    double rate_ = 0.5;
    double modDepth_ = 200.0;
    double baseDelay_ = 350.0;
    double mix_ = 0.0;
    double feedback_ = 0.0;
    double width_ = 1.0;
    std::int32_t voiceCount_ = 2;
    double rateSpread_ = 0.3;
};

} // namespace orl::dsp
