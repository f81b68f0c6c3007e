#pragma once
// The per-sample work of up to 32 voices from their oscillators to the ladder's input, field
// by field with one lane per voice, so that four voices run side by side in vector
// registers: both VCOs' waveforms and phases, their saturation and the mix through the
// high-pass. Audio-thread state of a voice manager (VoiceBank), whose voices keep this part
// of their state in their lanes (Voice::bindLanes()); run() runs it for the voices whose VCOs
// run a sawtooth, pulse or square without sync, cross modulation or a pending sync transient
// and whose VCO2 is not on its HI range (Voice::runsFrontInLanes()). The voice keeps its
// pitches and control points; it gives its lane what the lanes read of its waveforms and
// pulse widths before a block and after each control point (Voice::tuneFrontLane()).
// run() computes each lane's expressions in the voice's own order, without fused
// multiply-adds, so every lane comes out bit for bit as the voice's own code.
#include "engine/Filter.h"
#include "engine/voice/MixStage.h"

#include <cstddef>
#include <cstdint>

namespace orl::dsp {

// One oscillator per lane: a sawtooth where `saw` is set, otherwise a pulse of `width` whose
// level is multiplied by `scale` (a narrow pulse's loss; 1 elsewhere).
struct OscillatorLanes {
    static constexpr int kLanes = LadderLanes::kLanes;

    alignas(32) double phase[kLanes] = {};
    alignas(32) double increment[kLanes] = {}; // cycles per sample, signed
    alignas(32) double previousPhase[kLanes] = {};
    alignas(32) double lastOutput[kLanes] = {};
    alignas(32) double wrapped[kLanes] = {};   // 1 where the last step wrapped, else 0
    alignas(32) double saw[kLanes] = {};       // 1 for a sawtooth, else 0
    alignas(32) double width[kLanes] = {};
    alignas(32) double scale[kLanes] = {};
};

struct VoiceFrontLanes {
    static constexpr int kLanes = LadderLanes::kLanes;

    OscillatorLanes vco1;
    OscillatorLanes vco2;
    alignas(32) double waveGain1[kLanes] = {};
    alignas(32) double waveGain2[kLanes] = {};
    alignas(32) double mixGain1[kLanes] = {};
    alignas(32) double mixGain2[kLanes] = {};
    alignas(32) double vco2Last[kLanes] = {};     // VCO2's last two mixed outputs, for the cross modulation
    alignas(32) double vco2Previous[kLanes] = {};
    alignas(32) double highPassCoeff[kLanes] = {};
    alignas(32) double highPassInput[kLanes] = {}; // the high-pass's last input and output
    alignas(32) double highPassOutput[kLanes] = {};

    // `samples` samples of the lanes whose bit is set in laneMask (bit i: lane i): both VCOs,
    // the saturation and the mix, whose result goes to the ladder's input rows (a LadderLanes
    // row: lane i at x[i]) in those lanes: the first sample's to x, each next one's
    // rowStride doubles further on.
    void run(std::uint32_t laneMask, double* x, int samples = 1, std::ptrdiff_t rowStride = 0) noexcept;
    // The same one lane at a time: what runs where the processor lacks AVX2, and the
    // definition run() is held to, bit for bit.
    void runLane(int lane, double* x) noexcept;
};

} // namespace orl::dsp
