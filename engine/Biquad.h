#pragma once
// One second-order section run as direct form I, with coefficient designs from the
// Audio EQ Cookbook (w0 = 2*pi*f0/fs, A = 10^(gain/40), alpha = sin(w0)/(2Q),
// everything divided by a0). A design frequency above 0.49 * fs is held there: past
// Nyquist sin(w0) turns negative and a shelf's poles leave the unit circle (the noise
// colouring's 14.7 kHz shelf would blow up at a 22.05 kHz voice rate). Plain data: the owner designs it in prepare() and
// calls clear() from reset(); process() touches nothing else.
#include <cmath>
#include <numbers>

namespace orl::dsp {

struct Biquad {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0; // identity
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    double process(double x) noexcept
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    void clear() noexcept { x1 = x2 = y1 = y2 = 0.0; }

    void setLowShelf(double sampleRate, double f0, double gainDb, double q) noexcept
    {
        const Terms t(sampleRate, f0, gainDb, q);
        const double twoSqrtAAlpha = 2.0 * std::sqrt(t.a) * t.alpha;
        set(t.a * ((t.a + 1.0) - (t.a - 1.0) * t.cosW0 + twoSqrtAAlpha),
            2.0 * t.a * ((t.a - 1.0) - (t.a + 1.0) * t.cosW0),
            t.a * ((t.a + 1.0) - (t.a - 1.0) * t.cosW0 - twoSqrtAAlpha),
            (t.a + 1.0) + (t.a - 1.0) * t.cosW0 + twoSqrtAAlpha,
            -2.0 * ((t.a - 1.0) + (t.a + 1.0) * t.cosW0),
            (t.a + 1.0) + (t.a - 1.0) * t.cosW0 - twoSqrtAAlpha);
    }

    void setHighShelf(double sampleRate, double f0, double gainDb, double q) noexcept
    {
        const Terms t(sampleRate, f0, gainDb, q);
        const double twoSqrtAAlpha = 2.0 * std::sqrt(t.a) * t.alpha;
        set(t.a * ((t.a + 1.0) + (t.a - 1.0) * t.cosW0 + twoSqrtAAlpha),
            -2.0 * t.a * ((t.a - 1.0) + (t.a + 1.0) * t.cosW0),
            t.a * ((t.a + 1.0) + (t.a - 1.0) * t.cosW0 - twoSqrtAAlpha),
            (t.a + 1.0) - (t.a - 1.0) * t.cosW0 + twoSqrtAAlpha,
            2.0 * ((t.a - 1.0) - (t.a + 1.0) * t.cosW0),
            (t.a + 1.0) - (t.a - 1.0) * t.cosW0 - twoSqrtAAlpha);
    }

    void setPeaking(double sampleRate, double f0, double gainDb, double q) noexcept
    {
        const Terms t(sampleRate, f0, gainDb, q);
        set(1.0 + t.alpha * t.a, -2.0 * t.cosW0, 1.0 - t.alpha * t.a,
            1.0 + t.alpha / t.a, -2.0 * t.cosW0, 1.0 - t.alpha / t.a);
    }

    void setLowPass(double sampleRate, double f0, double q) noexcept
    {
        const Terms t(sampleRate, f0, 0.0, q);
        set((1.0 - t.cosW0) * 0.5, 1.0 - t.cosW0, (1.0 - t.cosW0) * 0.5,
            1.0 + t.alpha, -2.0 * t.cosW0, 1.0 - t.alpha);
    }

private:
    struct Terms {
        double a, cosW0, alpha;
        Terms(double sampleRate, double f0, double gainDb, double q) noexcept
        {
            const double f = f0 < 0.49 * sampleRate ? f0 : 0.49 * sampleRate;
            const double w0 = 2.0 * std::numbers::pi * f / sampleRate; // rad/sample
            a = std::pow(10.0, gainDb / 40.0);
            cosW0 = std::cos(w0);
            alpha = std::sin(w0) / (2.0 * q);
        }
    };

    void set(double nb0, double nb1, double nb2, double na0, double na1, double na2) noexcept
    {
        b0 = nb0 / na0;
        b1 = nb1 / na0;
        b2 = nb2 / na0;
        a1 = na1 / na0;
        a2 = na2 / na0;
    }
};

} // namespace orl::dsp
