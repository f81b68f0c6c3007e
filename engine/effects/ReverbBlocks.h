#pragma once
// Building blocks of the reverberator cores: a delay ring with fixed,
// interpolated and modulated reads; the Schroeder all-pass; the diffusion stage
// of all-passes in series whose gains follow the diffusion knob; and the
// eight-line modulated, damped feedback delay network with its Hadamard mix
// (hall and room). Every ring is a DelayRing; the owning core restarts them.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>

#include "engine/effects/EffectBase.h"
#include "engine/effects/DelayRing.h"
#include "engine/effects/ReverbCore.h"

namespace orl::dsp::reverb {

inline constexpr int kFdnLines = 8;

// Line k's damping cutoff is the base cutoff times 2^e_k, so the lines do not
// all lose their highs at the same rate.
inline constexpr std::array<double, kFdnLines> kDampingSpreadOctaves = {
    -1.0 / 4.0, 1.0 / 8.0, 1.0 / 4.0, -1.0 / 8.0, -1.0 / 6.0, 1.0 / 24.0, 1.0 / 6.0, -1.0 / 24.0};

template <int Size>
struct Line {
    static constexpr int kSize = Size;
    static_assert((kSize & (kSize - 1)) == 0, "ring size is a power of two");

    DelayRing ring{kSize};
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
        const double a = ring.read(static_cast<std::size_t>(i & (kSize - 1)));
        const double b = ring.read(static_cast<std::size_t>((i + 1) & (kSize - 1)));
        return (1.0 - frac) * a + frac * b;
    }
    // Read at index - (length + depth sin phi).
    double modulatedRead(double depthTimesSine) const {
        return readAt(static_cast<double>(index) - (static_cast<double>(length) + depthTimesSine));
    }
    // Read t samples behind the next write position.
    double tap(std::int32_t t) const { return ring.read(static_cast<std::size_t>((index - t) & (kSize - 1))); }
    void write(double x) {
        ring.write(static_cast<std::size_t>(index), x);
        index = (index + 1) & (kSize - 1);
    }
    // A plain delay of `length` samples.
    double process(double x) {
        const double out = tap(length);
        write(x);
        return out;
    }
    void clearState() { index = 0; }
};

template <int Size>
struct SchroederAllPass : Line<Size> {
    double gain = 0.5;

    // d = ring[w - n]; v = x - g d; ring[w] = v; out = g v + d
    double process(double x) {
        const double d = this->tap(this->length);
        const double v = x - gain * d;
        this->write(v);
        return gain * v + d;
    }
};

// All-passes in series; all-pass i has gain g_i x diffusion.
template <int Count, int Size>
class DiffusionStage {
public:
    static constexpr std::size_t kCount = Count;
    static constexpr int kMaxLength = Size - 4;

    void setLength(std::size_t i, std::int32_t n) { stages_[i].length = n; }
    // Lengths from seconds at the rate, each at most kMaxLength.
    void setLengths(const std::array<double, Count>& seconds, double sampleRate) {
        for (std::size_t i = 0; i < kCount; ++i) {
            stages_[i].length = reverbLength(seconds[i], sampleRate, kMaxLength);
        }
    }
    void setBaseGains(const std::array<double, Count>& gains) {
        baseGains_ = gains;
        applyGains();
    }
    void setDiffusion01(double diffusion) {
        diffusion_ = std::clamp(diffusion, 0.0, 1.0);
        applyGains();
    }
    double process(double x) {
        for (auto& s : stages_) {
            x = s.process(x);
        }
        return x;
    }
    void clearState() {
        for (auto& s : stages_) {
            s.clearState();
        }
    }
    DelayRing& ring(std::size_t i) { return stages_[i].ring; }

private:
    void applyGains() {
        for (std::size_t i = 0; i < kCount; ++i) {
            stages_[i].gain = baseGains_[i] * diffusion_;
        }
    }

    std::array<SchroederAllPass<Size>, Count> stages_{};
    std::array<double, Count> baseGains_{};
    double diffusion_ = 1.0;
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

// Eight lines whose read points a sine LFO each sweeps, a one-pole damping per
// line, and the Hadamard mix feeding them back. The LFOs run on across resets.
template <int LineSize>
class ModulatedFdn {
public:
    using Outputs = std::array<double, kFdnLines>;
    static constexpr int kMaxLength = LineSize - 8;

    void setLengths(const std::array<double, kFdnLines>& seconds, double sampleRate) {
        for (std::size_t k = 0; k < lines_.size(); ++k) {
            lines_[k].length = reverbLength(seconds[k], sampleRate, kMaxLength);
        }
    }
    void setLfoRates(const std::array<double, kFdnLines>& hz, double sampleRate) {
        for (std::size_t k = 0; k < lines_.size(); ++k) {
            lfoIncrement_[k] = kTwoPi * hz[k] / sampleRate;
        }
    }
    // LFO k starts k/8 of a cycle on.
    void restartLfos() {
        for (std::size_t k = 0; k < lfoPhase_.size(); ++k) {
            lfoPhase_[k] = static_cast<double>(k) * std::numbers::pi / 4.0;
        }
    }
    void setDamping(double baseHz, double sampleRate) {
        for (std::size_t k = 0; k < dampCoeff_.size(); ++k) {
            dampCoeff_[k] = onePoleCoeff(baseHz * std::exp2(kDampingSpreadOctaves[k]), sampleRate);
        }
    }
    // This sample's damped line outputs, each read swept by depthSamples.
    void read(double depthSamples, Outputs& s) {
        for (std::size_t k = 0; k < lines_.size(); ++k) {
            lfoPhase_[k] += lfoIncrement_[k];
            if (lfoPhase_[k] > kTwoPi) {
                lfoPhase_[k] -= kTwoPi;
            }
            const double tap = lines_[k].modulatedRead(depthSamples * std::sin(lfoPhase_[k]));
            dampState_[k] += (tap - dampState_[k]) * dampCoeff_[k];
            s[k] = dampState_[k];
        }
    }
    // Mixes s and writes input + gain x mix into the lines.
    void feed(double input, double gain, Outputs& s) {
        hadamardMix(s);
        for (std::size_t k = 0; k < lines_.size(); ++k) {
            lines_[k].write(input + gain * s[k]);
        }
    }
    const Line<LineSize>& line(std::size_t k) const { return lines_[k]; }
    void clearState() {
        for (auto& l : lines_) {
            l.clearState();
        }
        dampState_.fill(0.0);
    }
    DelayRing& ring(std::size_t k) { return lines_[k].ring; }

private:
    static constexpr double kTwoPi = 2.0 * std::numbers::pi;

    std::array<Line<LineSize>, kFdnLines> lines_{};
    std::array<double, kFdnLines> dampState_{};
    std::array<double, kFdnLines> dampCoeff_{};
    std::array<double, kFdnLines> lfoPhase_{};
    std::array<double, kFdnLines> lfoIncrement_{};
};

} // namespace orl::dsp::reverb
