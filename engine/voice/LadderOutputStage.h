#pragma once
// The ladder's output stage over a lane type L (double or Lane4, see Lanes.h): the ladder's
// last state made the filter's output, smoothed towards self-oscillation, with a little of
// the input leaking through. Per voice its fields are lane rows of the tail lanes
// (VoiceTailLanes), which run it four voices at a time; the ladder (LadderLPF) runs it as
// doubles in its own lane.

namespace orl::dsp {

template <class L>
struct LadderOutputStage {
    L smoothCoeff{};        // two 5 kHz one-poles
    L inputHighPassCoeff{}; // two 9 kHz one-pole high-passes
    L highResoBlend{};      // how far the output goes towards the one-poles
    L smoothA{};
    L smoothB{};
    L previousInput{};
    L hp1{};
    L previousHp1{};
    L hp2{};

    // One sample: the output for the ladder's input x, its last state s3 after the
    // sub-steps, its feedback and its output level.
    void step(L& out, const L& x, const L& s3, const L& feedback, const L& level) noexcept
    {
        const L y = (feedback + 1.0) * s3 * level;

        // The output blends towards the one-poles as the feedback nears self-oscillation.
        smoothA += (y - smoothA) * smoothCoeff;
        smoothB += (smoothA - smoothB) * smoothCoeff;

        hp1 = (hp1 + x - previousInput) * inputHighPassCoeff;
        previousInput = x;
        hp2 = (hp2 + hp1 - previousHp1) * inputHighPassCoeff;
        previousHp1 = hp1;

        out = y + (smoothB - y) * highResoBlend + 0.029 * hp2;
    }

    // f(field, other's field) for each field, with `other` a stage of another lane type or
    // the rows that hold one (VoiceTailLanes): the coefficients, the state, or all.
    template <class Self, class Other, class F>
    static void forEachCoefficient(Self& self, Other& other, F&& f)
    {
        f(self.smoothCoeff, other.smoothCoeff);
        f(self.inputHighPassCoeff, other.inputHighPassCoeff);
        f(self.highResoBlend, other.highResoBlend);
    }
    template <class Self, class Other, class F>
    static void forEachState(Self& self, Other& other, F&& f)
    {
        f(self.smoothA, other.smoothA);
        f(self.smoothB, other.smoothB);
        f(self.previousInput, other.previousInput);
        f(self.hp1, other.hp1);
        f(self.previousHp1, other.previousHp1);
        f(self.hp2, other.hp2);
    }
    template <class Self, class Other, class F>
    static void forEachField(Self& self, Other& other, F&& f)
    {
        forEachCoefficient(self, other, f);
        forEachState(self, other, f);
    }
};

} // namespace orl::dsp
