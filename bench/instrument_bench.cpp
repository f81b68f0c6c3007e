// The whole instrument through ProcessBlock at 48 kHz: both tones with 24
// voices each sounding (Dual, polyphony 24, 24 held keys), oversampling 1x, 2x
// and 4x, the rack empty or with five effects, blocks of 64 and 512 samples.
// Counters: the real-time multiple (audio time per processing time), the
// worst block against its deadline, and the resident memory of one instance.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchInstrument.h"
#include "instrument/Orlune.h"
#include "instrument/ParamIds.h"

namespace {

namespace P = orl::params;

constexpr double kRate = 48000.0;

using orl::bench::MakeInstrument;
using orl::bench::PlugPtr;

void SetParam(Orlune& plug, int idx, double value)
{
    plug.GetParam(idx)->Set(value);
    plug.OnParamChange(idx);
}

long ResidentKiB()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof(line), f))
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
    std::fclose(f);
    return kib;
}

// args: oversampling item (0 1x, 1 2x, 2 4x), effects in the rack (0 or 5), block size.
void BM_InstrumentProcessBlock(benchmark::State& state)
{
    const int oversampling = static_cast<int>(state.range(0));
    const int effects = static_cast<int>(state.range(1));
    const int block = static_cast<int>(state.range(2));
    PlugPtr plug = MakeInstrument();
    Orlune& p = *plug;
    SetParam(p, P::kKeyMode, static_cast<double>(P::KeyMode::Dual)); // every key plays both tones
    SetParam(p, P::kPolyphony, 4.0);                                 // 24 voices per tone
    SetParam(p, P::kOversampling, oversampling);
    if (effects > 0) {
        const double types[] = {1.0, 4.0, 5.0, 8.0, 10.0}; // synth chorus, delay, phaser, compressor, reverb
        for (int s = 0; s < P::kFxSlotCount; ++s) {
            SetParam(p, P::fxTypeParam(s), types[s]);
            for (int k = 0; k < P::kFxKnobCount; ++k) SetParam(p, P::fxKnobParam(s, k), 0.5);
        }
    }
    std::vector<double> l(static_cast<size_t>(block)), r(static_cast<size_t>(block));
    double* outs[2] = {l.data(), r.data()};
    p.ProcessBlock(nullptr, outs, block);
    for (int k = 0; k < 24; ++k)
        p.ProcessMidiMsg(plugin::IMidiMsg(0, 0x90, static_cast<uint8_t>(36 + 2 * k), 100));
    // Past the attacks and the mute of the effect changes.
    for (int i = 0; i < static_cast<int>(kRate) / block; ++i) p.ProcessBlock(nullptr, outs, block);
    if (p.upperEngine().activeVoiceCount() < 24 || p.lowerEngine().activeVoiceCount() < 24)
        state.SkipWithError("not every voice sounds");

    const double deadline = block / kRate;
    double worst = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        p.ProcessBlock(nullptr, outs, block);
        const auto t1 = std::chrono::steady_clock::now();
        worst = std::max(worst, std::chrono::duration<double>(t1 - t0).count());
        benchmark::DoNotOptimize(l.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
    // Audio seconds rendered per second of processing.
    state.counters["rt_multiple"] =
        benchmark::Counter(static_cast<double>(block) / kRate, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["worst_block_us"] = worst * 1e6;
    state.counters["deadline_us"] = deadline * 1e6;
    state.counters["worst_of_deadline"] = worst / deadline;
}
BENCHMARK(BM_InstrumentProcessBlock)
    ->ArgNames({"os", "fx", "block"})
    ->ArgsProduct({{0, 1, 2}, {0, 5}, {64, 512}})
    ->Unit(benchmark::kMicrosecond);

// Resident memory that one prepared and playing instance adds at 48 kHz.
void BM_InstrumentResidentMemory(benchmark::State& state)
{
    for (auto _ : state) {
        const long before = ResidentKiB();
        PlugPtr plug = MakeInstrument();
        std::vector<double> l(512), r(512);
        double* outs[2] = {l.data(), r.data()};
        plug->ProcessMidiMsg(plugin::IMidiMsg(0, 0x90, 60, 100));
        for (int i = 0; i < 100; ++i) plug->ProcessBlock(nullptr, outs, 512);
        const long after = ResidentKiB();
        state.counters["instance_rss_MiB"] = static_cast<double>(after - before) / 1024.0;
        state.counters["object_MiB"] = static_cast<double>(sizeof(Orlune)) / (1024.0 * 1024.0);
    }
}
BENCHMARK(BM_InstrumentResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
