#pragma once
// Arpeggiator: effect type 12 of the rack. It leaves audio untouched and turns
// the held notes into time-stamped note events, one tick per audio block.
// prepare(sampleRate) sets the rate and forgets all notes; reset() and
// releaseAll() forget held and sounding notes without note-offs and raise
// `generation`, which tells the audio path to end the notes it started; the
// settings, the tempo and the random state are kept. tick() touches only the
// fixed arrays inside the object and the caller's event array.
#include "engine/effects/EffectBase.h"

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <type_traits>

namespace orl::dsp {

struct ArpEvent {
    std::int32_t sampleOffset = 0;
    std::uint8_t isOn = 0;
    std::uint8_t note = 0;
    std::uint8_t channel = 0; // always 0 in note-offs
    double velocity = 0.0;    // 0 in note-offs
};
static_assert(std::is_trivially_copyable_v<ArpEvent>, "events are copied as plain records");

// Step lengths in beats, by division index.
inline constexpr double kSyncDivBeats[12] = {
    1.0 / 16.0, 1.0 / 8.0, 1.0 / 6.0, 1.0 / 4.0, 1.0 / 3.0, 3.0 / 8.0,
    1.0 / 2.0, 2.0 / 3.0, 3.0 / 4.0, 1.0, 1.5, 2.0,
};

class Arpeggiator final : public EffectBase {
public:
    // Knob indices, as setParam() takes them.
    enum Knob : int { kMode = 0, kOctaves = 1, kDivision = 2, kGate = 3, kSwing = 4, kLatch = 5 };
    static constexpr int kKnobCount = kLatch + 1;
    static constexpr int kMaxHeld = 16;
    static constexpr int kMaxSounding = 32;
    static constexpr int kMaxStepNotes = 16;
    static_assert(kMaxHeld <= 255, "playedOrder holds indexes as uint8");

    enum Mode : std::int32_t { Up = 0, Down = 1, UpDown = 2, Random = 3, AsPlayed = 4, Chord = 5 };

    struct EmitCtx {
        ArpEvent* events = nullptr;
        std::int32_t capacity = 0;
        std::int32_t count = 0;
    };

    struct HeldNote {
        std::uint8_t note = 0;
        std::uint8_t channel = 0;
        float velocity = 0.0f;
        std::uint32_t seq = 0;
        bool down = false;
    };

    struct SoundingNote {
        std::uint8_t note = 0;
        bool tied = false;
        double remaining = 0.0;
        // False when the note-on never reached the caller (its event buffer was
        // full): such a note needs no note-off.
        bool started = false;
    };

    // EffectBase; all on the audio thread, or while processing is stopped.
    void prepare(double sampleRate) override;
    void reset() override;
    void setParam(int index, double value01) override;
    void setTempo(double bpm) override;
    void process(double& left, double& right) override;

    // audio thread
    void noteOn(int note, double velocity, int channel);
    void noteOff(int note);
    void releaseAll();
    void clearNoteState();
    int tick(int nFrames, ArpEvent* events, int maxEvents, double ppqPosition, bool transportRunning);

    // any thread: raised whenever the note state is thrown away
    std::uint32_t generationValue() const noexcept { return generation.load(); }

    int patternLength() const;

    // Settings, in the order of the knobs.
    std::int32_t mode = Up;
    std::int32_t octaves = 1;
    std::int32_t division = 3;
    double gate = 0.5;
    double swing = 0.5;
    bool latch = false;
    double sampleRate = 48000.0;
    double tempoBpm = 120.0;

    std::array<HeldNote, kMaxHeld> held{};
    std::int32_t heldCount = 0;
    std::array<std::uint8_t, kMaxHeld> playedOrder{};
    std::uint32_t seqCounter = 0;
    std::bitset<128> keysDown;
    std::int32_t keysDownCount = 0;
    bool running = false;
    bool restartPending = false;
    std::int32_t patternPos = 0;
    std::int32_t stepIndex = 0;
    double samplesToBoundary = 0.0;
    std::array<SoundingNote, kMaxSounding> sounding{};
    std::int32_t soundingCount = 0;
    std::uint32_t rngState = 0x243F6A88u;
    std::atomic<std::uint32_t> generation{0};
    // Note-offs that found the caller's buffer full of note-offs; they lead the
    // next tick so that no started note is left sounding.
    std::bitset<128> lateNoteOffs;

private:
    int findHeld(int note) const;
    void removeHeldAt(int index);
    void rebuildPlayedOrder();
    std::uint32_t nextRandom();
    int notesForPatternPos(int pos, std::uint8_t* notes, std::uint8_t* channels, double* velocities, int max);
    bool emitNoteOn(EmitCtx& ctx, int offset, int note, int channel, double velocity);
    void emitNoteOff(EmitCtx& ctx, int offset, int note);
    void flushLateNoteOffs(EmitCtx& ctx);
    double freeStepSamples(unsigned step) const;
    double gridDeltaSamples(double ppq) const;
    void fireBoundary(EmitCtx& ctx, int offset, double ppq, bool synced);
    void removeSoundingAt(int index);
    double beatsPerSecond() const;
    double secondsPerBeat() const;
};

} // namespace orl::dsp
