// The tail lanes' vector passes against their lane-by-lane form: every row bit for bit, in
// the lanes of the mask, and the other lanes untouched.
#include "engine/VoiceTailLanes.h"

#include "engine/Filter.h"
#include "tests/engine/LaneTestTools.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>

namespace orl::dsp {
namespace {

// Lanes in the ranges a voice gives them, ramps at every stage from landed to several
// steps away, with the extremes the clamps and the blends decide on.
void fillRandom(VoiceTailLanes& t, LadderLanes& l, std::mt19937& rng)
{
    // Draws lie in [0, 1), and the other ranges are scaled from them: 2u - 1, for example, gives
    // [-1, 1).
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto pick = [&rng](std::initializer_list<double> values) { return test::pickOne(rng, values); };
    // Start and target are drawn independently, so ramps run both up and down. Zero steps left is
    // one of the choices, which covers a ramp at its end.
    const auto ramp = [&](RampLanes& r, int i, double low, double high) {
        r.value[i] = low + (high - low) * unit(rng);
        r.target[i] = low + (high - low) * unit(rng);
        r.left[i] = pick({0.0, 1.0, 2.0, 7.0});
        // The added 1 keeps the divisor above zero when no steps are left. With value 0.2, target
        // 0.8 and 2 steps left, the step is 0.6 / 3 = 0.2.
        r.step[i] = (r.target[i] - r.value[i]) / (r.left[i] + 1.0);
    };
    for (int i = 0; i < VoiceTailLanes::kLanes; ++i) {
        const double rate = pick({44100.0, 48000.0, 96000.0, 192000.0});
        // The range passes both ends of what a cutoff may be: at 48000 it runs from -10 to 28800,
        // while highestCutoff below is 23520.
        ramp(t.cutoff, i, -10.0, 0.6 * rate);
        t.driftGenerator[i] = static_cast<std::uint32_t>(rng());
        t.driftValue[i] = 2.0 * unit(rng) - 1.0;
        t.driftPole[i] = 0.9996;
        t.driftScale[i] = 70.0 * unit(rng);
        t.driftDepth[i] = pick({0.0, 0.004, 0.012});
        t.highestCutoff[i] = 0.49 * rate;
        // About 27502, which is above highestCutoff at 48000 (23520) but below it at 96000
        // (47040), so the rate drawn decides which limit is the lower one.
        t.highestStepCutoff[i] = 0.9 * 192000.0 / 6.283185307179586;
        t.ladderRate[i] = 192000.0;
        t.feedbackK[i] = 4.2 * unit(rng);
        ramp(t.feedbackFactor, i, 0.5, 1.0);
        ramp(t.selfOscGain, i, 0.1, 2.5);
        t.levelComp[i] = unit(rng);
        // The exact ends 0 and 1 are listed because a uniform draw would hardly ever hit them.
        t.selfOscBlend[i] = pick({0.0, 0.3, 1.0});
        t.highResoBlend[i] = unit(rng);
        t.smoothCoeff[i] = 0.5 * unit(rng);
        t.inputHighPassCoeff[i] = unit(rng);
        // Of the ladder's rows only x and s[3] are filled here; they are the signal rows the first
        // test hands to afterLadder.
        for (double* row : {t.smoothA, t.smoothB, t.previousInput, t.hp1, t.previousHp1, t.hp2, l.x, l.s[3]})
            row[i] = 2.0 * unit(rng) - 1.0;
        ramp(t.vcaEnvelope, i, 0.0, 1.0);
        t.vcaLevel[i] = unit(rng);
        t.vcaPeak[i] = pick({0.5, 1.0, 2.0});
        t.vcaGain[i] = unit(rng);
        t.vcaGainCoeff[i] = 0.2 * unit(rng);
        t.tremolo[i] = 0.7 + 0.3 * unit(rng);
    }
}

TEST(VoiceTailLanes, VectorPassesMatchTheLaneByLaneFormBitForBit)
{
    // The fixed seed makes a failing round and mask come up again on the next run.
    std::mt19937 rng(7);
    for (int round = 0; round < 50; ++round) {
        for (const std::uint32_t mask : test::kLaneMasks) {
            auto vector = std::make_unique<VoiceTailLanes>();
            auto ladderVector = std::make_unique<LadderLanes>();
            fillRandom(*vector, *ladderVector, rng);
            // Copied after the fill and before any pass, so both forms start from identical bytes.
            // Lanes outside the mask hold random values too, so a stray write to one shows up in
            // the comparison.
            auto laneByLane = std::make_unique<VoiceTailLanes>(*vector);
            auto ladderLaneByLane = std::make_unique<LadderLanes>(*ladderVector);

            vector->beforeLadder(mask, {ladderVector->g, ladderVector->k, vector->outputLevel});
            // Clearing the lowest set bit each time visits the mask's lanes in rising order:
            // 0b1010 gives lane 1, then lane 3.
            for (std::uint32_t m = mask; m != 0; m &= m - 1)
                laneByLane->beforeLadderLane(std::countr_zero(m),
                                             {ladderLaneByLane->g, ladderLaneByLane->k, laneByLane->outputLevel});
            // A fatal check, since after a mismatch here the second pass would start from
            // different states and its result would say nothing.
            ASSERT_TRUE(test::sameBytes(*vector, *laneByLane)) << "before the ladder, mask " << std::hex << mask;
            ASSERT_TRUE(test::sameBytes(*ladderVector, *ladderLaneByLane)) << "ladder rows, mask " << std::hex << mask;

            // No ladder runs in between: this pass goes on from the state the first one left.
            vector->afterLadder(mask, {ladderVector->x, ladderVector->s[3], ladderVector->k, vector->outputLevel,
                                       vector->tremolo, vector->out});
            for (std::uint32_t m = mask; m != 0; m &= m - 1)
                laneByLane->afterLadderLane(std::countr_zero(m),
                                            {ladderLaneByLane->x, ladderLaneByLane->s[3], ladderLaneByLane->k,
                                             laneByLane->outputLevel, laneByLane->tremolo, laneByLane->out});
            ASSERT_TRUE(test::sameBytes(*vector, *laneByLane)) << "after the ladder, mask " << std::hex << mask;
        }
    }
}

// Runs of samples keep each group's state in registers from its first sample to its last,
// and take and leave each sample's values in its own rows: the same as the samples one at a
// time.
TEST(VoiceTailLanes, RunsOfSamplesMatchTheLaneByLaneFormSampleBySample)
{
    constexpr int kLanes = VoiceTailLanes::kLanes;
    constexpr int kSamples = 5;
    using Row = RunSampleRows; // a sample's rows, as a voice manager keeps them
    using Rows = std::array<Row, kSamples>;
    // Leads from a row of one sample to the same row of the next, so a run needs only the first
    // sample's pointers.
    constexpr std::ptrdiff_t kStride = kRunSampleStride;
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int round = 0; round < 50; ++round) {
        for (const std::uint32_t mask : test::kLaneMasks) {
            auto vector = std::make_unique<VoiceTailLanes>();
            auto ladder = std::make_unique<LadderLanes>();
            // The ladder lanes are filled only because fillRandom takes them; the passes below
            // work on the sample rows instead.
            fillRandom(*vector, *ladder, rng);
            auto laneByLane = std::make_unique<VoiceTailLanes>(*vector);
            auto rows = std::make_unique<Rows>();
            // Output rows get random contents as well, so a lane written by mistake differs from
            // its copy.
            for (Row& r : *rows)
                for (double* row : {r.x, r.g, r.k, r.level, r.s3, r.tremolo, r.out})
                    for (int i = 0; i < kLanes; ++i)
                        row[i] = unit(rng);
            auto rowsByLane = std::make_unique<Rows>(*rows);
            Row& first = (*rows)[0];

            vector->beforeLadder(mask, {first.g, first.k, first.level, kStride}, kSamples);
            // Samples form the outer loop because each lane's state after one sample is the start
            // of the next.
            for (Row& r : *rowsByLane)
                for (std::uint32_t m = mask; m != 0; m &= m - 1)
                    laneByLane->beforeLadderLane(std::countr_zero(m), {r.g, r.k, r.level});
            ASSERT_TRUE(test::sameBytes(*vector, *laneByLane)) << "before the ladder, mask " << std::hex << mask;
            // Compares the rows of all five samples whole, which also catches a write to the wrong
            // sample.
            ASSERT_TRUE(test::sameBytes(*rows, *rowsByLane)) << "rows before the ladder, mask " << std::hex << mask;

            // Takes the rows as the pass before left them, in the same mask and over the same
            // samples.
            vector->afterLadder(mask, {first.x, first.s3, first.k, first.level, first.tremolo, first.out, kStride},
                                kSamples);
            for (Row& r : *rowsByLane)
                for (std::uint32_t m = mask; m != 0; m &= m - 1)
                    laneByLane->afterLadderLane(std::countr_zero(m), {r.x, r.s3, r.k, r.level, r.tremolo, r.out});
            ASSERT_TRUE(test::sameBytes(*vector, *laneByLane)) << "after the ladder, mask " << std::hex << mask;
            ASSERT_TRUE(test::sameBytes(*rows, *rowsByLane)) << "rows after the ladder, mask " << std::hex << mask;
        }
    }
}

} // namespace
} // namespace orl::dsp
