/*
 * Turns key, pedal and hold events into starts and releases of a fixed pool of voices, and passes
 * tone settings on to those voices. A key press runs from noteOn through the assign mode's rule to
 * startVoice or voiceNoteOn; a key release runs through noteOff to releaseVoicesForNote, in the
 * mono modes by way of a list of held keys. Per-voice arrays carry the bookkeeping: gated means a
 * key holds the voice, sustained means the pedal does, and voiceStamp gives its age; no voice is
 * gated and sustained at once. The two shared LFOs run at stored free rates or at rates derived
 * from the tempo.
 */
#include "engine/VoiceManager.h"

#include <algorithm>
#include <cmath>

namespace orl::dsp {

namespace {

// Taking the floor instead of truncating wraps negative input upwards as well: 1.25 gives 0.25 and
// -0.25 gives 0.75.
inline double frac(double x) noexcept
{
    return x - std::floor(x);
}

// Spread of stacked voices for the stack sizes the modes use most: wider in the middle
// than an even spread, so a small stack still sounds thick.
constexpr double kUnison2Spread[2] = {-1.0, 1.0};
// An even spread of four would put the inner pair at about -0.33 and 0.33. The table is symmetric
// about zero, so the stack's mean detune stays on the played pitch.
constexpr double kUnison4Spread[4] = {-1.0, -0.55, 0.55, 1.0};
constexpr double kUnisonSpread[8] = {-1.0, -0.78, -0.55, -0.32, 0.32, 0.55, 0.78, 1.0};

// In cents; allocateVoicesForNote gives it to stacks with a wide base detune and 0 to the rest.
constexpr double kStackDriftCents = 3.0;

} // namespace

VoiceManager::VoiceManager()
{
    voiceNote.fill(0);
    // The LFOs run at the rates the fields name from the start.
    applyLfo1EffectiveRate();
    applyLfo2EffectiveRate();
}

// Ends in reset(), so a change of sample rate drops sounding notes, held keys and the pedal state.
// A rate that is zero, negative or not a number becomes 48000, because the comparison is false for
// all three.
void VoiceManager::prepare(double fs)
{
    sampleRate = fs > 0.0 ? fs : 48000.0;
    for (int i = 0; i < kMaxVoices; ++i) {
        Voice& v = voices[static_cast<std::size_t>(i)];
        v.prepare(sampleRate);
        // The offset of 32 keeps the two layers' seeds apart as long as a layer has at most 32
        // voices, the same limit the bits of runningVoices_ set.
        v.seedAnalogDrift(lowerLayer ? i + 32 : i);
        if (lowerLayer) {
            // The lower tone's voices start at other phases and sit a little off the upper
            // tone's pitch, so that a Dual patch does not phase against itself.
            const double phase = frac((i + 1) * 0.6180339887498949);
            // frac lies from 0 up to 1, so the offset lies between -1.5 and 1.5 cents. For voice
            // 0, frac(0.8779) gives (1.7558 - 1) * 1.5, about 1.13 cents. It depends on the index
            // alone, so a voice gets the same offset at each prepare.
            const double cents = (2.0 * frac((i + 1) * 0.7548776662466927 + 0.123) - 1.0) * 1.5;
            v.setLayerDecorrelation(true, phase, cents);
        }
    }
    postChain.prepare(sampleRate);
    lfo1.prepare(sampleRate);
    lfo2.prepare(sampleRate);
    lfo2.waveform = LFOWave::Triangle;
    lfo1.setDelay(0.0); // the voices' own delay envelopes do the delaying
    lfo2.setDelay(0.0);
    reset();
}

// Puts the voices, the LFOs and the note bookkeeping back to silence at once, without release
// tails; releaseAllHeld() is the gentler way, which lets the envelopes run out.
void VoiceManager::reset() noexcept
{
    for (int i = 0; i < kMaxVoices; ++i) {
        Voice& v = voices[static_cast<std::size_t>(i)];
        v.reset();
        if (i > 0) {
            // Spread start phases, so a chord does not begin with all edges aligned.
            const double phase = frac(i * 0.41421356237309515);
            // Has to follow v.reset(). Both VCOs of a voice get the same phase, so the spread is
            // between voices: voice 1 starts at 0.414, voice 2 at 0.828 and voice 3 at 0.243,
            // wrapped from 1.243.
            v.vco1.setPhase(phase);
            v.vco2.setPhase(phase);
        }
    }
    postChain.reset();
    lfo1.reset();
    lfo2.reset();
    voiceStamp.fill(0);
    // -1 matches no key, so the searches by note find nothing until a voice has been started.
    voiceNote.fill(-1);
    gated.fill(false);
    sustained.fill(false);
    stampCounter = 0;
    runningVoices_ = 0;
    ladderLanes_ = {};
    damperDown = false;
    heldCount = 0;
    monoNote = -1;
}

// Limits only where allocateVoice looks. Voices above a lowered count play on, and they can still
// be released because the release loops run over kMaxVoices.
void VoiceManager::setActiveVoiceCount(int n) noexcept
{
    activeVoices = std::clamp(n, 1, kMaxVoices);
}

// ---------------------------------------------------------------------------
// Notes

void VoiceManager::voiceNoteOn(int v, int note, double velocity, bool legato) noexcept
{
    // Starts the sound without touching gate, note or stamp, which are the caller's to update. The
    // activity test has to come before noteOn: afterwards the voice counts as active, and the
    // ladder lane would keep its old contents.
    Voice& voice = voices[static_cast<std::size_t>(v)];
    // A silent voice starts with a cleared ladder (Voice::noteOn clears its own).
    if (!voice.isActive())
        ladderLanes_.clearLane(v);
    voice.noteOn(note, velocity, legato);
    // One bit per voice, so v must lie below 32.
    runningVoices_ |= 1u << v;
}

// Takes over voice v whatever it was doing. Clearing sustained matters when a voice held by the
// pedal is stolen: otherwise lifting the pedal would cut off the new note. Stamps count upwards
// from 1, so a smaller stamp means an older start.
void VoiceManager::startVoice(int v, int note, double velocity, double detuneCents, double driftCents,
                              bool legato) noexcept
{
    const auto i = static_cast<std::size_t>(v);
    Voice& voice = voices[i];
    voice.setVoiceDetuneCents(detuneCents);
    voice.setAnalogDriftCents(driftCents);
    voiceNoteOn(v, note, velocity, legato);
    voiceNote[i] = note;
    gated[i] = true;
    sustained[i] = false;
    voiceStamp[i] = ++stampCounter;
}

// Leaves voiceNote as it was, which lets Poly-1 find a voice by its key while the voice is still
// fading out.
void VoiceManager::releaseVoice(int v) noexcept
{
    const auto i = static_cast<std::size_t>(v);
    voices[i].noteOff();
    gated[i] = false;
}

// Only picks an index and marks nothing, so the caller must start the voice before asking again or
// it gets the same one. Silent voices win by lowest index, then ungated ones by age, then gated
// ones by age. Voices held by the pedal are ungated, so they are stolen before any voice whose key
// is down.
int VoiceManager::allocateVoice() const noexcept
{
    const int n = activeVoices;
    if (n < 1)
        return 0;
    for (int i = 0; i < n; ++i)
        if (!voices[static_cast<std::size_t>(i)].isActive())
            return i;

    // The oldest released voice, else the oldest voice: the one least likely to be missed.
    int best = -1;
    for (int i = 0; i < n; ++i) {
        const auto u = static_cast<std::size_t>(i);
        if (!gated[u] && (best < 0 || voiceStamp[u] < voiceStamp[static_cast<std::size_t>(best)]))
            best = i;
    }
    if (best >= 0)
        return best;
    if (n == 1)
        return 0;
    best = 0;
    for (int i = 1; i < n; ++i)
        if (voiceStamp[static_cast<std::size_t>(i)] < voiceStamp[static_cast<std::size_t>(best)])
            best = i;
    return best;
}

// Returns a position from -1 to 1 for the slots 0 to count - 1, which the caller scales to cents.
// Sizes without a table are spread evenly: three voices sit at -1, 0 and 1, five at -1, -0.5, 0,
// 0.5 and 1. A single voice stays in tune.
double VoiceManager::detuneForSlot(int slot, int count) noexcept
{
    if (count < 2)
        return 0.0;
    const auto pick = [slot](const double* table, int size) {
        return slot >= 0 && slot < size ? table[slot] : 0.0;
    };
    switch (count) {
    case 2: return pick(kUnison2Spread, 2);
    case 4: return pick(kUnison4Spread, 4);
    case 8: return pick(kUnisonSpread, 8);
    default: return -1.0 + 2.0 * slot / (count - 1);
    }
}

// The callers keep count within activeVoices. With more slots than voices, the later slots would
// steal the ones just started for the same note.
void VoiceManager::allocateVoicesForNote(int note, double velocity, int count, double baseCents) noexcept
{
    const double drift = baseCents >= 52.5 ? kStackDriftCents : 0.0;
    const int n = std::max(count, 1);
    for (int k = 0; k < n; ++k) {
        // Fresh for every slot: the voices just started count as taken.
        const int v = allocateVoice();
        // The slot's position, the detune setting from 0 to 1 and the mode's base cents multiply:
        // position -0.55 at a setting of 0.5 and a base of 20 cents would give -5.5 cents.
        startVoice(v, note, velocity, detuneForSlot(k, count) * unisonDetune * baseCents, drift, false);
    }
}

// Solo plays on voice 0 and does not ask allocateVoice. The gate is read before startVoice sets
// it, so a key pressed while another holds the voice is legato, whereas one pressed when only the
// pedal holds it attacks anew. The loop clears voices still gated from another mode.
void VoiceManager::playSoloVoice(int note, double velocity) noexcept
{
    const bool legato = gated[0];
    for (int i = 1; i < kMaxVoices; ++i)
        if (gated[static_cast<std::size_t>(i)])
            releaseVoice(i);
    startVoice(0, note, velocity, 0.0, 0.0, legato);
}

// Voices held only by the pedal are not gated, so a key pressed over them starts a new stack
// instead of moving the old one.
void VoiceManager::playUnison1Voices(int note, double velocity) noexcept
{
    if (gatedVoiceCount() == 0) {
        allocateVoicesForNote(note, velocity, std::min<int>(activeVoices, kMaxVoicesPerNote), kUnisonBaseCents);
        return;
    }
    // The whole stack moves to the new key without retriggering; detunes stay.
    for (int i = 0; i < kMaxVoices; ++i) {
        const auto u = static_cast<std::size_t>(i);
        if (!gated[u])
            continue;
        // Calls voiceNoteOn directly because startVoice would overwrite each voice's detune and
        // drift. The stack also keeps the size it started with, even if the active voice count has
        // changed since.
        voiceNoteOn(i, note, velocity, true);
        voiceNote[u] = note;
        voiceStamp[u] = ++stampCounter;
    }
}

// A repeated key updates its velocity instead of taking a second entry, so one removal is enough.
// When the list is full the key still sounds, but it is not there to fall back to later.
void VoiceManager::heldKeyAdd(int note, double velocity) noexcept
{
    for (int i = 0; i < heldCount; ++i) {
        if (heldNote[static_cast<std::size_t>(i)] == note) {
            heldVelocity[static_cast<std::size_t>(i)] = velocity;
            return;
        }
    }
    if (heldCount < kMaxHeldKeys) {
        heldNote[static_cast<std::size_t>(heldCount)] = note;
        heldVelocity[static_cast<std::size_t>(heldCount)] = velocity;
        ++heldCount;
    }
}

// Fills the gap with the last entry, so removing 60 from 60, 64, 67 leaves 67, 64. The lost order
// does no harm because heldKeyLowest scans the whole list. Returns false when the key was not
// listed.
bool VoiceManager::heldKeyRemove(int note) noexcept
{
    for (int i = 0; i < heldCount; ++i) {
        if (heldNote[static_cast<std::size_t>(i)] == note) {
            --heldCount;
            heldNote[static_cast<std::size_t>(i)] = heldNote[static_cast<std::size_t>(heldCount)];
            heldVelocity[static_cast<std::size_t>(i)] = heldVelocity[static_cast<std::size_t>(heldCount)];
            return true;
        }
    }
    return false;
}

// Returns -1 for an empty list and then leaves velocity untouched.
int VoiceManager::heldKeyLowest(double& velocity) const noexcept
{
    int lowest = -1;
    for (int i = 0; i < heldCount; ++i) {
        const int n = heldNote[static_cast<std::size_t>(i)];
        if (lowest < 0 || n < lowest) {
            lowest = n;
            velocity = heldVelocity[static_cast<std::size_t>(i)];
        }
    }
    return lowest;
}

// The newest key always takes over the sound; the lowest-key rule applies only when the sounding
// key is released.
void VoiceManager::monoNoteOn(int note, double velocity) noexcept
{
    heldKeyAdd(note, velocity);
    monoNote = note;
    if (assignMode == AssignMode::Solo)
        playSoloVoice(note, velocity);
    else
        playUnison1Voices(note, velocity);
}

// The key leaves the list first, or it could be picked as its own replacement. With 60, 67 and 64
// pressed in that order, 64 sounds: releasing 67 changes nothing, and releasing 64 then returns to
// 60 with the velocity 60 was played at.
void VoiceManager::monoNoteOff(int note) noexcept
{
    heldKeyRemove(note);
    if (note != monoNote)
        return;
    if (heldCount > 0) {
        // Fall back to the lowest key still held, legato.
        double velocity = 0.0;
        const int lowest = heldKeyLowest(velocity);
        monoNote = lowest;
        if (assignMode == AssignMode::Solo)
            playSoloVoice(lowest, velocity);
        else
            playUnison1Voices(lowest, velocity);
        return;
    }
    monoNote = -1;
    releaseVoicesForNote(note, holdMode == HoldMode::Midi && damperDown);
}

// With sustain set, the voice gets no noteOff and sounds on; it only moves from gated to
// sustained, and setDamperPedal(false) sends the noteOff later.
void VoiceManager::releaseVoicesForNote(int note, bool sustain) noexcept
{
    for (int i = 0; i < kMaxVoices; ++i) {
        const auto u = static_cast<std::size_t>(i);
        if (!gated[u] || voiceNote[u] != note)
            continue;
        if (sustain) {
            gated[u] = false;
            sustained[u] = true;
        } else {
            releaseVoice(i);
        }
    }
}

// Releases the oldest voices of each note that has more than perNote, so a note on eight voices
// with a limit of two keeps its two newest. The limit is at least 1, so trimming never silences a
// held note.
void VoiceManager::trimGatedNotesToCount(int perNote) noexcept
{
    const int limit = std::max(perNote, 1);
    for (int first = 0; first < kMaxVoices; ++first) {
        const auto f = static_cast<std::size_t>(first);
        if (!gated[f])
            continue;
        const int note = voiceNote[f];
        // Visit each note once, at the lowest voice that plays it.
        bool seenBefore = false;
        // Looks at gated voices only. If a note's lowest voices were just released, the note is
        // met again at a higher index, but by then it is within the limit and nothing more
        // happens.
        for (int j = 0; j < first && !seenBefore; ++j)
            seenBefore = gated[static_cast<std::size_t>(j)] && voiceNote[static_cast<std::size_t>(j)] == note;
        if (seenBefore)
            continue;

        int count = 0;
        for (int j = first; j < kMaxVoices; ++j)
            if (gated[static_cast<std::size_t>(j)] && voiceNote[static_cast<std::size_t>(j)] == note)
                ++count;
        while (count > limit) {
            int oldest = -1;
            for (int j = 0; j < kMaxVoices; ++j) {
                const auto u = static_cast<std::size_t>(j);
                if (gated[u] && voiceNote[u] == note
                    && (oldest < 0 || voiceStamp[u] < voiceStamp[static_cast<std::size_t>(oldest)]))
                    oldest = j;
            }
            releaseVoice(oldest);
            --count;
        }
    }
}

// With 16 active voices, one note gets 16, two get 8 each, three or four get 4, five to eight get
// 2, and more get 1. The division can reach 0, as with five notes on 4 voices; noteOn raises that
// to 1 and also caps the large results.
int VoiceManager::computeUnison2Voicing(int notes, int active) noexcept
{
    if (notes < 2)
        return active;
    if (notes == 2)
        return active / 2;
    if (notes <= 4)
        return active / 4;
    if (notes <= 8)
        return active / 8;
    return 1;
}

// All or nothing: with 16 active voices, up to four notes get four voices each, and a fifth drops
// every note to one.
int VoiceManager::computePoly2Voicing(int notes, int active) noexcept
{
    return 4 * notes <= active ? 4 : 1;
}

// The LFO retrigger has to come first, since it depends on no voice being active yet.
void VoiceManager::noteOn(int note, double velocity) noexcept
{
    retriggerSyncedLfosIfFirstNote();

    switch (assignMode) {
    case AssignMode::Solo:
    case AssignMode::Unison1:
        monoNoteOn(note, velocity);
        return;
    case AssignMode::Unison2:
    case AssignMode::Poly2: {
        // A key struck again is already among the distinct notes, so it must not raise the total
        // and thin out the stacks.
        const bool alreadyGated = isNoteGated(note);
        const int total = countDistinctGatedNotes() + (alreadyGated ? 0 : 1);
        const int n = activeVoices;
        int per = assignMode == AssignMode::Unison2 ? computeUnison2Voicing(total, n) : computePoly2Voicing(total, n);
        per = std::min(per, n);
        per = std::min(per, kMaxVoicesPerNote);
        if (per < 2)
            per = 1;
        // Releasing the key's old voices first leaves them ungated, so the new stack can reuse
        // them instead of taking voices from other notes.
        if (alreadyGated)
            releaseVoicesForNote(note, false);
        // Trimming before allocating makes room. If one key holds all of 8 active voices in
        // Unison-2, a second key gives per = 4: the first key's four oldest voices are released,
        // and the new stack takes those four.
        trimGatedNotesToCount(per);
        allocateVoicesForNote(note, velocity, per, assignMode == AssignMode::Unison2 ? kUnisonBaseCents : kPoly2BaseCents);
        return;
    }
    default: {
        // Poly-1 (and a value outside the menu): a repeated key takes back its own voice, even while it is releasing.
        int v = -1;
        // voiceNote outlives the note, so the activity test is needed to skip silent voices that
        // last played this key. The search covers the whole pool, including voices above the
        // active count.
        for (int i = 0; i < kMaxVoices && v < 0; ++i)
            if (voices[static_cast<std::size_t>(i)].isActive() && voiceNote[static_cast<std::size_t>(i)] == note)
                v = i;
        if (v < 0)
            v = allocateVoice();
        startVoice(v, note, velocity, 0.0, 0.0, false);
        return;
    }
    }
}

// With Hold On, releases are dropped before any bookkeeping, so the voices stay gated and the mono
// key list keeps its entries until releaseAllHeld() runs.
void VoiceManager::noteOff(int note) noexcept
{
    if (holdMode == HoldMode::On)
        return;
    if (isMonoMode()) {
        monoNoteOff(note);
        return;
    }
    releaseVoicesForNote(note, holdMode == HoldMode::Midi && damperDown);
}

// Sends noteOff to both kinds of held voice, then forgets keys and pedal. A pedal still pressed
// counts as up until setDamperPedal(true) comes again.
void VoiceManager::releaseAllHeld() noexcept
{
    for (int i = 0; i < kMaxVoices; ++i) {
        const auto u = static_cast<std::size_t>(i);
        if (gated[u] || sustained[u])
            voices[u].noteOff();
    }
    gated.fill(false);
    sustained.fill(false);
    damperDown = false;
    heldCount = 0;
    monoNote = -1;
}

void VoiceManager::allNotesOff() noexcept
{
    releaseAllHeld();
}

// The pedal state is stored in every hold mode, though noteOff acts on it only in Midi mode.
// Lifting the pedal ends sustained voices and leaves gated ones alone, since their keys are still
// down.
void VoiceManager::setDamperPedal(bool down) noexcept
{
    damperDown = down;
    if (down)
        return;
    for (int i = 0; i < kMaxVoices; ++i) {
        const auto u = static_cast<std::size_t>(i);
        if (sustained[u]) {
            voices[u].noteOff();
            sustained[u] = false;
        }
    }
}

// Setting the current mode again does nothing, so repeated messages do not cut notes. Leaving On
// ends everything, even keys still pressed; any other change ends only what the pedal was holding.
void VoiceManager::setHoldMode(HoldMode mode) noexcept
{
    if (mode == holdMode)
        return;
    const HoldMode old = holdMode;
    holdMode = mode;
    if (old == HoldMode::On)
        releaseAllHeld(); // what Hold On kept sounding ends now
    else
        setDamperPedal(false);
}

// ---------------------------------------------------------------------------
// Queries

int VoiceManager::activeVoiceCount() const noexcept
{
    // Counts voices that still sound, including release tails and those held by the pedal.
    int n = 0;
    for (const Voice& v : voices)
        n += v.isActive() ? 1 : 0;
    return n;
}

int VoiceManager::gatedVoiceCount() const noexcept
{
    int n = 0;
    for (bool g : gated)
        n += g ? 1 : 0;
    return n;
}

bool VoiceManager::isNoteGated(int note) const noexcept
{
    for (int i = 0; i < kMaxVoices; ++i)
        if (gated[static_cast<std::size_t>(i)] && voiceNote[static_cast<std::size_t>(i)] == note)
            return true;
    return false;
}

// Counts a note at the lowest gated voice that plays it, so gated voices on 60, 60, 64, 60 give 2.
int VoiceManager::countDistinctGatedNotes() const noexcept
{
    int distinct = 0;
    for (int i = 0; i < kMaxVoices; ++i) {
        const auto u = static_cast<std::size_t>(i);
        if (!gated[u])
            continue;
        bool seen = false;
        for (int j = 0; j < i && !seen; ++j)
            seen = gated[static_cast<std::size_t>(j)] && voiceNote[static_cast<std::size_t>(j)] == voiceNote[u];
        distinct += seen ? 0 : 1;
    }
    return distinct;
}

// ---------------------------------------------------------------------------
// Tone settings

void VoiceManager::setVCO1Wave(OscWave wave) noexcept
{
    forEachVoice([wave](Voice& v) {
        // The waveform is stored in the voice and in its oscillator, so both have to change
        // together.
        v.vco1Wave = wave;
        v.vco1.waveform = wave;
    });
}

void VoiceManager::setVCO2Wave(OscWave wave) noexcept
{
    forEachVoice([wave](Voice& v) {
        v.vco2Wave = wave;
        v.vco2.waveform = wave;
    });
    // Follows VCO2's waveform alone; VCO1's setter does not touch it.
    needsNoise = wave == OscWave::Noise;
}

void VoiceManager::setVCOKeyFollow(double amount) noexcept
{
    forEachVoice([amount](Voice& v) { v.setVCOKeyFollow(amount); });
}

void VoiceManager::setVCOKeyFollowTarget(VCOKeyFollowTarget target) noexcept
{
    forEachVoice([target](Voice& v) { v.setVCOKeyFollowTarget(target); });
}

void VoiceManager::setVCO1ModMode(ModMode mode) noexcept
{
    forEachVoice([mode](Voice& v) { v.vco1ModMode = mode; });
}

void VoiceManager::setVCO2ModMode(ModMode mode) noexcept
{
    forEachVoice([mode](Voice& v) { v.vco2ModMode = mode; });
}

void VoiceManager::setVCO1RangeOctaves(int octaves) noexcept
{
    forEachVoice([octaves](Voice& v) { v.setVCO1RangeOctaves(octaves); });
}

void VoiceManager::setVCO2RangeIndex(int index) noexcept
{
    forEachVoice([index](Voice& v) { v.setVCO2RangeIndex(index); });
}

void VoiceManager::setVCO2FineTune(double cents) noexcept
{
    forEachVoice([cents](Voice& v) { v.setVCO2FineTune(cents); });
}

void VoiceManager::setVCOMix(double value) noexcept
{
    forEachVoice([value](Voice& v) { v.setMix(value); });
}

void VoiceManager::setHPFCutoff(double hz) noexcept
{
    forEachVoice([hz](Voice& v) { v.hpf.setCutoff(hz); });
}

void VoiceManager::setVCFBaseCutoff(double hz) noexcept
{
    forEachVoice([hz](Voice& v) { v.setCutoffTarget(hz); });
}

void VoiceManager::setVCFResonance(double resonance) noexcept
{
    const double r = std::clamp(resonance, 0.0, 1.0);
    forEachVoice([r](Voice& v) { v.resonanceTarget = r; });
}

void VoiceManager::setVCFEnvSelect(int select) noexcept
{
    forEachVoice([select](Voice& v) { v.vcfEnvSelect = select != 0; });
}

void VoiceManager::setVCFEnvDepthPanels(double panels) noexcept
{
    forEachVoice([panels](Voice& v) { v.vcfEnvDepth = panels; });
}

void VoiceManager::setVCFEnvPolarityInverted(bool inverted) noexcept
{
    forEachVoice([inverted](Voice& v) { v.vcfEnvInverted = inverted; });
}

void VoiceManager::setVCFLFOAmount(double octaves) noexcept
{
    forEachVoice([octaves](Voice& v) { v.vcfLfoDepth = octaves; });
}

void VoiceManager::setVCFKeyFollow(double amount) noexcept
{
    forEachVoice([amount](Voice& v) { v.setVCFKeyFollow(amount); });
}

void VoiceManager::setVCALevel(double level) noexcept
{
    const double l = std::clamp(level, 0.0, 1.0);
    forEachVoice([l](Voice& v) { v.vcaLevelTarget = l; });
}

void VoiceManager::setVCALFOAmount(double depth) noexcept
{
    forEachVoice([depth](Voice& v) { v.setVCALFOAmount(depth); });
}

namespace {

// An ADSR setting with one value for ENV-1 and another for its VCF copy.
template <class Setter, class Value>
void setEnv1Pair(VoiceManager& vm, Setter setter, Value value, Value vcfValue)
{
    // The setter is a pointer to an ADSR member function, so this one template serves times,
    // levels and switches alike.
    vm.for_each_env1([&](ADSR& e) { (e.*setter)(value); });
    vm.for_each_env1_vcf([&](ADSR& e) { (e.*setter)(vcfValue); });
}

template <class Setter, class Value>
void setEnv2(VoiceManager& vm, Setter setter, Value value)
{
    vm.for_each_env2([&](ADSR& e) { (e.*setter)(value); });
}

template <class Setter, class Value>
void setAllFourEnvs(VoiceManager& vm, Setter setter, Value value)
{
    setEnv1Pair(vm, setter, value, value);
    setEnv2(vm, setter, value);
}

} // namespace

// Attack, decay and release take a separate time for the VCF copy; sustain, key follow and the
// dynamics switch give both copies the same value.
void VoiceManager::setEnv1Attack(double ms, double vcfMs) noexcept { setEnv1Pair(*this, &ADSR::setAttack, ms, vcfMs); }
void VoiceManager::setEnv1Decay(double ms, double vcfMs) noexcept { setEnv1Pair(*this, &ADSR::setDecay, ms, vcfMs); }
void VoiceManager::setEnv1Sustain(double level) noexcept { setEnv1Pair(*this, &ADSR::setSustain, level, level); }
void VoiceManager::setEnv1Release(double ms, double vcfMs) noexcept { setEnv1Pair(*this, &ADSR::setRelease, ms, vcfMs); }
void VoiceManager::setEnv1KeyFollow(double amount) noexcept
{
    setEnv1Pair(*this, &ADSR::setKeyFollow, amount, amount);
}
void VoiceManager::setEnv1DynamicsEnabled(bool on) noexcept
{
    setEnv1Pair(*this, &ADSR::setDynamicsEnabled, on, on);
}
void VoiceManager::setEnv2Attack(double ms) noexcept { setEnv2(*this, &ADSR::setAttack, ms); }
void VoiceManager::setEnv2Decay(double ms) noexcept { setEnv2(*this, &ADSR::setDecay, ms); }
void VoiceManager::setEnv2Sustain(double level) noexcept { setEnv2(*this, &ADSR::setSustain, level); }
void VoiceManager::setEnv2Release(double ms) noexcept { setEnv2(*this, &ADSR::setRelease, ms); }
void VoiceManager::setEnv2KeyFollow(double amount) noexcept { setEnv2(*this, &ADSR::setKeyFollow, amount); }
void VoiceManager::setEnv2DynamicsEnabled(bool on) noexcept { setEnv2(*this, &ADSR::setDynamicsEnabled, on); }
void VoiceManager::setEnvDynamicsTime(double knob) noexcept { setAllFourEnvs(*this, &ADSR::setDynamicsTime, knob); }
void VoiceManager::setEnvDynamicsLevel(double depth) noexcept
{
    setAllFourEnvs(*this, &ADSR::setDynamicsLevel, depth);
}
void VoiceManager::setEnvResetMode(bool on) noexcept { setAllFourEnvs(*this, &ADSR::setResetMode, on); }

void VoiceManager::setVCOModLFOAmount(double semitones) noexcept
{
    forEachVoice([semitones](Voice& v) { v.vcoLfoDepth = semitones; });
}

void VoiceManager::setVCOModEnv1Amount(double semitones) noexcept
{
    forEachVoice([semitones](Voice& v) { v.vcoEnv1Depth = semitones; });
}

void VoiceManager::setPulseWidth(double percent) noexcept
{
    // Panel percent 50 is a square (depth 0); towards 0 the pulse narrows to nothing,
    // the last 5 % of depth closing it from a duty of 0.014.
    const double depth = std::clamp(percent < 0.0 ? 100.0 : (1.0 - std::min(percent, 50.0) / 50.0) * 100.0, 0.0, 100.0);
    // Two straight pieces that meet at a duty of 0.014. Percent 25 is depth 50 and duty 0.5 -
    // 0.486 * 50 / 95, about 0.244; percent 2.5 is depth 95 and duty 0.014; percent 1 is depth 98
    // and duty 0.4 * 0.014 = 0.0056. Percent above 50 counts as 50, and below 0 as 0.
    const double duty = depth <= 95.0 ? 0.5 - 0.486 * depth / 95.0 : ((depth - 95.0) / -5.0 + 1.0) * 0.014;
    forEachVoice([duty](Voice& v) { v.setPulseWidth(duty); });
}

void VoiceManager::setPWMAmount(double depth) noexcept
{
    forEachVoice([depth](Voice& v) { v.pwmDepth = depth; });
}

void VoiceManager::setPWMSource(PWMSource source) noexcept
{
    forEachVoice([source](Voice& v) { v.pwmSource = source; });
}

void VoiceManager::setPWMPolarityInverted(bool inverted) noexcept
{
    forEachVoice([inverted](Voice& v) { v.pwmInverted = inverted; });
}

void VoiceManager::setXModManual(double depth) noexcept
{
    forEachVoice([depth](Voice& v) { v.xmodManualDepth = depth; });
}

void VoiceManager::setXModEnv1Amount(double depth) noexcept
{
    forEachVoice([depth](Voice& v) { v.xmodEnv1Depth = depth; });
}

void VoiceManager::setXModPolarityInverted(bool inverted) noexcept
{
    forEachVoice([inverted](Voice& v) { v.xmodInverted = inverted; });
}

void VoiceManager::setSyncMode(SyncMode mode) noexcept
{
    forEachVoice([mode](Voice& v) { v.syncMode = mode; });
}

void VoiceManager::setLfo1Delay(double ms) noexcept
{
    forEachVoice([ms](Voice& v) { v.lfo1Delay.setDelay(ms); });
}

void VoiceManager::setLFO2Dest(LFO2Dest dest) noexcept
{
    forEachVoice([dest](Voice& v) { v.lfo2Dest = dest; });
}

void VoiceManager::setAftertouchSensitivity(double amount) noexcept
{
    forEachVoice([amount](Voice& v) { v.setAftertouchSensitivity(amount); });
}

void VoiceManager::setAftertouch(double amount) noexcept
{
    forEachVoice([amount](Voice& v) { v.setAftertouch(amount); });
}

void VoiceManager::setPitchBend(double position) noexcept
{
    const double p = std::clamp(position, -1.0, 1.0);
    forEachVoice([p](Voice& v) { v.pitchBend = p; });
}

void VoiceManager::setBendRangeSemitones(double semitones) noexcept
{
    forEachVoice([semitones](Voice& v) { v.bendRange = semitones; });
}

void VoiceManager::setVCO1BendMode(BendMode mode) noexcept
{
    forEachVoice([mode](Voice& v) { v.vco1BendMode = mode; });
}

void VoiceManager::setVCO2BendMode(BendMode mode) noexcept
{
    forEachVoice([mode](Voice& v) { v.vco2BendMode = mode; });
}

void VoiceManager::setPortamentoTime(double ms) noexcept
{
    forEachVoice([ms](Voice& v) { v.setPortamentoTime(ms); });
}

void VoiceManager::setOctaveShift(int octaves) noexcept
{
    forEachVoice([octaves](Voice& v) { v.setOctaveShift(octaves); });
}

void VoiceManager::setMasterTune(double cents) noexcept
{
    forEachVoice([cents](Voice& v) { v.setMasterTune(cents); });
}

void VoiceManager::setMasterDynamicsSens(double sens) noexcept
{
    forEachVoice([sens](Voice& v) {
        v.env1.setMasterDynamicsSens(sens);
        v.env1Vcf.setMasterDynamicsSens(sens);
        v.env2.setMasterDynamicsSens(sens);
        v.env2Vcf.setMasterDynamicsSens(sens);
    });
}

// ---------------------------------------------------------------------------
// LFOs and tempo sync

double VoiceManager::syncedRateHz(double bpm, int division) noexcept
{
    // The table holds beats per cycle: at 120 BPM a one-beat division gives 2 Hz and a four-beat
    // one 0.5 Hz. A tempo that is not positive counts as 120 BPM, and the division is clamped to
    // the table.
    const double beatsPerSecond = bpm > 0.0 ? bpm / 60.0 : 2.0;
    return beatsPerSecond / kLfoSyncDivBeats[static_cast<std::size_t>(std::clamp(division, 0, kSyncDivisionCount - 1))];
}

void VoiceManager::setUnisonDetune(double amount) noexcept
{
    // Read when a stack is started, so voices already sounding keep the detune they began with.
    unisonDetune = std::clamp(amount, 0.0, 1.0);
}

void VoiceManager::applyLfo1EffectiveRate() noexcept
{
    // Synced, the sample and hold steps once per cycle; free, it keeps its own rate.
    // LFO::setRate holds the cycle rate within its 0.02..64 Hz range, so the fastest
    // divisions at high tempos and the slowest at very low ones run off the beat.
    if (lfo1SyncOn) {
        const double r = syncedRateHz(tempoBpm, lfo1SyncDiv);
        lfo1.setRate(r);
        lfo1.setRandomRate(r);
    } else {
        lfo1.setRate(lfo1RateHz);
        lfo1.setRandomRate(lfo1RandomRateHz);
    }
}

void VoiceManager::applyLfo2EffectiveRate() noexcept
{
    lfo2.setRate(lfo2SyncOn ? syncedRateHz(tempoBpm, lfo2SyncDiv) : lfo2RateHz);
}

void VoiceManager::setLfo1Rate(double hz) noexcept
{
    // Stored even while synced, so switching sync off returns to the last free rate.
    lfo1RateHz = hz;
    applyLfo1EffectiveRate();
}

void VoiceManager::setLfo1RandomRate(double hz) noexcept
{
    lfo1RandomRateHz = hz;
    applyLfo1EffectiveRate();
}

void VoiceManager::setLfo1Wave(LFOWave wave) noexcept
{
    lfo1.waveform = wave;
}

void VoiceManager::setLfo1SyncOn(bool on) noexcept
{
    if (on == lfo1SyncOn)
        return;
    lfo1SyncOn = on;
    applyLfo1EffectiveRate();
}

void VoiceManager::setLfo1SyncDiv(int division) noexcept
{
    // The division is stored even with sync off and takes effect once sync is switched on. The
    // phase restarts only on a real change while synced, so sending the same division again does
    // not make the LFO jump.
    const int d = std::clamp(division, 0, kSyncDivisionCount - 1);
    const int previous = lfo1SyncDiv;
    lfo1SyncDiv = d;
    if (!lfo1SyncOn)
        return;
    applyLfo1EffectiveRate();
    if (d != previous)
        lfo1.resetPhase();
}

void VoiceManager::setLFO2Rate(double hz) noexcept
{
    lfo2RateHz = hz;
    applyLfo2EffectiveRate();
}

void VoiceManager::setLfo2SyncOn(bool on) noexcept
{
    if (on == lfo2SyncOn)
        return;
    lfo2SyncOn = on;
    applyLfo2EffectiveRate();
}

void VoiceManager::setLfo2SyncDiv(int division) noexcept
{
    const int d = std::clamp(division, 0, kSyncDivisionCount - 1);
    const int previous = lfo2SyncDiv;
    lfo2SyncDiv = d;
    if (!lfo2SyncOn)
        return;
    applyLfo2EffectiveRate();
    if (d != previous)
        lfo2.resetPhase();
}

void VoiceManager::setTempo(double bpm) noexcept
{
    // The negated test also rejects a tempo that is not a number. Differences are measured from
    // the last accepted tempo, so a slow drift is still taken up once it adds up to 1e-6.
    if (!(bpm > 0.0) || std::abs(bpm - tempoBpm) < 1e-6)
        return;
    // Stored even when neither LFO is synced, so that switching sync on later uses the current
    // tempo.
    tempoBpm = bpm;
    if (lfo1SyncOn)
        applyLfo1EffectiveRate();
    if (lfo2SyncOn)
        applyLfo2EffectiveRate();
}

void VoiceManager::setLfo1NoiseSeed(unsigned int seed) noexcept
{
    lfo1.setNoiseSeed(seed);
}

// Must run before the new note starts a voice. Release tails and pedal-held voices count as
// active, so a note played over them leaves the LFO phases running.
void VoiceManager::retriggerSyncedLfosIfFirstNote() noexcept
{
    // A synced LFO starts its cycle with the first note after silence.
    if (!(lfo1SyncOn || lfo2SyncOn) || activeVoiceCount() != 0)
        return;
    if (lfo1SyncOn)
        lfo1.resetPhase();
    if (lfo2SyncOn)
        lfo2.resetPhase();
}

} // namespace orl::dsp
