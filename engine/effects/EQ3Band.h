#pragma once
// Three-band equaliser per channel: a low shelf and a high shelf, each three
// identical cascaded sections carrying a third of the band's gain, and one
// peaking band between them.
// prepare(sampleRate) recomputes every band for the rate and clears the
// section states; reset() clears the states and keeps the settings;
// process() touches only the sections inside the object.
#include "engine/effects/EffectBase.h"

#include <array>

namespace orl::dsp {

class EQ3Band final : public EffectBase {
public:
    // Knob indices, as setParam() takes them.
    enum Knob : int {
        kLowGain = 0, kLowFrequency = 1, kMidGain = 2,
        kMidFrequency = 3, kHighGain = 4, kHighFrequency = 5,
    };
    static constexpr int kKnobCount = kHighFrequency + 1;

    // Direct form I section; coefficients already divided by a0.
    struct Biquad {
        double b0 = 1.0;
        double b1 = 0.0;
        double b2 = 0.0;
        double a1 = 0.0;
        double a2 = 0.0;
        double xL1 = 0.0;
        double xL2 = 0.0;
        double yL1 = 0.0;
        double yL2 = 0.0;
        double xR1 = 0.0;
        double xR2 = 0.0;
        double yR1 = 0.0;
        double yR2 = 0.0;
    };

    enum class ShelfKind { Low, High };

    static constexpr int kSectionCount = 7;

    // -36 dB at 0, 0 dB at 0.5, +12 dB at 1: cuts three times deeper than boosts.
    static double gainDbFromValue01(double value01) noexcept;

    // main thread or audio thread, never alongside process()
    void prepare(double sampleRate) override;
    void reset() override;
    void setParam(int index, double value01) override;
    // audio thread
    void process(double& left, double& right) override;

    void computeShelfCoeffs(Biquad& biquad, ShelfKind kind, double frequencyHz, double gainDb) const noexcept;
    void computePeakCoeffs(Biquad& biquad, double frequencyHz, double gainDb, double q) const noexcept;

    // For tests.
    const std::array<Biquad, kSectionCount>& sections() const noexcept { return sections_; }
    double sampleRate() const noexcept { return sampleRate_; }

private:
    void updateLowBand() noexcept;
    void updateMidBand() noexcept;
    void updateHighBand() noexcept;

    // Processing order: low shelf 1..3, peak, high shelf 1..3.
    std::array<Biquad, kSectionCount> sections_{};
    double sampleRate_ = 48000.0;
    double lowGainDb_ = 0.0;
    double lowHz_ = 200.0;
    double midGainDb_ = 0.0;
    double midHz_ = 1000.0;
    double highGainDb_ = 0.0;
    double highHz_ = 5000.0;
};

} // namespace orl::dsp
