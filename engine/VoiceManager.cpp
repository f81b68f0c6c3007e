#include "engine/VoiceManager.h"

#include "engine/FastTanh.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

namespace orl::dsp {

namespace {

inline double frac(double x) noexcept
{
    return x - std::floor(x);
}

// Spread of stacked voices for the stack sizes the modes use most: wider in the middle
// than an even spread, so a small stack still sounds thick.
constexpr double kUnison2Spread[2] = {-1.0, 1.0};
constexpr double kUnison4Spread[4] = {-1.0, -0.55, 0.55, 1.0};
constexpr double kUnisonSpread[8] = {-1.0, -0.78, -0.55, -0.32, 0.32, 0.55, 0.78, 1.0};

constexpr double kStackDriftCents = 3.0;

// fastTanh of values[0 .. count), four at a time; the array holds count rounded up to 4.
[[gnu::target("avx2"), gnu::flatten]] void fastTanhLanesAvx2(double* values, int count) noexcept
{
    for (int i = 0; i < count; i += 4) {
        LaneRow4& row = *reinterpret_cast<LaneRow4*>(values + i);
        const Lane4 x = row;
        Lane4 t;
        fastTanh(t, x);
        row = t;
    }
}

void fastTanhLanes(double* values, int count) noexcept
{
    if (kHasAvx2) {
        fastTanhLanesAvx2(values, count);
        return;
    }
    for (int i = 0; i < count; i += 2)
        fastTanhPair(values[i], values[i + 1], values[i], values[i + 1]);
}

} // namespace

VoiceManager::VoiceManager()
{
    voiceNote.fill(0);
    // The LFOs run at the rates the fields name from the start.
    applyLfo1EffectiveRate();
    applyLfo2EffectiveRate();
}

void VoiceManager::prepare(double fs)
{
    sampleRate = fs > 0.0 ? fs : 48000.0;
    for (int i = 0; i < kMaxVoices; ++i) {
        Voice& v = voices[static_cast<std::size_t>(i)];
        v.prepare(sampleRate);
        v.seedAnalogDrift(lowerLayer ? i + 32 : i);
        if (lowerLayer) {
            // The lower tone's voices start at other phases and sit a little off the upper
            // tone's pitch, so that a Dual patch does not phase against itself.
            const double phase = frac((i + 1) * 0.6180339887498949);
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

void VoiceManager::reset() noexcept
{
    for (int i = 0; i < kMaxVoices; ++i) {
        Voice& v = voices[static_cast<std::size_t>(i)];
        v.reset();
        if (i > 0) {
            // Spread start phases, so a chord does not begin with all edges aligned.
            const double phase = frac(i * 0.41421356237309515);
            v.vco1.setPhase(phase);
            v.vco2.setPhase(phase);
        }
    }
    postChain.reset();
    lfo1.reset();
    lfo2.reset();
    voiceStamp.fill(0);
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

void VoiceManager::setActiveVoiceCount(int n) noexcept
{
    activeVoices = std::clamp(n, 1, kMaxVoices);
}

// ---------------------------------------------------------------------------
// Notes

void VoiceManager::voiceNoteOn(int v, int note, double velocity, bool legato) noexcept
{
    Voice& voice = voices[static_cast<std::size_t>(v)];
    // A silent voice starts with a cleared ladder (Voice::noteOn clears its own).
    if (!voice.isActive())
        ladderLanes_.clearLane(v);
    voice.noteOn(note, velocity, legato);
    runningVoices_ |= 1u << v;
}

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

void VoiceManager::releaseVoice(int v) noexcept
{
    const auto i = static_cast<std::size_t>(v);
    voices[i].noteOff();
    gated[i] = false;
}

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

void VoiceManager::allocateVoicesForNote(int note, double velocity, int count, double baseCents) noexcept
{
    const double drift = baseCents >= 52.5 ? kStackDriftCents : 0.0;
    const int n = std::max(count, 1);
    for (int k = 0; k < n; ++k) {
        // Fresh for every slot: the voices just started count as taken.
        const int v = allocateVoice();
        startVoice(v, note, velocity, detuneForSlot(k, count) * unisonDetune * baseCents, drift, false);
    }
}

void VoiceManager::playSoloVoice(int note, double velocity) noexcept
{
    const bool legato = gated[0];
    for (int i = 1; i < kMaxVoices; ++i)
        if (gated[static_cast<std::size_t>(i)])
            releaseVoice(i);
    startVoice(0, note, velocity, 0.0, 0.0, legato);
}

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
        voiceNoteOn(i, note, velocity, true);
        voiceNote[u] = note;
        voiceStamp[u] = ++stampCounter;
    }
}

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

void VoiceManager::monoNoteOn(int note, double velocity) noexcept
{
    heldKeyAdd(note, velocity);
    monoNote = note;
    if (assignMode == AssignMode::Solo)
        playSoloVoice(note, velocity);
    else
        playUnison1Voices(note, velocity);
}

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

int VoiceManager::computePoly2Voicing(int notes, int active) noexcept
{
    return 4 * notes <= active ? 4 : 1;
}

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
        const bool alreadyGated = isNoteGated(note);
        const int total = countDistinctGatedNotes() + (alreadyGated ? 0 : 1);
        const int n = activeVoices;
        int per = assignMode == AssignMode::Unison2 ? computeUnison2Voicing(total, n) : computePoly2Voicing(total, n);
        per = std::min(per, n);
        per = std::min(per, kMaxVoicesPerNote);
        if (per < 2)
            per = 1;
        if (alreadyGated)
            releaseVoicesForNote(note, false);
        trimGatedNotesToCount(per);
        allocateVoicesForNote(note, velocity, per, assignMode == AssignMode::Unison2 ? kUnisonBaseCents : kPoly2BaseCents);
        return;
    }
    default: {
        // Poly-1 (and a value outside the menu): a repeated key takes back its own voice, even while it is releasing.
        int v = -1;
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
// Processing

template <bool kExternalNoise, bool kTailLanes>
double VoiceManager::processVoices(double noise) noexcept
{
    const double l1 = lfo1.process();
    const double l2 = lfo2.process();
    // Every started voice runs, also beyond a lowered voice count, so that it finishes its
    // release. The ladders of the sounding voices run side by side in their lanes between
    // the two halves of each voice; the sum adds the voices in their order, as one
    // process() per voice would. Each voice's beginSample() runs in its two halves too, with
    // the oscillators of all voices saturated side by side in between. In a block, the
    // voices in the front lanes run their oscillators and mix there instead, and those in
    // the tail lanes what follows the mix; a voice in both that is still between its control
    // points needs nothing of its object.
    std::array<double, kMaxVoices> inputs; // by voice: an object voice's ladder input
    std::array<int, kMaxVoices> ownOscillators; // the voices that run their VCOs themselves, in order
    alignas(32) std::array<double, kMaxVoices> vco1Out; // by place in ownOscillators
    alignas(32) std::array<double, kMaxVoices> vco2Out;
    // The triangle VCOs' harmonics of all sounding voices are computed side by side between
    // setOscillatorPitches() and runOscillators().
    std::array<double, 2 * kMaxVoices> harmonicPhases;
    std::array<const double*, 2 * kMaxVoices> harmonicCoefficients;
    std::array<Oscillator*, 2 * kMaxVoices> harmonicOscillators;
    int harmonics = 0;
    int own = 0;
    std::uint32_t still = 0;
    const bool dueSample = kTailLanes && blockSample_ >= nextDue_;
    if (kTailLanes) {
        if (dueSample) {
            for (std::uint32_t m = frontVoices_; m != 0; m &= m - 1) {
                const int i = std::countr_zero(m);
                if (dueAt_[static_cast<std::size_t>(i)] > blockSample_)
                    still |= 1u << i;
            }
        } else {
            still = frontVoices_;
        }
    }
    // Voices in the lanes sound until a control point ends them.
    std::uint32_t sounding = still;
    std::uint32_t inFront = still;
    std::uint32_t quiet = still; // in the front lanes, not at a control point: nothing more to do
    for (std::uint32_t m = runningVoices_ & ~still; m != 0; m &= m - 1) {
        const int i = std::countr_zero(m);
        const auto u = static_cast<std::size_t>(i);
        Voice& v = voices[u];
        if (!v.isActive())
            continue;
        if (kTailLanes && (frontVoices_ >> i & 1u) != 0) {
            v.skipQuietSamples(blockSample_ - countedTo_[u]);
            countedTo_[u] = blockSample_ + 1;
            if (!v.controlPointDue()) {
                v.runQuietSample();
                dueAt_[u] = blockSample_ + 1 + v.stillSamplesAhead();
                inFront |= 1u << i;
                quiet |= 1u << i;
                sounding |= 1u << i;
                continue;
            }
            v.setOscillatorPitches(l1, l2);
            if (v.runsFrontInLanes()) {
                v.tuneFrontLane();
                inFront |= 1u << i;
                sounding |= 1u << i;
                continue;
            }
            // The cross modulation came in: the voice runs its VCOs itself from here.
            frontVoices_ &= ~(1u << i);
        } else {
            v.setOscillatorPitches(l1, l2);
        }
        for (Oscillator* o : {&v.vco1, &v.vco2}) {
            if (o->triangleHarmonicsDue()) {
                const auto h = static_cast<std::size_t>(harmonics++);
                harmonicPhases[h] = o->phase();
                harmonicCoefficients[h] = o->triangleCoefficients();
                harmonicOscillators[h] = o;
            }
        }
        ownOscillators[static_cast<std::size_t>(own++)] = i;
        sounding |= 1u << i;
    }
    if (sounding == 0) {
        if (runningVoices_ != 0)
            tidySilentVoices();
        return kTailLanes ? 0.0 : postChain.process(0.0);
    }
    if (harmonics > 0) {
        std::array<double, 2 * kMaxVoices> sums;
        Oscillator::triangleHarmonicsBatch(harmonicPhases.data(), harmonicCoefficients.data(), sums.data(), harmonics);
        for (int h = 0; h < harmonics; ++h)
            harmonicOscillators[static_cast<std::size_t>(h)]->setTriangleHarmonics(sums[static_cast<std::size_t>(h)]);
    }
    for (int n = 0; n < own; ++n) {
        const auto o = static_cast<std::size_t>(n);
        voices[static_cast<std::size_t>(ownOscillators[o])].runOscillators(noise, kExternalNoise, vco1Out[o], vco2Out[o]);
    }
    const int padded = (own + 3) & ~3;
    for (int o = own; o < padded; ++o)
        vco1Out[static_cast<std::size_t>(o)] = vco2Out[static_cast<std::size_t>(o)] = 0.0;
    fastTanhLanes(vco1Out.data(), padded);
    fastTanhLanes(vco2Out.data(), padded);
    if (kTailLanes)
        voices.front.run(inFront, ladderLanes_.x);

    // Voices at a control rate step their ladders' coefficients themselves; those computed
    // every sample are updated for all such voices at once. In a block, the voices in the
    // tail lanes do that and what follows their ladders there, side by side.
    std::array<LadderLPF*, kMaxVoices> ladders;
    std::array<double, kMaxVoices> cutoffs;
    std::array<double, kMaxVoices> resonances;
    int perSample = 0;
    const std::uint32_t inLanes = kTailLanes ? sounding & tailVoices_ : 0u;
    const std::uint32_t objects = sounding & ~inLanes;
    bool anySilent = (runningVoices_ & ~sounding) != 0;
    int nextOwn = 0; // the voices' VCO outputs are in the order of ownOscillators
    for (std::uint32_t m = sounding & ~quiet; m != 0; m &= m - 1) {
        const int i = std::countr_zero(m);
        const auto u = static_cast<std::size_t>(i);
        Voice& v = voices[u];
        const bool fromFront = (inFront >> i & 1u) != 0;
        const auto o = static_cast<std::size_t>(fromFront ? 0 : nextOwn++);
        if (kTailLanes && (inLanes >> i & 1u) != 0) {
            if (!fromFront)
                ladderLanes_.x[i] = v.mixInput(vco1Out[o], vco2Out[o]);
            const bool controlPoint = v.atControlPoint();
            v.runControlPoint();
            if (controlPoint) {
                anySilent = anySilent || !v.isActive(); // only a control point ends a voice
                if (fromFront)
                    dueAt_[u] = blockSample_ + 1 + v.stillSamplesAhead();
            }
            continue;
        }
        if (v.controlPeriod() > 1) {
            inputs[u] = v.filterInput(vco1Out[o], vco2Out[o]);
            continue;
        }
        const auto b = static_cast<std::size_t>(perSample++);
        inputs[u] = v.filterInput(vco1Out[o], vco2Out[o], cutoffs[b], resonances[b]);
        ladders[b] = &v.vcf;
    }
    LadderLPF::setCutoffsAndResonances(ladders.data(), cutoffs.data(), resonances.data(), perSample);
    if (kTailLanes)
        voices.tail.beforeLadder(inLanes, {ladderLanes_.g, ladderLanes_.k, voices.tail.outputLevel});

    // The ladders of all sounding voices, by groups of lanes. The voices in the lanes run the
    // step count of the tone's rate; only an override set on single voices gives others
    // differing steps.
    std::uint32_t groups = 0;
    for (std::uint32_t m = sounding; m != 0;) {
        const int group = std::countr_zero(m) / LadderLanes::kGroupSize;
        groups |= 1u << group;
        m &= ~(((1u << LadderLanes::kGroupSize) - 1u) << (group * LadderLanes::kGroupSize));
    }
    int steps = inLanes != 0 ? laneSteps_ : 0;
    bool sameSteps = true;
    for (std::uint32_t m = objects; m != 0; m &= m - 1) {
        const int i = std::countr_zero(m);
        const LadderLPF& ladder = voices[static_cast<std::size_t>(i)].vcf;
        ladder.loadLane(ladderLanes_, i, inputs[static_cast<std::size_t>(i)]);
        if (inLanes == 0 && m == objects)
            steps = ladder.stepsPerSample();
        sameSteps = sameSteps && ladder.stepsPerSample() == steps;
    }
    if (sameSteps) {
        ladderLanes_.process(groups, steps);
    } else {
        for (std::uint32_t m = sounding; m != 0; m &= m - 1) {
            const int i = std::countr_zero(m);
            ladderLanes_.processLane(i, (inLanes >> i & 1u) != 0 ? laneSteps_ : voices[static_cast<std::size_t>(i)].vcf.stepsPerSample());
        }
    }

    if (inLanes != 0) {
        setLaneTremolo(inLanes, l1, voices.tail.tremolo);
        voices.tail.afterLadder(inLanes, {ladderLanes_.x, ladderLanes_.s[3], ladderLanes_.k, voices.tail.outputLevel,
                                         voices.tail.tremolo, voices.tail.out});
    }
    double tremoloLogTerm = std::numeric_limits<double>::quiet_NaN();
    double tremolo = 1.0;
    for (std::uint32_t m = objects; m != 0; m &= m - 1) {
        const auto u = static_cast<std::size_t>(std::countr_zero(m));
        Voice& v = voices[u];
        if (!(v.vcaLfoLogTerm() == tremoloLogTerm)) {
            tremoloLogTerm = v.vcaLfoLogTerm();
            tremolo = v.tremoloGain(l1);
        }
        const double y = v.vcf.finishSample(inputs[u], ladderLanes_.s[3][u]);
        voices.tail.out[u] = v.endSample(y, tremolo); // beside the lanes' voices', for the sum
        anySilent = anySilent || !v.isActive();
    }
    // The sum adds the voices in their order.
    double sum = 0.0;
    for (std::uint32_t m = sounding; m != 0; m &= m - 1)
        sum += voices.tail.out[std::countr_zero(m)];
    if (anySilent)
        tidySilentVoices();
    if (dueSample) {
        // A voice due here that stays in the front lanes has a new due sample, or is due
        // again at the next.
        nextDue_ = std::numeric_limits<int>::max();
        for (std::uint32_t m = frontVoices_; m != 0; m &= m - 1)
            nextDue_ = std::min(nextDue_, std::max(dueAt_[static_cast<std::size_t>(std::countr_zero(m))], blockSample_ + 1));
    }
    return kTailLanes ? sum : postChain.process(sum);
}

void VoiceManager::setLaneTremolo(std::uint32_t lanes, double l1, double* row) noexcept
{
    // The tremolo gain is the same for voices with the same depth (all of them, normally).
    if (laneTremoloTerm_ == laneTremoloTerm_) {
        // The whole row: lanes outside the mask are not read.
        std::fill_n(row, LadderLanes::kLanes, Voice::tremoloGain(laneTremoloTerm_, l1));
        return;
    }
    for (std::uint32_t m = lanes; m != 0; m &= m - 1) {
        const int i = std::countr_zero(m);
        row[i] = voices[static_cast<std::size_t>(i)].tremoloGain(l1);
    }
}

void VoiceManager::processStillSamples(double* out, int end) noexcept
{
    // Between their control points the lanes' voices need nothing of their objects, and
    // each pass depends on the others only within a sample: the front lanes' VCOs on
    // nothing but themselves, the tail lanes' coefficients on their ramps and drift, the
    // output stage and VCA on the ladder's result. So each pass runs through all the
    // samples before the next, keeping a group's state in registers meanwhile, and finds a
    // sample's work independent of the last sample's instead of waiting on it. Each lane
    // computes what it would sample by sample, to the bit.
    constexpr int kLanes = LadderLanes::kLanes;
    constexpr int kGroup = LadderLanes::kGroupSize;
    struct Rows { // one sample's rows between the passes
        alignas(32) double x[kLanes];
        alignas(32) double g[kLanes];
        alignas(32) double k[kLanes];
        alignas(32) double level[kLanes];
        alignas(32) double s3[kLanes];
        alignas(32) double tremolo[kLanes];
        alignas(32) double out[kLanes];
    };
    constexpr std::ptrdiff_t kStride = sizeof(Rows) / sizeof(double);
    std::array<Rows, kStillSamples> rows; // uninitialised but for the groups' lanes
    std::array<double, kStillSamples> lfo1Values;
    const int count = std::min(end - blockSample_, kStillSamples);
    const std::uint32_t lanes = frontVoices_;
    std::uint32_t groups = 0;
    std::uint32_t groupLanes = 0;
    for (std::uint32_t m = lanes; m != 0; m &= m - 1) {
        const int group = std::countr_zero(m) / kGroup;
        groups |= 1u << group;
        groupLanes |= ((1u << kGroup) - 1u) << (group * kGroup);
    }
    const auto copyGroups = [groups](const double* from, double* to) {
        for (std::uint32_t m = groups; m != 0; m &= m - 1) {
            const int at = std::countr_zero(m) * kGroup;
            std::copy_n(from + at, kGroup, to + at);
        }
    };
    // The rows one sample's passes use where there is no run, and the run's rows for them.
    using RowOf = double (Rows::*)[kLanes];
    const std::pair<double*, RowOf> oneSampleRows[] = {
        {ladderLanes_.x, &Rows::x},
        {ladderLanes_.g, &Rows::g},
        {ladderLanes_.k, &Rows::k},
        {voices.tail.outputLevel, &Rows::level},
        {voices.tail.tremolo, &Rows::tremolo},
        {voices.tail.out, &Rows::out},
    };
    // The passes store only the lanes of the mask: the groups' other lanes keep what the
    // one-sample rows hold, as they do there.
    if (groupLanes != lanes)
        for (Rows& r : std::span(rows).first(static_cast<std::size_t>(count)))
            for (const auto& [row, member] : oneSampleRows)
                copyGroups(row, r.*member);

    for (double& l1 : std::span(lfo1Values).first(static_cast<std::size_t>(count))) {
        l1 = lfo1.process();
        lfo2.process();
    }
    Rows& first = rows[0];
    voices.front.run(lanes, first.x, count, kStride);
    voices.tail.beforeLadder(lanes, {first.g, first.k, first.level, kStride}, count);
    for (int n = 0; n < count; ++n) {
        Rows& r = rows[static_cast<std::size_t>(n)];
        ladderLanes_.process(groups, laneSteps_, r.x, r.g, r.k);
        copyGroups(ladderLanes_.s[3], r.s3);
        setLaneTremolo(lanes, lfo1Values[static_cast<std::size_t>(n)], r.tremolo);
    }
    voices.tail.afterLadder(lanes, {first.x, first.s3, first.k, first.level, first.tremolo, first.out, kStride}, count);
    for (int n = 0; n < count; ++n) {
        double sum = 0.0; // the voices in their order
        for (std::uint32_t m = lanes; m != 0; m &= m - 1)
            sum += rows[static_cast<std::size_t>(n)].out[std::countr_zero(m)];
        out[blockSample_ + n] = sum;
    }

    // The one-sample rows, in the groups' lanes, as the last sample left them.
    const Rows& last = rows[static_cast<std::size_t>(count - 1)];
    for (const auto& [row, member] : oneSampleRows)
        copyGroups(last.*member, row);
    blockSample_ += count;
}

void VoiceManager::tidySilentVoices() noexcept
{
    // A voice that fell silent is tidied once: what process() of a silent voice does
    // (idle()) and the manager's record of it.
    for (std::uint32_t m = runningVoices_; m != 0; m &= m - 1) {
        const int i = std::countr_zero(m);
        const auto u = static_cast<std::size_t>(i);
        Voice& v = voices[u];
        if (v.isActive())
            continue;
        if ((frontVoices_ >> i & 1u) != 0) {
            // Only a control point ends a voice: it has counted every sample up to this one.
            frontVoices_ &= ~(1u << i);
        }
        tailVoices_ &= ~(1u << i);
        v.idle();
        ladderLanes_.clearLane(i); // its group may run again: zero coefficients keep the lane still
        voiceNote[u] = -1;
        gated[u] = false;
        runningVoices_ &= ~(1u << i);
    }
}

double VoiceManager::process(double noise) noexcept
{
    return processVoices<true, false>(noise);
}

double VoiceManager::process() noexcept
{
    return processVoices<false, false>(0.0);
}

void VoiceManager::processBlock(const double* noise, double* out, int frames) noexcept
{
    // The voices whose work after the mix runs in the tail lanes through the block (no
    // setting changes and no voice starts within it), and of those the voices whose VCOs and
    // mix run in the front lanes. The tail lanes' voices share one tremolo depth, normally.
    laneTremoloTerm_ = std::numeric_limits<double>::quiet_NaN();
    bool firstInLanes = true;
    for (std::uint32_t m = runningVoices_; m != 0; m &= m - 1) {
        const int i = std::countr_zero(m);
        Voice& v = voices[static_cast<std::size_t>(i)];
        if (!v.isActive())
            continue;
        v.takeSettledResonance();
        if (v.runsTailInLanes()) {
            tailVoices_ |= 1u << i;
            laneSteps_ = v.vcf.stepsPerSample(); // the same for every voice without an override
            if (firstInLanes)
                laneTremoloTerm_ = v.vcaLfoLogTerm();
            else if (v.vcaLfoLogTerm() != laneTremoloTerm_)
                laneTremoloTerm_ = std::numeric_limits<double>::quiet_NaN(); // each voice its own
            firstInLanes = false;
            if (v.runsFrontInLanes()) {
                v.tuneFrontLane();
                frontVoices_ |= 1u << i;
                dueAt_[static_cast<std::size_t>(i)] = countedTo_[static_cast<std::size_t>(i)] = 0;
            }
        }
    }
    // One tone through a whole block at a time costs less than the tones taking turns
    // sample by sample (measured): each keeps its code and branches warm.
    blockSample_ = 0;
    nextDue_ = 0;
    while (blockSample_ < frames) {
        // Where every running voice rests in the lanes until its next control point, the
        // samples up to the first one due go as a run.
        if (frontVoices_ != 0 && runningVoices_ == frontVoices_ && blockSample_ < nextDue_) {
            processStillSamples(out, std::min(frames, nextDue_));
            continue;
        }
        out[blockSample_] = noise != nullptr ? processVoices<true, true>(noise[blockSample_])
                                             : processVoices<false, true>(0.0);
        ++blockSample_;
    }
    postChain.processBlock(out, frames);
    for (std::uint32_t m = frontVoices_; m != 0; m &= m - 1) {
        const auto u = static_cast<std::size_t>(std::countr_zero(m));
        voices[u].skipQuietSamples(frames - countedTo_[u]);
    }
    frontVoices_ = tailVoices_ = 0;
}

// ---------------------------------------------------------------------------
// Tone settings

void VoiceManager::setVCO1Wave(OscWave wave) noexcept
{
    forEachVoice([wave](Voice& v) {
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
    const double beatsPerSecond = bpm > 0.0 ? bpm / 60.0 : 2.0;
    return beatsPerSecond / kLfoSyncDivBeats[static_cast<std::size_t>(std::clamp(division, 0, kSyncDivisionCount - 1))];
}

void VoiceManager::setUnisonDetune(double amount) noexcept
{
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
    if (!(bpm > 0.0) || std::abs(bpm - tempoBpm) < 1e-6)
        return;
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
