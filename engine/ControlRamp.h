#pragma once
// A value computed at a control rate that goes from one control point's result to the
// next in equal steps over the samples up to the next point, landing on the result
// exactly on the last of them: one lane of ControlRampStage, which it also starts.
// Audio-thread state of its owner.

#include "engine/voice/ControlRampStage.h"

namespace orl::dsp {

struct ControlRamp : ControlRampStage<double> {
    // Towards `to` over `samples` samples; at once for 1 (or less).
    void start(double to, int samples) noexcept
    {
        target = to;
        if (samples <= 1) {
            value = to;
            left = 0.0;
        } else {
            step = (to - value) / samples;
            left = samples;
        }
    }
    // The value for the next sample.
    double next() noexcept
    {
        double out;
        advance(out);
        return out;
    }
};

} // namespace orl::dsp
