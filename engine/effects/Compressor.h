#pragma once
// Stereo-linked feed-forward compressor: peak detector in dB, soft-knee gain
// computer, attack/release smoothing of the reduction, automatic makeup, mix,
// and four modes (clean, program-dependent release, two saturating colours).
// prepare(sampleRate) derives the smoothing coefficients and clears the
// envelopes; reset() clears the envelopes and keeps the knobs; process()
// touches only the object.
#include "engine/effects/EffectBase.h"

#include <cstdint>

namespace orl::dsp {

class Compressor final : public EffectBase {
public:
    // Knob indices, as setParam() takes them.
    enum Knob : int { kThreshold = 0, kRatio = 1, kAttack = 2, kRelease = 3, kMix = 4, kMode = 5, kKneeWidth = 6 };
    static constexpr int kKnobCount = kKneeWidth + 1;
    // Mode 3 colour y - k*y*|y| peaks at |y| = 1/(2k) with the value 1/(4k) and
    // folds back beyond; it is held at that peak instead.
    static constexpr double kMode3Curve = 0.072;
    static constexpr double kMode3FoldInput = 1.0 / (2.0 * kMode3Curve);
    static constexpr double kMode3Peak = 1.0 / (4.0 * kMode3Curve);

    // main thread or audio thread, never alongside process()
    void prepare(double sampleRate) override;
    void reset() override;
    void setParam(int index, double value01) override;
    // audio thread
    void process(double& left, double& right) override;

    // Reduction in dB (0 or more) for a level in dB and a knee width in dB.
    double computeGainReductionDb(double levelDb, double kneeDb) const noexcept;
    // The saturating colour of the given mode on one gain-staged sample.
    static double colour(int mode, double y) noexcept;

    // For tests.
    int mode() const noexcept { return mode_; }
    double envelopeDb() const noexcept { return envelopeDb_; }
    double makeupDb() const noexcept;

private:
    void updateAttackReleaseCoeffs() noexcept;
    void updateLdrCoeffs() noexcept;

    double sampleRate_ = 48000.0;
    double thresholdDb_ = -12.0;
    double ratio_ = 4.0;
    double slope_ = 0.75;
    double kneeDb_ = 6.0;
    std::int32_t mode_ = 0;
    double attackMs_ = 10.0;
    double releaseMs_ = 100.0;
    double attackCoeff_ = 0.0;
    double releaseCoeff_ = 0.0;
    double slow5Coeff_ = 0.0;
    double slow15Coeff_ = 0.0;
    double blendRiseCoeff_ = 0.0;
    double blendFallCoeff_ = 0.0;
    double envelopeDb_ = 0.0;
    double slowEnvelopeDb_ = 0.0;
    double releaseBlend_ = 0.0;
    double mix_ = 1.0;
};

} // namespace orl::dsp
