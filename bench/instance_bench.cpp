// One instance of the instrument as a host sees it at 48 kHz: the time from
// construction to its first processed block, its resident memory while idle,
// the processor share of a silent instance (no notes, empty rack), and that of
// the process's residency worker while an instance is active, with blocks at
// a host's pace or none.
// Counters: ms per instance, MiB resident (the process and the instance's own
// share), and percent of one core.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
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
        // The residency worker's look, which an active instance's choices bring.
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

// The residency worker's thread, found by its name; 0 when there is none.
pid_t WorkerThread()
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "orl-residency") return static_cast<pid_t>(std::stol(task.path().filename()));
    }
    return 0;
}

// The processor time of another thread of this process, in seconds (its
// clock, as pthread_getcpuclockid makes it from the thread's id).
double ThreadCpuSeconds(pid_t tid)
{
    const auto clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6u);
    timespec t{};
    if (::clock_gettime(clock, &t) != 0) return 0.0;
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The times the thread went to sleep of its own accord: its wake-ups.
long ThreadWakeups(pid_t tid)
{
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
    return 0;
}

// An active instance with nothing asked of its residency worker, as a host
// keeps one all day: its timer runs, and with blocks:1 silent blocks come at
// a host's pace (the transport stopped), with blocks:0 none. Measured a second
// at a time from a second and a half after the activation, past the worker's
// pass that the activation brings.
//   corePercent          the worker thread's processor time, % of one core
//   wakeupsPerSecond     its wake-ups
//   usPerWakeup          its processor time per wake-up
//   processCorePercent   the whole process's (the blocks, the timer, the worker)
void BM_ActiveInstanceWorkerCpu(benchmark::State& state)
{
    const bool blocks = state.range(0) != 0;
    PlugPtr plug = orl::bench::MakeInstrument(kRate);
    orl::bench::StartTimer(*plug);
    std::vector<double> l(kBlock), r(kBlock);
    double* outs[2] = {l.data(), r.data()};
    const double blockSeconds = kBlock / kRate;
    const orl::bench::HostPace pace(blockSeconds);
    long block = 0;
    // Silent blocks at a host's pace, or sleep, for `seconds`.
    const auto wait = [&](double seconds) {
        if (!blocks) {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            return;
        }
        for (const long end = block + static_cast<long>(seconds / blockSeconds); block < end; ++block) {
            pace.waitFor(block);
            plug->ProcessBlock(nullptr, outs, kBlock);
        }
    };
    wait(1.5);
    const pid_t worker = WorkerThread();
    double spent = 0.0;
    double process = 0.0;
    long wakeups = 0;
    for (auto _ : state) {
        const double start = ThreadCpuSeconds(worker);
        const double processStart = ProcessCpuSeconds();
        const long wakeupsStart = ThreadWakeups(worker);
        wait(1.0);
        spent += ThreadCpuSeconds(worker) - start;
        process += ProcessCpuSeconds() - processStart;
        wakeups += ThreadWakeups(worker) - wakeupsStart;
    }
    const auto seconds = static_cast<double>(state.iterations());
    state.counters["corePercent"] = 100.0 * spent / seconds;
    state.counters["wakeupsPerSecond"] = static_cast<double>(wakeups) / seconds;
    state.counters["usPerWakeup"] = wakeups > 0 ? 1e6 * spent / static_cast<double>(wakeups) : 0.0;
    state.counters["processCorePercent"] = 100.0 * process / seconds;
}
BENCHMARK(BM_ActiveInstanceWorkerCpu)->ArgName("blocks")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
