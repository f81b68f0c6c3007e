#pragma once
// The one-pole high-pass y[n] = c (y[n-1] + x[n] - x[n-1]) over a lane type L (double or
// Lane4, see Lanes.h): the front lanes (VoiceFrontLanes) run it one voice or four at a time,
// in the expression of the voice's own filter (HighPassFilter::process).

namespace orl::dsp {

template <class L>
void highPassStep(L& out, const L& in, const L& coefficient, L& previousInput, L& previousOutput) noexcept
{
    out = coefficient * (previousOutput + in - previousInput);
    previousInput = in;
    previousOutput = out;
}

} // namespace orl::dsp
