/*
 * Turns held keys into a timed stream of note events. noteOn() and noteOff() edit the held list,
 * kept in ascending pitch, together with its arrival order; tick() does the playing. It walks a
 * block from one due time to the next, counting down the step boundary and the remaining time of
 * each untied note, and calls fireBoundary() when a step is due. That call picks notes from the
 * held list and records them as sounding, so that their note-offs follow. Events go into the
 * caller's bounded buffer; note-offs that find no room wait for the next tick().
 */
#include "engine/effects/Arpeggiator.h"

#include <algorithm>
#include <cmath>

namespace orl::dsp {

namespace {
// Stands for no event due: larger than a block, so with nothing sounding and no steps running
// tick() goes straight to the block's end.
constexpr double kNever = 1e300;
// Countdowns at or below this count as run out, since repeated subtraction can leave a tiny
// residue instead of 0.
constexpr double kEpsilon = 1e-9;
// Step times are sums of fractional lengths; a boundary within this many samples
// below a whole sample belongs to that sample, not the one before.
constexpr double kSampleSlack = 1e-6;
// A position within this many beats below a grid point counts as on it.
constexpr double kBeatSlack = 1e-6;
}

void Arpeggiator::prepare(double rate)
{
    sampleRate = effectRate(rate);
    reset();
}

void Arpeggiator::reset()
{
    clearNoteState();
    // The sounding notes were dropped above without note-offs, so this increment must accompany
    // the clearing or they would hang.
    generation.fetch_add(1, std::memory_order_seq_cst);
}

void Arpeggiator::releaseAll()
{
    reset();
}

// Settings, tempo and the random state are kept, so a Random pattern goes on after a reset instead
// of repeating itself.
void Arpeggiator::clearNoteState()
{
    heldCount = 0;
    soundingCount = 0;
    seqCounter = 0;
    keysDown.reset();
    keysDownCount = 0;
    running = false;
    restartPending = false;
    patternPos = 0;
    stepIndex = 0;
    samplesToBoundary = 0.0;
    // The audio path ends every note it saw start once the generation moves.
    lateNoteOffs.reset();
}

void Arpeggiator::setParam(int index, double value01)
{
    if (index < 0 || index >= kKnobCount)
        return;
    const double v = clampUnit(value01);
    switch (index) {
    case kMode:
        mode = std::clamp(roundHalfAway(5.0 * v), 0, 5);
        break;
    case kOctaves:
        // One to four octaves: a third of the knob's travel rounds to 1 and gives 2.
        octaves = std::clamp(roundHalfAway(3.0 * v), 0, 3) + 1;
        break;
    case kDivision:
        division = std::clamp(roundHalfAway(11.0 * v), 0, 11);
        break;
    case kGate:
        // Runs from 0.05 to 1 of a step. fireBoundary() ties notes from 0.995 on, about the top 5
        // percent of the knob.
        gate = 0.05 + 0.95 * v;
        break;
    case kSwing:
        // The first step's share of a pair: 0.5 is even, 0.75 makes the first step three times as
        // long as the second.
        swing = 0.5 + 0.25 * v;
        break;
    case kLatch: {
        const bool on = v >= 0.5;
        // Runs downwards because removeHeldAt() moves later entries one place down; upwards, the
        // entry after each removed one would be skipped.
        if (latch && !on) {
            // Latched notes whose keys are up go with the latch.
            for (int i = heldCount - 1; i >= 0; --i)
                if (!held[static_cast<std::size_t>(i)].down)
                    removeHeldAt(i);
        }
        latch = on;
        break;
    }
    default:
        break;
    }
}

void Arpeggiator::setTempo(double bpm)
{
    // Zero, negative and NaN tempos fail this test and leave the last good one in force.
    if (bpm > 0.0)
        tempoBpm = bpm;
}

// Audio passes unchanged; the work is done on note events in tick().
void Arpeggiator::process(double&, double&)
{
}

void Arpeggiator::noteOn(int note, double velocity, int channel)
{
    if (note < 0 || note > 127)
        return;
    // Taken before the key is counted below: afterwards keysDownCount is at least 1 and a latched
    // chord would never be replaced.
    const bool start = latch ? keysDownCount == 0 : heldCount == 0;
    // A repeated note-on without a note-off must not count twice, so that keysDownCount stays the
    // number of set bits.
    if (!keysDown.test(static_cast<std::size_t>(note))) {
        keysDown.set(static_cast<std::size_t>(note));
        ++keysDownCount;
    }
    // The first key after all keys were released begins a new latched chord.
    if (latch && start)
        heldCount = 0;
    const bool wasEmpty = heldCount == 0;
    const auto ch = static_cast<std::uint8_t>(std::clamp(channel, 0, 15));
    const auto vel = static_cast<float>(clampUnit(velocity));

    // A note already in the list keeps its place by pitch but takes a new sequence number, which
    // moves it to the end of the played order.
    const int found = findHeld(note);
    if (found >= 0) {
        HeldNote& h = held[static_cast<std::size_t>(found)];
        h.channel = ch;
        h.velocity = vel;
        h.seq = seqCounter++;
        h.down = true;
    } else if (heldCount < kMaxHeld) {
        // Keeps the list ascending: with 48, 60, 67 held, a new 64 goes to index 2 and 67 moves to
        // 3. When the list is full the note is left out, though its key still counts as down.
        int at = 0;
        while (at < heldCount && held[static_cast<std::size_t>(at)].note <= note)
            ++at;
        for (int i = heldCount; i > at; --i)
            held[static_cast<std::size_t>(i)] = held[static_cast<std::size_t>(i - 1)];
        held[static_cast<std::size_t>(at)] = HeldNote{static_cast<std::uint8_t>(note), ch, vel, seqCounter++, true};
        ++heldCount;
    }
    rebuildPlayedOrder();
    if (start || wasEmpty)
        restartPending = true;
}

void Arpeggiator::noteOff(int note)
{
    if (note < 0 || note > 127)
        return;
    if (keysDown.test(static_cast<std::size_t>(note))) {
        keysDown.reset(static_cast<std::size_t>(note));
        keysDownCount = std::max(keysDownCount - 1, 0);
    }
    // A note can be missing although its key was down: the list was full, or a reset emptied it.
    const int found = findHeld(note);
    if (found < 0)
        return;
    // A latched note goes on playing; the cleared flag lets setParam() drop it when the latch is
    // switched off.
    if (latch)
        held[static_cast<std::size_t>(found)].down = false;
    else
        removeHeldAt(found);
}

int Arpeggiator::findHeld(int note) const
{
    for (int i = 0; i < heldCount; ++i)
        if (held[static_cast<std::size_t>(i)].note == note)
            return i;
    return -1;
}

void Arpeggiator::removeHeldAt(int index)
{
    if (index < 0 || index >= heldCount)
        return;
    for (int i = index; i + 1 < heldCount; ++i)
        held[static_cast<std::size_t>(i)] = held[static_cast<std::size_t>(i + 1)];
    --heldCount;
    // The played order holds indexes into the list, and those after the gap have just changed.
    rebuildPlayedOrder();
}

// Sorts indexes, not notes: with sequence numbers 2, 0, 1 for held entries 0, 1, 2 the order
// becomes 1, 2, 0.
void Arpeggiator::rebuildPlayedOrder()
{
    for (int i = 0; i < heldCount; ++i)
        playedOrder[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    // Insertion sort by arrival, stable.
    for (int i = 1; i < heldCount; ++i) {
        const std::uint8_t v = playedOrder[static_cast<std::size_t>(i)];
        int j = i - 1;
        while (j >= 0 && held[playedOrder[static_cast<std::size_t>(j)]].seq > held[v].seq) {
            playedOrder[static_cast<std::size_t>(j + 1)] = playedOrder[static_cast<std::size_t>(j)];
            --j;
        }
        playedOrder[static_cast<std::size_t>(j + 1)] = v;
    }
}

// Steps before the pattern repeats; 0 when nothing is held. A chord takes one step per octave.
// UpDown does not repeat its end points: three notes in one octave give four steps, entries 0, 1,
// 2, 1.
int Arpeggiator::patternLength() const
{
    if (heldCount == 0)
        return 0;
    if (mode == Chord)
        return octaves;
    const int length = octaves * heldCount;
    if (mode == UpDown)
        return length >= 2 ? std::max(1, 2 * length - 2) : 1;
    return length;
}

// A 32-bit xorshift: the state must never be 0, because 0 maps to itself.
std::uint32_t Arpeggiator::nextRandom()
{
    std::uint32_t x = rngState;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    rngState = x;
    return x;
}

// Writes the notes of one pattern position and returns their count. In the single-note modes a
// note above 127 gives 0, on which fireBoundary() tries the next position.
int Arpeggiator::notesForPatternPos(int pos, std::uint8_t* notes, std::uint8_t* channels, double* velocities, int max)
{
    if (heldCount == 0 || max < 1)
        return 0;
    const int n = heldCount;
    const int length = octaves * n;
    if (mode == Chord) {
        // Chord notes above 127 are left out one by one; the rest of the chord still sounds.
        const int o = pos % std::max(octaves, 1);
        int count = 0;
        for (int i = 0; i < n && count < max; ++i) {
            const HeldNote& h = held[static_cast<std::size_t>(i)];
            const int note = h.note + 12 * o;
            if (note > 127)
                continue;
            notes[count] = static_cast<std::uint8_t>(note);
            channels[count] = h.channel;
            velocities[count] = h.velocity;
            ++count;
        }
        return count;
    }

    int octave = 0;
    int entry = 0;
    switch (mode) {
    case Down: {
        const int p = pos % length;
        // With 3 notes and 2 octaves, position 0 is the top note of octave 1 and position 3 the
        // top note of octave 0.
        octave = (octaves - 1) - p / n;
        entry = n - 1 - p % n;
        break;
    }
    case UpDown: {
        // A single position needs its own case: 2 * 1 - 2 would make the modulo below divide by
        // zero.
        const int cycle = length < 2 ? 1 : 2 * length - 2;
        const int p = pos % cycle;
        // Folds the way back down: with length 4, positions 4 and 5 read entries 2 and 1, then the
        // cycle restarts at 0.
        const int q = p < length ? p : 2 * length - p - 2;
        octave = q / n;
        entry = q % n;
        break;
    }
    case Random: {
        // Ignores the position, so each retry after an out-of-range note is a fresh draw.
        const auto q = static_cast<int>(nextRandom() % static_cast<std::uint32_t>(length));
        octave = q / n;
        entry = q % n;
        break;
    }
    case AsPlayed: {
        const int p = pos % length;
        octave = p / n;
        entry = playedOrder[static_cast<std::size_t>(p % n)];
        break;
    }
    default: { // Up
        const int p = pos % length;
        octave = p / n;
        entry = p % n;
        break;
    }
    }
    const HeldNote& h = held[static_cast<std::size_t>(entry)];
    const int note = h.note + 12 * octave;
    if (note > 127)
        return 0;
    notes[0] = static_cast<std::uint8_t>(note);
    channels[0] = h.channel;
    velocities[0] = h.velocity;
    return 1;
}

bool Arpeggiator::emitNoteOn(EmitCtx& ctx, int offset, int note, int channel, double velocity)
{
    // On false the caller still tracks the note, but as not started, so no stray note-off follows.
    if (ctx.count >= ctx.capacity)
        return false;
    ctx.events[ctx.count++] = ArpEvent{offset, 1, static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(channel), velocity};
    return true;
}

void Arpeggiator::emitNoteOff(EmitCtx& ctx, int offset, int note)
{
    if (ctx.count >= ctx.capacity) {
        // A full buffer gives way to the note-off: the latest note-on leaves
        // instead, and its note is marked as never started.
        int i = ctx.count - 1;
        while (i >= 0 && ctx.events[i].isOn == 0)
            --i;
        if (i < 0) {
            lateNoteOffs.set(static_cast<std::size_t>(note));
            return;
        }
        const int evicted = ctx.events[i].note;
        // What follows the latest note-on can only be note-offs; they close the gap in order and
        // leave one slot for this note-off.
        std::copy(ctx.events + i + 1, ctx.events + ctx.count, ctx.events + i);
        --ctx.count;
        for (int s = 0; s < soundingCount; ++s) {
            SoundingNote& sn = sounding[static_cast<std::size_t>(s)];
            if (sn.note == evicted && sn.started) {
                sn.started = false;
                break;
            }
        }
        if (evicted == note)
            return; // that note-on was the one this note-off would end
    }
    ctx.events[ctx.count++] = ArpEvent{offset, 0, static_cast<std::uint8_t>(note), 0, 0.0};
}

void Arpeggiator::flushLateNoteOffs(EmitCtx& ctx)
{
    // tick() calls this before anything else, so a late note-off cannot cut a note of the same
    // pitch started in the new block. Those that still find no room keep their bit.
    if (lateNoteOffs.none())
        return;
    for (int note = 0; note < 128 && ctx.count < ctx.capacity; ++note) {
        if (lateNoteOffs.test(static_cast<std::size_t>(note))) {
            lateNoteOffs.reset(static_cast<std::size_t>(note));
            ctx.events[ctx.count++] = ArpEvent{0, 0, static_cast<std::uint8_t>(note), 0, 0.0};
        }
    }
}

double Arpeggiator::beatsPerSecond() const
{
    // Without a usable tempo the fallback is 120 beats per minute, here and in the two
    // calculations below.
    return tempoBpm > 0.0 ? tempoBpm / 60.0 : 2.0;
}

double Arpeggiator::secondsPerBeat() const
{
    return tempoBpm > 0.0 ? 60.0 / tempoBpm : 0.5;
}

double Arpeggiator::freeStepSamples(unsigned step) const
{
    // A pair of steps always lasts two divisions; swing moves the boundary inside it.
    const double share = (step % 2u == 0u) ? swing : 1.0 - swing;
    // At 48000 Hz, 120 bpm and a division of 0.25 beats an even step is 6000 samples; with swing
    // 0.75 the steps alternate 9000 and 3000.
    return 2.0 * share * sampleRate * kSyncDivBeats[std::clamp(division, 0, 11)] * secondsPerBeat();
}

// Distance to the next grid point, not a fixed length: a step started off the grid is cut short
// and later ones fall on it. At 120 bpm and 48000 Hz, with a division of 0.25 and even swing,
// position 1.1 lies in the pair from 1.0, so the next point is 1.25, 3600 samples away.
double Arpeggiator::gridDeltaSamples(double ppq) const
{
    const double d = kSyncDivBeats[std::clamp(division, 0, 11)];
    const double pair = 2.0 * d;
    const double samplesPerBeat = sampleRate * 60.0 / (tempoBpm > 0.0 ? tempoBpm : 120.0);
    // Rounding may leave ppq just below a pair start; that counts as the start,
    // or the step would last a sliver and fire twice at one grid point.
    const double start = std::floor((ppq + kBeatSlack) / pair) * pair;
    const double mid = start + swing * pair;
    const double next = ppq + kBeatSlack < mid ? mid : start + pair;
    const double result = (next - ppq) * samplesPerBeat;
    return result > 0.0 ? result : samplesPerBeat * d;
}

// Changes the order, so callers loop from the end down: the entry moved into the gap has then been
// visited already.
void Arpeggiator::removeSoundingAt(int index)
{
    // The last entry fills the gap.
    sounding[static_cast<std::size_t>(index)] = sounding[static_cast<std::size_t>(soundingCount - 1)];
    --soundingCount;
}

void Arpeggiator::fireBoundary(EmitCtx& ctx, int offset, double ppq, bool synced)
{
    const int length = patternLength();

    // Tied notes end at this boundary; which of them go before the new note-ons
    // depends on the notes chosen below.
    struct Pending {
        std::uint8_t note;
        bool started;
        bool done;
    };
    std::array<Pending, kMaxSounding> pending{};
    int pendingCount = 0;
    for (int i = soundingCount - 1; i >= 0; --i) {
        const SoundingNote& sn = sounding[static_cast<std::size_t>(i)];
        if (!sn.tied)
            continue;
        // A note whose note-on never went out starts as done, since it has nothing to end.
        pending[static_cast<std::size_t>(pendingCount++)] = Pending{sn.note, sn.started, !sn.started};
        removeSoundingAt(i);
    }

    // All keys are gone: tied notes end here and stepping stops, while untied ones run out their
    // gate in tick().
    if (length < 1) {
        for (int p = 0; p < pendingCount; ++p)
            if (!pending[static_cast<std::size_t>(p)].done)
                emitNoteOff(ctx, offset, pending[static_cast<std::size_t>(p)].note);
        running = false;
        return;
    }

    std::array<std::uint8_t, kMaxStepNotes> notes{};
    std::array<std::uint8_t, kMaxStepNotes> channels{};
    std::array<double, kMaxStepNotes> velocities{};
    int count = 0;
    // Skips positions that yield no playable note. With only 120 held and two octaves going up,
    // position 1 would be 132, so each step plays 120. The loop is bounded by the pattern length,
    // and a position left over from a longer pattern is wrapped by notesForPatternPos().
    for (int attempt = 0; attempt < length && count == 0; ++attempt) {
        count = notesForPatternPos(patternPos, notes.data(), channels.data(), velocities.data(), kMaxStepNotes);
        patternPos = (patternPos + 1) % length;
    }

    const double stepLength = synced ? gridDeltaSamples(ppq) : freeStepSamples(static_cast<unsigned>(stepIndex));
    // Only the parity of the step count matters; wrap long before it could overflow.
    stepIndex = (stepIndex + 1) & 0x3FFFFFFF;
    // At least one sample, so that the boundaries in tick() keep moving forward.
    samplesToBoundary = std::max(1.0, stepLength);
    const bool tied = gate >= 0.995;

    // A re-struck tied note ends just before it starts again.
    for (int p = 0; p < pendingCount; ++p) {
        Pending& pe = pending[static_cast<std::size_t>(p)];
        if (pe.done)
            continue;
        for (int c = 0; c < count; ++c) {
            if (notes[static_cast<std::size_t>(c)] == pe.note) {
                emitNoteOff(ctx, offset, pe.note);
                pe.done = true;
                break;
            }
        }
    }

    for (int c = 0; c < count; ++c) {
        const int note = notes[static_cast<std::size_t>(c)];
        // The same pitch may still be sounding, for instance when a restart comes before its gate
        // has run out. It ends first, which keeps one entry per pitch.
        for (int i = soundingCount - 1; i >= 0; --i) {
            const SoundingNote& sn = sounding[static_cast<std::size_t>(i)];
            if (sn.note != note)
                continue;
            if (sn.started)
                emitNoteOff(ctx, offset, note);
            removeSoundingAt(i);
        }
        // A note that could not be tracked would never get its note-off: leave it out.
        if (soundingCount >= kMaxSounding)
            continue;
        const bool started = emitNoteOn(ctx, offset, note, channels[static_cast<std::size_t>(c)], velocities[static_cast<std::size_t>(c)]);
        // A 6000-sample step at gate 0.5 sounds for 3000 samples. A tied note has no countdown;
        // the next boundary ends it.
        sounding[static_cast<std::size_t>(soundingCount++)] =
            SoundingNote{static_cast<std::uint8_t>(note), tied, tied ? 0.0 : std::max(1.0, samplesToBoundary * gate), started};
    }

    // The other tied notes end after the new note-ons: legato.
    for (int p = 0; p < pendingCount; ++p)
        if (!pending[static_cast<std::size_t>(p)].done)
            emitNoteOff(ctx, offset, pending[static_cast<std::size_t>(p)].note);
}

int Arpeggiator::tick(int nFrames, ArpEvent* events, int maxEvents, double ppqPosition, bool transportRunning)
{
    if (nFrames < 1 || events == nullptr || maxEvents < 1)
        return 0;
    EmitCtx ctx{events, maxEvents, 0};
    flushLateNoteOffs(ctx);

    // Key presses take effect here, at the start of a block: the zero countdown makes the first
    // step fire at offset 0.
    if (restartPending) {
        running = true;
        restartPending = false;
        patternPos = 0;
        stepIndex = 0;
        samplesToBoundary = 0.0;
    }

    const double beatsPerSample = beatsPerSecond() / sampleRate;
    const double frames = nFrames;
    double t = 0.0;
    // Caps the passes, so the loop ends even if time should stop advancing.
    for (int iteration = 0; iteration < nFrames + 136; ++iteration) {
        double nextOff = kNever;
        for (int i = 0; i < soundingCount; ++i) {
            const SoundingNote& sn = sounding[static_cast<std::size_t>(i)];
            if (!sn.tied)
                nextOff = std::min(nextOff, sn.remaining);
        }
        // Notes still run out after stepping has stopped.
        const double d = running ? std::min(samplesToBoundary, nextOff) : nextOff;

        if (t + d >= frames - kSampleSlack) {
            // Nothing more falls in this block, so the countdowns carry over: a boundary 700
            // samples away is 188 away after a block of 512. One just short of the block's end may
            // go slightly negative and fires at offset 0 of the next.
            const double rest = frames - t;
            if (running)
                samplesToBoundary -= rest;
            for (int i = 0; i < soundingCount; ++i) {
                SoundingNote& sn = sounding[static_cast<std::size_t>(i)];
                if (!sn.tied)
                    sn.remaining -= rest;
            }
            return ctx.count;
        }

        if (running)
            samplesToBoundary -= d;
        t += d;
        for (int i = 0; i < soundingCount; ++i) {
            SoundingNote& sn = sounding[static_cast<std::size_t>(i)];
            if (!sn.tied)
                sn.remaining -= d;
        }
        // The slack keeps a sum such as 99.9999999 from truncating to 99.
        const int offset = std::clamp(static_cast<int>(t + kSampleSlack), 0, nFrames - 1);
        bool ended = false;
        // Note ends come before the boundary due at the same moment, so a repeated note gets its
        // note-off first.
        for (int i = soundingCount - 1; i >= 0; --i) {
            const SoundingNote& sn = sounding[static_cast<std::size_t>(i)];
            if (sn.tied || sn.remaining > kEpsilon)
                continue;
            if (sn.started)
                emitNoteOff(ctx, offset, sn.note);
            removeSoundingAt(i);
            ended = true;
        }

        if (running && samplesToBoundary <= kEpsilon) {
            // The step's own position in beats, not the block's: at 120 bpm and 48000 Hz, t = 240
            // adds 0.01.
            fireBoundary(ctx, offset, ppqPosition + t * beatsPerSample, transportRunning);
            continue;
        }
        if (!ended)
            return ctx.count;
    }
    return ctx.count;
}

} // namespace orl::dsp
