#pragma once
// Room reverberator: three Schroeder diffusers, twelve early-reflection taps and
// an eight-line modulated feedback delay network with a Hadamard mix.
// prepare(sampleRate) sets every length, tap, LFO rate and fixed coefficient for
// the rate and clears the audio (the damping coefficients come from
// setDamping01); reset() clears rings, indexes and filter states, and lets the
// LFOs run on; process() only touches the core's rings.
#include "engine/effects/ReverbBlocks.h"
#include "engine/effects/ReverbCore.h"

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

    RoomCore();
    void prepare(double sampleRate) override;
    void setDamping01(double damping) override;
    void setDiffusion01(double diffusion) override;
    void process(double in, double& left, double& right) override;

private:
    static constexpr std::size_t kRingCount = kDiffusers + 1 + reverb::kFdnLines;
    void clearSmallState() override;
    std::size_t ringCount() const override { return kRingCount; }
    DelayRing& ring(std::size_t k) override;

    reverb::DiffusionStage<kDiffusers, 8192> diffusers_;
    reverb::Line<kEarlySize> early_;
    std::array<std::int32_t, kEarlyTaps> earlyTaps_{};
    double earlyStateL_ = 0.0;
    double earlyStateR_ = 0.0;
    double earlyCoeff_ = 1.0;
    reverb::ModulatedFdn<kLineSize> fdn_;
};

} // namespace orl::dsp
