// One instance of the instrument as a host sees it at 48 kHz: the time from
// construction to its first processed block, its resident memory while idle,
// the processor share of a silent instance (no notes, empty rack), and that of
// the process's residency worker while an instance is active.
// Counters: ms per instance, MiB resident (the process and the instance's own
// share), and percent of one core.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench/BenchInstrument.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 64;

using orl::bench::PlugPtr;

// Construction, processing set up at 48 kHz, one block processed.
PlugPtr StartInstance(std::vector<double>& l, std::vector<double>& r)
{
    PlugPtr plug = orl::bench::MakeInstrument(kRate);
    double* outs[2] = {l.data(), r.data()};
    plug->ProcessBlock(nullptr, outs, kBlock);
    return plug;
}

double ThreadCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double ProcessCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double ResidentMiB()
{
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1.0;
    long size = 0;
    long resident = 0;
    const int got = std::fscanf(f, "%ld %ld", &size, &resident);
    std::fclose(f);
    if (got != 2) return -1.0;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void BM_InstanceConstructionToFirstBlock(benchmark::State& state)
{
    orl::bench::UseEmptyHome();
    std::vector<double> l(kBlock), r(kBlock);
    for (auto _ : state) {
        PlugPtr plug = StartInstance(l, r);
        benchmark::DoNotOptimize(l.data());
        state.PauseTiming();
        plug.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_InstanceConstructionToFirstBlock)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_InstanceIdleResident(benchmark::State& state)
{
    orl::bench::UseEmptyHome();
    std::vector<double> l(kBlock), r(kBlock);
    double before = 0.0;
    double after = 0.0;
    for (auto _ : state) {
        before = ResidentMiB();
        PlugPtr plug = StartInstance(l, r);
        // The residency worker's look, which an active instance has every 10 ms.
        plug->engine().makeRequestedEffectMemoryResident();
        // A second of idle processing: what an instance keeps resident while it waits.
        double* outs[2] = {l.data(), r.data()};
        for (int i = 0; i < static_cast<int>(kRate) / kBlock; ++i)
            plug->ProcessBlock(nullptr, outs, kBlock);
        after = ResidentMiB();
        state.counters["processMiB"] = after;
        state.counters["instanceMiB"] = after - before;
    }
}
BENCHMARK(BM_InstanceIdleResident)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SilentInstanceCpu(benchmark::State& state)
{
    orl::bench::UseEmptyHome();
    std::vector<double> l(kBlock), r(kBlock);
    PlugPtr plug = StartInstance(l, r);
    double* outs[2] = {l.data(), r.data()};
    long blocks = 0;
    // Processor time of this thread: a loaded machine's waits stay out of it.
    const double start = ThreadCpuSeconds();
    for (auto _ : state) {
        plug->ProcessBlock(nullptr, outs, kBlock);
        benchmark::DoNotOptimize(l.data());
        ++blocks;
    }
    const double spent = ThreadCpuSeconds() - start;
    const double audio = static_cast<double>(blocks) * kBlock / kRate;
    state.counters["corePercent"] = audio > 0.0 ? 100.0 * spent / audio : 0.0;
}
BENCHMARK(BM_SilentInstanceCpu)->Unit(benchmark::kMicrosecond);

// An active instance for a second while this thread sleeps and its timer does
// not run: the process's processor time is the residency worker's looks for
// effects to make resident.
void BM_ActiveInstanceWorkerCpu(benchmark::State& state)
{
    PlugPtr plug = orl::bench::MakeInstrument(kRate);
    double spent = 0.0;
    for (auto _ : state) {
        const double start = ProcessCpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        spent += ProcessCpuSeconds() - start;
    }
    state.counters["corePercent"] = 100.0 * spent / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ActiveInstanceWorkerCpu)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
