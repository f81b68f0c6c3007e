#pragma once
// The fixed colouring every tone's voice sum passes through: a low shelf, a presence peak,
// a high shelf and an 8th-order Butterworth low-pass just below Nyquist, seven sections in
// series. prepare(sampleRate) designs all sections (not above 0 counts as 48000) and clears
// them; reset() clears the states and keeps the coefficients. process() touches only the
// sections.
#include "engine/Biquad.h"

#include <array>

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
        for (Biquad& section : sections_)
            x = section.process(x);
        return x;
    }

    const Biquad& section(int i) const noexcept { return sections_[static_cast<std::size_t>(i)]; }
    double lowPassCornerHz() const noexcept { return lowPassCornerHz_; }

private:
    std::array<Biquad, kSectionCount> sections_{}; // pass-through until prepared
    double lowPassCornerHz_ = 0.0;
};
static_assert(VoicePostChain::kSectionCount == 7);

} // namespace orl::dsp
