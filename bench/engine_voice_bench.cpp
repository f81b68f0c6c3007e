// Cost of the tone engines: both voice managers at the oversampled rate plus the shared
// noise source, as the instrument renders them, at 48 kHz in 64-sample blocks.
//
// Counters:
//   rt_multiple        audio seconds rendered per CPU second (above 1 keeps up with real time)
//   core_percent       CPU time as a percentage of the audio's duration (one core)
//   us_per_voice_per_s CPU microseconds per sounding voice per second of audio
//
// Arguments: oversampling factor, voices per tone (0: both tones silent), voice kind (0
// plain, 1 worst case, 2 held).
// Plain: two saws, ladder low-pass, both envelopes at the panel defaults (10 ms, 200 ms,
// 0.7, 300 ms) with the VCF envelope on. Held: the plain voice with 20 ms decays, so that
// the envelopes rest at their sustain levels for most of each note, as a held pad's do. Worst case: both VCOs, cross modulation and sync
// on, high resonance, the cutoff moved by its envelope (long decays) and the LFO every
// sample, with PWM, pitch modulation and aftertouch on the VCF on top. Every note is
// struck again each second.
#include "engine/Oscillator.h"
#include "engine/SoloParts.h"
#include "engine/VoiceManager.h"
#include "tests/engine/TonePatches.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>

namespace {

using namespace orl::dsp;

constexpr double kHostRate = 48000.0;
constexpr int kBlock = 64;
constexpr int kBlocksPerIteration = 16;
// Notes are struck again every second of audio, so the envelopes keep moving.
constexpr int kRestrikeSamples = 48000;

struct Engines {
    VoiceManager upper;
    VoiceManager lower;
    SoloOscillator noise;
};

enum class Kind { Plain = 0, Worst = 1, Held = 2 };

struct EnvelopeTimes {
    double attackMs, decayMs, sustain, releaseMs;
    void applyTo(ADSR& e) const
    {
        e.setAttack(attackMs);
        e.setDecay(decayMs);
        e.setSustain(sustain);
        e.setRelease(releaseMs);
    }
};

void configureTone(VoiceManager& vm, int voices, Kind kind)
{
    vm.assignMode = AssignMode::Poly1;
    vm.setActiveVoiceCount(voices);
    vm.setVCALevel(0.8);
    vm.setVCFKeyFollow(0.5);
    vm.setHPFCutoff(20.0);
    // ENV-1 (and its VCF copy), ENV-2. The plain voice has the panel's defaults; the worst
    // case's long decays keep both envelopes moving for the whole second a note is held.
    EnvelopeTimes env1{10.0, 200.0, 0.7, 300.0};
    EnvelopeTimes env2 = env1;
    if (kind == Kind::Worst) {
        env1 = {5.0, 800.0, 0.4, 300.0};
        env2 = {5.0, 1500.0, 0.6, 400.0};
    } else if (kind == Kind::Held) {
        env1.decayMs = env2.decayMs = 20.0;
    }
    vm.for_each_env1([&env1](ADSR& e) { env1.applyTo(e); });
    vm.for_each_env1_vcf([&env1](ADSR& e) { env1.applyTo(e); });
    vm.for_each_env2([&env2](ADSR& e) { env2.applyTo(e); });
    if (kind == Kind::Worst)
        orl::test::busyToneSources(vm);
    else
        orl::test::plainToneSources(vm);
}

// Both tones at the oversampled rate, with the shared noise source, silent.
std::unique_ptr<Engines> preparedEngines(int factor, int voices, Kind kind)
{
    auto e = std::make_unique<Engines>();
    e->lower.lowerLayer = true;
    const double rate = kHostRate * factor;
    e->upper.prepare(rate);
    e->lower.prepare(rate);
    e->noise.prepare(rate);
    e->noise.waveform = OscWave::Noise;
    configureTone(e->upper, voices, kind);
    configureTone(e->lower, voices, kind);
    return e;
}

void strike(VoiceManager& vm, int voices, int base)
{
    for (int k = 0; k < voices; ++k)
        vm.noteOn(base + (k * 7) % 36, 0.8);
}

void release(VoiceManager& vm, int voices, int base)
{
    for (int k = 0; k < voices; ++k)
        vm.noteOff(base + (k * 7) % 36);
}

template <int kFactor>
double renderBlock(Engines& e)
{
    constexpr int kFrames = kBlock * kFactor;
    std::array<double, kFrames> noise{};
    if (e.upper.needsNoise || e.lower.needsNoise)
        for (double& n : noise)
            n = e.noise.process();
    std::array<double, kFrames> upper;
    std::array<double, kFrames> lower;
    e.upper.processBlock(noise.data(), upper.data(), kFrames);
    e.lower.processBlock(noise.data(), lower.data(), kFrames);
    double sum = 0.0;
    for (int i = 0; i < kFrames; ++i) {
        sum += upper[static_cast<std::size_t>(i)];
        sum += lower[static_cast<std::size_t>(i)];
    }
    return sum;
}

void BM_ToneEngines(benchmark::State& state)
{
    const int factor = static_cast<int>(state.range(0));
    const int voices = static_cast<int>(state.range(1));
    const auto kind = static_cast<Kind>(state.range(2));

    auto engines = preparedEngines(factor, voices, kind);
    Engines& e = *engines;
    strike(e.upper, voices, 48);
    strike(e.lower, voices, 36);

    int sinceStrike = 0;
    for (auto _ : state) {
        double sum = 0.0;
        for (int b = 0; b < kBlocksPerIteration; ++b) {
            switch (factor) {
            case 4: sum += renderBlock<4>(e); break;
            case 2: sum += renderBlock<2>(e); break;
            default: sum += renderBlock<1>(e); break;
            }
            sinceStrike += kBlock;
            if (sinceStrike >= kRestrikeSamples) {
                sinceStrike = 0;
                release(e.upper, voices, 48);
                release(e.lower, voices, 36);
                strike(e.upper, voices, 48);
                strike(e.lower, voices, 36);
            }
        }
        benchmark::DoNotOptimize(sum);
    }

    const double audioSeconds = kBlock * kBlocksPerIteration / kHostRate;
    const double sounding = 2.0 * voices;
    state.counters["rt_multiple"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["core_percent"] = benchmark::Counter(
        audioSeconds / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    if (voices > 0) {
        state.counters["us_per_voice_per_s"] = benchmark::Counter(
            audioSeconds * sounding / 1e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
    state.counters["voices"] = sounding;
}

void toneEngineArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"os", "voices_per_tone", "kind"});
    for (int kind : {0, 1, 2})
        for (int os : {1, 2, 4})
            for (int voices : {0, 1, 8, 24})
                if (voices > 0 || kind == 0) // silence is the same for every kind
                    b->Args({os, voices, kind});
}
BENCHMARK(BM_ToneEngines)->Apply(toneEngineArgs)->Unit(benchmark::kMicrosecond);

// The blocks after every voice of both tones is struck at once: 24 voices per tone, the
// plain voice, through their attacks (10 ms) and 40 ms beyond. Each iteration strikes the
// chord again. Counters: the worst block and the mean block of the tone engines against
// the block's deadline at 48 kHz. Argument: oversampling factor.
void BM_ToneEnginesChordStrike(benchmark::State& state)
{
    const int factor = static_cast<int>(state.range(0));
    constexpr int kVoices = 24;
    constexpr int kBlocksPerStrike = 50 * static_cast<int>(kHostRate) / 1000 / kBlock;
    auto engines = preparedEngines(factor, kVoices, Kind::Plain);
    Engines& e = *engines;
    double worst = 0.0;
    double total = 0.0;
    long blocks = 0;
    double sum = 0.0;
    for (auto _ : state) {
        release(e.upper, kVoices, 48);
        release(e.lower, kVoices, 36);
        strike(e.upper, kVoices, 48);
        strike(e.lower, kVoices, 36);
        for (int b = 0; b < kBlocksPerStrike; ++b) {
            const auto t0 = std::chrono::steady_clock::now();
            sum += factor == 4 ? renderBlock<4>(e) : factor == 2 ? renderBlock<2>(e) : renderBlock<1>(e);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            worst = std::max(worst, seconds);
            total += seconds;
            ++blocks;
        }
    }
    benchmark::DoNotOptimize(sum);
    const double deadline = kBlock / kHostRate;
    state.counters["worst_of_deadline"] = worst / deadline;
    state.counters["mean_of_deadline"] = blocks > 0 ? total / static_cast<double>(blocks) / deadline : 0.0;
}
BENCHMARK(BM_ToneEnginesChordStrike)->ArgNames({"os"})->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

} // namespace
