#pragma once
// The effects rack: five slots in series, each running one effect type or
// nothing, with a bypass switch per slot.
// prepare(sampleRate) prepares every instance of every slot (types selected
// later are ready); reset() clears all sound state at once and is meant for
// when processing is stopped; process() runs on the audio thread and touches
// only memory sized in prepare.
//
// Threads: everything runs on the audio thread, or while processing is
// stopped, except requestReset() and requestResetActive(), which any thread may
// call (the reset itself is handed over and runs in the next beginBlock()),
// and makeResident(), which the main thread calls while the audio thread runs.
// Resets on the audio thread clear large state a bounded number of bytes per
// block; a slot whose active effect is still being cleared stays silent.
// Memory: every instance's rings are allocated with the slot but stay untouched
// (and not resident) until a type change selects that instance. Resets clear
// only what was written since the last clear, so an instance never selected
// costs nothing, and one selected for the first time sounds at once: its
// memory reads as zero. The thread that chooses a type makes its memory
// resident first (makeResident()); a type chosen on the audio thread is noted,
// and the main thread makes it resident at its next turn
// (makeRequestedResident()). A type change clears the instance it leaves in
// the background, so that choosing it again finds it clean and it sounds at once.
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
    // setType(t) and resetActive(); the instance left behind starts clearing in
    // the background, and an instance for t not yet made resident is noted for
    // makeRequestedResident().
    void changeType(EffectType t);
    // main thread, while the audio thread may run the slot: makes the rings of
    // the instance for t resident (ZeroedBuffer::makeResident); 0, or the
    // system's error.
    int makeResident(EffectType t);
    // main thread: makes resident what changeType() noted; 0, or the first error.
    int makeRequestedResident();
    // Processing stopped, after a prepare() that may have given effects new
    // memory: no instance counts as resident.
    void forgetResidency() noexcept { resident_.store(0, std::memory_order_relaxed); }
    void prepare(double sampleRate);
    // Clears every instance at once.
    void reset();
    // Starts clearing the active effect; the slot is silent until it is done.
    void resetActive();
    // Starts clearing every instance; the slot is silent until the active one is done.
    void beginResetAll();
    // Clears up to `budget` bytes of pending resets, the active effect first;
    // spends from the budget what it clears.
    void continueClear(std::size_t& budget);
    // As continueClear(), for the active effect only; true once it is clear.
    bool continueClearActive(std::size_t& budget);
    // True while the active effect is still being cleared.
    bool clearing() const noexcept;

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

private:
    static std::uint16_t bit(EffectType t) noexcept { return static_cast<std::uint16_t>(1u << (static_cast<unsigned>(t) & 15u)); }
    bool clearOne(EffectType t, std::size_t& budget);

    // Starts clearing t's instance; it stays selectable.
    void startClearing(EffectType t);

    // Types whose incremental reset is still running, one bit per type value.
    std::uint16_t clearingMask_ = 0;
    // Types made resident by the main thread, and types chosen on the audio
    // thread without that, one bit per type value.
    std::atomic<std::uint16_t> resident_{0};
    std::atomic<std::uint16_t> residencyRequests_{0};
};

class EffectsRack {
public:
    static constexpr int kSlotCount = 5;
    // What resets may clear per frame of a block on the audio thread: for
    // active effects, which are silent until clean, 8 MiB in a 64-frame block,
    // so that an effect in use (at most some 8 MB) is reset within the block
    // that resets it; then for instances left behind 2 MiB more. Together
    // about a fifth of the block's 1.33 ms at 48 kHz even from memory that is
    // out of the caches (BM_ClearBudgetOf64FrameBlock).
    static constexpr std::size_t kClearActiveBytesPerFrame = 131072;
    static constexpr std::size_t kClearBytesPerFrame = 32768;

    void prepare(double sampleRate);
    // main thread, processing stopped, once the slots' types are applied: after
    // a prepare() at a new rate, which may have given effects new lines, makes
    // the selected effects' memory resident (see makeResident()). 0, or the
    // system's error.
    int makeSelectedResident();
    void reset();
    void resetActive();
    // Starts clearing the slot's active effect, as a type change needs; the
    // slot is silent until that is done (see beginBlock()).
    void resetSlot(int slot);
    void setSlotType(int slot, EffectType t);
    // The instrument's type change (EffectSlot::changeType).
    void changeSlotType(int slot, EffectType t);
    // main thread, while the audio thread may run the rack, when the slot's type
    // is chosen there and before the change is handed over: makes the memory
    // of the slot's instance for t resident, so that its clearing and first
    // blocks on the audio thread take no page fault. 0, or the system's error
    // (the memory then faults in on the audio thread, as it would have).
    int makeResident(int slot, EffectType t);
    // main thread, while the audio thread may run the rack: makes resident the
    // types chosen on the audio thread since the last call. 0, or the first error.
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
    // before its first sample: runs the handed-over resets and goes on clearing
    // large state, so that a reset of a small type made by those changes is
    // done before the block sounds.
    void beginBlock(int nFrames);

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
