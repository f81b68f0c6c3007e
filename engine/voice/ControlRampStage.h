#pragma once
// A control ramp over a lane type L (double or Lane4, see Lanes.h): a value computed at a
// control rate that goes from one control point's result to the next in equal steps over
// the samples up to the next point, landing on the result exactly on the last of them.
// The voice's and the ladder's are lane rows (RampLanes) of the tail lanes
// (VoiceTailLanes), which step four voices at a time; the voice and the ladder run theirs
// one lane at a time as a ControlRamp, which also starts them.

namespace orl::dsp {

template <class L>
struct ControlRampStage {
    L value{};
    L target{};
    L step{};
    L left{}; // samples until value lands on target, a whole number

    // The value for the next sample: where samples are left, one fewer, and the value
    // steps, landing on the target with the last.
    void advance(L& out) noexcept
    {
        const auto moving = left > 0.0;
        const L fewer = left - 1.0;
        value = moving ? (fewer == 0.0 ? target : value + step) : value;
        left = moving ? fewer : left;
        out = value;
    }

    // f(field, other's field) for each field, with `other` a ramp of another lane type or
    // the rows that hold one (RampLanes): all of them, or those advance() changes.
    template <class Self, class Other, class F>
    static void forEachField(Self& self, Other& other, F&& f)
    {
        f(self.value, other.value);
        f(self.target, other.target);
        f(self.step, other.step);
        f(self.left, other.left);
    }
    template <class Self, class Other, class F>
    static void forEachState(Self& self, Other& other, F&& f)
    {
        f(self.value, other.value);
        f(self.left, other.left);
    }
};

} // namespace orl::dsp
