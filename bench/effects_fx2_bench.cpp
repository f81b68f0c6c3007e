// Per-type cost of the Delay, Pitch Chorus, Phaser, Flanger, EQ, Distortion and
// Compressor: nanoseconds per stereo sample at 48 kHz, and one reset.
#include "engine/effects/Compressor.h"
#include "engine/effects/Delay.h"
#include "engine/effects/Distortion.h"
#include "engine/effects/EffectMemory.h"
#include "engine/effects/EQ3Band.h"
#include "engine/effects/Flanger.h"
#include "engine/effects/Phaser.h"
#include "engine/effects/PitchChorus.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

namespace {

using namespace orl::dsp;

template <typename T>
std::unique_ptr<T> makePrepared()
{
    auto fx = std::make_unique<T>();
    fx->prepare(48000.0);
    for (int k = 0; k < 8; ++k) {
        fx->setParam(k, 0.6);
    }
    // Resident, as a selection in the rack makes it.
    makeEffectResident(*fx);
    return fx;
}

template <typename T>
void BM_Fx2Process(benchmark::State& state)
{
    auto fx = makePrepared<T>();
    double phase = 0.0;
    for (auto _ : state) {
        for (int n = 0; n < 256; ++n) {
            double l = phase;
            double r = -phase;
            phase += 0.0023;
            if (phase >= 1.0) {
                phase -= 2.0;
            }
            fx->process(l, r);
            benchmark::DoNotOptimize(l);
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetItemsProcessed(state.iterations() * 256); // stereo samples
}

template <typename T>
void BM_Fx2Reset(benchmark::State& state)
{
    auto fx = makePrepared<T>();
    for (auto _ : state) {
        // One sample first: the reset then has all of the effect's memory to clear.
        double l = 0.1;
        double r = 0.1;
        fx->process(l, r);
        fx->reset();
        benchmark::ClobberMemory();
    }
}

} // namespace

BENCHMARK(BM_Fx2Process<Delay>);
BENCHMARK(BM_Fx2Process<PitchChorus>);
BENCHMARK(BM_Fx2Process<Phaser>);
BENCHMARK(BM_Fx2Process<Flanger>);
BENCHMARK(BM_Fx2Process<EQ3Band>);
BENCHMARK(BM_Fx2Process<Distortion>);
BENCHMARK(BM_Fx2Process<Compressor>);
BENCHMARK(BM_Fx2Reset<Delay>);
BENCHMARK(BM_Fx2Reset<PitchChorus>);
BENCHMARK(BM_Fx2Reset<Phaser>);
BENCHMARK(BM_Fx2Reset<Flanger>);
BENCHMARK(BM_Fx2Reset<EQ3Band>);
BENCHMARK(BM_Fx2Reset<Compressor>);
