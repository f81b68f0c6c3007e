#pragma once
// Interface of every effect type in the rack.
// prepare(sampleRate) sets the rate (a rate not above 0 counts as 48000) and
// rebuilds rate-dependent state; reset() clears sound state and keeps settings,
// at a cost that does not grow with the effect's memory (fit for any block);
// process() runs one stereo sample in place and touches only memory sized
// before it (in the object or in prepare).
#include "engine/Clamp.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>

namespace orl::dsp {

// Item index of the "FX %d Type" parameters.
enum class EffectType : std::uint8_t {
    Off = 0,
    SynthChorus = 1,
    StudioChorus = 2,
    DigitalChorus = 3,
    Delay = 4,
    Phaser = 5,
    Flanger = 6,
    EQ = 7,
    Compressor = 8,
    Distortion = 9,
    Reverb = 10,
    PitchChorus = 11,
    Arpeggiator = 12,
    // 13..15 are reserved and behave as Off.
};

inline constexpr int kEffectKnobCount = 8;

// Called with each block of an effect's large memory (EffectBase::forEachRing).
class RingVisitor {
public:
    virtual ~RingVisitor() = default;
    virtual void operator()(std::span<double> ring) = 0;
};

class EffectBase {
public:
    virtual ~EffectBase() = default;
    // main thread or audio thread, never alongside process()
    virtual void prepare(double sampleRate) = 0;
    virtual void reset() = 0;
    // Clamps value01 into 0..1; ignores an index outside the type's own knobs.
    virtual void setParam(int index, double value01) = 0;
    // Host tempo; only the Delay and the Arpeggiator use it.
    virtual void setTempo(double /*bpm*/) {}
    // audio thread
    virtual void process(double& left, double& right) = 0;

    // Any thread: visit(ring) for each block of large memory (rings) that
    // process() writes, so that the owner can make it resident
    // before the effect is selected. The blocks change only in prepare(); types
    // without large memory keep the default.
    virtual void forEachRing(RingVisitor& /*visit*/) {}
};

// Knob and rate helpers shared by the effect types. Knob values arrive
// normalised; the types clamp them with clampUnit (NaN to 0).

// A rate not above 0 (or not finite) counts as 48000 Hz.
inline double effectRate(double sampleRate) noexcept
{
    return sampleRate > 0.0 && std::isfinite(sampleRate) ? sampleRate : 48000.0;
}

// Discrete knobs round to the nearest integer, halves away from zero.
inline int roundHalfAway(double v) noexcept
{
    return static_cast<int>(std::lround(v));
}

// One-pole low-pass coefficient for s += (x - s) * c: c = 1 - exp(-2 pi fc / fs).
inline double onePoleCoeff(double cutoffHz, double sampleRate) noexcept
{
    return 1.0 - std::exp(-2.0 * std::numbers::pi * cutoffHz / sampleRate);
}

// Equal-power dry and wet gains for a mix knob of 0..1: cos and sin of mix x pi/2.
struct EqualPowerMix {
    double dry = 1.0;
    double wet = 0.0;

    void set(double mix) noexcept
    {
        dry = std::cos(mix * std::numbers::pi / 2.0);
        wet = std::sin(mix * std::numbers::pi / 2.0);
    }
};

} // namespace orl::dsp
