#pragma once
// Building blocks shared by the hall and room cores: Schroeder all-pass
// diffusers, delay lines with a modulated read, and the 8 x 8 Hadamard mix of
// their feedback delay network. All rings are fixed arrays; the owner clears them.
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>

#include "engine/effects/EffectBase.h"

namespace orl::dsp::reverb {

inline constexpr int kFdnLines = 8;

// Line k's damping cutoff is the base cutoff times 2^e_k, so the lines do not
// all lose their highs at the same rate.
inline constexpr std::array<double, kFdnLines> kDampingSpreadOctaves = {
    -1.0 / 4.0, 1.0 / 8.0, 1.0 / 4.0, -1.0 / 8.0, -1.0 / 6.0, 1.0 / 24.0, 1.0 / 6.0, -1.0 / 24.0};

struct SchroederDiffuser {
    static constexpr int kSize = 8192;
    static constexpr int kMaxLength = 8188;
    static_assert((kSize & (kSize - 1)) == 0, "ring size is a power of two");

    std::array<double, kSize> ring{};
    std::int32_t index = 0;
    std::int32_t length = 1;
    double gain = 0.5;

    // d = ring[w - n]; v = x - g d; ring[w] = v; out = g v + d
    double process(double x) {
        const double d = ring[static_cast<std::size_t>((index - length) & (kSize - 1))];
        const double v = x - gain * d;
        ring[static_cast<std::size_t>(index)] = v;
        index = (index + 1) & (kSize - 1);
        return gain * v + d;
    }
    void clearState() { index = 0; }
    std::span<double> storage() { return ring; }
};

template <int Size>
struct FdnLine {
    static constexpr int kSize = Size;
    static_assert((kSize & (kSize - 1)) == 0, "ring size is a power of two");

    std::array<double, kSize> ring{};
    std::int32_t index = 0;
    std::int32_t length = 1;

    // Linear interpolation at p samples behind the ring start; p may be
    // negative by at most one ring length.
    double readAt(double position) const {
        if (position < 0.0) {
            position += kSize;
        }
        const double floorPos = std::floor(position);
        const double frac = position - floorPos;
        const int i = static_cast<int>(floorPos);
        const double a = ring[static_cast<std::size_t>(i & (kSize - 1))];
        const double b = ring[static_cast<std::size_t>((i + 1) & (kSize - 1))];
        return (1.0 - frac) * a + frac * b;
    }
    // Read at index - (length + depth sin phi).
    double modulatedRead(double depthTimesSine) const {
        return readAt(static_cast<double>(index) - (static_cast<double>(length) + depthTimesSine));
    }
    void write(double x) {
        ring[static_cast<std::size_t>(index)] = x;
        index = (index + 1) & (kSize - 1);
    }
    void clearState() { index = 0; }
    std::span<double> storage() { return ring; }
};

// s <- (1/sqrt 8) H s with H the Sylvester-Hadamard matrix, H[k][j] = (-1)^popcount(k & j),
// as three butterfly passes.
inline void hadamardMix(std::array<double, kFdnLines>& s) {
    for (int half = 1; half < kFdnLines; half *= 2) {
        for (int base = 0; base < kFdnLines; base += 2 * half) {
            for (int j = base; j < base + half; ++j) {
                const double a = s[static_cast<std::size_t>(j)];
                const double b = s[static_cast<std::size_t>(j + half)];
                s[static_cast<std::size_t>(j)] = a + b;
                s[static_cast<std::size_t>(j + half)] = a - b;
            }
        }
    }
    constexpr double kNorm = 0.35355339059327373; // 1 / sqrt(8)
    for (double& v : s) {
        v *= kNorm;
    }
}

} // namespace orl::dsp::reverb
