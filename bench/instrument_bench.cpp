// The whole instrument through ProcessBlock at 48 kHz: both tones with 24
// voices each sounding (Dual, polyphony 24, 24 held keys), oversampling 1x, 2x
// and 4x, the rack empty or with five effects, blocks of 64 and 512 samples.
// Counters: the real-time multiple (audio time per processing time), the
// worst block against its deadline, and the resident memory of one instance.
// BM_InstrumentWorstBlock: the worst block of 10 s runs of the heaviest case.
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

namespace {

constexpr double kRate = 48000.0;

using orl::bench::kChordKeys;
using orl::bench::MakeInstrument;
using orl::bench::PlayChord;
using orl::bench::PlugPtr;
using orl::bench::SetUpDualChord;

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
    SetUpDualChord(p, oversampling, effects > 0);
    std::vector<double> l(static_cast<size_t>(block)), r(static_cast<size_t>(block));
    double* outs[2] = {l.data(), r.data()};
    p.ProcessBlock(nullptr, outs, block);
    PlayChord(p, 0x90);
    // Past the attacks and the mute of the effect changes.
    for (int i = 0; i < static_cast<int>(kRate) / block; ++i) p.ProcessBlock(nullptr, outs, block);
    if (p.upperEngine().activeVoiceCount() < kChordKeys || p.lowerEngine().activeVoiceCount() < kChordKeys)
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

// The worst block of a 10 s run, 24 voices per tone at 4x with five effects in 64-sample
// blocks: the chord held throughout (after its attacks), or released and struck again every
// second, so that the run holds its attacks too. Every iteration renders the same 10 s on a
// fresh instance; the engine's work in a block is the same in every run, so the fastest of
// the runs for each block leaves out what the machine took away from the thread (another
// process, the host of a virtual machine). Times are the thread's CPU time:
//   worst_of_deadline_run   the slowest block of any run, against its 1.33 ms deadline
//   worst_of_deadline_best  the slowest block, each block at its fastest of the runs
//   p999_of_deadline_best   the 99.9th percentile of the same
void BM_InstrumentWorstBlock(benchmark::State& state)
{
    constexpr int kBlock = 64;
    constexpr int kBlocks = static_cast<int>(10.0 * kRate) / kBlock;
    constexpr int kBlocksPerSecond = static_cast<int>(kRate) / kBlock;
    const bool restrike = state.range(0) != 0;
    orl::bench::FastestBlocks blocks(kBlocks);
    std::vector<double> l(kBlock), r(kBlock);
    double* outs[2] = {l.data(), r.data()};
    for (auto _ : state) {
        state.PauseTiming();
        PlugPtr plug = MakeInstrument();
        Orlune& p = *plug;
        SetUpDualChord(p, 2, true); // 4x, five effects
        p.ProcessBlock(nullptr, outs, kBlock);
        PlayChord(p, 0x90);
        if (!restrike)
            for (int i = 0; i < kBlocksPerSecond; ++i) p.ProcessBlock(nullptr, outs, kBlock);
        state.ResumeTiming();
        for (int b = 0; b < kBlocks; ++b) {
            if (restrike && b > 0 && b % kBlocksPerSecond == 0) {
                PlayChord(p, 0x80);
                PlayChord(p, 0x90);
            }
            const double t0 = orl::bench::ThreadCpuSeconds();
            p.ProcessBlock(nullptr, outs, kBlock);
            blocks.note(static_cast<size_t>(b), orl::bench::ThreadCpuSeconds() - t0);
            benchmark::DoNotOptimize(l.data());
        }
        state.PauseTiming();
        plug.reset();
        state.ResumeTiming();
    }
    const double deadline = kBlock / kRate;
    state.counters["worst_of_deadline_run"] = blocks.worstRun() / deadline;
    state.counters["worst_of_deadline_best"] = blocks.worstBest() / deadline;
    state.counters["p999_of_deadline_best"] = blocks.p999Best() / deadline;
}
BENCHMARK(BM_InstrumentWorstBlock)->ArgName("restrike")->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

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
        // The residency worker's look, which an active instance has had by then.
        plug->engine().makeRequestedEffectMemoryResident();
        const long after = ResidentKiB();
        state.counters["instance_rss_MiB"] = static_cast<double>(after - before) / 1024.0;
        state.counters["object_MiB"] = static_cast<double>(sizeof(Orlune)) / (1024.0 * 1024.0);
    }
}
BENCHMARK(BM_InstrumentResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
