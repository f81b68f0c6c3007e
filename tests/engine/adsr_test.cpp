#include "engine/ADSR.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace orl::dsp {
namespace {

struct Timings {
    double attackMs;
    double decayMs;   // until the distance to sustain is 1/9 of the span
    double releaseMs; // until the level is 1/9 of where the release started
};

// Plays one note: attack until the decay starts, the decay down to 1/9 of its span, then
// a note-off in the sustain and the release down to 1/9.
Timings measure(ADSR& env, double rate)
{
    env.noteOn(false);
    int n = 0;
    while (env.stage() != ADSR::Decay && n < 100000000) {
        env.process();
        ++n;
    }
    const double attack = n * 1000.0 / rate;

    const double s = env.sustain();
    n = 0;
    while (env.value() - s > (1.0 - s) / 9.0) {
        env.process();
        ++n;
    }
    const double decay = n * 1000.0 / rate;

    while (env.stage() != ADSR::Sustain)
        env.process();
    env.noteOff();
    const double start = env.value();
    n = 0;
    while (env.value() > start / 9.0) {
        env.process();
        ++n;
    }
    return {attack, decay, n * 1000.0 / rate};
}

TEST(ADSR, SegmentTimesFollowSettingsKeyAndVelocity)
{
    // The attack aims at 1.3 with a time constant of attack / ln 3 and stops at 1, which
    // takes ln(13/3) / ln 3 = 1.3347 times the set attack. Decay and release reach 1/9 of
    // their span after the set time.
    struct Row {
        double rate;
        double attack, decay, sustain, release;
        int key;
        double keyFollow;
        double velocity, dynLevel, dynTime;
        bool vcfRole;
        Timings expected;
    };
    const Row rows[] = {
        // plain settings, velocity off (dynamics level and time 0)
        {48000, 10, 200, 0.5, 300, 60, 0.0, 1.0, 0.0, 0.0, false, {13.347, 200, 300}},
        {96000, 1000, 5000, 0.2, 8000, 60, 0.0, 1.0, 0.0, 0.0, false, {1334.7, 5000, 8000}},
        // 0 ms is 2 ms of attack and 0.1 ms of decay and release
        {48000, 0, 0, 0.3, 0, 60, 0.0, 1.0, 0.0, 0.0, false, {2.669, 0.1, 0.1}},
        // key follow 1: an octave up halves every time, an octave down doubles it
        {48000, 100, 400, 0.5, 600, 72, 1.0, 1.0, 0.0, 0.0, false, {66.74, 200, 300}},
        {48000, 100, 400, 0.5, 600, 48, 1.0, 1.0, 0.0, 0.0, false, {266.9, 800, 1200}},
        // key follow 0.5, two octaves up: halves
        {44100, 100, 400, 0.5, 600, 84, 0.5, 1.0, 0.0, 0.0, false, {66.74, 200, 300}},
        // dynamics time 1: velocity 1 shortens the attack 53-fold (down to the 2 ms floor),
        // velocity 0 lengthens it 74-fold
        {48000, 100, 100, 0.5, 100, 60, 0.0, 1.0, 0.0, 1.0, false, {2.669, 100, 100}},
        {48000, 10, 100, 0.5, 100, 60, 0.0, 0.0, 0.0, 1.0, false, {982.6, 100, 100}},
        // dynamics level 1 scales the decay: velocity 1 x1.48; the VCF table x1.18, and
        // x0.5 below its first breakpoint
        {48000, 10, 100, 0.5, 100, 60, 0.0, 1.0, 1.0, 0.0, false, {13.347, 148, 100}},
        {48000, 10, 100, 0.5, 100, 60, 0.0, 1.0, 1.0, 0.0, true, {13.347, 118, 100}},
        {48000, 10, 100, 0.5, 100, 60, 0.0, 0.1, 1.0, 0.0, true, {13.347, 50, 100}},
    };
    for (const auto& row : rows) {
        ADSR env;
        env.prepare(row.rate);
        env.setAttack(row.attack);
        env.setDecay(row.decay);
        env.setSustain(row.sustain);
        env.setRelease(row.release);
        env.setKeyFollow(row.keyFollow);
        env.setDynamicsLevel(row.dynLevel);
        env.setDynamicsTime(row.dynTime);
        env.vcfRole = row.vcfRole;
        env.key = row.key;
        env.velocity = row.velocity;
        const Timings t = measure(env, row.rate);
        const double oneSample = 1000.0 / row.rate;
        SCOPED_TRACE(testing::Message() << "attack " << row.attack << " decay " << row.decay
                                        << " release " << row.release << " key " << row.key
                                        << " velocity " << row.velocity);
        EXPECT_NEAR(t.attackMs, row.expected.attackMs, std::max(1.5 * oneSample, row.expected.attackMs * 1e-3));
        EXPECT_NEAR(t.decayMs, row.expected.decayMs, std::max(1.5 * oneSample, row.expected.decayMs * 1e-3));
        EXPECT_NEAR(t.releaseMs, row.expected.releaseMs, std::max(1.5 * oneSample, row.expected.releaseMs * 1e-3));
    }
}

TEST(ADSR, PeakAndSustainLevelsFollowVelocity)
{
    struct Row {
        bool vcaRole;
        bool dynamicsEnabled;
        double dynLevel, masterSens, velocity;
        double peak;
    };
    const Row rows[] = {
        {false, true, 0.7, 1.0, 1.0, 1.8848},   // defaults, full velocity
        {true, true, 0.7, 1.0, 1.0, 1.55307},   // VCA table
        {false, true, 1.0, 1.0, 0.0, 0.0},      // silent
        {true, true, 1.0, 1.0, 0.0, 0.0},
        {false, true, 1.0, 1.0, 0.5, 0.9320429}, // between 0.4409 and 0.5039
        {false, true, 0.5, 0.5, 1.0, 1.316},    // depth 0.25
        {false, true, 0.7, 0.0, 0.2, 1.0},      // master sensitivity 0
        {false, false, 1.0, 1.0, 0.2, 1.0},     // dynamics off
        {true, true, 1.0, 1.0, 7.0, 1.7901},    // velocity clamped
    };
    for (const auto& row : rows) {
        ADSR env;
        env.prepare(48000.0);
        env.setAttack(2.0);
        env.setDecay(10.0);
        env.setSustain(0.4);
        env.vcaRole = row.vcaRole;
        env.setDynamicsEnabled(row.dynamicsEnabled);
        env.setDynamicsLevel(row.dynLevel);
        env.setMasterDynamicsSens(row.masterSens);
        env.velocity = row.velocity;
        env.noteOn(false);
        double top = 0.0;
        for (int i = 0; i < 48000; ++i)
            top = std::max(top, env.process());
        SCOPED_TRACE(testing::Message() << "velocity " << row.velocity << " vca " << row.vcaRole);
        EXPECT_NEAR(top, row.peak, 1e-6);
        EXPECT_EQ(env.stage(), ADSR::Sustain);
        EXPECT_NEAR(env.process(), 0.4 * row.peak, 1e-6);
    }
}

TEST(ADSR, SustainChangesActAtOnceAndDynamicsWaitForTheNextNote)
{
    ADSR env;
    env.prepare(48000.0);
    env.setAttack(2.0);
    env.setDecay(1.0);
    env.setDynamicsLevel(0.0);
    env.noteOn(false);
    for (int i = 0; i < 4800; ++i)
        env.process();
    ASSERT_EQ(env.stage(), ADSR::Sustain);
    env.setSustain(0.25);
    EXPECT_EQ(env.process(), 0.25);

    env.setDynamicsLevel(1.0);
    env.velocity = 0.0;
    EXPECT_EQ(env.process(), 0.25); // peak still 1
    env.noteOn(false);
    EXPECT_EQ(env.peakLevel(), 1.0); // damping: the new peak waits for the attack
    for (int i = 0; i < 100; ++i)
        env.process();
    EXPECT_EQ(env.peakLevel(), 0.0);
}

TEST(ADSR, TimeChangesReachASoundingEnvelopeAtTheNextSample)
{
    ADSR env;
    env.prepare(48000.0);
    env.setAttack(5000.0);
    env.setDynamicsLevel(0.0);
    env.noteOn(false);
    for (int i = 0; i < 10; ++i)
        env.process();
    env.setAttack(2.0);
    int n = 0;
    while (env.stage() == ADSR::Attack && n < 1000) {
        env.process();
        ++n;
    }
    EXPECT_LT(n, 130); // 2.67 ms
}

TEST(ADSR, OvershootBumpAtTheEndOfTheAttack)
{
    // Bump e (1 - exp(-2 ln 3 / attack)) 1.1, fading with a 6 ms time constant.
    struct Row {
        double attackMs;
        double amount;
    };
    for (const Row row : {Row{2.0, 0.733333}, Row{100.0, 0.023907}}) {
        ADSR env;
        env.prepare(48000.0);
        env.attackOvershootRole = true;
        env.setDynamicsEnabled(false);
        env.setAttack(row.attackMs);
        env.setSustain(1.0);
        env.noteOn(false);
        double out = 0.0;
        while (env.isAttackStage())
            out = env.process();
        // The sample that ends the attack already carries the whole bump.
        EXPECT_NEAR(out - 1.0, row.amount, 1e-5) << row.attackMs << " ms";
        for (int i = 0; i < 288; ++i) // 6 ms
            out = env.process();
        EXPECT_NEAR(out - 1.0, row.amount * std::exp(-1.0), row.amount * 0.02) << row.attackMs << " ms";
    }
}

TEST(ADSR, DecayShapingBendsTheDecayOfVcfEnvelopes)
{
    // ((y - x) sqrt(x) + x) (1 - s) + s, x the linear position in the decay span and y
    // the ENV-2-to-VCA curve at x.
    struct Row {
        double sustain, value, shaped;
    };
    const Row rows[] = {
        {0.0, 1.0, 1.0},      {0.0, 0.5, 0.629754}, {0.0, 0.05, 0.065966}, {0.0, 0.0, 0.0},
        {0.5, 0.75, 0.814877}, {0.5, 0.5, 0.5},     {0.9, 0.95, 0.962975},
    };
    for (const auto& row : rows) {
        ADSR env;
        env.setSustain(row.sustain);
        EXPECT_NEAR(env.decayShapedValue(row.value), row.shaped, 1e-6)
            << "sustain " << row.sustain << " value " << row.value;
    }

    // In the decay stage the output follows the curve, the stored value stays linear; an
    // envelope without the role decays linearly.
    for (bool role : {true, false}) {
        ADSR env;
        env.prepare(48000.0);
        env.setAttack(2.0);
        env.setDecay(200.0);
        env.setSustain(0.2);
        env.setDynamicsEnabled(false);
        env.decayShapingRole = role;
        env.noteOn(false);
        while (!env.isDecayStage())
            env.process();
        for (int i = 0; i < 2000; ++i) {
            const double out = env.process();
            ASSERT_TRUE(env.isDecayStage());
            ASSERT_DOUBLE_EQ(out, role ? env.decayShapedValue(env.value()) : env.value());
        }
    }
}

// --- Retrigger and release ---------------------------------------------------------------

ADSR makeEnvelope(bool resetMode)
{
    ADSR env;
    env.prepare(48000.0);
    env.setAttack(20.0);
    env.setDecay(100.0);
    env.setSustain(0.5);
    env.setRelease(50.0);
    env.setDynamicsLevel(0.0);
    env.setResetMode(resetMode);
    env.decayShapingRole = true;
    return env;
}

void runUntil(ADSR& env, ADSR::Stage stage)
{
    for (int i = 0; i < 1000000 && env.stage() != stage; ++i)
        env.process();
    ASSERT_EQ(env.stage(), stage);
}

TEST(ADSR, NoteOffReleasesFromAnyStageWithoutAJump)
{
    for (ADSR::Stage stage : {ADSR::Damp, ADSR::Attack, ADSR::Decay, ADSR::Sustain}) {
        SCOPED_TRACE(testing::Message() << "stage " << static_cast<int>(stage));
        ADSR env = makeEnvelope(true);
        env.noteOn(false);
        if (stage == ADSR::Damp) {
            runUntil(env, ADSR::Sustain);
            env.noteOn(false);
        } else {
            runUntil(env, stage);
        }
        for (int i = 0; i < 3; ++i)
            env.process();
        ASSERT_EQ(env.stage(), stage);
        const double before = env.process();
        env.noteOff();
        EXPECT_TRUE(env.isReleaseStage());
        EXPECT_DOUBLE_EQ(env.releaseStartLevel(), env.value());
        double previous = env.process();
        // The release starts where the output was (the decay curve's level, not its
        // linear value) and only falls from there.
        EXPECT_LE(previous, before * 1.0001);
        EXPECT_GT(previous, before * 0.99);
        int n = 0;
        while (env.stage() != ADSR::Idle && n < 48000) {
            const double v = env.process();
            EXPECT_LE(v, previous);
            previous = v;
            ++n;
        }
        EXPECT_EQ(env.stage(), ADSR::Idle);
        EXPECT_EQ(env.process(), 0.0);
    }

    ADSR idle = makeEnvelope(true);
    idle.noteOff();
    EXPECT_EQ(idle.stage(), ADSR::Idle);
}

TEST(ADSR, RetriggerDampsThenAttacksWithTheNewPeak)
{
    ADSR env = makeEnvelope(true);
    env.setDynamicsLevel(1.0);
    env.velocity = 1.0;
    env.noteOn(false);
    runUntil(env, ADSR::Sustain);
    EXPECT_NEAR(env.value(), 0.5, 1e-12);

    env.velocity = 0.5;
    env.noteOn(false);
    EXPECT_EQ(env.stage(), ADSR::Damp);
    int damp = 0;
    double previous = env.value();
    while (env.stage() == ADSR::Damp) {
        env.process();
        EXPECT_LT(env.value(), previous);
        previous = env.value();
        ++damp;
    }
    // 0.15 ms time constant from 0.5 down to 0.02: ln 25 * 7.2 = 23.2 samples.
    EXPECT_EQ(damp, 24);
    EXPECT_LE(env.value(), 0.02);
    EXPECT_EQ(env.stage(), ADSR::Attack);
    EXPECT_NEAR(env.peakLevel(), 0.9320429, 1e-6);

    // Legato is ignored with reset mode on.
    env.noteOn(true);
    runUntil(env, ADSR::Sustain);
    env.noteOn(true);
    EXPECT_EQ(env.stage(), ADSR::Damp);
}

TEST(ADSR, WithoutResetModeAttackStartsFromTheCurrentLevelAndLegatoCarriesOn)
{
    ADSR env = makeEnvelope(false);
    env.noteOn(false);
    runUntil(env, ADSR::Decay);
    for (int i = 0; i < 500; ++i)
        env.process();
    const double level = env.value();

    // Legato during the decay: the envelope carries on, only the peak changes.
    env.setDynamicsLevel(1.0);
    env.velocity = 0.5;
    env.noteOn(true);
    EXPECT_TRUE(env.isDecayStage());
    EXPECT_EQ(env.value(), level);
    EXPECT_NEAR(env.peakLevel(), 0.9320429, 1e-6);

    // A new note attacks from where the level is.
    env.noteOn(false);
    EXPECT_TRUE(env.isAttackStage());
    env.process();
    EXPECT_GT(env.value(), level);

    // Legato during the release restarts the attack from the current level.
    runUntil(env, ADSR::Sustain);
    env.noteOff();
    for (int i = 0; i < 200; ++i)
        env.process();
    const double releasing = env.value();
    env.noteOn(true);
    EXPECT_TRUE(env.isAttackStage());
    EXPECT_EQ(env.value(), releasing);
}

// --- Faults at the edges ----------------------------------------------------------------

TEST(ADSR, RaisingSustainDuringDecayThenReleasingStaysFinite)
{
    // Shaping a decay value below a freshly raised sustain used to take the square root of
    // a negative position and poison the release with NaN.
    ADSR env = makeEnvelope(true);
    env.setSustain(0.2);
    env.noteOn(false);
    runUntil(env, ADSR::Decay);
    while (env.value() > 0.6)
        env.process();
    env.setSustain(0.9);
    env.noteOff(); // before the next sample
    EXPECT_TRUE(std::isfinite(env.value()));
    EXPECT_DOUBLE_EQ(env.releaseStartLevel(), 0.9); // held at the sustain level
    int n = 0;
    while (env.stage() != ADSR::Idle && n < 100000) {
        const double v = env.process();
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_LE(v, 0.9);
        ++n;
    }
    EXPECT_EQ(env.stage(), ADSR::Idle);

    for (double s : {0.0, 0.5, 0.99}) {
        ADSR shaped = makeEnvelope(true);
        shaped.setSustain(s);
        for (double v = -1.0; v <= 2.0; v += 0.01) {
            const double y = shaped.decayShapedValue(v);
            ASSERT_TRUE(std::isfinite(y)) << "sustain " << s << " value " << v;
            ASSERT_GE(y, s);
            ASSERT_LE(y, 1.0);
        }
    }
    ADSR full = makeEnvelope(true);
    full.setSustain(1.0);
    EXPECT_EQ(full.decayShapedValue(0.3), 0.3);
}

TEST(ADSR, StaysFiniteAtTheExtremes)
{
    const double rates[] = {0.0, -1.0, 1.0, 8000.0, 768000.0};
    const double times[] = {-5.0, 0.0, 1e-9, 1e9, 1e300};
    for (double rate : rates) {
        for (double t : times) {
            for (int key : {0, 127}) {
                ADSR env;
                env.prepare(rate);
                env.setAttack(t);
                env.setDecay(t);
                env.setRelease(t);
                env.setSustain(key == 0 ? 0.0 : 1.0);
                env.setKeyFollow(9.0);
                env.setDynamicsTime(1.0);
                env.setDynamicsLevel(1.0);
                env.vcfRole = env.attackOvershootRole = env.decayShapingRole = true;
                env.key = key;
                env.velocity = key == 0 ? 0.0 : 1.0;
                bool finite = true;
                double peak = 0.0;
                auto run = [&](int n) {
                    for (int i = 0; i < n; ++i) {
                        const double v = env.process();
                        finite = finite && std::isfinite(v);
                        peak = std::max(peak, std::fabs(v));
                    }
                };
                env.noteOn(false);
                run(500);
                env.noteOn(true);
                run(500);
                env.noteOff();
                run(500);
                env.noteOn(false);
                run(500);
                EXPECT_TRUE(finite) << rate << " Hz, " << t << " ms, key " << key;
                EXPECT_LT(peak, 4.0) << rate << " Hz, " << t << " ms, key " << key;
            }
        }
    }
}

TEST(ADSR, ProcessingAllocatesNothing)
{
    ADSR env = makeEnvelope(true);
    orl::test::AllocationScope scope;
    for (int note = 0; note < 20; ++note) {
        env.noteOn(note % 2 == 0);
        for (int i = 0; i < 500; ++i)
            env.process();
        env.setDecay(50.0 + note);
        env.noteOff();
        for (int i = 0; i < 200; ++i)
            env.process();
    }
    EXPECT_EQ(scope.count(), 0u);
}

} // namespace
} // namespace orl::dsp

namespace orl::dsp {
namespace {

// advance() keeps the state exactly as process() would, through every stage: the voice
// switches which VCF envelope it listens to at any sample and must find it where it would be.
TEST(ADSRAdvance, LeavesTheSameStateAsProcess)
{
    struct Row {
        bool vcfCopy; // overshoot and decay shaping
        double a, d, s, r;
        int offAt;    // note-off after this many samples
        int againAt;  // retrigger (damp) after this many samples
    };
    const Row rows[] = {
        {true, 5.0, 300.0, 0.4, 150.0, 6000, 9000},
        {true, 1.0, 20.0, 0.0, 5.0, 100, 2000},  // released in the decay, idle before the retrigger
        {false, 30.0, 100.0, 0.8, 400.0, 500, 700}, // released in the attack, retriggered in the release
        {true, 0.0, 0.0, 1.0, 0.0, 50, 60},
    };
    for (const Row& row : rows) {
        ADSR listened;
        ADSR silent;
        for (ADSR* e : {&listened, &silent}) {
            e->prepare(96000.0);
            e->attackOvershootRole = row.vcfCopy;
            e->decayShapingRole = row.vcfCopy;
            e->vcfRole = row.vcfCopy;
            e->setAttack(row.a);
            e->setDecay(row.d);
            e->setSustain(row.s);
            e->setRelease(row.r);
            e->velocity = 0.9;
            e->noteOn(false);
        }
        for (int n = 0; n < 12000; ++n) {
            if (n == row.offAt) {
                listened.noteOff();
                silent.noteOff();
            }
            if (n == row.againAt) {
                listened.noteOn(false);
                silent.noteOn(false);
            }
            listened.process();
            silent.advance();
            ASSERT_EQ(silent.stage(), listened.stage()) << n;
            ASSERT_EQ(silent.value(), listened.value()) << n;
            // The overshoot is not visible through the accessors; it shows in the next output.
            ADSR a = silent;
            ADSR b = listened;
            ASSERT_EQ(a.process(), b.process()) << n;
        }
    }
}

TEST(ADSRAdvance, ByManySamplesLandsWhereTheSingleStepsDoAndEndsAStageAtTheirEnd)
{
    // From the same state in every stage, advanceBy(k) against k single steps: the same level
    // (to rounding) until the stage ends; in the k samples where it ends, the stage ends at
    // their end. (A late stage end then shifts what follows by up to k - 1 samples.)
    enum class From { Attack, Decay, Release, RetriggerDamp };
    for (const int k : {2, 7, 32}) {
        for (const From from : {From::Attack, From::Decay, From::Release, From::RetriggerDamp}) {
            for (const bool vcfCopy : {false, true}) {
                ADSR single;
                single.prepare(48000.0);
                single.attackOvershootRole = single.decayShapingRole = single.vcfRole = vcfCopy;
                single.setAttack(5.0);
                single.setDecay(80.0);
                single.setSustain(0.4);
                single.setRelease(60.0);
                single.velocity = 0.9;
                single.noteOn(false);
                const auto runTo = [&single](ADSR::Stage stage) {
                    while (single.stage() != stage)
                        single.advance();
                };
                if (from != From::Attack)
                    runTo(ADSR::Decay);
                if (from == From::Release || from == From::RetriggerDamp) {
                    for (int i = 0; i < 2000; ++i)
                        single.advance();
                    single.noteOff();
                }
                if (from == From::RetriggerDamp)
                    single.noteOn(false);
                const ADSR::Stage start = single.stage();
                ADSR chunked = single;
                for (int n = 0; single.stage() == start && n < 200000; n += k) {
                    for (int i = 0; i < k; ++i)
                        single.advance();
                    chunked.advanceBy(k);
                    ASSERT_EQ(chunked.stage(), single.stage()) << "k " << k << " from " << int(from);
                    if (single.stage() == start) {
                        ASSERT_NEAR(chunked.value(), single.value(), 1e-12) << "k " << k << " from " << int(from);
                    }
                }
                EXPECT_NE(single.stage(), start);
            }
        }
    }
}

} // namespace
} // namespace orl::dsp
