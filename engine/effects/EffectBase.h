#pragma once
// Interface of every effect type in the rack.
// prepare(sampleRate) sets the rate (a rate not above 0 counts as 48000) and
// rebuilds rate-dependent state; reset() clears sound state and keeps settings;
// process() runs one stereo sample in place and touches only memory sized
// before it (in the object or in prepare).
#include <cstddef>
#include <cstdint>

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

    // Incremental reset, for types whose sound state (reverb tanks, long delay
    // lines) is too large to clear inside one audio block. beginReset() starts a
    // reset and clears what is cheap; clearStep(maxBytes) clears at most maxBytes
    // more and returns how many bytes are still to clear. Until that reaches 0 the
    // rack keeps the slot silent. Types with small state keep the defaults.
    virtual void beginReset() { reset(); }
    virtual std::size_t clearStep(std::size_t /*maxBytes*/) { return 0; }
};

} // namespace orl::dsp
