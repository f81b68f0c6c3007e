// Cost of the voice modules per sample at a 48 kHz voice rate: the figures behind the
// engine budget of a voice. "per_sample" is the time of one process() call (for the filters
// with the per-sample cutoff update the voice makes).
#include "engine/ADSR.h"
#include "engine/Filter.h"
#include "engine/LFO.h"
#include "engine/Oscillator.h"
#include "engine/SoloParts.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace {

using namespace orl::dsp;

constexpr int kBlock = 4096;
constexpr double kRate = 48000.0;

void reportPerSample(benchmark::State& state)
{
    state.counters["per_sample"] = benchmark::Counter(
        kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Oscillator(benchmark::State& state)
{
    SoloOscillator osc;
    osc.prepare(kRate);
    osc.waveform = static_cast<OscWave>(state.range(0));
    osc.setFrequency(440.0);
    osc.setPulseWidth(0.3);
    for (auto _ : state) {
        double sum = 0.0;
        for (int i = 0; i < kBlock; ++i)
            sum += osc.process();
        benchmark::DoNotOptimize(sum);
    }
    reportPerSample(state);
}
BENCHMARK(BM_Oscillator)
    ->ArgName("wave")
    ->Arg(static_cast<int>(OscWave::Triangle))
    ->Arg(static_cast<int>(OscWave::Sawtooth))
    ->Arg(static_cast<int>(OscWave::Pulse))
    ->Arg(static_cast<int>(OscWave::Square))
    ->Arg(static_cast<int>(OscWave::Noise));

// Vibrato changes the increment every sample, so the triangle rebuilds its harmonic
// weights (and, near the fade region, its polynomial) every sample. The pitch sits where
// harmonics are fading, the worst case.
void BM_OscillatorTriangleVibrato(benchmark::State& state)
{
    SoloOscillator osc;
    osc.prepare(kRate);
    osc.waveform = OscWave::Triangle;
    double lfoPhase = 0.0;
    const double centre = state.range(0);
    for (auto _ : state) {
        double sum = 0.0;
        for (int i = 0; i < kBlock; ++i) {
            lfoPhase += 5.0 / kRate;
            if (lfoPhase >= 1.0)
                lfoPhase -= 1.0;
            osc.setFrequency(centre * (1.0 + 0.02 * std::sin(2.0 * std::numbers::pi * lfoPhase)));
            sum += osc.process();
        }
        benchmark::DoNotOptimize(sum);
    }
    reportPerSample(state);
}
BENCHMARK(BM_OscillatorTriangleVibrato)->ArgName("hz")->Arg(220)->Arg(2000);

void BM_Envelope(benchmark::State& state)
{
    ADSR env;
    env.prepare(kRate);
    env.setAttack(5.0);
    env.setDecay(30.0);
    env.setSustain(0.4);
    env.setRelease(20.0);
    env.vcfRole = env.attackOvershootRole = env.decayShapingRole = true;
    int n = 0;
    for (auto _ : state) {
        double sum = 0.0;
        for (int i = 0; i < kBlock; ++i) {
            // A note every 4096 samples, released halfway: every stage gets its share,
            // including the shaped decay.
            if (n == 0)
                env.noteOn(false);
            else if (n == kBlock / 2)
                env.noteOff();
            n = (n + 1) % kBlock;
            sum += env.process();
        }
        benchmark::DoNotOptimize(sum);
    }
    reportPerSample(state);
}
BENCHMARK(BM_Envelope);

void BM_HighPassFilter(benchmark::State& state)
{
    SoloHighPassFilter hp;
    hp.prepare(kRate);
    hp.setCutoff(120.0);
    double x = 0.1;
    for (auto _ : state) {
        double sum = 0.0;
        for (int i = 0; i < kBlock; ++i) {
            x = -x;
            sum += hp.process(x);
        }
        benchmark::DoNotOptimize(sum);
    }
    reportPerSample(state);
}
BENCHMARK(BM_HighPassFilter);

// The voice sets cutoff and resonance every sample; the cutoff moves slowly (an envelope).
void BM_LadderLPF(benchmark::State& state)
{
    SoloLadder lp;
    lp.prepare(state.range(1));
    const double resonance = state.range(0) / 100.0;
    double saw = 0.0;
    double cutoff = 800.0;
    for (auto _ : state) {
        double sum = 0.0;
        for (int i = 0; i < kBlock; ++i) {
            saw += 2.0 * 220.0 / kRate;
            if (saw > 1.0)
                saw -= 2.0;
            cutoff = cutoff > 4000.0 ? 800.0 : cutoff * 1.0002;
            lp.setCutoffAndResonance(cutoff, resonance);
            sum += lp.process(saw);
        }
        benchmark::DoNotOptimize(sum);
    }
    reportPerSample(state);
}
BENCHMARK(BM_LadderLPF)
    ->ArgNames({"reso%", "rate"})
    ->Args({10, 48000})
    ->Args({95, 48000})
    ->Args({10, 96000})
    ->Args({95, 96000});

// The sub-step kernels alone, four sub-steps (48 kHz).
void BM_LadderKernel(benchmark::State& state)
{
    const bool vector = state.range(0) != 0;
    if (vector && !kHasAvx2Fma) {
        state.SkipWithError("no AVX2 and FMA");
        return;
    }
    double s[4] = {0.1, 0.05, 0.02, 0.01};
    double x = 0.3;
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            x = -x;
            if (vector)
                processLadderStatesAvx2(s, x, 0.03, 3.0, 4);
            else
                processLadderStatesScalar(s, x, 0.03, 3.0, 4);
        }
        benchmark::DoNotOptimize(s);
    }
    reportPerSample(state);
}
BENCHMARK(BM_LadderKernel)->ArgName("avx2")->Arg(0)->Arg(1);

// The lanes' sub-steps as a voice manager runs them, four per sample (48 kHz), for the
// first `voices` lanes (time per sample of all of them).
void BM_LadderLanes(benchmark::State& state)
{
    const auto voices = static_cast<int>(state.range(0));
    auto lanes = std::make_unique<LadderLanes>();
    for (int i = 0; i < voices; ++i) {
        const auto u = static_cast<std::size_t>(i);
        lanes->g[u] = 0.02 + 0.002 * i;
        lanes->k[u] = 0.1 * i;
    }
    const std::uint32_t groups = (1u << ((voices + LadderLanes::kGroupSize - 1) / LadderLanes::kGroupSize)) - 1u;
    double x = 0.3;
    for (auto _ : state) {
        for (int n = 0; n < kBlock; ++n) {
            x = -x;
            for (int i = 0; i < voices; ++i)
                lanes->x[static_cast<std::size_t>(i)] = x;
            lanes->process(groups, 4);
        }
        benchmark::DoNotOptimize(lanes->s[3][0]);
    }
    reportPerSample(state);
}
BENCHMARK(BM_LadderLanes)->ArgName("voices")->Arg(8)->Arg(16)->Arg(24)->Arg(32);

void BM_LFO(benchmark::State& state)
{
    LFO lfo;
    lfo.prepare(kRate);
    lfo.waveform = LFOWave::Triangle;
    lfo.setRate(5.0);
    LfoDelayEnv delay;
    delay.prepare(kRate);
    delay.setDelay(50.0);
    for (auto _ : state) {
        double sum = 0.0;
        delay.noteOn();
        for (int i = 0; i < kBlock; ++i)
            sum += lfo.process() * delay.advance();
        benchmark::DoNotOptimize(sum);
    }
    reportPerSample(state);
}
BENCHMARK(BM_LFO);

} // namespace
