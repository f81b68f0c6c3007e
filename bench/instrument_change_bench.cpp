// The worst blocks around the changes a host makes while the heavy case plays
// (both tones with 24 voices on a held chord, 4x, five effects, 64-sample
// blocks at 48 kHz): a patch load that changes every effect type, a new
// instance's first blocks, a change of oversampling. The blocks come at a
// host's pace, one per 1.333 ms of wall clock, and the instance's own 20 ms
// timer runs its main-thread pump on a thread of its own meanwhile, as in a
// host that offers no run loop. Like BM_InstrumentWorstBlock every iteration
// renders the same run on a fresh instance and each block counts at its
// fastest of the runs, in the thread's CPU time, the changes of a block
// included. With held:1 the host's UI thread is busy for 150 ms from the
// block before each change (the first block for a new instance), as a host
// that draws or saves meanwhile, so the instance's timer does not turn then.
//   worst_of_deadline_best  the slowest block against its 1.33 ms deadline
//   p999_of_deadline_best   the 99.9th percentile of the same
//   worst_of_deadline_run   the slowest block of any run (the machine's waits in it)
//   faults_in_first         page faults a run's first block took, per run
//   faults_after_first      page faults the blocks after a run's first took, per run
//   most_faults_in_a_block  the most that one of those blocks took
//   held_blocks             blocks per run in which a slot stopped its effect and
//                           passed its input on, the effect's memory not resident
//                           yet when its lead ran out
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <vector>

#include "bench/BenchInstrument.h"
#include "params/ParamIds.h"

namespace {

namespace P = orl::params;
using orl::bench::FastestBlocks;
using orl::bench::HostPace;
using orl::bench::PlugPtr;

constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
constexpr int kBlocksPerSecond = static_cast<int>(kRate) / kBlock;
constexpr double kDeadline = kBlock / kRate;
constexpr int kArpeggiatorItem = 12;
// How long a busy host UI thread holds the main thread (held:1).
constexpr double kUiHeldSeconds = 0.150;

// Minor page faults this thread has taken so far.
long ThreadFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// The page faults of each run's first block and of the blocks after it, and
// the blocks in which a slot held.
struct FaultCount {
    long first = 0;
    long total = 0;
    long most = 0;
    long held = 0;
    void note(int block, long faults, bool holding)
    {
        held += holding ? 1 : 0;
        if (block == 0) {
            first += faults;
            return;
        }
        total += faults;
        most = std::max(most, faults);
    }
};

// Audio thread, after a block: whether a slot of the rack stopped its effect in it.
bool AnySlotHolding(Orlune& plug)
{
    const auto& slots = plug.engine().rack().slots;
    return std::any_of(slots.begin(), slots.end(), [](const auto& slot) { return slot.holding(); });
}

void Report(benchmark::State& state, const FastestBlocks& blocks, const FaultCount& faults)
{
    state.counters["worst_of_deadline_best"] = blocks.worstBest() / kDeadline;
    state.counters["p999_of_deadline_best"] = blocks.p999Best() / kDeadline;
    state.counters["worst_of_deadline_run"] = blocks.worstRun() / kDeadline;
    const auto runs = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["faults_in_first"] = static_cast<double>(faults.first) / runs;
    state.counters["faults_after_first"] = static_cast<double>(faults.total) / runs;
    state.counters["most_faults_in_a_block"] = static_cast<double>(faults.most);
    state.counters["held_blocks"] = static_cast<double>(faults.held) / runs;
}

// A new instance with its timer running.
PlugPtr MakeRunningInstance()
{
    PlugPtr plug = orl::bench::MakeInstrument(kRate);
    orl::bench::StartTimer(*plug);
    return plug;
}

// The heavy case, set up as a host restores it, its chord struck and sounding.
PlugPtr StartHeavyCase(int oversampling, double** outs)
{
    PlugPtr plug = MakeRunningInstance();
    orl::bench::SetUpDualChord(*plug, oversampling, true);
    plug->ProcessBlock(nullptr, outs, kBlock);
    orl::bench::PlayChord(*plug, 0x90);
    return plug;
}

// Every iteration: start(outs) makes an instance, then for each of nBlocks
// blocks untimed(plug, b) runs, then, when the block is due, timed(plug, b)
// and the block itself, timed together.
template <class Start, class Untimed, class Timed>
void RepeatRuns(benchmark::State& state, int nBlocks, Start&& start, Untimed&& untimed, Timed&& timed)
{
    FastestBlocks blocks(static_cast<size_t>(nBlocks));
    FaultCount faults;
    std::vector<double> l(kBlock), r(kBlock);
    double* outs[2] = {l.data(), r.data()};
    for (auto _ : state) {
        state.PauseTiming();
        PlugPtr plug = start(outs);
        state.ResumeTiming();
        const HostPace pace(kDeadline);
        for (int b = 0; b < nBlocks; ++b) {
            untimed(*plug, b);
            pace.waitFor(b);
            const long faultsBefore = ThreadFaults();
            const double t0 = orl::bench::ThreadCpuSeconds();
            timed(*plug, b);
            plug->ProcessBlock(nullptr, outs, kBlock);
            blocks.note(static_cast<size_t>(b), orl::bench::ThreadCpuSeconds() - t0);
            faults.note(b, ThreadFaults() - faultsBefore, AnySlotHolding(*plug));
            benchmark::DoNotOptimize(l.data());
        }
        state.PauseTiming();
        plug.reset();
        state.ResumeTiming();
    }
    Report(state, blocks, faults);
}

// Runs `seconds` of the heavy case, calling change(plug, second, block) before
// the first two blocks (block 0 and 1) of every second after the first, timed
// with the block where changeOnAudioThread (a change on another thread is that
// thread's time); where uiHeld the main thread is held from just before each
// second's first change.
template <class Change>
void RunTimed(benchmark::State& state, int seconds, int oversampling, bool changeOnAudioThread, bool uiHeld,
              Change&& change)
{
    const auto changes = [](int b) { return b >= kBlocksPerSecond && b % kBlocksPerSecond < 2; };
    orl::bench::BusyHostUi ui;
    RepeatRuns(
        state, seconds * kBlocksPerSecond,
        [oversampling](double** outs) {
            PlugPtr plug = StartHeavyCase(oversampling, outs);
            // Past the attacks and the mute of the set-up's effect changes.
            const HostPace pace(kDeadline);
            for (int i = 0; i < kBlocksPerSecond; ++i) {
                pace.waitFor(i);
                plug->ProcessBlock(nullptr, outs, kBlock);
            }
            return plug;
        },
        [&](Orlune& p, int b) {
            if (changes(b) && uiHeld && b % kBlocksPerSecond == 0) ui.holdFor(kUiHeldSeconds);
            if (changes(b) && !changeOnAudioThread) change(p, b / kBlocksPerSecond, b % kBlocksPerSecond);
        },
        [&](Orlune& p, int b) {
            if (changes(b) && changeOnAudioThread) change(p, b / kBlocksPerSecond, b % kBlocksPerSecond);
        });
}

// Every second all five effect types change in one block, as a patch load does,
// each slot to a type it has not held before (never the arpeggiator, which would
// silence the chord). arg host: 1 the changes come with the block (host
// automation, a host's preset), 0 from the main thread (the patch library).
// arg held: 1 the host's UI thread is busy meanwhile.
void BM_InstrumentPatchLoadWorstBlock(benchmark::State& state)
{
    const bool host = state.range(0) != 0;
    RunTimed(state, 10, 2, host, state.range(1) != 0, [host](Orlune& p, int second, int block) {
        if (block != 0) return;
        for (int s = 0; s < P::kFxSlotCount; ++s) {
            const double type = (second * P::kFxSlotCount + s) % (kArpeggiatorItem - 1) + 1;
            if (host)
                orl::bench::SetParamFromHost(p, P::fxTypeParam(s), type);
            else
                orl::bench::SetParam(p, P::fxTypeParam(s), type);
        }
    });
}
BENCHMARK(BM_InstrumentPatchLoadWorstBlock)
    ->ArgNames({"host", "held"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// Every second the host switches oversampling (4x, 1x, 2x, 4x, ...); the chord,
// which the switch silences, is struck again in the next block.
void BM_InstrumentOversamplingChangeWorstBlock(benchmark::State& state)
{
    RunTimed(state, 10, 2, true, false, [](Orlune& p, int second, int block) {
        if (block == 0) {
            orl::bench::SetParamFromHost(p, P::kOversampling, static_cast<double>((second + 2) % 3));
        } else {
            orl::bench::PlayChord(p, 0x80);
            orl::bench::PlayChord(p, 0x90);
        }
    });
}
BENCHMARK(BM_InstrumentOversamplingChangeWorstBlock)->Iterations(5)->Unit(benchmark::kMillisecond);

// A new instance's first second: constructed, set up with the heavy case, its
// chord struck with the first block. arg fx: 0 the effects restored before the
// first block (on the main thread, as a host's setState restores them), 1 they
// arrive as parameter changes with the first block (a host that sends its
// preset as automation), timed with it. arg held: 1 the host's UI thread is
// busy from just before the first block.
void BM_InstrumentNewInstanceWorstBlock(benchmark::State& state)
{
    const bool withFirstBlock = state.range(0) != 0;
    const bool uiHeld = state.range(1) != 0;
    orl::bench::BusyHostUi ui;
    RepeatRuns(
        state, kBlocksPerSecond,
        [withFirstBlock](double**) {
            PlugPtr plug = MakeRunningInstance();
            orl::bench::SetUpDualChord(*plug, 2, !withFirstBlock);
            orl::bench::PlayChord(*plug, 0x90);
            return plug;
        },
        [&](Orlune&, int b) {
            if (uiHeld && b == 0) ui.holdFor(kUiHeldSeconds);
        },
        [withFirstBlock](Orlune& p, int b) {
            if (withFirstBlock && b == 0) orl::bench::SetUpHeavyRack(p, orl::bench::SetParamFromHost);
        });
}
BENCHMARK(BM_InstrumentNewInstanceWorstBlock)
    ->ArgNames({"fx", "held"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

} // namespace
