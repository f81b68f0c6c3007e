// The road from a parameter's value to the engine, on the audio thread, with
// processing set up at 48 kHz and no note sounding:
//   BM_ApplyAllSoundParams    every sound parameter (0..188) through its route,
//                             as a reset or a restored state applies them
//   BM_HostAutomatesVcfCutoff one host change of Upper VCF Cutoff per
//                             iteration, the value set and routed
#include <benchmark/benchmark.h>

#include "bench/BenchInstrument.h"
#include "params/ParamIds.h"

namespace {

namespace P = orl::params;
using orl::bench::MakeInstrument;
using orl::bench::PlugPtr;
using orl::bench::SetParamFromHost;

void BM_ApplyAllSoundParams(benchmark::State& state)
{
    PlugPtr plug = MakeInstrument();
    orl::InstrumentEngine& engine = plug->engine();
    orl::InstrumentEngine::AudioThreadScope audio(engine);
    for (auto _ : state) {
        engine.applyAllSoundParams();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * P::kNumInstrumentParams);
}
BENCHMARK(BM_ApplyAllSoundParams)->Unit(benchmark::kMicrosecond);

void BM_HostAutomatesVcfCutoff(benchmark::State& state)
{
    PlugPtr plug = MakeInstrument();
    const plugin::IParam& cutoff = *plug->GetParam(P::kVcfCutoff);
    constexpr int kSteps = 1000;
    int step = 0;
    for (auto _ : state) {
        SetParamFromHost(*plug, P::kVcfCutoff, cutoff.FromNormalized(static_cast<double>(step) / kSteps));
        step = step == kSteps ? 0 : step + 1;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HostAutomatesVcfCutoff)->Unit(benchmark::kNanosecond);

} // namespace
