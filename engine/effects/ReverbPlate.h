#pragma once
// Plate reverberator after Dattorro (1997): four input diffusers into a
// figure-eight tank of two cross-coupled halves (modulated all-pass, delay,
// damping, all-pass, delay), stereo from seven signed taps per channel. Lengths
// are given at the design rate of 29761 Hz and scaled to the running rate.
// prepare(sampleRate) scales every length and tap to the rate and clears the
// audio (the damping coefficient comes from setDamping01); reset() clears rings,
// indexes, filter states, tank outputs and the LFO phase; process() only
// touches the rings inside the object.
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
    static constexpr int kMaxDiffuserLength = 4092;
    static constexpr int kTankSize = 65536;
    static constexpr int kMaxTankLength = 65532;
    static constexpr int kOutputTaps = 14;

    void prepare(double sampleRate) override;
    void reset() override;
    void setTargetRt60(double seconds) override;
    void setDamping01(double damping) override;
    void setDiffusion01(double diffusion) override;
    void process(double in, double& left, double& right) override;

    // Clearing in pieces: clearSmallState() resets everything but the rings;
    // the rings are then zeroed through ring(k), k < kRingCount.
    static constexpr std::size_t kRingCount = 4 + 8;
    void clearSmallState();
    std::span<double> ring(std::size_t k);

private:
    void recomputeDiffusion();
    void recomputeDecayGain();
    void recomputeFixedSrCoeffs();

    template <int Size>
    struct AllPass {
        std::array<double, Size> ring{};
        std::int32_t index = 0;
        std::int32_t length = 1;
        double gain = 0.7;

        // d = ring[w - n]; v = x - g d; ring[w] = v; out = g v + d
        double process(double x) {
            const double d = ring[static_cast<std::size_t>((index - length) & (Size - 1))];
            const double v = x - gain * d;
            ring[static_cast<std::size_t>(index)] = v;
            index = (index + 1) & (Size - 1);
            return gain * v + d;
        }
        // Read t samples behind the next write position.
        double tap(std::int32_t t) const { return ring[static_cast<std::size_t>((index - t) & (Size - 1))]; }
    };

    struct ModulatedAllPass {
        std::array<double, kTankSize> ring{};
        std::int32_t index = 0;
        double baseDelay = 1.0;
        double excursion = 0.0;
        double gain = -0.7;
    };

    struct DelayLine {
        std::array<double, kTankSize> ring{};
        std::int32_t index = 0;
        std::int32_t length = 1;

        double process(double x) {
            const double out = ring[static_cast<std::size_t>((index - length) & (kTankSize - 1))];
            ring[static_cast<std::size_t>(index)] = x;
            index = (index + 1) & (kTankSize - 1);
            return out;
        }
        double tap(std::int32_t t) const {
            return ring[static_cast<std::size_t>((index - t) & (kTankSize - 1))];
        }
    };

    // One half of the tank; crossInput is the other half's output of the previous sample.
    double processHalf(double u, double crossInput, double lfo, ModulatedAllPass& modAp, DelayLine& first,
                       double& dampState, AllPass<kTankSize>& secondAp, DelayLine& second);

    double sampleRate_ = 48000.0;
    std::array<AllPass<kDiffuserSize>, 4> diffusers_{};
    ModulatedAllPass modApL_{};
    ModulatedAllPass modApR_{};
    DelayLine d1_{};
    DelayLine d3_{};
    AllPass<kTankSize> ap2L_{};
    AllPass<kTankSize> ap2R_{};
    DelayLine d2_{};
    DelayLine d4_{};
    double dampStateL_ = 0.0;
    double dampStateR_ = 0.0;
    double dampCoeff_ = 0.5;
    double tankOutL_ = 0.0;
    double tankOutR_ = 0.0;
    double lfoPhase_ = 0.0;
    double lfoIncrement_ = 0.0;
    std::array<std::int32_t, kOutputTaps> taps_{};
    double decayTime_ = 3.0;
    double decayGain_ = 0.5;
    double diffusion_ = 1.0;
};

} // namespace orl::dsp
