/*
 * Runs the LFO and its delay envelope one sample at a time and checks them by counting steps.
 * Rates are measured as phase wraps over a stretch of time, delays as the number of samples until
 * the level leaves 0 and then reaches 1. Objects are prepared with a sample rate, given their
 * settings and, where a delay matters, started with noteOn before the first step. The last test
 * drives both classes with extreme settings.
 */
#include "engine/LFO.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace orl::dsp {
namespace {

constexpr double kRate = 48000.0;

LFO makeLfo(LFOWave wave, double hz, double rate = kRate)
{
    LFO lfo;
    lfo.prepare(rate);
    lfo.waveform = wave;
    lfo.setRate(hz);
    return lfo;
}

// Whole cycles run in the given number of seconds.
int cyclesIn(LFO& lfo, double seconds, double rate = kRate)
{
    int wraps = 0;
    const auto n = static_cast<long>(seconds * rate);
    for (long i = 0; i < n; ++i) {
        // The phase only rises within a cycle, since even a rate of 0 or below runs at 0.02 Hz, so
        // a drop marks a wrap.
        const double before = lfo.phase();
        lfo.process();
        if (lfo.phase() < before)
            ++wraps;
    }
    return wraps;
}

TEST(LFO, RateIsClampedAndKeptAcrossPrepare)
{
    struct Row {
        double setHz;
        double runsHz;
        double seconds;
    };
    // Rates are held to 0.02..64 Hz: a setting of 100 must give 64 * 5 = 320 cycles, and -3 must
    // give 0.02 * 100 = 2, hence the long runs for the slow rows.
    const Row rows[] = {
        {5.0, 5.0, 10.0}, {0.5, 0.5, 20.0}, {64.0, 64.0, 5.0},
        {100.0, 64.0, 5.0}, {0.0, 0.02, 100.0}, {-3.0, 0.02, 100.0},
    };
    for (const auto& row : rows) {
        LFO lfo = makeLfo(LFOWave::Triangle, row.setHz);
        // These runs end right on a cycle boundary, so rounding in the phase may push the last
        // wrap past the end.
        EXPECT_NEAR(cyclesIn(lfo, row.seconds), row.runsHz * row.seconds, 1.0) << row.setHz << " Hz";
    }

    LFO lfo = makeLfo(LFOWave::Triangle, 5.0);
    lfo.prepare(96000.0);
    EXPECT_DOUBLE_EQ(lfo.phaseIncrement(), 5.0 / 96000.0);
    EXPECT_NEAR(cyclesIn(lfo, 10.0, 96000.0), 50.0, 1.0);

    LFO fresh; // never set: prepare gives the lowest rate
    // A sample rate of 0 counts as 48 kHz, hence the divisor below.
    fresh.prepare(0.0);
    EXPECT_DOUBLE_EQ(fresh.phaseIncrement(), 0.02 / 48000.0);

    // The random rate has its own range, 0.02..250 Hz; the LFO is still at 96 kHz here.
    lfo.setRandomRate(1000.0);
    EXPECT_DOUBLE_EQ(lfo.randomIncrement(), 250.0 / 96000.0);
    lfo.setRandomRate(0.0);
    EXPECT_DOUBLE_EQ(lfo.randomIncrement(), 0.02 / 96000.0);
}

TEST(LFO, WaveformValuesAcrossTheCycle)
{
    // 46.875 Hz at 48 kHz is 1/1024 of a cycle per sample: every phase is exact.
    struct Row {
        LFOWave wave;
        double phase;
        double value;
    };
    // 0.4990234375 is 511/1024, the last step before the square drops, and 0.999 rounds to step
    // 1023, the last of the cycle.
    const Row rows[] = {
        {LFOWave::Triangle, 0.0, -1.0},   {LFOWave::Triangle, 0.25, 0.0},  {LFOWave::Triangle, 0.5, 1.0},
        {LFOWave::Triangle, 0.75, 0.0},   {LFOWave::SawUp, 0.0, -1.0},     {LFOWave::SawUp, 0.5, 0.0},
        {LFOWave::SawUp, 0.75, 0.5},      {LFOWave::SawDown, 0.0, 1.0},    {LFOWave::SawDown, 0.25, 0.5},
        {LFOWave::SawDown, 0.5, 0.0},     {LFOWave::Square, 0.0, 1.0},     {LFOWave::Square, 0.4990234375, 1.0},
        {LFOWave::Square, 0.5, -1.0},     {LFOWave::Square, 0.999, -1.0},
    };
    for (const auto& row : rows) {
        LFO lfo = makeLfo(row.wave, 46.875);
        const int steps = static_cast<int>(std::lround(row.phase * 1024.0));
        double v = 0.0;
        for (int i = 0; i < steps; ++i)
            v = lfo.process();
        if (steps == 0) {
            EXPECT_EQ(lfo.generate(), row.value);
        } else {
            // process() moves the phase first and then returns the value there: after 256 steps
            // the phase is 0.25 and the triangle gives 0. Phase 0 is therefore read through
            // generate() above.
            EXPECT_EQ(lfo.phase(), steps / 1024.0);
            EXPECT_EQ(v, row.value) << "waveform " << static_cast<int>(row.wave) << " phase " << row.phase;
        }
    }
    LFO unknown = makeLfo(static_cast<LFOWave>(9), 10.0);
    EXPECT_EQ(unknown.process(), 0.0);
}

TEST(LFO, RandomHoldsOneValuePerRandomCycle)
{
    LFO lfo = makeLfo(LFOWave::Random, 1.0);
    lfo.setRandomRate(100.0); // 480 samples per value, independent of the LFO rate
    // The first value after prepare is 0 until the first wrap.
    for (int i = 0; i < 479; ++i)
        ASSERT_EQ(lfo.process(), 0.0) << i;
    std::set<double> values;
    // The first wrap falls due on this 480th step; its value is not checked, as rounding could
    // delay the wrap by a sample.
    double held = lfo.process();
    int changes = 0;
    for (int i = 0; i < 48000; ++i) {
        const double v = lfo.process();
        ASSERT_GE(v, -1.0);
        ASSERT_LT(v, 1.0);
        if (v != held) {
            ++changes;
            held = v;
        }
        values.insert(v);
    }
    EXPECT_NEAR(changes, 100, 1);
    EXPECT_GT(values.size(), 95u);

    lfo.reset();
    EXPECT_EQ(lfo.process(), 0.0);
}

TEST(LFO, ResetPhaseRestartsTheCycleButNotTheFade)
{
    LFO lfo = makeLfo(LFOWave::SawUp, 10.0);
    lfo.setDelay(100.0);
    lfo.noteOn();
    // The delay takes 4800 samples, so 6000 steps end 1200 samples into the 21600-sample fade, at
    // a level of about 0.056.
    for (int i = 0; i < 6000; ++i)
        lfo.process();
    const double fade = lfo.fadeLevel();
    EXPECT_GT(fade, 0.0);
    EXPECT_LT(fade, 1.0);
    lfo.resetPhase();
    EXPECT_EQ(lfo.phase(), 0.0);
    EXPECT_EQ(lfo.fadeLevel(), fade);
}

// --- Delay and fade ----------------------------------------------------------------------

struct DelayTiming {
    long zeros;    // samples at level 0
    long riseTo1;  // further samples until the level is 1
};

// Steps until the level reaches 1 and counts both stretches. Any callable that advances one sample
// and returns the level will do, so the envelope and the LFO's own delay share this count. The
// caps end the loops if the level never moves.
template <typename Step>
DelayTiming measureDelay(Step step)
{
    DelayTiming t{0, 0};
    double level = step();
    while (level == 0.0 && t.zeros < 10000000) {
        ++t.zeros;
        level = step();
    }
    // The first level above 0 already belongs to the rise.
    t.riseTo1 = 1;
    while (level < 1.0 && t.riseTo1 < 10000000) {
        ++t.riseTo1;
        level = step();
    }
    return t;
}

TEST(LfoDelayEnv, DelayThenLinearFadeOver450ms)
{
    struct Row {
        double rate;
        double delayMs;
        long zeros;
        long rise; // 450 ms
    };
    const Row rows[] = {
        {48000, 100, 4800, 21600}, {48000, 1, 48, 21600}, {44100, 1000, 44100, 19845},
        {96000, 10000, 960000, 43200}, {48000, 50000, 480000, 21600}, // 10 s at most
    };
    for (const auto& row : rows) {
        LfoDelayEnv env;
        env.prepare(row.rate);
        env.setDelay(row.delayMs);
        env.noteOn();
        const DelayTiming t = measureDelay([&] { return env.advance(); });
        EXPECT_EQ(t.zeros, row.zeros) << row.delayMs << " ms at " << row.rate;
        EXPECT_NEAR(t.riseTo1, row.rise, 1) << row.delayMs << " ms at " << row.rate;

        // The same timing on the LFO's own delay, through noteOn.
        LFO lfo = makeLfo(LFOWave::Square, 10.0, row.rate);
        lfo.setDelay(row.delayMs);
        lfo.noteOn();
        const DelayTiming own = measureDelay([&] { return lfo.advanceDelay(); });
        EXPECT_EQ(own.zeros, row.zeros);
        EXPECT_NEAR(own.riseTo1, row.rise, 1);
    }
}

TEST(LfoDelayEnv, NoDelayMeansFullLevelAtOnce)
{
    LfoDelayEnv env;
    env.prepare(48000.0);
    // A negative delay counts as none, and without a delay the 450 ms fade is skipped as well.
    env.setDelay(-10.0);
    env.noteOn();
    EXPECT_EQ(env.level(), 1.0);
    EXPECT_EQ(env.advance(), 1.0);

    // A delay set before prepare survives it; a rate change rescales it.
    LfoDelayEnv later;
    later.setDelay(100.0);
    later.prepare(96000.0);
    later.noteOn();
    EXPECT_EQ(measureDelay([&] { return later.advance(); }).zeros, 9600);
    later.reset();
    EXPECT_EQ(later.advance(), 1.0);
}

TEST(LFO, DelayedOutputIsTheWaveTimesTheFade)
{
    // At 5 Hz the square stays at 1 for 4800 samples, so the 481 steps taken here see only the
    // fade.
    LFO lfo = makeLfo(LFOWave::Square, 5.0);
    lfo.setDelay(10.0); // 480 samples
    lfo.noteOn();
    for (int i = 0; i < 480; ++i)
        ASSERT_EQ(lfo.process(), 0.0);
    const double first = lfo.process();
    EXPECT_DOUBLE_EQ(first, 1.0 / 21600.0);
    EXPECT_EQ(lfo.lastValue(), 1.0); // the value before the fade
}

TEST(LFO, StaysFiniteAtTheExtremesAndAllocatesNothing)
{
    // The scope opens before the objects exist, so construction and setup must not allocate
    // either.
    orl::test::AllocationScope scope;
    for (double rate : {0.0, -1.0, 1.0, 8000.0, 768000.0}) {
        for (int wave = 0; wave <= 5; ++wave) {
            LFO lfo;
            lfo.prepare(rate);
            lfo.waveform = static_cast<LFOWave>(wave);
            lfo.setRate(1e9);
            lfo.setRandomRate(1e9);
            lfo.setDelay(1e9);
            lfo.noteOn();
            LfoDelayEnv env;
            env.prepare(rate);
            env.setDelay(1e-9);
            env.noteOn();
            for (int i = 0; i < 2000; ++i) {
                const double v = lfo.process() * env.advance();
                ASSERT_TRUE(std::isfinite(v));
                ASSERT_LE(std::fabs(v), 1.0);
                ASSERT_GE(lfo.phase(), 0.0);
                ASSERT_LT(lfo.phase(), 1.0);
            }
        }
    }
    EXPECT_EQ(scope.count(), 0u);
}

} // namespace
} // namespace orl::dsp
