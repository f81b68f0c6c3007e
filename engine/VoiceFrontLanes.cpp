/*
 * Renders both oscillators, their saturation, the mix and the high-pass for a chosen set of voice
 * lanes, one row of ladder inputs per sample. A run loads each lane's state from the rows into
 * local values, steps it through the samples, then stores back what changed, so the rows are stale
 * until the run ends. With AVX2 the lanes go in groups; otherwise they go one by one, a sample at
 * a time, through the same template.
 */
#include "engine/VoiceFrontLanes.h"

#include "engine/FastTanh.h"
#include "engine/LaneGroup.h"
#include "engine/voice/HighPassStage.h"
#include "engine/voice/LaneOps.h"
#include "engine/voice/Lanes.h"
#include "engine/voice/MixStage.h"
#include "engine/voice/OscillatorStage.h"

#include <bit>

namespace orl::dsp {

namespace {

// One oscillator of the lanes of a OneLane or LaneGroup, held in registers through the
// samples of a run: Oscillator::process() of a sawtooth, pulse or square.
template <class L>
struct OscillatorRun {
    L phase, increment, dt, width, scale, previousPhase, wrapped, lastOutput;
    LaneMaskOf<L> saw;
    bool allSaw;

    template <class Lanes>
    OscillatorRun(const OscillatorLanes& o, const Lanes& lanes) noexcept
    {
        lanes.get(phase, o.phase);
        lanes.get(increment, o.increment);
        lanes.get(width, o.width);
        lanes.get(scale, o.scale);
        lanes.get(previousPhase, o.previousPhase);
        lanes.get(wrapped, o.wrapped);
        lanes.get(lastOutput, o.lastOutput);
        // The increment's size without its sign, since the step and the pulse take dt as a width
        // in phase.
        absLanes(dt, increment);
        L sawRow;
        lanes.get(sawRow, o.saw);
        saw = sawRow != 0.0;
        allSaw = allLanes(saw);
    }

    // Stores only what next() changes; increment, width, scale and the waveform are settings that
    // the run just reads.
    template <class Lanes>
    void save(OscillatorLanes& o, const Lanes& lanes) const noexcept
    {
        lanes.put(o.phase, phase);
        lanes.put(o.previousPhase, previousPhase);
        lanes.put(o.wrapped, wrapped);
        lanes.put(o.lastOutput, lastOutput);
    }

    void next(L& value) noexcept
    {
        L stepAtPhase;
        bandLimitedStep(stepAtPhase, phase, dt);
        sawtoothWave(value, phase, stepAtPhase);
        // One lane without a sawtooth makes the whole group compute the pulse; the mask then keeps
        // the sawtooth in the lanes that have it. The scale applies to the pulse alone.
        if (!allSaw) {
            L pulse;
            pulseWave(pulse, phase, dt, width, stepAtPhase);
            value = saw ? value : pulse * scale;
        }
        LaneMaskOf<L> wraps;
        advancePhase(phase, previousPhase, wraps, increment);
        // The wrap flag is kept as 1.0 or 0.0 because it shares the rows' number type.
        wrapped = wraps ? L{} + 1.0 : L{};
        lastOutput = value;
    }
};

// `samples` samples of the lanes of a OneLane or LaneGroup, their state held between the
// first and the last.
template <class Lanes>
void runFront(VoiceFrontLanes& f, double* x, int samples, std::ptrdiff_t rowStride, const Lanes& lanes) noexcept
{
    using L = typename Lanes::Lane;
    OscillatorRun<L> vco1(f.vco1, lanes);
    OscillatorRun<L> vco2(f.vco2, lanes);
    L waveGain1, waveGain2, mixGain1, mixGain2, highPassCoeff, vco2Previous, vco2Last, highPassInput, highPassOutput;
    lanes.get(waveGain1, f.waveGain1);
    lanes.get(waveGain2, f.waveGain2);
    lanes.get(mixGain1, f.mixGain1);
    lanes.get(mixGain2, f.mixGain2);
    lanes.get(highPassCoeff, f.highPassCoeff);
    lanes.get(vco2Previous, f.vco2Previous);
    lanes.get(vco2Last, f.vco2Last);
    lanes.get(highPassInput, f.highPassInput);
    lanes.get(highPassOutput, f.highPassOutput);
    for (int n = 0; n < samples; ++n, x += rowStride) {
        L u1, u2, t1, t2, a1, a2, in, out;
        vco1.next(u1);
        vco2.next(u2);
        fastTanh(t1, u1);
        fastTanh(t2, u2);
        levelledWave(a1, t1, waveGain1);
        levelledWave(a2, t2, waveGain2);
        // Shift before storing the new output, or both would hold the same sample. The value kept
        // is saturated and levelled, but without the mix gain.
        vco2Previous = vco2Last;
        vco2Last = a2;
        mixWaves(in, a1, mixGain1, a2, mixGain2);
        highPassStep(out, in, highPassCoeff, highPassInput, highPassOutput);
        lanes.put(x, 0.5 * out);
    }
    vco1.save(f.vco1, lanes);
    vco2.save(f.vco2, lanes);
    lanes.put(f.vco2Previous, vco2Previous);
    lanes.put(f.vco2Last, vco2Last);
    lanes.put(f.highPassInput, highPassInput);
    lanes.put(f.highPassOutput, highPassOutput);
}

// Four lanes at a time: each operation the one-lane one on each lane, in the same order and
// rounding (AVX2 without FMA); only the lanes of the mask are stored.
[[gnu::target("avx2"), gnu::flatten]] void runAvx2(VoiceFrontLanes& f, double* x, int samples,
                                                   std::ptrdiff_t rowStride, std::uint32_t laneMask) noexcept
{
    // take() has to remove the lanes it takes from m, as nothing else here ends the loop.
    for (std::uint32_t m = laneMask; m != 0;)
        runFront(f, x, samples, rowStride, LaneGroup::take(m));
}

} // namespace

void VoiceFrontLanes::runLane(int i, double* x) noexcept
{
    // A stride of 0 will do, because a single sample never reaches a second row.
    runFront(*this, x, 1, 0, OneLane{i});
}

void VoiceFrontLanes::run(std::uint32_t laneMask, double* x, int samples, std::ptrdiff_t rowStride) noexcept
{
    if (kHasAvx2) {
        runAvx2(*this, x, samples, rowStride, laneMask);
        return;
    }
    // Each pass clears the lowest set bit: mask 0b1010 runs lane 1, then lane 3, then stops. An
    // empty mask leaves x and the state untouched.
    for (int n = 0; n < samples; ++n, x += rowStride)
        for (std::uint32_t m = laneMask; m != 0; m &= m - 1)
            runLane(std::countr_zero(m), x);
}

} // namespace orl::dsp
