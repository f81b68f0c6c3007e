#pragma once
// The fixed colouring every tone's voice sum passes through: a low shelf, a presence peak,
// a high shelf and an 8th-order Butterworth low-pass just below Nyquist, seven sections in
// series. prepare(sampleRate) designs all sections (not above 0 counts as 48000) and clears
// them; reset() clears the states and keeps the coefficients. process() touches only the
// sections.
#include "engine/Biquad.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

namespace orl::dsp {

class VoicePostChain {
public:
    static constexpr int kSectionCount = 7;

    // main thread or audio thread, never alongside process()
    void prepare(double sampleRate);
    void reset() noexcept;

    // audio thread
    double process(double x) noexcept
    {
        // Settled: a +0 input into all-zero states gives +0 (every design's b0 is positive)
        // and leaves the states as they are, so that sample is skipped: a silent tone costs
        // next to nothing. A ring-out 600 dB down is cleared to get there; with denormals
        // flushed the sections would otherwise hover near the smallest normal numbers.
        const bool silentInput = std::bit_cast<std::uint64_t>(x) == 0;
        if (silentInput && settled_)
            return x;
        for (Biquad& section : sections_)
            x = section.process(x);
        if (silentInput && statesBelow(kSettledLevel))
            reset();
        else
            settled_ = false;
        return x;
    }

    // process() on each of the `frames` samples of io in turn, in place, to the same bits.
    // Where no sample is a +0 (the settling rules above do not act) the sections run side by
    // side: at step t section k takes sample t - k, so that each waits on the one before it
    // only across a step, where sample by sample every section waits on the whole chain.
    void processBlock(double* io, int frames) noexcept
    {
        for (int n = 0; n < frames; ++n) {
            if (std::bit_cast<std::uint64_t>(io[n]) == 0) {
                for (int i = 0; i < frames; ++i)
                    io[i] = process(io[i]);
                return;
            }
        }
        if (frames <= 0)
            return;
        constexpr int kLast = kSectionCount - 1;
        std::array<Biquad, kSectionCount> s = sections_; // local: io cannot alias it
        std::array<double, kSectionCount> out{};         // each section's output of the last step
        for (int step = 0; step < frames + kLast; ++step) {
            // From the last section down, so that each reads its input before it moves on.
            for (int k = kLast; k >= 0; --k) {
                const int n = step - k;
                if (n >= 0 && n < frames)
                    out[static_cast<std::size_t>(k)] = s[static_cast<std::size_t>(k)].process(
                        k == 0 ? io[n] : out[static_cast<std::size_t>(k - 1)]);
            }
            if (step >= kLast)
                io[step - kLast] = out[kLast];
        }
        sections_ = s;
        settled_ = false;
    }

    const Biquad& section(int i) const noexcept { return sections_[static_cast<std::size_t>(i)]; }
    double lowPassCornerHz() const noexcept { return lowPassCornerHz_; }

private:
    static constexpr double kSettledLevel = 1e-30;

    bool statesBelow(double level) const noexcept
    {
        bool below = true;
        for (const Biquad& s : sections_)
            below = below && std::abs(s.x1) < level && std::abs(s.x2) < level && std::abs(s.y1) < level
                && std::abs(s.y2) < level;
        return below;
    }

    std::array<Biquad, kSectionCount> sections_{}; // pass-through until prepared
    bool settled_ = true; // the states are all +0 and the last input was +0; set by reset()
    double lowPassCornerHz_ = 0.0;
};
static_assert(VoicePostChain::kSectionCount == 7);

} // namespace orl::dsp
