#pragma once
// The oscillators' mix over a lane type L (double or Lane4, see Lanes.h): each saturated
// oscillator made full scale again at its waveform's gain, then both summed at their mix
// gains. The voice (Voice::mixInput) runs it as doubles, with VCO2's shelf on its HI range
// between the two steps; the front lanes (VoiceFrontLanes), which never run that range,
// four voices at a time.

namespace orl::dsp {

// 1 / tanh(1): a full-scale wave stays at +-1 after the oscillators' saturation.
inline constexpr double kInvTanh1 = 1.3130352854993315;

// An oscillator's saturated output made full scale at its waveform's gain.
template <class L>
void levelledWave(L& out, const L& saturated, const L& waveGain) noexcept
{
    out = saturated * kInvTanh1 * waveGain;
}

// Both oscillators at their mix gains.
template <class L>
void mixWaves(L& out, const L& wave1, const L& gain1, const L& wave2, const L& gain2) noexcept
{
    out = wave1 * gain1 + wave2 * gain2;
}

} // namespace orl::dsp
