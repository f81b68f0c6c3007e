#pragma once
// Half-band decimation of one output channel from 4x or 2x the host rate down
// to the host rate: two-branch polyphase IIR filters of first-order allpass
// sections. The coefficients are fixed; clear() zeroes the section state and
// keeps them. Audio thread; no allocation.
#include <array>

namespace orl {

struct HalfBandDecimator {
    static constexpr int k2xSections = 12;
    static constexpr int k4xSections = 4;

    // 2x stage: flat to 0.248 of its input rate, at least 104 dB down from 0.255.
    static constexpr std::array<double, k2xSections> k2xCoefficients{
        0.036681502163648017, 0.13654762463195794, 0.27463175937945444, 0.4231386174365671,
        0.5610986978791953,   0.6775400499741618,  0.769741833863227,   0.8398896248496389,
        0.892260818003879,    0.9315419599631839,  0.9620945483780842,  0.9878163707328959,
    };
    // 4x stage: flat to 0.21 of its input rate, 100 dB down from 0.372; what
    // it lets through above 0.25 folds into the band the 2x stage removes.
    static constexpr std::array<double, k4xSections> k4xCoefficients{
        0.04189399199765617, 0.168903482439952, 0.39056077292116603, 0.7438957482684793,
    };

    std::array<double, k2xSections> c2{};
    std::array<double, k2xSections> x2{};
    std::array<double, k2xSections> y2{};
    std::array<double, k4xSections> c4{};
    std::array<double, k4xSections> x4{};
    std::array<double, k4xSections> y4{};

    void setCoefficients()
    {
        c2 = k2xCoefficients;
        c4 = k4xCoefficients;
    }

    void clear()
    {
        x2.fill(0.0);
        y2.fill(0.0);
        x4.fill(0.0);
        y4.fill(0.0);
    }

    // One output sample from the earlier (e) and later (l) input of a pair.
    double process2x(double e, double l) noexcept { return stage(c2.data(), x2.data(), y2.data(), k2xSections, e, l); }
    double process4xStage(double e, double l) noexcept
    {
        return stage(c4.data(), x4.data(), y4.data(), k4xSections, e, l);
    }
    // Four samples at 4x the host rate down to one.
    double process4x(double s1, double s2, double s3, double s4) noexcept
    {
        const double a = process4xStage(s1, s2);
        const double b = process4xStage(s3, s4);
        return process2x(a, b);
    }

private:
    // Even positions form branch A (fed the later sample), odd ones branch B
    // (the earlier); each section maps x to y = a (x - y1) + x1.
    static double stage(const double* c, double* x1, double* y1, int n, double e, double l) noexcept
    {
        double a = l;
        double b = e;
        for (int i = 0; i < n; i += 2) {
            const double ya = c[i] * (a - y1[i]) + x1[i];
            x1[i] = a;
            y1[i] = ya;
            a = ya;
            const double yb = c[i + 1] * (b - y1[i + 1]) + x1[i + 1];
            x1[i + 1] = b;
            y1[i + 1] = yb;
            b = yb;
        }
        return (a + b) * 0.5;
    }
};

} // namespace orl
