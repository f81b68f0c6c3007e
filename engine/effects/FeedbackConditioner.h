#pragma once
// The feedback path of the modulated effects, per channel: a one-pole DC
// blocker, a one-pole low-pass, then a saturating gain, so high feedback rings
// without running away or piling up DC.
// prepare() derives the two coefficients; clear() empties the filters.
#include "engine/FastTanh.h"

#include <cmath>
#include <numbers>

namespace orl::dsp {

class FeedbackConditioner {
public:
    // DC blocker y = c y1 + x - x1 with c = exp(-2 pi fdc / fs); low-pass s += (y - s) k, k = 1 - exp(-2 pi flp / fs).
    void prepare(double dcBlockHz, double lowPassHz, double sampleRate) noexcept
    {
        hpCoeff_ = std::exp(-2.0 * std::numbers::pi * dcBlockHz / sampleRate);
        lpCoeff_ = 1.0 - std::exp(-2.0 * std::numbers::pi * lowPassHz / sampleRate);
    }

    void clear() noexcept
    {
        left_ = {};
        right_ = {};
    }

    // The fed-back pair for this sample's outputs: tanh(amount x filtered).
    void process(double inL, double inR, double amount, double& outL, double& outR) noexcept
    {
        outL = fastTanh(amount * filter(left_, inL));
        outR = fastTanh(amount * filter(right_, inR));
    }

private:
    struct Channel {
        double hpPrevIn = 0.0;
        double hpOut = 0.0;
        double lpState = 0.0;
    };

    double filter(Channel& c, double x) const noexcept
    {
        c.hpOut = hpCoeff_ * c.hpOut + (x - c.hpPrevIn);
        c.hpPrevIn = x;
        c.lpState += (c.hpOut - c.lpState) * lpCoeff_;
        return c.lpState;
    }

    double hpCoeff_ = 0.0;
    double lpCoeff_ = 1.0;
    Channel left_;
    Channel right_;
};

} // namespace orl::dsp
