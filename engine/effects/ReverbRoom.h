#pragma once
// Room reverberator: three Schroeder diffusers, twelve early-reflection taps and
// an eight-line modulated feedback delay network with a Hadamard mix.
// prepare(sampleRate) sets every length, tap, LFO rate and fixed coefficient for
// the rate and clears the audio (the damping coefficients come from
// setDamping01); reset() clears rings, indexes and filter states, and lets the
// LFOs run on; process() only touches the rings inside the object.
#include "engine/effects/ReverbCore.h"
#include "engine/effects/ReverbFdn.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace orl::dsp {

class RoomCore final : public ReverbCore {
public:
    static constexpr int kDiffusers = 3;
    static constexpr int kEarlySize = 8192;
    static constexpr int kMaxEarlyTap = 8188;
    static constexpr int kEarlyTaps = 12; // six left, then six right
    static constexpr int kLineSize = 8192;
    static constexpr int kMaxLineLength = 8184;

    void prepare(double sampleRate) override;
    void reset() override;
    // The room keeps half the asked decay time: rooms ring shorter than halls.
    void setTargetRt60(double seconds) override;
    void setDamping01(double damping) override;
    void setDiffusion01(double diffusion) override;
    void process(double in, double& left, double& right) override;

    // Clearing in pieces: clearSmallState() resets everything but the rings;
    // the rings are then zeroed through ring(k), k < kRingCount.
    static constexpr std::size_t kRingCount = kDiffusers + 1 + reverb::kFdnLines;
    void clearSmallState();
    std::span<double> ring(std::size_t k);

private:
    void recomputeDiffusion();
    void recomputeDecayGain();
    void recomputeFixedSrCoeffs();

    using Line = reverb::FdnLine<kLineSize>;

    double sampleRate_ = 48000.0;
    std::array<reverb::SchroederDiffuser, kDiffusers> diffusers_{};
    std::array<double, kEarlySize> early_{};
    std::int32_t earlyIndex_ = 0;
    std::array<std::int32_t, kEarlyTaps> earlyTaps_{};
    double earlyStateL_ = 0.0;
    double earlyStateR_ = 0.0;
    double earlyCoeff_ = 1.0;
    std::array<Line, reverb::kFdnLines> lines_{};
    std::array<double, reverb::kFdnLines> dampState_{};
    std::array<double, reverb::kFdnLines> dampCoeff_{};
    std::array<double, reverb::kFdnLines> lfoPhase_{};
    std::array<double, reverb::kFdnLines> lfoIncrement_{};
    double decayTime_ = 1.0;
    double decayGain_ = 0.5;
    double diffusion_ = 1.0;
};

} // namespace orl::dsp
