#pragma once
// The effects rack: five slots in series, each running one effect type or
// nothing, with a bypass switch per slot.
// prepare(sampleRate) prepares every instance of every slot (types selected
// later are ready); reset() clears all sound state at once; process() runs on
// the audio thread and touches only memory sized in prepare.
//
// Threads: everything runs on the audio thread, or while processing is
// stopped, except requestReset() and requestResetActive(), which any thread may
// call (the reset itself is handed over and runs in the next beginBlock()),
// and makeResident() and makeRequestedResident(), which a thread other than
// the audio thread calls while the audio thread runs; the owner keeps those
// two calls, and a prepare() at a new rate, from running at the same time.
// Memory: every instance's rings are allocated with the slot, and only their
// starts are made resident until a type change selects that instance. A reset
// only restarts the rings, which read as zero beyond what was written since
// (DelayRing): it costs the same for any effect and clears nothing, so a reset
// on the audio thread is done within its block and the effect sounds at once,
// and an instance never selected costs only its rings' starts. The thread that
// chooses a type makes its memory resident first (makeResident()); a type
// chosen on the audio thread is noted, and another thread makes it resident
// within a few milliseconds (makeRequestedResident(); the instrument's
// EffectResidencyWorker), every ring's front first, so that each stays ahead
// of the ring's writes. Until then its rings write
// within their first kStartLeadSeconds, which the host's thread made resident
// for every instance when the rack was prepared for its rate, before the
// first block (makeSelectedResident()): the audio thread takes no page fault.
#include "engine/effects/Arpeggiator.h"
#include "engine/effects/Compressor.h"
#include "engine/effects/Delay.h"
#include "engine/effects/DigitalChorus.h"
#include "engine/effects/Distortion.h"
#include "engine/effects/EQ3Band.h"
#include "engine/effects/EffectBase.h"
#include "engine/effects/Flanger.h"
#include "engine/effects/Phaser.h"
#include "engine/effects/PitchChorus.h"
#include "engine/effects/Reverb.h"
#include "engine/effects/StudioChorus.h"
#include "engine/effects/SynthChorus.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace orl::dsp {

class EffectSlot {
public:
    // Type values 0..15 ("Off", twelve types, three reserved).
    static constexpr int kTypeCount = 16;

    EffectSlot() = default;
    EffectSlot(const EffectSlot&) = delete;
    EffectSlot& operator=(const EffectSlot&) = delete;

    // The slot's instance for t, or null for "Off", the reserved values and the
    // types not built into the slot.
    EffectBase* resolve(EffectType t);

    void setType(EffectType t);
    // audio thread, or processing stopped. The instrument's type change:
    // setType(t) and resetActive(); an instance for t not yet made resident is
    // noted for makeRequestedResident().
    void changeType(EffectType t);
    // main thread, while the audio thread may run the slot: makes the rings of
    // the instance for t resident (ZeroedBuffer::makeResident); 0, or the
    // system's error.
    int makeResident(EffectType t);
    // off the audio thread: the types changeType() noted since the last call
    // (bit()); the caller makes them resident, then says so with noteResident().
    std::uint16_t takeResidencyRequests() noexcept
    {
        return residencyRequests_.exchange(0, std::memory_order_relaxed);
    }
    // off the audio thread: the instances for the types in `types` (bit()) are resident.
    void noteResident(std::uint16_t types) noexcept { resident_.fetch_or(types, std::memory_order_relaxed); }
    // main thread, while the audio thread may run the slot: makes the first
    // `samples` of every ring of every instance resident, so that a type
    // chosen on the audio thread takes no page fault before another thread
    // makes the rest of it resident. 0, or the first error.
    int makeStartsResident(std::size_t samples);
    // Processing stopped, after a prepare() that may have given effects new
    // memory: no instance counts as resident.
    void forgetResidency() noexcept { resident_.store(0, std::memory_order_relaxed); }
    void prepare(double sampleRate);
    // Clears every instance.
    void reset();
    // Clears the active effect.
    void resetActive();

    void setParam(int p, double v);
    void setTempo(double bpm);
    void process(double& l, double& r);

    EffectType type = EffectType::Off;
    EffectBase* active = nullptr;

    // One instance of every effect type, in this order.
    DigitalChorus digitalChorus;
    SynthChorus synthChorus;
    StudioChorus studioChorus;
    Delay delay;
    Phaser phaser;
    Flanger flanger;
    EQ3Band eq;
    Compressor compressor;
    Distortion distortion;
    Reverb reverb;
    PitchChorus pitchChorus;
    Arpeggiator arpeggiator;

    // A type's bit in a set of types.
    static std::uint16_t bit(EffectType t) noexcept { return static_cast<std::uint16_t>(1u << (static_cast<unsigned>(t) & 15u)); }

private:
    // Types made resident off the audio thread, and types chosen on the audio
    // thread without that, one bit per type value.
    std::atomic<std::uint16_t> resident_{0};
    std::atomic<std::uint16_t> residencyRequests_{0};
};

class EffectsRack {
public:
    static constexpr int kSlotCount = 5;
    // How long a type chosen on the audio thread runs on memory made resident
    // ahead: what its rings write until makeRequestedResident() makes the rest
    // resident, which the instrument's residency worker calls every few
    // milliseconds, so that a look held up by the machine's load still comes
    // in time; that call's windows are as long.
    static constexpr double kStartLeadSeconds = 0.040;
    // The samples of every ring that kStartLeadSeconds makes resident ahead.
    static std::size_t startLeadSamples(double sampleRate) noexcept
    {
        return static_cast<std::size_t>(std::ceil(sampleRate * kStartLeadSeconds));
    }

    void prepare(double sampleRate);
    // Whether the last prepare() was at sampleRate: a prepare() at another
    // rate gives the rings new memory.
    bool preparedFor(double sampleRate) const noexcept { return sampleRate == preparedRate_; }
    // main thread (the host's set-up of processing), processing stopped, once
    // the slots' types are applied: after a prepare() at a new rate, which may
    // have given effects new lines, makes the selected effects' memory resident
    // (see makeResident()), and the first kStartLeadSeconds of every ring of
    // every slot's instances (EffectSlot::makeStartsResident()), so that a type
    // the audio thread chooses in its first blocks takes no page fault before
    // makeRequestedResident(). 0, or the first error.
    int makeSelectedResident();
    void reset();
    void resetActive();
    // Clears the slot's active effect, as a type change needs.
    void resetSlot(int slot);
    void setSlotType(int slot, EffectType t);
    // The instrument's type change (EffectSlot::changeType).
    void changeSlotType(int slot, EffectType t);
    // main thread, while the audio thread may run the rack, when the slot's type
    // is chosen there and before the change is handed over: makes the memory
    // of the slot's instance for t resident, so that its first blocks on the
    // audio thread take no page fault. 0, or the system's error
    // (the memory then faults in on the audio thread, as it would have).
    int makeResident(int slot, EffectType t);
    // off the audio thread, while the audio thread may run the rack: makes
    // resident the types chosen on the audio thread since the last call, all
    // slots' together, front first (makeEffectsResident()) in windows of
    // kStartLeadSeconds. 0, or the first error.
    int makeRequestedResident();
    void setSlotParam(int slot, int p, double v);
    void reapplyAllParams(int slot, const std::array<double, kEffectKnobCount>& values);
    void setSlotBypassed(int slot, bool on);
    bool slotBypassed(int slot) const;

    // audio thread
    void setTempo(double bpm);
    void process(double& left, double& right);
    Arpeggiator* activeArpeggiator();

    // any thread: real-time safe. The reset runs in the next beginBlock().
    void requestReset();
    void requestResetActive();

    // audio thread, once per block after the block's parameter changes and
    // before its first sample: runs the handed-over resets.
    void beginBlock();

    std::array<EffectSlot, kSlotCount> slots{};
    bool bypassed[kSlotCount] = {};

private:
    static constexpr std::uint32_t kRequestReset = 1u;
    static constexpr std::uint32_t kRequestResetActive = 2u;

    std::atomic<std::uint32_t> requests_{0};
    // The rate of the last prepare() (0 before the first), and whether it was
    // new since the last makeSelectedResident().
    double preparedRate_ = 0.0;
    bool newRate_ = false;
};

static_assert(EffectsRack::kSlotCount == 5, "the rack has five slots");
static_assert(kEffectKnobCount == 8, "every slot has eight knobs");

} // namespace orl::dsp
