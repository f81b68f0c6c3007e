#pragma once
// The VCA's per-sample gain over a lane type L (double or Lane4, see Lanes.h): ENV-2's ramp
// value, its peak, the level and the tremolo multiplied into a target that the gain follows
// through a short one-pole, so that no step in any of them clicks. Per voice: the voice
// keeps one as doubles; the tail lanes (VoiceTailLanes) keep the same fields as lane rows
// (vcaPeak, vcaLevel, vcaGain, vcaGainCoeff) and run it four voices at a time.

namespace orl::dsp {

template <class L>
struct VcaStage {
    L peak{};  // ENV-2's peak level as the last control point found it
    L level{}; // the VCA level, smoothed by the voice
    L gain{};
    L gainCoeff{}; // the one-pole's

    // One sample: `in` made louder or softer by the gain, which moves towards the envelope's
    // value at the peak, level and tremolo gain given.
    void step(L& out, const L& in, const L& tremolo, const L& envelope) noexcept
    {
        gain += (tremolo * peak * envelope * level - gain) * gainCoeff;
        out = in * gain;
    }

    // f(field, other's field) for each field, with `other` a stage of another lane type or
    // the tail lanes' rows.
    template <class Self, class Other, class F>
    static void forEachField(Self& self, Other& other, F&& f)
    {
        f(self.peak, other.vcaPeak);
        f(self.level, other.vcaLevel);
        f(self.gain, other.vcaGain);
        f(self.gainCoeff, other.vcaGainCoeff);
    }
};

} // namespace orl::dsp
