#pragma once
// Plate reverberator after Dattorro (1997): four input diffusers into a
// figure-eight tank of two cross-coupled halves (modulated all-pass, delay,
// damping, all-pass, delay), stereo from seven signed taps per channel. Lengths
// are given at the design rate of 29761 Hz and scaled to the running rate.
// prepare(sampleRate) scales every length and tap to the rate and clears the
// audio (the damping coefficient comes from setDamping01); reset() clears rings,
// indexes, filter states, tank outputs and the LFO phase; process() only
// touches the core's rings.
#include "engine/effects/ReverbBlocks.h"
#include "engine/effects/ReverbCore.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace orl::dsp {

class PlateCore final : public ReverbCore {
public:
    static constexpr double kDesignRate = 29761.0;
    static constexpr int kDiffuserSize = 4096;
    static constexpr int kTankSize = 65536;
    static constexpr int kMaxTankLength = 65532;
    static constexpr int kOutputTaps = 14;

    PlateCore();
    void prepare(double sampleRate) override;
    void setDamping01(double damping) override;
    void setDiffusion01(double diffusion) override;
    void process(double in, double& left, double& right) override;

private:
    static constexpr std::size_t kRingCount = 4 + 8;
    void clearSmallState() override;
    std::size_t ringCount() const override { return kRingCount; }
    DelayRing& ring(std::size_t k) override;
    void recomputeFixedSrCoeffs();

    using TankLine = reverb::Line<kTankSize>;
    using TankAllPass = reverb::SchroederAllPass<kTankSize>;

    struct ModulatedAllPass {
        TankLine line;
        double baseDelay = 1.0;
        double excursion = 0.0;
        double gain = -0.7;
    };

    // One half of the tank; crossInput is the other half's output of the previous sample.
    double processHalf(double u, double crossInput, double lfo, ModulatedAllPass& modAp, TankLine& first,
                       double& dampState, TankAllPass& secondAp, TankLine& second);

    reverb::DiffusionStage<4, kDiffuserSize> diffusers_;
    ModulatedAllPass modApL_{};
    ModulatedAllPass modApR_{};
    TankLine d1_{};
    TankLine d3_{};
    TankAllPass ap2L_{};
    TankAllPass ap2R_{};
    TankLine d2_{};
    TankLine d4_{};
    double dampStateL_ = 0.0;
    double dampStateR_ = 0.0;
    double dampCoeff_ = 0.5;
    double tankOutL_ = 0.0;
    double tankOutR_ = 0.0;
    double lfoPhase_ = 0.0;
    double lfoIncrement_ = 0.0;
    std::array<std::int32_t, kOutputTaps> taps_{};
};

} // namespace orl::dsp
