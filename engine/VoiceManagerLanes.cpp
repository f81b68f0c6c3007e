// The voice manager's sample work. Each running voice takes one of three routes through a
// sample, chosen by masks of voices (bit i for voice i) that processBlock() sets for its
// block; every route gives each voice's sample bit for bit as the others would:
//
//   object voices   (neither mask; every voice in process()): the voice runs its own code
//                   around its ladder, which steps in its lane of the ladder lanes beside
//                   the others' (processVoices()).
//   lane voices     (tailVoices_): what follows the mix (the cutoff's ramp, the ladder's
//                   coefficients, its output stage and the VCA) runs in the tail lanes, four
//                   voices side by side; of those, frontVoices_ also run their VCOs and mix
//                   in the front lanes and need their objects only at control points
//                   (processVoices()).
//   still runs      (every running voice in frontVoices_, none at a control point): a run of
//                   samples goes through each pass for all its samples before the next
//                   (processStillSamples()).
#include "engine/VoiceManager.h"

#include "engine/FastTanh.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>

namespace orl::dsp {

namespace {

// Voice i's bit in a mask of voices.
constexpr std::uint32_t voiceBit(int i) noexcept
{
    return 1u << i;
}
constexpr bool inMask(std::uint32_t mask, int i) noexcept
{
    return (mask >> i & 1u) != 0;
}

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
                    still |= voiceBit(i);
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
        if (kTailLanes && inMask(frontVoices_, i)) {
            v.skipQuietSamples(blockSample_ - countedTo_[u]);
            countedTo_[u] = blockSample_ + 1;
            if (!v.controlPointDue()) {
                v.runQuietSample();
                dueAt_[u] = blockSample_ + 1 + v.stillSamplesAhead();
                inFront |= voiceBit(i);
                quiet |= voiceBit(i);
                sounding |= voiceBit(i);
                continue;
            }
            v.setOscillatorPitches(l1, l2);
            if (v.runsFrontInLanes()) {
                v.tuneFrontLane();
                inFront |= voiceBit(i);
                sounding |= voiceBit(i);
                continue;
            }
            // The cross modulation came in: the voice runs its VCOs itself from here.
            frontVoices_ &= ~voiceBit(i);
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
        sounding |= voiceBit(i);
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
        const bool fromFront = inMask(inFront, i);
        const auto o = static_cast<std::size_t>(fromFront ? 0 : nextOwn++);
        if (kTailLanes && inMask(inLanes, i)) {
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
            ladderLanes_.processLane(i, inMask(inLanes, i) ? laneSteps_ : voices[static_cast<std::size_t>(i)].vcf.stepsPerSample());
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
    using Rows = RunSampleRows; // one sample's rows between the passes
    constexpr std::ptrdiff_t kStride = kRunSampleStride;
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
        if (inMask(frontVoices_, i)) {
            // Only a control point ends a voice: it has counted every sample up to this one.
            frontVoices_ &= ~voiceBit(i);
        }
        tailVoices_ &= ~voiceBit(i);
        v.idle();
        ladderLanes_.clearLane(i); // its group may run again: zero coefficients keep the lane still
        voiceNote[u] = -1;
        gated[u] = false;
        runningVoices_ &= ~voiceBit(i);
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
            tailVoices_ |= voiceBit(i);
            laneSteps_ = v.vcf.stepsPerSample(); // the same for every voice without an override
            if (firstInLanes)
                laneTremoloTerm_ = v.vcaLfoLogTerm();
            else if (v.vcaLfoLogTerm() != laneTremoloTerm_)
                laneTremoloTerm_ = std::numeric_limits<double>::quiet_NaN(); // each voice its own
            firstInLanes = false;
            if (v.runsFrontInLanes()) {
                v.tuneFrontLane();
                frontVoices_ |= voiceBit(i);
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

} // namespace orl::dsp
