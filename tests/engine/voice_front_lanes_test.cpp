// The front lanes' vector pass against its lane-by-lane form: every row bit for bit, in the
// lanes of the mask, and the other lanes untouched.
#include "engine/VoiceFrontLanes.h"

#include "engine/Oscillator.h"
#include "engine/SoloParts.h"
#include "tests/engine/LaneTestTools.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <random>

namespace orl::dsp {
namespace {

// Sawtooths, pulses and squares at increments from 0 to half the rate either way, phases on
// and around the band-limiting's edges and the wrap, narrow pulses.
void fillRandom(VoiceFrontLanes& f, LadderLanes& l, std::mt19937& rng)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto pick = [&rng](std::initializer_list<double> values) { return test::pickOne(rng, values); };
    for (int i = 0; i < VoiceFrontLanes::kLanes; ++i) {
        for (OscillatorLanes* o : {&f.vco1, &f.vco2}) {
            const double increment = pick({0.0, 0.001, 0.01, 0.2, 0.5, -0.01}) * unit(rng);
            o->increment[i] = increment;
            o->phase[i] = pick({unit(rng), 0.0, 0.5 * std::fabs(increment), 1.0 - 0.5 * std::fabs(increment),
                                std::nextafter(1.0, 0.0), 0.999999});
            o->previousPhase[i] = unit(rng);
            o->lastOutput[i] = unit(rng);
            o->wrapped[i] = pick({0.0, 1.0});
            o->saw[i] = pick({0.0, 1.0});
            o->width[i] = pick({0.5, unit(rng), 0.02, o->phase[i], 1.0});
            o->scale[i] = pick({1.0, 0.7});
        }
        f.waveGain1[i] = 0.9 + 0.1 * unit(rng);
        f.waveGain2[i] = 0.9 + 0.1 * unit(rng);
        f.mixGain1[i] = unit(rng);
        f.mixGain2[i] = unit(rng);
        f.vco2Last[i] = unit(rng);
        f.vco2Previous[i] = unit(rng);
        f.highPassCoeff[i] = 0.99 + 0.01 * unit(rng);
        f.highPassInput[i] = unit(rng);
        f.highPassOutput[i] = unit(rng);
        l.x[i] = unit(rng);
    }
}

TEST(VoiceFrontLanes, VectorPassMatchesTheLaneByLaneFormBitForBit)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round) {
        for (const std::uint32_t mask : test::kLaneMasks) {
            auto vector = std::make_unique<VoiceFrontLanes>();
            auto ladderVector = std::make_unique<LadderLanes>();
            fillRandom(*vector, *ladderVector, rng);
            auto laneByLane = std::make_unique<VoiceFrontLanes>(*vector);
            auto ladderLaneByLane = std::make_unique<LadderLanes>(*ladderVector);
            // A few samples, so that phases wrap and edges pass.
            for (int sample = 0; sample < 4; ++sample) {
                vector->run(mask, ladderVector->x);
                for (std::uint32_t m = mask; m != 0; m &= m - 1)
                    laneByLane->runLane(std::countr_zero(m), ladderLaneByLane->x);
                ASSERT_TRUE(test::sameBytes(*vector, *laneByLane)) << "mask " << std::hex << mask << ", sample " << sample;
                ASSERT_TRUE(test::sameBytes(*ladderVector, *ladderLaneByLane)) << "mask " << std::hex << mask;
            }
        }
    }
}

// A run of samples keeps each group's state in registers from its first sample to its last,
// and leaves each sample's inputs in its own row: the same as the samples one at a time.
TEST(VoiceFrontLanes, ARunOfSamplesMatchesTheLaneByLaneFormSampleBySample)
{
    constexpr int kSamples = 5;
    struct Row { // a sample's row, with other rows between (as a voice manager keeps them)
        alignas(32) double x[VoiceFrontLanes::kLanes];
        alignas(32) double other[VoiceFrontLanes::kLanes];
    };
    using Rows = std::array<Row, kSamples>;
    constexpr std::ptrdiff_t kStride = sizeof(Row) / sizeof(double);
    std::mt19937 rng(13);
    for (int round = 0; round < 50; ++round) {
        for (const std::uint32_t mask : test::kLaneMasks) {
            auto vector = std::make_unique<VoiceFrontLanes>();
            auto ladder = std::make_unique<LadderLanes>();
            fillRandom(*vector, *ladder, rng);
            auto laneByLane = std::make_unique<VoiceFrontLanes>(*vector);
            auto rows = std::make_unique<Rows>();
            for (Row& r : *rows)
                for (int i = 0; i < VoiceFrontLanes::kLanes; ++i)
                    r.x[i] = r.other[i] = static_cast<double>(rng() % 1000);
            auto rowsByLane = std::make_unique<Rows>(*rows);

            vector->run(mask, (*rows)[0].x, kSamples, kStride);
            for (Row& r : *rowsByLane)
                for (std::uint32_t m = mask; m != 0; m &= m - 1)
                    laneByLane->runLane(std::countr_zero(m), r.x);
            ASSERT_TRUE(test::sameBytes(*vector, *laneByLane)) << "mask " << std::hex << mask;
            ASSERT_TRUE(test::sameBytes(*rows, *rowsByLane)) << "rows, mask " << std::hex << mask;
        }
    }
}

// The lanes and the oscillator compute a sawtooth, pulse or square with the same stage: an
// oscillator saved into lanes runs there as its own process() does, sample for sample and
// bit for bit, through the vector pass and the lane-by-lane form alike. Increments up to
// half the rate either way and none, narrow and extreme pulse widths, phases that wrap.
TEST(VoiceFrontLanes, AnOscillatorInTheLanesRunsAsItsOwnProcessBitForBit)
{
    struct Row {
        OscWave wave;
        double hz;
        double width;
    };
    constexpr double kRate = 48000.0;
    const Row rows[] = {
        {OscWave::Sawtooth, 440.0, 0.5},   {OscWave::Sawtooth, -1234.5, 0.5}, {OscWave::Sawtooth, 24000.0, 0.5},
        {OscWave::Sawtooth, 0.0, 0.5},     {OscWave::Pulse, 3000.0, 0.3},     {OscWave::Pulse, 5000.0, 0.02},
        {OscWave::Pulse, -700.0, 0.97},    {OscWave::Pulse, 2000.0, 1.0},     {OscWave::Pulse, 2000.0, 0.0},
        {OscWave::Square, 12345.0, 0.2},   {OscWave::Square, -7000.0, 0.5},   {OscWave::Square, 23999.0, 0.5},
    };
    constexpr int kLanesUsed[] = {0, 5, 31};
    // The rows an oscillator keeps its state in, which the lanes are given from the reference.
    constexpr double (OscillatorLanes::*kOscillatorState[])[VoiceFrontLanes::kLanes] = {
        &OscillatorLanes::phase,      &OscillatorLanes::increment, &OscillatorLanes::previousPhase,
        &OscillatorLanes::lastOutput, &OscillatorLanes::wrapped,
    };
    const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    for (const Row& row : rows) {
        for (const bool vector : {true, false}) {
            SoloOscillator reference;
            reference.prepare(kRate);
            reference.waveform = row.wave;
            reference.setFrequency(row.hz);
            reference.setPulseWidth(row.width);
            reference.setPhase(0.37);
            auto f = std::make_unique<VoiceFrontLanes>();
            std::uint32_t mask = 0;
            for (const int lane : kLanesUsed) {
                for (OscillatorLanes* o : {&f->vco1, &f->vco2}) {
                    for (auto state : kOscillatorState)
                        (o->*state)[lane] = (reference.rows.*state)[0];
                    reference.saveTuning(*o, lane);
                }
                mask |= 1u << lane;
            }
            alignas(32) double x[VoiceFrontLanes::kLanes] = {};
            for (int n = 0; n < 3000; ++n) {
                const double expected = reference.process();
                if (vector) {
                    f->run(mask, x);
                } else {
                    for (const int lane : kLanesUsed)
                        f->runLane(lane, x);
                }
                for (const int lane : kLanesUsed) {
                    for (const OscillatorLanes* o : {&f->vco1, &f->vco2}) {
                        ASSERT_EQ(bits(o->lastOutput[lane]), bits(expected))
                            << "hz " << row.hz << ", width " << row.width << ", sample " << n << ", lane " << lane
                            << (vector ? ", vector pass" : ", lane by lane");
                        ASSERT_EQ(bits(o->phase[lane]), bits(reference.phase())) << "hz " << row.hz << ", sample " << n;
                        ASSERT_EQ(o->wrapped[lane], reference.wrapped() ? 1.0 : 0.0) << "hz " << row.hz << ", sample " << n;
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace orl::dsp
