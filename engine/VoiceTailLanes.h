#pragma once
// The per-sample work of up to 32 voices after their oscillators, field by field with one
// lane per voice, so that four voices run side by side in vector registers: the cutoff's
// control ramp, the ladder's drift and coefficients, the ladder's output stage and the
// VCA. Audio-thread state of a voice manager: lane i is where voice i and its ladder keep
// that state for good (Voice::bindLanes(), LadderLPF::bindLanes()), which they read and
// write themselves outside the passes, at the voice's control points and on its rare paths.
// beforeLadder() and afterLadder() run the stages the voice itself runs, written once over a
// lane type (engine/voice/), so every lane comes out bit for bit as the voice's own code.
#include <cstddef>
#include <cstdint>

namespace orl::dsp {

// A ControlRamp per lane: the fields of ControlRampStage as rows.
struct RampLanes {
    static constexpr int kLanes = 32; // those of LadderLanes (Filter.h checks they agree)

    alignas(32) double value[kLanes] = {};
    alignas(32) double target[kLanes] = {};
    alignas(32) double step[kLanes] = {};
    alignas(32) double left[kLanes] = {};
};

// Where the passes below take and leave a sample's rows (kLanes doubles each, lane i at
// [i]). In a run of several samples each next sample's rows lie `stride` doubles further on.

// What beforeLadder() leaves for the ladder and for afterLadder().
struct LadderInRows {
    double* g;     // the ladder's step coefficients
    double* k;     // its feedbacks
    double* level; // the output levels
    std::ptrdiff_t stride = 0;

    LadderInRows at(int sample) const noexcept
    {
        const std::ptrdiff_t d = sample * stride;
        return {g + d, k + d, level + d, stride};
    }
};

// What afterLadder() takes, and where it leaves the voices' samples.
struct LadderOutRows {
    const double* x;       // the ladder's inputs
    const double* s3;      // its last states after the sub-steps
    const double* k;       // its feedbacks
    const double* level;   // the output levels
    const double* tremolo; // the tremolo gains
    double* out;           // the voices' samples
    std::ptrdiff_t stride = 0;

    LadderOutRows at(int sample) const noexcept
    {
        const std::ptrdiff_t d = sample * stride;
        return {x + d, s3 + d, k + d, level + d, tremolo + d, out + d, stride};
    }
};

// One sample's rows in a run of samples, as a voice manager lays them out for the passes and
// the ladder between them: the run holds its samples' rows one after another, so each next
// sample's rows lie kRunSampleStride doubles further on.
struct RunSampleRows {
    alignas(32) double x[RampLanes::kLanes];
    alignas(32) double g[RampLanes::kLanes];
    alignas(32) double k[RampLanes::kLanes];
    alignas(32) double level[RampLanes::kLanes];
    alignas(32) double s3[RampLanes::kLanes];
    alignas(32) double tremolo[RampLanes::kLanes];
    alignas(32) double out[RampLanes::kLanes];
};
inline constexpr std::ptrdiff_t kRunSampleStride = sizeof(RunSampleRows) / sizeof(double);

struct VoiceTailLanes {
    static constexpr int kLanes = RampLanes::kLanes;
    static constexpr int kGroupSize = 4; // lanes per vector register, as in LadderLanes

    // Before the ladder: its cutoff, drift and coefficients.
    RampLanes cutoff; // Hz, before the ladder's limits
    alignas(32) std::uint32_t driftGenerator[kLanes] = {};
    alignas(32) double driftValue[kLanes] = {};
    alignas(32) double driftPole[kLanes] = {};
    alignas(32) double driftScale[kLanes] = {};
    alignas(32) double driftDepth[kLanes] = {};
    alignas(32) double highestCutoff[kLanes] = {};      // Hz, 0.49 of the rate
    alignas(32) double highestStepCutoff[kLanes] = {};  // Hz
    alignas(32) double ladderRate[kLanes] = {};         // Hz, the sub-step rate
    alignas(32) double feedbackK[kLanes] = {};
    RampLanes feedbackFactor; // the feedback's fall and fade
    RampLanes selfOscGain;
    alignas(32) double levelComp[kLanes] = {};
    alignas(32) double selfOscBlend[kLanes] = {};
    // What the ladder holds after the pass.
    alignas(32) double ladderCutoff[kLanes] = {}; // Hz, within the limits
    alignas(32) double stepCoeff[kLanes] = {};
    alignas(32) double feedback[kLanes] = {};
    // The output level: the level row of a sample's passes, where the manager does not keep
    // the rows of several samples.
    alignas(32) double outputLevel[kLanes] = {};

    // After the ladder: its output stage.
    alignas(32) double highResoBlend[kLanes] = {};
    alignas(32) double smoothCoeff[kLanes] = {};
    alignas(32) double inputHighPassCoeff[kLanes] = {};
    alignas(32) double smoothA[kLanes] = {};
    alignas(32) double smoothB[kLanes] = {};
    alignas(32) double previousInput[kLanes] = {};
    alignas(32) double hp1[kLanes] = {};
    alignas(32) double previousHp1[kLanes] = {};
    alignas(32) double hp2[kLanes] = {};
    // The VCA.
    RampLanes vcaEnvelope;
    alignas(32) double vcaEnvelopeOutput[kLanes] = {}; // the ramp's last value, what a retrigger starts from
    alignas(32) double vcaLevel[kLanes] = {};
    alignas(32) double vcaPeak[kLanes] = {};
    alignas(32) double vcaGain[kLanes] = {};
    alignas(32) double vcaGainCoeff[kLanes] = {};
    // The tremolo gain and the voice's sample (the manager's own voices' too): the rows of a
    // sample's passes, where the manager does not keep the rows of several samples.
    alignas(32) double tremolo[kLanes] = {};
    alignas(32) double out[kLanes] = {};

    // `samples` samples of the lanes whose bit is set in laneMask (bit i: lane i): the
    // cutoff ramp's next value, the drift, the step coefficient, the feedback and the output
    // level, written to the rows in those lanes only; the others keep theirs.
    void beforeLadder(std::uint32_t laneMask, const LadderInRows& rows, int samples = 1) noexcept;
    // `samples` samples of the output stage with the rows' ladder inputs, last states,
    // feedbacks and output levels, and of the VCA with their tremolo gains: each masked
    // lane's sample goes to out.
    void afterLadder(std::uint32_t laneMask, const LadderOutRows& rows, int samples = 1) noexcept;
    // Both passes one lane and one sample at a time: what runs where the processor lacks
    // AVX2, and the definition the vector passes are held to, bit for bit.
    void beforeLadderLane(int lane, const LadderInRows& rows) noexcept;
    void afterLadderLane(int lane, const LadderOutRows& rows) noexcept;
};

} // namespace orl::dsp
