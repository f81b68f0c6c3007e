#pragma once
// A value computed at a control rate that goes from one control point's result to the
// next in equal steps over the samples up to the next point, landing on the result
// exactly on the last of them. Audio-thread state of its owner.

namespace orl::dsp {

struct ControlRamp {
    double value = 0.0;
    double target = 0.0;
    double step = 0.0;
    int left = 0; // samples until value lands on target

    // Towards `to` over `samples` samples; at once for 1 (or less).
    void start(double to, int samples) noexcept
    {
        target = to;
        if (samples <= 1) {
            value = to;
            left = 0;
        } else {
            step = (to - value) / samples;
            left = samples;
        }
    }
    // The value for the next sample.
    double next() noexcept
    {
        if (left > 0)
            value = --left == 0 ? target : value + step;
        return value;
    }
};

} // namespace orl::dsp
