// Reverb: cost per stereo sample of each core, and the cost of a reset of its
// tanks.
#include "engine/effects/Reverb.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using orl::dsp::Reverb;

constexpr double kRate = 48000.0;
constexpr int kBlock = 4800;

std::unique_ptr<Reverb> makeReverb(double modeKnob) {
    auto reverb = std::make_unique<Reverb>();
    reverb->prepare(kRate);
    // mode, pre-delay, decay, damping, diffusion, tone, width, mix
    const double knobs[8] = {modeKnob, 0.2, 0.7, 0.3, 0.8, 0.8, 0.6, 0.4};
    for (int p = 0; p < 8; ++p) {
        reverb->setParam(p, knobs[p]);
    }
    // Resident, as a selection in the rack makes it.
    orl::dsp::makeEffectResident(*reverb);
    return reverb;
}

// Fills the tanks with noise so that clearing touches dirty memory, as in use.
void fillWithNoise(Reverb& reverb, int samples) {
    std::uint32_t s = 1;
    for (int i = 0; i < samples; ++i) {
        s = s * 1664525u + 1013904223u;
        double l = static_cast<double>(s >> 8) / 8388608.0 - 1.0;
        double r = -l;
        reverb.process(l, r);
    }
}

// Evicts the tanks from the caches, as the voices and other effects of a real
// block would, so that reset timings are not those of cache-resident memory.
void evictCaches() {
    static std::vector<char> other(64u << 20);
    std::memset(other.data(), static_cast<int>(other[1] + 1), other.size());
    benchmark::DoNotOptimize(other.data());
}

// range(0): 0 hall, 1 plate, 2 room; items are stereo samples.
void BM_ReverbProcess(benchmark::State& state) {
    auto reverb = makeReverb(0.5 * static_cast<double>(state.range(0)));
    std::uint32_t s = 1;
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            s = s * 1664525u + 1013904223u;
            double l = static_cast<double>(s >> 8) / 8388608.0 - 1.0;
            double r = -l;
            reverb->process(l, r);
            benchmark::DoNotOptimize(l);
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_ReverbProcess)->ArgName("core")->Arg(0)->Arg(1)->Arg(2);

// Two cores at once: the 50 ms crossfade from plate to hall, started again every block.
void BM_ReverbCrossfade(benchmark::State& state) {
    auto reverb = makeReverb(0.5);
    bool toHall = true;
    for (auto _ : state) {
        reverb->setParam(orl::dsp::Reverb::kMode, toHall ? 0.0 : 0.5);
        toHall = !toHall;
        for (int i = 0; i < 2400; ++i) {
            double l = 0.25;
            double r = -0.25;
            reverb->process(l, r);
            benchmark::DoNotOptimize(l);
        }
    }
    state.SetItemsProcessed(state.iterations() * 2400);
}
BENCHMARK(BM_ReverbCrossfade);

// One full reset of dirty tanks (pre-delay and all three cores).
void BM_ReverbReset(benchmark::State& state) {
    auto reverb = makeReverb(0.5);
    for (auto _ : state) {
        state.PauseTiming();
        fillWithNoise(*reverb, 256);
        evictCaches();
        state.ResumeTiming();
        reverb->reset();
    }
}
BENCHMARK(BM_ReverbReset)->Unit(benchmark::kMicrosecond);

// Selecting a silent core clears its tanks inside setParam: range(0) is the core
// switched to (0 hall, 2 room, 1 plate via hall first).
void BM_ReverbSelectSilentCore(benchmark::State& state) {
    const double target = 0.5 * static_cast<double>(state.range(0));
    const double other = state.range(0) == 1 ? 0.0 : 0.5;
    auto reverb = makeReverb(other);
    for (auto _ : state) {
        state.PauseTiming();
        reverb->setParam(orl::dsp::Reverb::kMode, other);
        reverb->reset(); // the target core is now silent
        fillWithNoise(*reverb, 256);
        evictCaches();
        state.ResumeTiming();
        reverb->setParam(orl::dsp::Reverb::kMode, target);
    }
}
BENCHMARK(BM_ReverbSelectSilentCore)->ArgName("core")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace
