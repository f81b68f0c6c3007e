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
// chosen on the audio thread is noted, the rack rings its owner's
// ResidencyBell, and the thread listening there makes it resident at once
// (makeRequestedResident(); the instrument's EffectResidencyWorker), every
// ring's front first, so that each stays ahead of the ring's writes. Until
// then its rings write within their first kStartLeadSeconds, which the host's
// thread made resident for every instance when the rack was prepared for its
// rate, before the first block (makeSelectedResident()): the audio thread
// takes no page fault. Where the other thread is later than that lead (a
// loaded machine), the slot does not run its effect on into memory that may
// not be resident: over the lead's last kFadeSeconds it crossfades from
// the effect to its own input, then passes its input on, the effect stopped,
// until the memory is resident; then the effect starts again from its rings'
// starts and fades in (below). A late thread costs the effect's first
// moments, never the sound that reaches the slot. A slot holds only where its
// owner says that another thread serves its requests and the block is
// rendered in real time (beginBlock()); offline, where no deadline is
// missed, the effect runs on.
// A type change is never heard as a step: the slot crossfades from what it
// ran to its own input over kFadeSeconds, then starts the chosen effect from
// silence and fades it in over as long: the effect's input rises from silence,
// so that what the effect delays comes in as gradually (a delay line's first
// echo, a chorus's wet line), and its output is crossfaded in from the slot's
// input, so that an effect that is loud at a low input (a distortion, a
// compressor's makeup gain) rises as gradually. An effect that starts again
// after a wait fades in the same way.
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

// How the audio thread wakes the thread that makes effect memory resident:
// that thread sleeps here while nothing is asked of it, and a ring wakes it
// at once, whatever the host's other threads are doing. Never destroyed
// while a rack that rings it may run.
class ResidencyBell {
public:
    // any thread: real-time safe. No lock, no allocation; one futex wake (a
    // system call that never blocks) when the listener sleeps and has not been
    // rung since its last answer(), else none.
    void ring() noexcept
    {
        if (rung_.exchange(true, std::memory_order_acq_rel))
            return;
        count_.fetch_add(1, std::memory_order_seq_cst);
        count_.notify_one();
    }
    // the listening thread, before it looks for requests: what sleep() waits
    // past. A ring after this call is never lost.
    std::uint32_t answer() noexcept
    {
        rung_.exchange(false, std::memory_order_acq_rel);
        return count_.load(std::memory_order_seq_cst);
    }
    // the listening thread: sleeps until a ring after answer() gave `seen`.
    void sleep(std::uint32_t seen) const noexcept { count_.wait(seen, std::memory_order_seq_cst); }

private:
    // Whether a ring came since the listener's last answer(): the rings
    // after the first cost no system call.
    std::atomic<bool> rung_{false};
    std::atomic<std::uint32_t> count_{0};
};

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

    // At once: the slot runs t's instance from the next sample, as it is.
    void setType(EffectType t);
    // audio thread, or processing stopped. The instrument's type change: t's
    // instance is reset and gets the knobs from now on, while the slot fades
    // out what it ran (kFadeSeconds), then fades in t's instance from silence
    // (at once where nothing sounded before, or only the Arpeggiator, which
    // shapes no sound). An instance for t whose rings reach past the resident
    // lead and that is not yet made resident is noted for
    // makeRequestedResident(), and the slot waits for it (see process()).
    // Whether that noted a type not noted yet (the owner's thread is to be
    // woken).
    bool changeType(EffectType t);
    // audio thread: the active effect starts over from silence as a change to
    // its own type does, faded out first (a change under way does this already).
    void startOver();
    // main thread, while the audio thread may run the slot: makes the rings of
    // the instance for t resident (ZeroedBuffer::makeResident); 0, or the
    // system's error. Either way the slot no longer waits for t: after an
    // error its memory faults in on the audio thread, as it always would have.
    int makeResident(EffectType t);
    // off the audio thread: the types changeType() noted since the last call
    // (bit()); the caller makes them resident, then says so with noteResident().
    std::uint16_t takeResidencyRequests() noexcept
    {
        return residencyRequests_.exchange(0, std::memory_order_relaxed);
    }
    // any thread: whether changeType() noted a type not taken yet.
    bool residencyRequested() const noexcept { return residencyRequests_.load(std::memory_order_relaxed) != 0; }
    // off the audio thread, once the instances for the types in `types`
    // (bit()) are resident (or could not be made so): the slot stops waiting
    // for them from its next beginBlock().
    void noteResident(std::uint16_t types) noexcept { resident_.fetch_or(types, std::memory_order_release); }
    // off the audio thread, while the types in `types` (bit()) are made
    // resident front first: the first `front` samples of every ring of their
    // instances are resident, so that a slot waiting for one of them runs on
    // that far (0, 0 once done).
    void noteResidentFront(std::uint16_t types, std::size_t front) noexcept
    {
        front_.store(static_cast<std::uint64_t>(types) << kFrontBits | (front & kFrontMask), std::memory_order_release);
    }
    // main thread, while the audio thread may run the slot: makes the first
    // `samples` of every ring of every instance resident, so that a type
    // chosen on the audio thread takes no page fault before another thread
    // makes the rest of it resident. 0, or the first error.
    int makeStartsResident(std::size_t samples);
    // Processing stopped, after a prepare() that may have given effects new
    // memory: no instance counts as resident.
    void forgetResidency() noexcept { resident_.store(0, std::memory_order_relaxed); }
    void prepare(double sampleRate);
    // Clears every instance; a change under way ends at once.
    void reset();
    // Clears the active effect at once; a change under way ends at once.
    void resetActive();

    void setParam(int p, double v);
    void setTempo(double bpm);
    // audio thread, once per block before its first sample: whether the slot
    // may hold this block (another thread serves its requests, and the block
    // is rendered in real time); a type it waits for that is now resident
    // ends the wait, and one being made resident lets it run as far as that has come.
    void beginBlock(bool mayHold) noexcept;
    // audio thread. While the slot waits for its type's memory and may hold,
    // the effect runs only as far into its rings as they are known to be
    // resident (the lead, or the front noteResidentFront() gives): over the
    // last kFadeSeconds before that the slot crossfades to its input, then
    // passes its input on with the effect stopped. When the wait ends, a
    // stopped effect starts again from its rings' starts and fades in.
    void process(double& l, double& r);
    // audio thread: the instance the slot runs: the active one, or while a
    // change fades out, the one before it (null: the slot passes its input).
    EffectBase* sounding() const noexcept { return sounding_; }
    // audio thread: the slot passes its input on, its effect stopped, until its memory is resident.
    bool holding() const noexcept { return held_; }
    // audio thread: the active type's memory past the lead is not known to be resident yet.
    bool waiting() const noexcept { return changing_ ? awaitsResidency(type) : waiting_; }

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

    // How long the slot's fades take: a type change's fade-out of what the
    // slot ran and fade-in of the chosen effect, and a waiting slot's to its
    // input and back. The instrument's 10 ms mute ramp at a type change falls
    // over its first 2.5 ms: the effect before is gone as it reaches silence,
    // and the chosen one is in before the ramp rises again.
    static constexpr double kFadeSeconds = 0.0025;

private:
    // The guarded sample path (process()): a change, a wait, a fade.
    void processGuarded(double& l, double& r);
    // The slot runs the active instance from now on: reset where it ran
    // before (the others were reset when chosen), faded in when `fadeIn`, and
    // waiting while its type's memory is not resident yet.
    void switchOver(bool fadeIn) noexcept;
    // The effect, started over from its rings' starts, fades in.
    void startFresh() noexcept;
    // The effect sounds in full from the next sample: no fade under way.
    void sounds() noexcept;
    // Whether t's memory reaches past the lead and is not known to be resident.
    bool awaitsResidency(EffectType t) const noexcept
    {
        return (longTypes_ & bit(t)) != 0 && (resident_.load(std::memory_order_acquire) & bit(t)) == 0;
    }
    // The sounding effect starts over: what it runs from now on is within its
    // rings' starts again.
    void restarted() noexcept
    {
        ran_ = 0;
        held_ = false;
    }

    // Types made resident off the audio thread, and types chosen on the audio
    // thread without that, one bit per type value.
    std::atomic<std::uint16_t> resident_{0};
    std::atomic<std::uint16_t> residencyRequests_{0};
    // The types being made resident (the high bits) and how far they are
    // (samples from the rings' starts, the low bits).
    static constexpr unsigned kFrontBits = 48;
    static constexpr std::uint64_t kFrontMask = (std::uint64_t{1} << kFrontBits) - 1;
    std::atomic<std::uint64_t> front_{0};

    // Set in prepare(): the samples of every ring made resident ahead (the
    // lead), the fades' step per sample, and the types whose rings reach past
    // the lead (the others never wait).
    std::size_t lead_ = 0;
    double fadeStep_ = 1.0;
    std::uint16_t longTypes_ = 0;
    // audio thread: the instance the slot runs and its type (the active
    // ones, but the ones before while a change fades them out), and whether a
    // change does; the wait for the sounding type's memory, how far the
    // effect may run into its rings this block, what it ran since its
    // restart, whether it stopped; the effect's share of the slot's output
    // while it crossfades with the input, and the share of the input it gets
    // while it starts from silence; and whether any of that is under way (the
    // plain path otherwise).
    EffectBase* sounding_ = nullptr;
    EffectType soundingType_ = EffectType::Off;
    bool changing_ = false;
    bool waiting_ = false;
    bool mayHold_ = false;
    bool held_ = false;
    bool guarded_ = false;
    std::size_t reach_ = 0;
    std::size_t ran_ = 0;
    double gain_ = 1.0;
    double feed_ = 1.0;
};

class EffectsRack {
public:
    static constexpr int kSlotCount = 5;
    // How long a type chosen on the audio thread runs on memory made resident
    // ahead: what its rings write until makeRequestedResident() makes the rest
    // resident (the slot holds when that comes later); that call's windows
    // are as long.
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
    // Clears the slots' active effects at once.
    void resetActive();
    // audio thread: the slots' active effects fade out and start over from
    // silence (EffectSlot::startOver()), as the handed-over request does.
    void startOverActive();
    // Clears the slot's active effect at once.
    void resetSlot(int slot);
    void setSlotType(int slot, EffectType t);
    // The instrument's type change (EffectSlot::changeType); a type noted for
    // makeRequestedResident() rings the bell (setResidencyBell()).
    void changeSlotType(int slot, EffectType t);
    // Processing stopped: the bell that the type changes ring when they note a
    // type for makeRequestedResident() (null: none, the owner looks itself).
    void setResidencyBell(ResidencyBell* bell) noexcept { bell_ = bell; }
    // main thread, while the audio thread may run the rack, when the slot's type
    // is chosen there and before the change is handed over: makes the memory
    // of the slot's instance for t resident, so that its first blocks on the
    // audio thread take no page fault. 0, or the system's error
    // (the memory then faults in on the audio thread, as it would have).
    int makeResident(int slot, EffectType t);
    // off the audio thread, while the audio thread may run the rack: makes
    // resident the types chosen on the audio thread since the last call, all
    // slots' together, front first (makeEffectsResident()) in windows of
    // kStartLeadSeconds, and ends the slots' wait for them. 0, or the first
    // error; `served` (may be null) says whether any type was asked for.
    int makeRequestedResident(bool* served = nullptr);
    void setSlotParam(int slot, int p, double v);
    void reapplyAllParams(int slot, const std::array<double, kEffectKnobCount>& values);
    void setSlotBypassed(int slot, bool on);
    bool slotBypassed(int slot) const;

    // audio thread
    void setTempo(double bpm);
    void process(double& left, double& right);
    Arpeggiator* activeArpeggiator();

    // any thread: real-time safe. The reset runs in the next beginBlock():
    // every instance cleared at once, or the active effects started over
    // (startOverActive()).
    void requestReset();
    void requestResetActive();

    // audio thread, once per block after the block's parameter changes and
    // before its first sample: runs the handed-over resets, and tells the
    // slots whether they may hold this block (EffectSlot::beginBlock()): the
    // owner passes true only while another thread serves
    // makeRequestedResident() and the block is rendered in real time.
    void beginBlock(bool mayHold = false);
    // any thread: whether a type chosen on the audio thread waits for
    // makeRequestedResident().
    bool residencyRequested() const noexcept;

    std::array<EffectSlot, kSlotCount> slots{};
    bool bypassed[kSlotCount] = {};

private:
    static constexpr std::uint32_t kRequestReset = 1u;
    static constexpr std::uint32_t kRequestResetActive = 2u;

    std::atomic<std::uint32_t> requests_{0};
    ResidencyBell* bell_ = nullptr;
    // The rate of the last prepare() (0 before the first), and whether it was
    // new since the last makeSelectedResident().
    double preparedRate_ = 0.0;
    bool newRate_ = false;
};

static_assert(EffectsRack::kSlotCount == 5, "the rack has five slots");
static_assert(kEffectKnobCount == 8, "every slot has eight knobs");

} // namespace orl::dsp
