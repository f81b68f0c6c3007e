#include "engine/VoicePostChain.h"

#include <algorithm>

namespace orl::dsp {

void VoicePostChain::prepare(double sampleRate)
{
    const double fs = sampleRate > 0.0 ? sampleRate : 48000.0;

    // alpha = sin(w0) / 0.756, / 0.856 and / 1.598: the cookbook's sin(w0) / (2Q).
    sections_[0].setLowShelf(fs, 310.94, 8.78, 0.756 / 2.0);
    sections_[1].setPeaking(fs, 2553.23, 2.0, 0.856 / 2.0);
    sections_[2].setHighShelf(fs, 14678.61, -4.0, 1.598 / 2.0);

    // 8th-order Butterworth as four sections, corner 0.45 * fs at every rate.
    lowPassCornerHz_ = std::min(0.45 * fs, 22000.0 * fs / 48000.0);
    constexpr double kButterworthQ[4] = {0.5098, 0.6013, 0.9, 2.5629};
    for (int k = 0; k < 4; ++k)
        sections_[static_cast<std::size_t>(3 + k)].setLowPass(fs, lowPassCornerHz_, kButterworthQ[k]);

    reset();
}

void VoicePostChain::reset() noexcept
{
    for (Biquad& section : sections_)
        section.clear();
    settled_ = true;
}

} // namespace orl::dsp
