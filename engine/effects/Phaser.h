#pragma once
// Stereo phaser: 2, 3, 4 or 6 second-order all-pass sections per channel whose
// centre a triangle LFO sweeps exponentially, with a filtered, saturating
// feedback and the classic half-sum of dry and all-passed signal.
// prepare(sampleRate) derives the feedback filters (and a default LFO rate if
// the rate knob never came); reset() clears sections and feedback and sets the
// stereo phase offset, keeping the knobs; process() touches only the object.
#include "engine/effects/EffectBase.h"
#include "engine/effects/FeedbackConditioner.h"
#include "engine/effects/TriangleLfo.h"

#include <array>
#include <cstdint>

namespace orl::dsp {

class Phaser final : public EffectBase {
public:
    // Knob indices, as setParam() takes them.
    enum Knob : int {
        kRate = 0, kDepth = 1, kFeedback = 2, kSectionCount = 3,
        kCentreFrequency = 4, kStereo = 5, kMix = 6, kQ = 7,
    };
    static constexpr int kKnobCount = kQ + 1;
    static constexpr int kMaxSections = 6;
    static constexpr std::array<std::int32_t, 4> kSectionOptions{2, 3, 4, 6};

    struct AllPass2 {
        double x1 = 0.0;
        double x2 = 0.0;
        double y1 = 0.0;
        double y2 = 0.0;
    };

    // main thread or audio thread, never alongside process()
    void prepare(double sampleRate) override;
    void reset() override;
    void setParam(int index, double value01) override;
    // audio thread
    void process(double& left, double& right) override;

    // Cookbook all-pass, normalised: H(z) = (a + b z^-1 + z^-2) / (1 + b z^-1 + a z^-2).
    void computeApCoeffs(double frequencyHz, double& a, double& b) const noexcept;

    // For tests.
    int sectionCount() const noexcept { return sectionCount_; }
    double lfoPhaseLeft() const noexcept { return lfo_.phaseLeft(); }
    double lfoPhaseRight() const noexcept { return lfo_.phaseRight(); }

private:
    static double processCascade(std::array<AllPass2, kMaxSections>& sections, double a, double b,
                                 int count, double x) noexcept;

    double sampleRate_ = 48000.0;
    std::array<AllPass2, kMaxSections> sectionsL_{};
    std::array<AllPass2, kMaxSections> sectionsR_{};
    StereoTriangleLfo lfo_;
    double lastOutL_ = 0.0;
    double lastOutR_ = 0.0;
    FeedbackConditioner feedbackPath_;
    double depth_ = 0.5;
    double feedback_ = 0.0;
    std::int32_t sectionCount_ = 2;
    double centreHz_ = 700.0;
    double mix_ = 0.0;
    double q_ = 0.5;
};

} // namespace orl::dsp
