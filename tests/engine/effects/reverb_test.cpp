// Reverb effect: knobs, pre-delay, width, tone, mix, core crossfade, resets and
// robustness at the extremes.
#include "engine/effects/Reverb.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

using orl::dsp::Reverb;
using Knobs = std::array<double, 8>;

using enum Reverb::Knob;

constexpr double kHall = 0.0;
constexpr double kPlate = 0.5;
constexpr double kRoom = 1.0;

// mode, pre-delay, decay, damping, diffusion, tone, width, mix
constexpr Knobs kWetOnly = {kPlate, 0.0, 0.5, 0.3, 0.7, 1.0, 0.5, 1.0};

// The object holds megabytes of tanks: always on the heap.
std::unique_ptr<Reverb> makeReverb(double rate, const Knobs& knobs) {
    auto reverb = std::make_unique<Reverb>();
    reverb->prepare(rate);
    for (int p = 0; p < 8; ++p) {
        reverb->setParam(p, knobs[static_cast<std::size_t>(p)]);
    }
    reverb->reset(); // ends the crossfade into the chosen core
    return reverb;
}

Knobs with(Knobs knobs, Reverb::Knob k, double v) {
    knobs[static_cast<std::size_t>(k)] = v;
    return knobs;
}

struct Stereo {
    std::vector<double> left;
    std::vector<double> right;
};

// Runs n samples of input(i) (the same on both channels).
template <typename Input>
Stereo run(Reverb& reverb, std::size_t n, Input input) {
    Stereo out{std::vector<double>(n), std::vector<double>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        double l = input(i);
        double r = l;
        reverb.process(l, r);
        out.left[i] = l;
        out.right[i] = r;
    }
    return out;
}

double impulse(std::size_t i) { return i == 0 ? 1.0 : 0.0; }
double silence(std::size_t) { return 0.0; }

// Deterministic white noise in -1..1, different on each channel.
struct Noise {
    std::uint32_t state = 12345;
    double next() {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / static_cast<double>(1u << 23) - 1.0;
    }
};

// From sample 1 on: at mix 1 sample 0 still carries cos(pi/2) = 6e-17 of the dry impulse.
std::ptrdiff_t firstWetSample(const std::vector<double>& v) {
    const auto it = std::find_if(v.begin() + 1, v.end(), [](double x) { return x != 0.0; });
    return it == v.end() ? -1 : it - v.begin();
}

double rms(const std::vector<double>& v, std::size_t from) {
    double sum = 0.0;
    for (std::size_t i = from; i < v.size(); ++i) {
        sum += v[i] * v[i];
    }
    return std::sqrt(sum / static_cast<double>(v.size() - from));
}

// ---------------------------------------------------------------------------

TEST(Reverb, ModeKnobSelectsCoreAtItsThresholds) {
    constexpr std::size_t n = 6000;
    const auto response = [](double modeKnob) {
        auto reverb = makeReverb(48000.0, with(kWetOnly, kMode, modeKnob));
        return run(*reverb, n, impulse).left;
    };
    const std::array<std::vector<double>, 3> cores = {response(kHall), response(kPlate), response(kRoom)};
    ASSERT_NE(cores[0], cores[1]);
    ASSERT_NE(cores[1], cores[2]);
    struct Row {
        double knob;
        int core;
    };
    for (const Row row : {Row{0.0, 0}, Row{0.24, 0}, Row{0.25, 1}, Row{0.74, 1}, Row{0.75, 2}, Row{1.0, 2},
                          Row{-3.0, 0}, Row{7.0, 2}}) {
        EXPECT_EQ(response(row.knob), cores[static_cast<std::size_t>(row.core)]) << "mode knob " << row.knob;
    }
}

TEST(Reverb, PreDelayShiftsTheResponseBySamples) {
    struct Row {
        double rate;
        double knob;
        double samples; // knob x 200 ms, held at 65532
    };
    for (const Row row : {Row{48000.0, 0.5, 4800.0}, Row{48000.0, 1.0, 9600.0}, Row{44100.0, 0.25, 2205.0},
                          Row{96000.0, 1.0, 19200.0}, Row{384000.0, 1.0, 65532.0}}) {
        for (double mode : {kHall, kPlate, kRoom}) {
            const Knobs knobs = with(kWetOnly, kMode, mode);
            auto direct = makeReverb(row.rate, knobs);
            auto delayed = makeReverb(row.rate, with(knobs, kPreDelay, row.knob));
            const auto n = static_cast<std::size_t>(row.samples + 0.05 * row.rate);
            const std::ptrdiff_t shift =
                firstWetSample(run(*delayed, n, impulse).left) - firstWetSample(run(*direct, n, impulse).left);
            EXPECT_NEAR(static_cast<double>(shift), row.samples, 1.0) << row.rate << " Hz, knob " << row.knob;
        }
    }
}

TEST(Reverb, WidthScalesTheSideSignal) {
    constexpr std::size_t n = 8000;
    for (double mode : {kHall, kPlate, kRoom}) {
        auto unit = makeReverb(48000.0, with(with(kWetOnly, kMode, mode), kWidth, 0.5)); // width 1
        const Stereo ref = run(*unit, n, impulse);
        ASSERT_GT(rms(ref.left, 0), 1e-3);
        for (double knob : {0.0, 0.25, 1.0}) {
            auto reverb = makeReverb(48000.0, with(with(kWetOnly, kMode, mode), kWidth, knob));
            const Stereo out = run(*reverb, n, impulse);
            const double width = 2.0 * knob;
            for (std::size_t i = 1; i < n; ++i) {
                const double side = ref.left[i] - ref.right[i];
                ASSERT_NEAR(out.left[i] + out.right[i], ref.left[i] + ref.right[i], 1e-12) << i;
                ASSERT_NEAR(out.left[i] - out.right[i], width * side, 1e-12) << i;
                if (knob == 0.0) {
                    ASSERT_EQ(out.left[i], out.right[i]) << "width 0 is mono";
                }
            }
        }
    }
}

// The tone low-pass acts on the wet sum alone, so for a sine the ratio of the
// output levels at two tone settings is the ratio of the one-pole responses.
TEST(Reverb, ToneKnobIsAOnePoleLowPassFrom1To16kHz) {
    constexpr double rate = 48000.0;
    const auto onePoleGain = [](double toneKnob, double hz) {
        const double c = 1.0 - std::exp(-2.0 * std::numbers::pi * 1000.0 * std::exp2(4.0 * toneKnob) / rate);
        const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * hz / rate);
        return std::abs(c / (1.0 - (1.0 - c) * z1));
    };
    const auto level = [](double toneKnob, double hz) {
        auto reverb = makeReverb(rate, with(with(kWetOnly, kTone, toneKnob), kDamping, 0.0));
        const Stereo out = run(*reverb, 48000, [hz](std::size_t i) {
            return std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate);
        });
        return rms(out.left, 24000);
    };
    struct Row {
        double knob;
        double hz;
    };
    for (const Row row : {Row{0.0, 250.0}, Row{0.0, 1000.0}, Row{0.0, 4000.0}, Row{0.5, 2000.0}, Row{0.5, 8000.0},
                          Row{0.75, 8000.0}}) {
        const double measuredDb = 20.0 * std::log10(level(row.knob, row.hz) / level(1.0, row.hz));
        const double expectedDb = 20.0 * std::log10(onePoleGain(row.knob, row.hz) / onePoleGain(1.0, row.hz));
        EXPECT_NEAR(measuredDb, expectedDb, 0.05) << "tone " << row.knob << " at " << row.hz << " Hz";
    }
}

TEST(Reverb, MixIsEqualPowerBetweenDryAndWet) {
    constexpr std::size_t n = 6000;
    Noise noise;
    std::vector<double> in(n);
    for (double& x : in) {
        x = noise.next();
    }
    const auto input = [&in](std::size_t i) { return in[i]; };
    auto dryOnly = makeReverb(48000.0, with(kWetOnly, kMix, 0.0));
    EXPECT_EQ(run(*dryOnly, n, input).left, in) << "mix 0 is the dry signal exactly";

    auto wet = makeReverb(48000.0, with(kWetOnly, kMix, 1.0));
    auto half = makeReverb(48000.0, with(kWetOnly, kMix, 0.5));
    const Stereo wetOut = run(*wet, n, input);
    const Stereo halfOut = run(*half, n, input);
    const double g = std::sqrt(0.5);
    for (std::size_t i = 0; i < n; ++i) {
        // mix 1 leaves only cos(pi/2) = 6e-17 of the dry signal
        ASSERT_NEAR(halfOut.left[i], g * in[i] + g * wetOut.left[i], 1e-12) << i;
        ASSERT_NEAR(halfOut.right[i], g * in[i] + g * wetOut.right[i], 1e-12) << i;
    }
}

// Energy of the tail's upper frequencies (second difference as a high-pass).
double brightEnergyOfTail(double mode, double damping) {
    auto reverb = makeReverb(48000.0, {mode, 0.0, 0.75, damping, 1.0, 1.0, 0.5, 1.0});
    const Stereo out = run(*reverb, 36000, impulse);
    double bright = 0.0;
    for (std::size_t i = 12000; i < out.left.size(); ++i) {
        const double hp = out.left[i] - 2.0 * out.left[i - 1] + out.left[i - 2];
        bright += hp * hp;
    }
    return bright;
}

TEST(Reverb, DampingDarkensTheTailOfEveryCore) {
    for (double mode : {kHall, kPlate, kRoom}) {
        const double open = brightEnergyOfTail(mode, 0.0);
        const double half = brightEnergyOfTail(mode, 0.5);
        const double dark = brightEnergyOfTail(mode, 1.0);
        // Measured: a tenth of the open tail's upper energy at 0.5, a tenth to a
        // three-hundredth at 1, where the diffusers' own ringing is what is left.
        EXPECT_LT(half, 0.2 * open) << "mode " << mode;
        EXPECT_LT(dark, 0.2 * open) << "mode " << mode;
    }
}

// ---------------------------------------------------------------------------
// Core crossfade

// Largest step between neighbouring output samples in [from, to).
double largestStep(const std::vector<double>& v, std::size_t from, std::size_t to) {
    double most = 0.0;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < to; ++i) {
        most = std::max(most, std::abs(v[i] - v[i - 1]));
    }
    return most;
}

// A 110 Hz sine through a dark reverb gives a smooth output, so a click at the
// core change would show as a step far above the steady steps of either core.
// Measured: the steps during the 50 ms fade stay within 0.92 of the larger
// steady step of the two cores; switching without the fade would jump by
// 0.53 to 2.2, 13 to 90 times the steady step.
TEST(Reverb, CoreChangeCrossfadesWithoutAClick) {
    constexpr double rate = 48000.0;
    constexpr std::size_t change = 48000;
    constexpr std::size_t fade = 2400; // 50 ms
    constexpr std::size_t n = change + 48000;
    const auto sine = [](std::size_t i) {
        return std::sin(2.0 * std::numbers::pi * 110.0 * static_cast<double>(i) / rate);
    };
    const Knobs dark = {kHall, 0.0, 0.5, 1.0, 1.0, 0.0, 0.5, 1.0};
    for (double from : {kHall, kPlate, kRoom}) {
        for (double to : {kHall, kPlate, kRoom}) {
            if (from == to) {
                continue;
            }
            auto reverb = makeReverb(rate, with(dark, kMode, from));
            auto stays = makeReverb(rate, with(dark, kMode, from));
            auto steadyNew = makeReverb(rate, with(dark, kMode, to));
            std::vector<double> out(n);
            std::vector<double> old(n);
            std::vector<double> neu(n);
            for (std::size_t i = 0; i < n; ++i) {
                if (i == change) {
                    reverb->setParam(kMode, to);
                }
                double l = sine(i), r = l;
                reverb->process(l, r);
                out[i] = l;
                l = sine(i), r = l;
                stays->process(l, r);
                old[i] = l;
                l = sine(i), r = l;
                steadyNew->process(l, r);
                neu[i] = l;
            }
            const double steady = std::max(largestStep(out, change / 2, change), largestStep(out, change + fade + 24000, n));
            const double during = largestStep(out, change, change + fade);
            EXPECT_LE(during, 1.0 * steady) << from << " -> " << to;
            // Without the fade the output would jump from one core to the other.
            EXPECT_GT(std::abs(neu[change] - old[change]), 10.0 * steady) << from << " -> " << to;
            // And the sound did change: after the fade it is no longer the old core.
            std::vector<double> diff(n - change - fade);
            for (std::size_t i = 0; i < diff.size(); ++i) {
                diff[i] = out[change + fade + i] - old[change + fade + i];
            }
            EXPECT_GT(rms(diff, 0), 0.3 * rms(old, change)) << from << " -> " << to;
        }
    }
}

TEST(Reverb, CoreSelectedAgainWithinTheFadeKeepsItsTail) {
    constexpr std::size_t n = 48000;
    const Knobs hallKnobs = with(kWetOnly, kMode, kHall);
    auto reverb = makeReverb(48000.0, hallKnobs);
    auto reference = makeReverb(48000.0, hallKnobs);
    const Stereo ref = run(*reference, n, impulse);
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (i == 2000) {
            reverb->setParam(kMode, kPlate);
        }
        if (i == 2000 + 1200) { // 25 ms later: the hall is still fading out
            reverb->setParam(kMode, kHall);
        }
        double l = impulse(i), r = l;
        reverb->process(l, r);
        out[i] = l;
    }
    // Once the plate has faded out again the output is the undisturbed hall tail.
    for (std::size_t i = 2000 + 1200 + 2400 + 2000; i < n; ++i) {
        ASSERT_NEAR(out[i], ref.left[i], 1e-12) << i;
    }
}

TEST(Reverb, SilentCoreSelectedAgainStartsFromSilence) {
    // Long hall tail, then plate; when the hall comes back its old tail must not.
    auto reverb = makeReverb(48000.0, with(with(kWetOnly, kMode, kHall), kDecayTime, 1.0));
    run(*reverb, 2000, impulse);
    reverb->setParam(kMode, kPlate);
    run(*reverb, 24000, silence); // hall faded out and frozen, plate fed silence
    reverb->setParam(kMode, kHall);
    const Stereo out = run(*reverb, 24000, silence);
    for (std::size_t i = 4800; i < out.left.size(); ++i) {
        ASSERT_EQ(out.left[i], 0.0) << i;
        ASSERT_EQ(out.right[i], 0.0) << i;
    }
}

// ---------------------------------------------------------------------------
// Resets

Knobs busyKnobs(double mode) { return {mode, 0.3, 1.0, 0.0, 1.0, 1.0, 1.0, 1.0}; }

void fill(Reverb& reverb) {
    Noise noise;
    run(reverb, 20000, [&noise](std::size_t) { return noise.next(); });
}

void expectSilence(Reverb& reverb, const char* what) {
    const Stereo out = run(reverb, 20000, silence);
    for (std::size_t i = 0; i < out.left.size(); ++i) {
        ASSERT_EQ(out.left[i], 0.0) << what << " at " << i;
        ASSERT_EQ(out.right[i], 0.0) << what << " at " << i;
    }
}

TEST(Reverb, ResetGivesSilenceFromEveryCore) {
    for (double mode : {kHall, kPlate, kRoom}) {
        auto reverb = makeReverb(48000.0, busyKnobs(mode));
        fill(*reverb);
        reverb->reset();
        expectSilence(*reverb, "after reset");
        // also in the middle of a crossfade
        fill(*reverb);
        reverb->setParam(kMode, mode == kHall ? kRoom : kHall);
        run(*reverb, 600, silence);
        reverb->reset();
        expectSilence(*reverb, "after reset during a crossfade");
    }
}

TEST(Reverb, AResetSilencesEveryTankThatHeldSound) {
    for (double mode : {kHall, kPlate, kRoom}) {
        auto reverb = makeReverb(48000.0, busyKnobs(mode));
        // Every core sounds once, so every tank holds sound.
        for (double other : {kHall, kPlate, kRoom}) {
            reverb->setParam(kMode, other);
            fill(*reverb);
        }
        reverb->setParam(kMode, mode);
        fill(*reverb);
        reverb->reset();
        expectSilence(*reverb, "after a reset of every tank");
    }
}

TEST(Reverb, ProcessingAndKnobChangesDoNotAllocate) {
    auto reverb = makeReverb(48000.0, busyKnobs(kPlate));
    Noise noise;
    orl::test::AllocationScope scope;
    for (int i = 0; i < 20000; ++i) {
        if (i % 5000 == 0) {
            reverb->setParam(kMode, static_cast<double>((i / 5000) % 3) * 0.5);
            reverb->setParam(kDecayTime, noise.next() * 0.5 + 0.5);
        }
        double l = noise.next();
        double r = noise.next();
        reverb->process(l, r);
    }
    reverb->reset();
    EXPECT_EQ(scope.count(), 0u);
}

// ---------------------------------------------------------------------------
// Robustness

double saw(std::size_t i, double rate) {
    const double phase = std::fmod(110.0 * static_cast<double>(i) / rate, 1.0);
    return 2.0 * phase - 1.0;
}

// Every core at both sample rates, every knob at its low end, its high end and
// alternating; a full-scale saw. Measured peaks reach 6 at most.
TEST(Reverb, ExtremeKnobsStayFiniteAndBounded) {
    for (double rate : {44100.0, 96000.0}) {
        for (double mode : {kHall, kPlate, kRoom}) {
            for (int set = 0; set < 4; ++set) {
                Knobs knobs{};
                for (std::size_t p = 1; p < knobs.size(); ++p) {
                    knobs[p] = set == 0 ? 0.0 : set == 1 ? 1.0 : static_cast<double>((p + set) % 2);
                }
                knobs[kMode] = mode;
                auto reverb = makeReverb(rate, knobs);
                const auto n = static_cast<std::size_t>(rate * 3.0);
                const Stereo out = run(*reverb, n, [rate](std::size_t i) { return saw(i, rate); });
                for (std::size_t i = 0; i < n; ++i) {
                    ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i]))
                        << rate << " Hz mode " << mode << " set " << set << " at " << i;
                    ASSERT_LT(std::max(std::abs(out.left[i]), std::abs(out.right[i])), 20.0)
                        << rate << " Hz mode " << mode << " set " << set << " at " << i;
                }
                reverb->reset();
                expectSilence(*reverb, "after reset");
            }
        }
    }
}

// Longest decay, no damping, full diffusion: a minute of noise and saw stays
// bounded (measured peak below 6).
TEST(Reverb, LongRunAtMaximumFeedbackStaysBounded) {
    for (double mode : {kHall, kPlate, kRoom}) {
        auto reverb = makeReverb(48000.0, {mode, 0.0, 1.0, 0.0, 1.0, 1.0, 1.0, 1.0});
        Noise noise;
        double peak = 0.0;
        for (std::size_t i = 0; i < 48000u * 60u; ++i) {
            double l = saw(i, 48000.0);
            double r = noise.next();
            reverb->process(l, r);
            ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << i;
            peak = std::max({peak, std::abs(l), std::abs(r)});
        }
        EXPECT_LT(peak, 20.0) << "mode " << mode;
    }
}

#if defined(__SSE__) || defined(__x86_64__)
// Flush-to-zero and denormals-are-zero for the scope, as the audio thread runs.
class FlushDenormals {
public:
    FlushDenormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040u); }
    ~FlushDenormals() { _mm_setcsr(saved_); }
    FlushDenormals(const FlushDenormals&) = delete;
    FlushDenormals& operator=(const FlushDenormals&) = delete;

private:
    unsigned saved_;
};

// Counts subnormal output samples of a tail that starts just above the smallest
// normal double, so that it crosses into the subnormal range within seconds.
std::size_t subnormalsInFaintTail(double mode) {
    auto reverb = makeReverb(48000.0, {mode, 0.0, 0.0, 0.0, 1.0, 1.0, 0.5, 1.0});
    std::size_t subnormal = 0;
    for (std::size_t i = 0; i < 48000u * 20u; ++i) {
        double l = i == 0 ? 1e-300 : 0.0;
        double r = l;
        reverb->process(l, r);
        subnormal += (std::fpclassify(l) == FP_SUBNORMAL ? 1u : 0u) + (std::fpclassify(r) == FP_SUBNORMAL ? 1u : 0u);
    }
    return subnormal;
}

// With flushing on, the tail ends at exact zero or rests on the smallest normal
// values (a one-pole whose update would be subnormal stops moving); both are fast.
TEST(Reverb, FaintTailsStayNormalOrReachZeroWithDenormalsFlushed) {
    for (double mode : {kHall, kPlate, kRoom}) {
        EXPECT_GT(subnormalsInFaintTail(mode), 0u) << "the tail is denormal-prone; mode " << mode;
        FlushDenormals flush;
        EXPECT_EQ(subnormalsInFaintTail(mode), 0u) << "mode " << mode;
    }
}
#endif

} // namespace
