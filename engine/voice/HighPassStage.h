#pragma once
// The one-pole high-pass y[n] = c (y[n-1] + x[n] - x[n-1]) over a lane type L (double or
// Lane4, see Lanes.h): the voice's filter (HighPassFilter) runs it on its lane, the front
// lanes (VoiceFrontLanes) four voices at a time.

namespace orl::dsp {

template <class L>
void highPassStep(L& out, const L& in, const L& coefficient, L& previousInput, L& previousOutput) noexcept
{
    out = coefficient * (previousOutput + in - previousInput);
    previousInput = in;
    previousOutput = out;
}

} // namespace orl::dsp
