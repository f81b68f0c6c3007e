#pragma once
// The voice's filters: a one-pole high-pass and the resonant four-stage ladder low-pass.
// prepare(sampleRate) sets the rate (not above 0 counts as 48000), derives every
// coefficient and clears the sound state; reset() clears the sound state and keeps the
// coefficients (and the ladder's drift generator). process() touches only the filter's own
// state: its members and, for the ladder, its lane of the tail rows.

#include "engine/ControlRamp.h"
#include "engine/voice/HighPassStage.h"
#include "engine/VoiceTailLanes.h"
#include "engine/voice/LadderCoefficientStage.h"
#include "engine/voice/LadderOutputStage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>

namespace orl::dsp {

struct VoiceFrontLanes;
class Voice;

// The processor offers AVX2, and AVX2 with FMA; tested once when the program starts.
// kHasAvx2 selects the vector paths that need AVX2 alone (the ladders' coefficients, the
// oscillators' harmonics and saturation), kHasAvx2Fma the ladder's sub-step kernels.
extern const bool kHasAvx2;
extern const bool kHasAvx2Fma;

// The ladder's sub-step loop over the states s[0..3] with the input held, step
// coefficient g and feedback k. Both kernels evaluate the same expressions, fused
// multiply-adds included, in the same order and give bit-identical states (the scalar one
// and the ladders' four-lane kernel through one sub-step stage, LadderSubStepStage.h; the
// AVX2 one holds one ladder's four stages in a register, agreeing by test); the AVX2 one
// must only run when kHasAvx2Fma is true. The scalar one is the definition the vector
// kernels are held to; where they cannot run, the ladder uses an unfused loop instead.
void processLadderStatesScalar(double* s, double x, double g, double feedback, int steps) noexcept;
void processLadderStatesAvx2(double* s, double x, double g, double feedback, int steps) noexcept;
// The sub-step loop as the ladder runs it on this processor: the AVX2 kernel, or where it
// cannot run the unfused loop, whose states differ from the fused kernels' in the last place.
void processLadderStates(double* s, double x, double g, double feedback, int steps) noexcept;

// The sub-step states of up to 32 ladders, stage-major with one lane per ladder, and each
// lane's input, step coefficient and feedback for the sample. A voice manager keeps its
// voices' ladder states here for good, so that neighbouring ladders run side by side in
// vector registers without being copied in and out every sample. A lane whose step
// coefficient is 0 keeps its states.
struct LadderLanes {
    static constexpr int kLanes = 32;
    static constexpr int kGroupSize = 4; // lanes per vector register

    alignas(32) double s[4][kLanes] = {};
    alignas(32) double x[kLanes] = {};
    alignas(32) double g[kLanes] = {};
    alignas(32) double k[kLanes] = {};

    // `steps` sub-steps on every group of four lanes whose bit is set in groupMask (bit j:
    // lanes 4j .. 4j + 3).
    void process(std::uint32_t groupMask, int steps) noexcept { process(groupMask, steps, x, g, k); }
    // The same with the input, step coefficient and feedback from the rows given instead of
    // x, g and k (rows of kLanes, lane i at [i]).
    void process(std::uint32_t groupMask, int steps, const double* xRow, const double* gRow,
                 const double* kRow) noexcept;
    // `steps` sub-steps on one lane only.
    void processLane(int lane, int steps) noexcept { processLaneWith(lane, steps, x[lane], g[lane], k[lane]); }
    // A lane that keeps zero states until it is loaded again.
    void clearLane(int lane) noexcept;

private:
    void processLaneWith(int lane, int steps, double input, double stepCoeff, double feedback) noexcept;
};
static_assert(VoiceTailLanes::kLanes == LadderLanes::kLanes && VoiceTailLanes::kGroupSize == LadderLanes::kGroupSize);

class HighPassFilter {
public:
    HighPassFilter() = default;

    // The filter's coefficient and last input and output live in lane `lane` of its voice
    // manager's front rows (VoiceFrontLanes), where the front lanes run them while a voice
    // manager renders a block. The filter is bound to its lane before anything else.
    void bindLanes(VoiceFrontLanes& lanes, int lane) noexcept;

    // main thread or audio thread, never alongside process()
    void prepare(double sampleRate);
    void reset() noexcept;

    // audio thread
    void setCutoff(double hz) noexcept;
    void recomputeCoeffs() noexcept;
    double process(double x) noexcept
    {
        double y;
        highPassStep(y, x, *coefficient_, *previousInput_, *previousOutput_);
        return y;
    }

    double cutoff() const noexcept { return cutoff_; }

protected:
    // Only where the copy is bound to a lane of its own at once (a voice's copy, a
    // SoloHighPassFilter's): a plain copy would share the original's lane.
    HighPassFilter(const HighPassFilter&) = default;
    HighPassFilter& operator=(const HighPassFilter&) = default;
    friend class Voice;

private:
    double sampleRate_ = 48000.0;
    double cutoff_ = 20.0; // Hz
    // In the lane (bindLanes()).
    double* coefficient_ = nullptr;
    double* previousInput_ = nullptr;
    double* previousOutput_ = nullptr;
};

class LadderLPF {
public:
    static constexpr int kMaxOversampling = 8;

    LadderLPF() = default;

    // Most of the ladder's state lives in lane `lane` of tail rows (VoiceTailLanes), where a
    // voice manager's lanes run it: its cutoff, drift, coefficients, control-rate ramps and
    // output stage. The ladder reads and writes it there whether or not the lanes run it; its
    // sub-step states, resonance and step counts stay members. A new ladder takes its lane
    // with startLanes(), which also gives it the values a ladder starts with; a copied
    // ladder is pointed at its own lane with bindLanes(). Main thread or audio thread, never
    // alongside process().
    void bindLanes(VoiceTailLanes& tail, int lane) noexcept
    {
        tail_ = &tail;
        lane_ = lane;
    }
    void startLanes(VoiceTailLanes& tail, int lane) noexcept;

    // main thread or audio thread, never alongside process()
    void prepare(double sampleRate);
    void reset() noexcept;

    // audio thread. The voice calls this once per sample.
    void setCutoffAndResonance(double hz, double resonance) noexcept
    {
        const double f = clampCutoff(hz);
        const bool resonanceChanged = takeResonance(resonance);
        double& cutoff = tail_->ladderCutoff[lane_];
        const bool cutoffChanged = f != cutoff;
        cutoff = f;
        advanceDrift();

        // Above resonance 0.6 the drift moves the cutoff every sample; alone it only moves the
        // step coefficient.
        if (resonanceChanged || cutoffChanged)
            recomputeCutoffCoeffs();
        else if (tail_->driftDepth[lane_] > 0.0)
            recomputeStepCoeffs();
    }
    // setCutoffAndResonance(hz[i], resonance[i]) on each of `count` ladders (a voice
    // manager's sounding voices), each ladder ending bit for bit as from its own call. With
    // AVX2 the long-latency arithmetic of four ladders runs side by side in vector registers.
    static void setCutoffsAndResonances(LadderLPF* const* ladders, const double* hz, const double* resonance,
                                        int count) noexcept;
    // The same at a control rate. The feedback's fall and near-Nyquist fade and the
    // self-oscillation level move slowly with the cutoff: setControlTarget() computes them for
    // the cutoff a voice reaches at the end of a control period and they go there in equal
    // steps over its `samples` samples (at once for 1). stepAtControlRate(), every sample,
    // takes the next of those steps; the resonance, the drift and the step coefficient follow
    // its arguments every sample as in setCutoffAndResonance().
    void setControlTarget(double hz, int samples) noexcept;
    // How far the feedback's and the level's targets for cutoff `hz` lie from those the last
    // setControlTarget() set, relative to them (the larger of the two).
    double controlTargetMotion(double hz) noexcept;
    void stepAtControlRate(double hz, double resonance) noexcept;
    void setCutoff(double hz) noexcept;
    void setResonance(double resonance) noexcept;
    void recomputeCoeffs() noexcept;
    void setOversampleOverride(int steps) noexcept;

    void recomputeResoCoeffs() noexcept;
    void recomputeCutoffCoeffs() noexcept;
    void advanceDrift() noexcept
    {
        double u;
        advanceDriftGenerator(tail_->driftGenerator[lane_], u);
        advanceLadderDrift(tail_->driftValue[lane_], tail_->driftPole[lane_], u);
    }

    double process(double x) noexcept;
    // process() in two halves: the sub-steps, then the output stage. processStatesBatch
    // runs the sub-steps of many ladders at once, four side by side in vector registers;
    // each ladder's states come out as from its own processStates().
    void processStates(double x) noexcept;
    double finishSample(double x) noexcept { return finishSample(x, s_[3]); }
    static void processStatesBatch(LadderLPF* const* ladders, const double* inputs, int count) noexcept;

    // The same halves with the sub-step states kept in a lane of LadderLanes instead of in
    // this object (a voice manager's voices): loadLane() gives the lane its input and this
    // ladder's coefficients for the sample; finishSample(x, s3) is the output stage with
    // the lane's last state s[3] after the sub-steps.
    void loadLane(LadderLanes& lanes, int lane, double x) const noexcept
    {
        const auto i = static_cast<std::size_t>(lane);
        lanes.x[i] = x;
        lanes.g[i] = effectiveStepCoefficient();
        lanes.k[i] = effectiveFeedback();
    }
    double finishSample(double x, double s3) noexcept
    {
        const double feedback = effectiveFeedback();
        const double level = outputLevel();
        double out;
        runInLane<LadderOutputStage<double>>(*tail_, lane_, [&](LadderOutputStage<double>& output) {
            output.step(out, x, s3, feedback, level);
        });
        return out;
    }

    // The resonance (clamped to 0..1) and, where it changed, its coefficients; true then.
    bool takeResonance(double resonance) noexcept
    {
        const double r = std::clamp(resonance, 0.0, 1.0);
        if (r == resonance_)
            return false;
        resonance_ = r;
        recomputeResoCoeffs();
        return true;
    }

    // While a voice manager renders a block, the lanes of VoiceTailLanes run this ladder's
    // per-sample coefficient steps and output stage in its lane, with the resonance settled
    // and no step override (runsInLanes()).
    bool runsInLanes(double resonance) const noexcept
    {
        return oversampleOverride_ == 0 && std::clamp(resonance, 0.0, 1.0) == resonance_;
    }

    double sampleRate() const noexcept { return sampleRate_; }
    double cutoff() const noexcept { return tail_->ladderCutoff[lane_]; }
    double resonance() const noexcept { return resonance_; }
    double feedbackK() const noexcept { return tail_->feedbackK[lane_]; }
    double levelCompensation() const noexcept { return tail_->levelComp[lane_]; }
    double effectiveFeedback() const noexcept { return tail_->feedback[lane_]; }
    double outputLevel() const noexcept { return tail_->outputLevel[lane_]; }
    double selfOscillationBlend() const noexcept { return tail_->selfOscBlend[lane_]; }
    double highResonanceBlend() const noexcept { return tail_->highResoBlend[lane_]; }
    double driftDepth() const noexcept { return tail_->driftDepth[lane_]; }
    double stepCoefficient() const noexcept { return tail_->stepCoeff[lane_]; }
    // The step coefficient of the steps the ladder takes: stepCoefficient() but under an
    // override that halves them.
    double effectiveStepCoefficient() const noexcept
    {
        return stepsPerSample_ == oversampling_ ? stepCoefficient() : overriddenStepCoeff_;
    }
    int oversamplingFactor() const noexcept { return oversampling_; }
    int stepsPerSample() const noexcept { return stepsPerSample_; }

protected:
    // Only where the copy is bound to a lane of its own at once (a voice's copy, a
    // SoloLadder's): a plain copy would share the original's lane.
    LadderLPF(const LadderLPF&) = default;
    LadderLPF& operator=(const LadderLPF&) = default;
    friend class Voice;

private:
    double clampCutoff(double hz) const noexcept
    {
        double f;
        clampLadderCutoff(f, hz, 0.49 * sampleRate_);
        return f;
    }
    // The output level with the self-oscillation gain blended in.
    double levelWith(double selfOscGain) const noexcept
    {
        double level;
        ladderOutputLevel(level, levelCompensation(), selfOscillationBlend(), selfOscGain);
        return level;
    }
    // The drift-dependent half of recomputeCutoffCoeffs(): the step coefficients only.
    void recomputeStepCoeffs() noexcept;
    // The parts of the two recomputes that stay scalar in setCutoffsAndResonances(): the
    // override's step count and coefficient from the step coefficient g, and the output
    // level (a table search and an exp2) from log2 of the cutoff.
    void setStepCoeff(double g) noexcept;
    // The rows that the rate and the sub-steps give: the highest cutoff, the sub-step rate and
    // the highest step cutoff.
    void setRateRows() noexcept;
    void recomputeOutputLevel(double log2Cutoff) noexcept;
    double log2CutoffForFall(double f) const noexcept;
    // The feedback's factors from the cutoff f (log2 f = l): its fall and near-Nyquist fade.
    struct CutoffFeedback {
        double fall;
        double unfaded;
    };
    CutoffFeedback cutoffFeedback(double f, double l) const noexcept;
    static void setCutoffsAndResonancesAvx2(LadderLPF* const* ladders, const double* hz, const double* resonance,
                                            int count) noexcept;

    VoiceTailLanes* tail_ = nullptr;
    int lane_ = 0;
    double sampleRate_ = 48000.0;
    double resonance_ = 0.0; // 0..1
    double s_[4] = {0.0, 0.0, 0.0, 0.0};
    int oversampling_ = 2;
    int oversampleOverride_ = 0; // 0: none
    int stepsPerSample_ = 2;
    double overriddenStepCoeff_ = 0.0; // per step where the override halves the steps
    std::size_t selfOscSegment_ = 1;   // where the self-oscillation level's search starts
    // setControlTarget()'s last cutoff (after the clamp) and the targets it gave: the same
    // cutoff gives the same targets (a held note's).
    double targetCutoff_ = std::numeric_limits<double>::quiet_NaN();
    double targetFeedbackFactor_ = 1.0;
    double targetSelfOscGain_ = 1.0;
    void takeControlTarget(double clampedHz) noexcept;
};

} // namespace orl::dsp
