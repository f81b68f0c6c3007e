#pragma once
// Hall reverberator: four Schroeder diffusers into an eight-line modulated
// feedback delay network with a Hadamard mix; stereo from fixed taps along the
// lines, with a gentle low cut.
// prepare(sampleRate) sets every length, LFO rate and fixed coefficient for the
// rate and clears the audio (the damping coefficients come from setDamping01);
// reset() clears rings, indexes and filter states, and lets the LFOs run on;
// process() only touches the core's rings.
#include "engine/effects/ReverbBlocks.h"
#include "engine/effects/ReverbCore.h"

#include <array>
#include <cstddef>
#include <span>

namespace orl::dsp {

class HallCore final : public ReverbCore {
public:
    static constexpr int kDiffusers = 4;
    static constexpr int kLineSize = 32768;
    static constexpr std::array<double, 3> kOutputTapFracs = {0.6, 0.85, 1.0};

    HallCore();
    void prepare(double sampleRate) override;
    void setDamping01(double damping) override;
    void setDiffusion01(double diffusion) override;
    void process(double in, double& left, double& right) override;

private:
    static constexpr std::size_t kRingCount = kDiffusers + reverb::kFdnLines;
    void clearSmallState() override;
    std::size_t ringCount() const override { return kRingCount; }
    DelayRing& ring(std::size_t k) override;

    reverb::DiffusionStage<kDiffusers, 8192> diffusers_;
    reverb::ModulatedFdn<kLineSize> fdn_;
    double lowCutStateL_ = 0.0;
    double lowCutStateR_ = 0.0;
    double lowCutCoeff_ = 1.0;
};

} // namespace orl::dsp
