#pragma once
// A stereo triangle LFO for the sweeping effects: two phases at one rate, the
// right either with the left or half a cycle behind it, as the effect's stereo
// knob says (off until set).
// +1 at phase 0, -1 at phase pi; value() is read before advance().
#include <cmath>
#include <numbers>

namespace orl::dsp {

class StereoTriangleLfo {
public:
    static constexpr double kTwoPi = 2.0 * std::numbers::pi;

    // Radians per sample; 0 until a rate is set.
    double increment = 0.0;

    static double shape(double phase) noexcept { return 4.0 * std::fabs(phase / kTwoPi - 0.5) - 1.0; }

    void setRate(double hz, double sampleRate) noexcept { increment = kTwoPi * hz / sampleRate; }

    // Both phases back to the start, the right half a cycle on when stereo.
    void restart() noexcept
    {
        phaseL_ = 0.0;
        phaseR_ = stereo_ ? std::numbers::pi : 0.0;
    }

    // The stereo knob (0..1, on from its middle): a change moves the right phase to the
    // left one, or half a cycle on, keeping the left running; the same setting again
    // leaves the phases as they are.
    void setStereoKnob(double value01) noexcept
    {
        const bool stereo = std::round(value01) > 0.0;
        if (stereo == stereo_)
            return;
        stereo_ = stereo;
        phaseR_ = stereo ? phaseL_ + std::numbers::pi : phaseL_;
        if (phaseR_ >= kTwoPi)
            phaseR_ -= kTwoPi;
    }

    // This sample's values, then one step on.
    void next(double& left, double& right) noexcept
    {
        left = shape(phaseL_);
        right = shape(phaseR_);
        phaseL_ = advance(phaseL_);
        phaseR_ = advance(phaseR_);
    }

    double phaseLeft() const noexcept { return phaseL_; }
    double phaseRight() const noexcept { return phaseR_; }

private:
    double advance(double phase) const noexcept
    {
        phase += increment;
        if (phase >= kTwoPi)
            phase -= kTwoPi;
        return phase;
    }

    double phaseL_ = 0.0; // radians
    double phaseR_ = 0.0;
    bool stereo_ = false;
};

} // namespace orl::dsp
