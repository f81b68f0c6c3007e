#pragma once
// The instrument's sound: both tone engines, the shared noise source and the
// effects rack by value, with everything around them that the audio thread
// runs: the note queue and the arpeggiator's note tracking, the note router
// for every key mode, the output smoothers, the half-band decimators, the DC
// blocker and the mute ramp, and the routes from a parameter change to the
// engine setting it changes. About 43 MB: always on the heap.
//
// Lifecycle. reset(rate) prepares everything for the host rate while
// processing is stopped and applies every parameter; processBlock() then
// touches only memory sized there.
//
// Threads. Audio thread only, except where a declaration says otherwise: a
// parameter change or a notes-off asked for on another thread is handed over
// in the order made and applied at the start of the next block. The engine is
// a member of the process's EffectResidencyWorker for its whole life, which
// makes resident the effects its audio thread chooses.
#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

#include "engine/SoloParts.h"
#include "engine/VoiceManager.h"
#include "engine/effects/EffectsRack.h"
#include "framework/IMidiQueue.h"
#include "framework/IPluginQueue.h"
#include "instrument/CcBindings.h"
#include "instrument/HalfBandDecimator.h"
#include "params/ParamIds.h"
#include "instrument/ParamValues.h"

namespace orl {

// A change handed from another thread to the audio thread.
struct HandOver {
    // kNotesOff releases the tones in paramIdx (a ToneMask).
    enum Kind : int32_t { kParam = 0, kNotesOff = 1 };
    int32_t kind = kParam;
    int32_t paramIdx = 0;
};

// Which tones a notes-off releases.
enum ToneMask : int32_t { kUpperTone = 1, kLowerTone = 2, kBothTones = kUpperTone | kLowerTone };

// What a reset logs: written by reset(), logged by the main-thread pump.
struct ResetNote {
    double sampleRate = 0.0;
    int32_t oversampling = 1;
    int32_t voices = 0;
};

// What one block needs to know of the host.
struct BlockContextFromHost {
    double sampleRate = 0.0; // the host's; not usable (0, negative, NaN) means 48 kHz
    double tempo = 120.0;
    double ppqPos = 0.0;
    bool transportRunning = false;
    // Rendered as fast as it can be (a host's export), with no deadline to
    // miss: an effect whose memory is not resident yet runs on rather than
    // stopping while its slot passes its input on.
    bool offline = false;
};

class InstrumentEngine {
public:
    static constexpr int kArpEventCapacity = 256;
    static constexpr int kArpLedgerCapacity = 64;
    static constexpr int kNoteQueueGrowth = 512;
    static constexpr int kBendRangeRingSize = 256;
    // Resets between two idle ticks whose log lines wait for the main thread.
    static constexpr int kResetNoteRingSize = 8;
    // Room for two full resets of every parameter between two blocks.
    static constexpr int kHandOverRingSize = 1024;
    static constexpr double kFallbackSampleRate = 48000.0;
    // The tones render a block in stretches of at most this many samples at the
    // oversampled rate, cut where a note is due.
    static constexpr int kToneStretchSamples = 256;
    static_assert(kArpEventCapacity == 256 && kArpLedgerCapacity == 64, "arpeggiator buffers");

    // Main thread. Parameter values are read through params; a change of a
    // control-change map parameter updates bindings.
    InstrumentEngine(const ParamValues& params, CcBindings& bindings);
    // Main thread: leaves the residency worker before anything is freed.
    ~InstrumentEngine();
    InstrumentEngine(const InstrumentEngine&) = delete;
    InstrumentEngine& operator=(const InstrumentEngine&) = delete;

    // Marks the calling thread as the audio thread for the length of a call.
    class AudioThreadScope {
    public:
        explicit AudioThreadScope(InstrumentEngine& engine);
        ~AudioThreadScope();
        AudioThreadScope(const AudioThreadScope&) = delete;
        AudioThreadScope& operator=(const AudioThreadScope&) = delete;

    private:
        InstrumentEngine& mEngine;
        bool mEntered;
    };

    // --- parameters ---
    // Any thread: applied at once on the audio thread, else handed over.
    void onParamChange(int paramIdx);
    // Audio thread (or processing stopped): the routing of one change.
    void applyParamChange(int paramIdx);
    // Audio thread (or processing stopped): every sound parameter through the routes.
    void applyAllSoundParams();
    // Any thread but the audio thread: queued before the parameter changes that
    // follow; on the audio thread it acts at once.
    void requestAllNotesOff() { requestNotesOff(kBothTones); }
    // The same for the tones in `tones` only (a ToneMask).
    void requestNotesOff(int32_t tones);
    // Any thread: the rack resets its active effects at the start of the next block.
    void requestEffectsResetActive();
    // Any thread but the audio thread, and not while holding the residency
    // worker's lock: makes resident now the memory of the effects chosen on the
    // audio thread (host automation), which the worker otherwise does while the
    // engine is active; meanwhile they write within the starts of their rings
    // that reset() made resident.
    void makeRequestedEffectMemoryResident();
    // Main thread (the host's setActive): whether the audio thread may run, so
    // that the residency worker serves the effects it chooses. While active
    // a slot whose effect the worker has not made resident in time passes its
    // input on, the effect stopped (dsp::EffectSlot::process()), rather than
    // fault on the audio thread.
    void setActive(bool active);
    // Any thread. Starts a fade-out, silence, fade-in of `seconds`; returns its
    // length in samples. A running ramp with at least as much left is left
    // alone; a shorter one is carried on from the gain it has reached: down
    // from there, then as silent as a fresh ramp and open no sooner than the
    // running one would have.
    int requestSwapMute(double seconds);
    // Any thread: while held, a running mute stays silent before its fade-in
    // (a fade-in already begun waits at the gain it has reached).
    // A hold counts from the block that drains the hand-over after it is
    // taken until the first block that drains after it is released, so the
    // fade-in starts only in a block that has every change made under it.
    void holdSwapMute() { mMuteHolds.fetch_add(1, std::memory_order_acq_rel); }
    void releaseSwapMute() { mMuteHolds.fetch_sub(1, std::memory_order_acq_rel); }
    // Audio thread: the ramp's gain for this output sample, one step along it.
    double muteGain() noexcept;
    static int oversamplingFactorFromParam(double value);
    static int polyphonyVoiceCountFromParam(double value);

    // --- processing ---
    // Processing stopped: prepares for the host's rate, clears the queues and
    // meters, applies what was handed over and every parameter. At a new rate
    // (the host's set-up, main thread) it holds the residency worker's lock
    // while the rack takes new memory; at the same rate it takes no lock, so
    // the audio thread may call it.
    void reset(double hostRate);
    // Audio thread: one block into outputs[0] and outputs[1] (either may be null).
    void processBlock(double** outputs, int nFrames, const BlockContextFromHost& host);
    // Audio thread: the effects program's block. The input pair (a missing
    // right input: the left one again; no inputs: silence) goes through the
    // output stage, the rack included, into outputs[0] and outputs[1] (either
    // may be null). Notes still reach the tones, which render nothing here.
    void processEffectsBlock(double** inputs, double** outputs, int nFrames, const BlockContextFromHost& host);

    // --- MIDI (audio thread) ---
    // Notes wait in the queue for their sample; controllers, pressure and bend
    // act at once. A control change bound by MIDI learn loses its built-in meaning.
    void processMidi(const plugin::IMidiMsg& msg);

    // --- read access for the instrument, the pump and tests ---
    dsp::VoiceManager& upper() { return mUpper; }
    dsp::VoiceManager& lower() { return mLower; }
    dsp::EffectsRack& rack() { return mRack; }
    const dsp::Oscillator& noiseSource() const { return mNoise; }
    double masterGain() const { return mMasterGain; }
    double patchGain() const { return mPatchGain; }
    double balance() const { return mBalance; }
    int stereoMode() const { return mStereoMode; }
    int keyMode() const { return mKeyMode; }
    int splitPoint() const { return mSplitPoint; }
    int requestedOversampling() const { return mRequestedOversampling; }
    int currentOversampling() const { return mCurrentOversampling; }
    double cc7Gain() const { return mCc7Gain; }
    double midiVolumeTarget() const { return mMidiVolumeSmoother.target; }
    double outputGainTarget() const { return mOutputGainSmoother.target; }
    double smoothingCoefficient() const { return mOutputGainSmoother.coeff; }
    double dcBlockerCoefficient() const { return mDc.r; }
    int muteTotal() const { return MuteRamp::of(mMute.load(std::memory_order_relaxed)).total; }
    int muteRemaining() const { return MuteRamp::of(mMute.load(std::memory_order_relaxed)).remaining; }
    const plugin::IPluginQueue<HandOver>& handOverRing() const { return mHandOver; }
    const plugin::IMidiQueue& noteQueue() const { return mNoteQueue; }
    int arpLedgerCount() const { return mArpLedgerCount; }

    // Any thread: values the audio thread publishes for the meters.
    double modWheel() const { return mModWheel.load(std::memory_order_relaxed); }
    double channelPressure() const { return mChannelPressure.load(std::memory_order_relaxed); }
    double pitchBend() const { return mPitchBend.load(std::memory_order_relaxed); }
    double cc7Level() const { return mCc7Level.load(std::memory_order_relaxed); }
    std::atomic<float>& peakLeft() { return mPeakLeft; }
    std::atomic<float>& peakRight() { return mPeakRight; }
    // Filled on the audio thread (control change 31), drained by the main-thread pump.
    plugin::IPluginQueue<plugin::ParamIdxValue>& bendRangeRing() { return mBendRangeRing; }
    // Filled by reset(), drained by the main-thread pump; a full ring counts the
    // resets it could not note, and the pump takes that count.
    plugin::IPluginQueue<ResetNote>& resetNotes() { return mResetNotes; }
    uint32_t takeResetNotesDropped() { return mResetNotesDropped.exchange(0, std::memory_order_relaxed); }

private:
    friend class EffectResidencyWorker;

    struct Smoother {
        double current = 0.0;
        double target = 0.0;
        double coeff = 1.0;
        // One step towards the target, snapping when within a billionth.
        bool step() noexcept;
    };
    // The mute ramp: `total` samples, the first quarter fading out, the last
    // quarter fading in, silence between; `remaining` of them still to play
    // (none: no ramp). Packed in one word, so that a request and the audio
    // thread's step each see the other's whole.
    struct MuteRamp {
        int32_t total = 0;
        int32_t remaining = 0;
        static MuteRamp of(uint64_t word) noexcept
        {
            return {static_cast<int32_t>(word >> 32), static_cast<int32_t>(word & 0xFFFFFFFFu)};
        }
        uint64_t word() const noexcept
        {
            return static_cast<uint64_t>(static_cast<uint32_t>(total)) << 32 | static_cast<uint32_t>(remaining);
        }
        int fadeSamples() const noexcept { return total / 4 > 0 ? total / 4 : 1; }
        bool fadingIn() const noexcept { return total - remaining >= fadeSamples() && remaining <= fadeSamples(); }
        // The gain of the next sample (remaining >= 1).
        double gain() const noexcept;
        // A ramp of `samples` joined at the gain this one has reached.
        MuteRamp joined(int samples) const noexcept;
    };
    static_assert(std::atomic<uint64_t>::is_always_lock_free, "the mute ramp is read on the audio thread");
    struct DcBlocker {
        double r = 0.0;
        double xl = 0.0, yl = 0.0, xr = 0.0, yr = 0.0;
    };
    // What one block's sample loop needs besides the members.
    struct BlockContext {
        double* outL = nullptr;
        double* outR = nullptr;
        int nFrames = 0;
        int nEvents = 0;
        int arpKeyMode = 0;
        int arpSplit = 60;
        bool needsNoise = false;
        bool separate = false;
        float maxL = 0.0f;
        float maxR = 0.0f;
    };
    // The sample loop at oversampling factor F (1, 2 or 4).
    template <int F>
    void renderBlock(BlockContext& ctx);
    // Both tones' next `samples` samples (at most kToneStretchSamples) into
    // mUpperSamples and mLowerSamples, on the shared noise or on silence.
    void renderTones(int samples, bool needsNoise) noexcept;

    bool onAudioThread() const;
    void pushHandOver(const HandOver& item);
    // Audio thread, or processing stopped: applies what other threads handed over.
    void drainHandOver();
    double sampleRate() const;
    void applyOversamplingToVoices();
    // Whether a slot may stop its effect this block for memory not yet resident:
    // only where the residency worker serves the engine (else nothing would
    // end the wait) and the block has a deadline.
    bool mayHoldEffects(const BlockContextFromHost& host) const;
    void applyEffectParamChange(int paramIdx);
    // Main thread, before a type change is handed over: makes the memory of
    // the effect it selects resident.
    void makeEffectMemoryResident(int typeParamIdx);
    // Residency worker or main thread, with the worker's lock held: makes
    // resident the effects chosen on the audio thread since the last call;
    // whether any was chosen.
    bool serveEffectResidencyRequests();
    // Any thread but the audio thread: logs, once per process, an error of
    // making effect memory resident.
    static void noteResidencyError(int error);
    void applySoundParam(int paramIdx);
    void applyPatchParam(int paramIdx, int id, dsp::VoiceManager& vm);
    void applyToneParam(int paramIdx, int id, dsp::VoiceManager& vm);
    void trackArpeggiator(int nFrames, const BlockContextFromHost& host, int& nEvents);
    void flushArpLedger();
    // The one note router: a key's note-on to the tones its key mode and
    // channel select; false when it selects none.
    bool routeNoteOn(int note, double velocity, int channel, int keyMode, int splitPoint);
    void dispatchNoteMsg(const plugin::IMidiMsg& msg);
    // A note to the tones by key mode, never to an arpeggiator.
    void dispatchNoteToTones(const plugin::IMidiMsg& msg);
    void playArpEvent(const dsp::ArpEvent& e, int keyMode, int splitPoint);
    void controlChange(int cc, int value);
    void applyModWheelAndAftertouch();
    void allNotesOff() { notesOff(kBothTones); }
    void notesOff(int32_t tones);
    void outputStage(double& left, double& right) noexcept;

    const ParamValues& mParams;
    CcBindings& mBindings;

    // The sound: both tones, the noise they share, the rack.
    dsp::VoiceManager mUpper;
    dsp::VoiceManager mLower;
    dsp::SoloOscillator mNoise;
    dsp::EffectsRack mRack;
    // One stretch of the tones' samples and of the noise they share.
    std::array<double, kToneStretchSamples> mNoiseSamples{};
    std::array<double, kToneStretchSamples> mUpperSamples{};
    std::array<double, kToneStretchSamples> mLowerSamples{};
    // Arpeggiator tracking: the arpeggiator last seen in the rack, its events
    // of this block and the notes it holds on the tones.
    dsp::Arpeggiator* mTrackedArp = nullptr;
    uint32_t mTrackedArpGeneration = 0;
    std::array<dsp::ArpEvent, kArpEventCapacity> mArpEvents{};
    std::array<uint8_t, kArpLedgerCapacity> mArpLedger{};
    int32_t mArpLedgerCount = 0;
    // Notes waiting for their sample.
    plugin::IMidiQueue mNoteQueue{kNoteQueueGrowth};
    // Processing state: gains, the mix, key routing, oversampling, output filters.
    double mMasterGain = 0.0;
    double mPatchGain = 1.0;
    std::atomic<double> mCc7Level{1.0};
    double mCc7Gain = 1.0;
    Smoother mOutputGainSmoother;
    Smoother mMidiVolumeSmoother;
    Smoother mBalanceSmoother;
    std::atomic<float> mPeakLeft{0.0f};
    std::atomic<float> mPeakRight{0.0f};
    double mBalance = 0.5;
    int32_t mStereoMode = 0;
    std::atomic<double> mModWheel{0.0};
    std::atomic<double> mChannelPressure{0.0};
    std::atomic<double> mPitchBend{0.0};
    int32_t mKeyMode = static_cast<int32_t>(params::KeyMode::Whole);
    int32_t mSplitPoint = 60;
    int32_t mRequestedOversampling = 1;
    int32_t mCurrentOversampling = 1;
    HalfBandDecimator mDecimatorLeft;
    HalfBandDecimator mDecimatorRight;
    DcBlocker mDc;
    // Set by requestSwapMute on any thread, stepped by the audio thread.
    std::atomic<uint64_t> mMute{0};
    std::atomic<int32_t> mMuteHolds{0}; // holdSwapMute minus releaseSwapMute
    bool mMuteHeld = false;             // audio thread: a hold was on when this block drained
    // The host's rate of the last reset or block; read by requestSwapMute on any thread.
    std::atomic<double> mHostRate{0.0};
    plugin::IPluginQueue<plugin::ParamIdxValue> mBendRangeRing{kBendRangeRingSize};
    plugin::IPluginQueue<ResetNote> mResetNotes{kResetNoteRingSize};
    std::atomic<uint32_t> mResetNotesDropped{0};

    // Parameter changes from other threads, in the order made. A full ring
    // never loses a change: the audio thread then re-applies every parameter.
    plugin::IPluginQueue<HandOver> mHandOver{kHandOverRingSize};
    std::atomic<bool> mReapplyAllPending{false};
    std::atomic<int32_t> mNotesOffPending{0}; // a ToneMask
    std::atomic<std::thread::id> mAudioThread{};
    // Set by setActive(): the residency worker serves this engine.
    std::atomic<bool> mServedByWorker{false};
};

} // namespace orl
