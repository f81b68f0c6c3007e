#pragma once
// Hall reverberator: four Schroeder diffusers into an eight-line modulated
// feedback delay network with a Hadamard mix; stereo from fixed taps along the
// lines, with a gentle low cut.
// prepare(sampleRate) sets every length, LFO rate and fixed coefficient for the
// rate and clears the audio (the damping coefficients come from setDamping01);
// reset() clears rings, indexes and filter states, and lets the LFOs run on;
// process() only touches the rings inside the object.
#include "engine/effects/ReverbCore.h"
#include "engine/effects/ReverbFdn.h"

#include <array>
#include <cstddef>
#include <span>

namespace orl::dsp {

class HallCore final : public ReverbCore {
public:
    static constexpr int kDiffusers = 4;
    static constexpr int kLineSize = 32768;
    static constexpr int kMaxLineLength = 32760;
    static constexpr std::array<double, 3> kOutputTapFracs = {0.6, 0.85, 1.0};

    void prepare(double sampleRate) override;
    void reset() override;
    void setTargetRt60(double seconds) override;
    void setDamping01(double damping) override;
    void setDiffusion01(double diffusion) override;
    void process(double in, double& left, double& right) override;

    // Clearing in pieces: clearSmallState() resets everything but the rings;
    // the rings are then zeroed through ring(k), k < kRingCount.
    static constexpr std::size_t kRingCount = kDiffusers + reverb::kFdnLines;
    void clearSmallState();
    std::span<double> ring(std::size_t k);

private:
    void recomputeDiffusion();
    void recomputeDecayGain();
    void recomputeFixedSrCoeffs();

    using Line = reverb::FdnLine<kLineSize>;

    double sampleRate_ = 48000.0;
    std::array<reverb::SchroederDiffuser, kDiffusers> diffusers_{};
    std::array<Line, reverb::kFdnLines> lines_{};
    std::array<double, reverb::kFdnLines> dampState_{};
    std::array<double, reverb::kFdnLines> dampCoeff_{};
    std::array<double, reverb::kFdnLines> lfoPhase_{};
    std::array<double, reverb::kFdnLines> lfoIncrement_{};
    double lowCutStateL_ = 0.0;
    double lowCutStateR_ = 0.0;
    double lowCutCoeff_ = 1.0;
    double decayTime_ = 4.0;
    double decayGain_ = 0.7;
    double diffusion_ = 1.0;
};

} // namespace orl::dsp
