// A long effect (one whose memory the residency worker must make resident)
// chosen by host automation while a held 16-note chord plays, at a host's
// pace (64 samples at 48 kHz, one block per 1.33 ms of wall clock), with the
// host's UI thread busy for 250 ms around the choice, so that the instance's
// timer does not turn then. Each run is a fresh instance that chooses a type
// in each of its five slots in turn (Delay, Reverb, Pitch Chorus, Flanger,
// Digital Chorus, Phaser, Synth and Studio Chorus, round the runs; those whose
// memory reaches past the lead wait), one choice every 400 ms, each set back
// to "Off" 300 ms later. Beside it, fed the same, run an instance that
// makes the same choices but never waits (the effect's own sound) and one
// that makes none (the slot's input). arg load: threads that keep the
// machine's cores busy meanwhile. arg late: the worker is kept off every
// rack for 60 ms from each choice, longer than the rings' resident lead, as a
// machine loaded past its means keeps it off the processor: the slot must
// stop its effect.
//   waited            choices per run whose slot waited for the worker
//   start_ms_median   from the choice to the end of the first block after which
//   start_ms_max      the worker has made memory past the rings' resident lead
//                     resident: the worker has taken the request up, and the
//                     effect runs on into its own memory
//   answer_ms_median  from the choice to the end of the first block whose slot
//   answer_ms_max     no longer waits: all of the effect's memory resident
//   effect_off_ms_max the longest a slot passed its input on, its effect stopped
//   worst_drop_db     the output's lowest level, block by block from the choice
//                     to the wait's end and its fade-in, against the lower of
//                     the input's and the effect's own: 0 means never below
//                     either, a crossfade of the two may dip a little
//   drops_20db        choices per run whose output fell 20 dB or more below that
//   silent_samples    samples per run of digital silence in the output where
//                     the slot's input was not silent
#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "bench/BenchInstrument.h"
#include "instrument/EffectResidencyWorker.h"
#include "params/ParamIds.h"

namespace {

namespace P = orl::params;
using orl::bench::HostPace;
using orl::bench::PlugPtr;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
constexpr double kBlockSeconds = kBlock / kRate;
constexpr double kBlockMs = 1000.0 * kBlockSeconds;
constexpr int kChordKeys = 16;
// The effect types that may reach past the rings' resident lead, in the order
// the runs choose them.
constexpr double kLongTypeItems[] = {4.0, 10.0, 11.0, 6.0, 3.0, 5.0, 1.0, 2.0};
constexpr int kLongTypeCount = static_cast<int>(std::size(kLongTypeItems));
// One choice every 400 ms: the UI busy from 50 ms before it for 250 ms, the
// effect measured for 300 ms, then "Off" again for 100 ms.
constexpr int kBlocksPerChoice = static_cast<int>(0.400 / kBlockSeconds);
constexpr int kUiBusyBlocksBefore = static_cast<int>(0.050 / kBlockSeconds);
constexpr double kUiBusySeconds = 0.250;
constexpr int kMeasuredBlocks = static_cast<int>(0.300 / kBlockSeconds);
constexpr double kWorkerLateSeconds = 0.060;
// Blocks counted after the wait's end: the effect's crossfade back in.
constexpr int kFadeBlocks = 4;
constexpr double kDropDb = 20.0;
// Below this a block's level is silence: no level to fall below.
constexpr double kQuietRms = 1e-6;

// The residency worker kept off every rack while it is held.
struct WorkerKeptOff {
    const std::unique_lock<std::mutex> off = orl::EffectResidencyWorker::exclude();
};
// The residency worker kept off for a while, from a thread of its own.
using LateWorker = orl::bench::HeldFor<WorkerKeptOff>;

// Threads that keep `count` cores busy while they live.
class BusyCores {
public:
    explicit BusyCores(int count)
    {
        for (int i = 0; i < count; ++i)
            threads_.emplace_back([this] {
                double x = 1.0;
                while (!quit_.load(std::memory_order_relaxed)) x = std::sqrt(x + 1.0);
                benchmark::DoNotOptimize(x);
            });
    }
    ~BusyCores()
    {
        quit_.store(true, std::memory_order_relaxed);
        for (std::thread& t : threads_) t.join();
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    std::atomic<bool> quit_{false};
    std::vector<std::thread> threads_;
};

// An instance playing the chord, made as a host makes one; `served` leaves
// it active (the worker serves it, and its slots may wait), else it is
// inactive and its effects run on whatever their memory.
PlugPtr StartChord(bool served)
{
    PlugPtr plug = orl::bench::MakeInstrument(kRate);
    if (!served) plug->setActive(false);
    orl::bench::StartTimer(*plug);
    for (int k = 0; k < kChordKeys; ++k)
        plug->ProcessMidiMsg(plugin::IMidiMsg(0, 0x90, static_cast<uint8_t>(40 + 3 * k), 100));
    return plug;
}

// One block of an instance, appended to its output.
struct Output {
    std::vector<double> samples;
    void render(Orlune& plug)
    {
        std::vector<double> l(kBlock), r(kBlock);
        double* outs[2] = {l.data(), r.data()};
        plug.ProcessBlock(nullptr, outs, kBlock);
        for (int i = 0; i < kBlock; ++i) {
            samples.push_back(l[static_cast<size_t>(i)]);
            samples.push_back(r[static_cast<size_t>(i)]);
        }
    }
    double blockRms(int block) const
    {
        double sum = 0.0;
        for (int i = 0; i < 2 * kBlock; ++i) {
            const double x = samples[static_cast<size_t>(2 * kBlock * block + i)];
            sum += x * x;
        }
        return std::sqrt(sum / (2.0 * kBlock));
    }
};

// Whether the worker has begun on the effect: the page two pages past the
// resident lead of any ring long enough is resident (mincore(2)). The effect
// itself writes no further than the worker has come.
bool PastLeadResident(orl::dsp::EffectBase& effect)
{
    struct Probe final : orl::dsp::RingVisitor {
        std::size_t at = 0;
        bool resident = false;
        void operator()(std::span<double> ring) override
        {
            if (resident || ring.size() <= at) return;
            const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
            const auto address = reinterpret_cast<std::uintptr_t>(&ring[at]) / page * page;
            unsigned char in = 0;
            resident = mincore(reinterpret_cast<void*>(address), page, &in) == 0 && (in & 1u) != 0;
        }
    } probe;
    probe.at = orl::dsp::EffectsRack::startLeadSamples(kRate) + 2 * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) / sizeof(double);
    effect.forEachRing(probe);
    return probe.resident;
}

// What one choice showed.
struct Choice {
    bool waited = false;
    double startMs = 0.0;
    double answerMs = 0.0;
    double offMs = 0.0;
    double worstDropDb = 0.0;
    long silentSamples = 0;
};

double Median(std::vector<double> values)
{
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_LongEffectChoiceWhileUiBusy(benchmark::State& state)
{
    const BusyCores load(static_cast<int>(state.range(0)));
    const bool late = state.range(1) != 0;
    orl::bench::BusyHostUi ui;
    LateWorker worker;
    std::vector<Choice> choices;
    int run = 0;
    for (auto _ : state) {
        PlugPtr tested = StartChord(true);
        PlugPtr own = StartChord(false);
        PlugPtr input = StartChord(false);
        Output heard, effect, dry;
        const HostPace pace(kBlockSeconds);
        long block = 0;
        const auto next = [&] {
            pace.waitFor(block++);
            heard.render(*tested);
            effect.render(*own);
            dry.render(*input);
        };
        // Past the chord's attack.
        for (int b = 0; b < kBlocksPerChoice; ++b) next();
        for (int slot = 0; slot < P::kFxSlotCount; ++slot, ++run) {
            const double type = kLongTypeItems[run % kLongTypeCount];
            for (int b = 0; b < kBlocksPerChoice - kMeasuredBlocks - kUiBusyBlocksBefore; ++b) next();
            ui.holdFor(kUiBusySeconds);
            for (int b = 0; b < kUiBusyBlocksBefore; ++b) next();
            if (late) worker.holdFor(kWorkerLateSeconds);
            // The choice comes with its block, as host automation does.
            orl::bench::SetParamFromHost(*tested, P::fxTypeParam(slot), type);
            orl::bench::SetParamFromHost(*own, P::fxTypeParam(slot), type);
            const Clock::time_point chosen = Clock::now();
            const long first = block;
            auto& s = tested->engine().rack().slots[static_cast<size_t>(slot)];
            Choice c;
            c.waited = s.waiting();
            const auto since = [chosen] { return std::chrono::duration<double, std::milli>(Clock::now() - chosen).count(); };
            const double unanswered = 1000.0 * kMeasuredBlocks * kBlockSeconds;
            c.startMs = c.answerMs = unanswered;
            int measuredUntil = kMeasuredBlocks;
            for (int b = 0; b < kMeasuredBlocks; ++b) {
                next();
                if (s.holding()) c.offMs += kBlockMs;
                if (!c.waited || c.answerMs < unanswered) continue;
                if (c.startMs == unanswered && (PastLeadResident(*s.active) || !s.waiting())) c.startMs = since();
                if (!s.waiting()) {
                    c.answerMs = since();
                    measuredUntil = b + kFadeBlocks;
                }
            }
            for (int b = 0; b < std::min(measuredUntil, kMeasuredBlocks); ++b) {
                const int at = static_cast<int>(first) + b;
                const double floor = std::min(effect.blockRms(at), dry.blockRms(at));
                if (floor > kQuietRms)
                    c.worstDropDb = std::min(c.worstDropDb, 20.0 * std::log10(std::max(heard.blockRms(at), 1e-12) / floor));
                for (int i = 0; i < 2 * kBlock; ++i) {
                    const auto n = static_cast<size_t>(2 * kBlock * at + i);
                    c.silentSamples += heard.samples[n] == 0.0 && dry.samples[n] != 0.0 ? 1 : 0;
                }
            }
            if (c.waited) choices.push_back(c);
            orl::bench::SetParamFromHost(*tested, P::fxTypeParam(slot), 0.0);
            orl::bench::SetParamFromHost(*own, P::fxTypeParam(slot), 0.0);
        }
        benchmark::DoNotOptimize(heard.samples.data());
    }
    const auto runs = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    std::vector<double> starts, answers;
    double offMax = 0.0, worst = 0.0;
    long drops = 0, silent = 0;
    for (const Choice& c : choices) {
        starts.push_back(c.startMs);
        answers.push_back(c.answerMs);
        offMax = std::max(offMax, c.offMs);
        worst = std::min(worst, c.worstDropDb);
        drops += c.worstDropDb <= -kDropDb ? 1 : 0;
        silent += c.silentSamples;
    }
    state.counters["waited"] = static_cast<double>(choices.size()) / runs;
    state.counters["start_ms_median"] = Median(starts);
    state.counters["start_ms_max"] = starts.empty() ? 0.0 : *std::max_element(starts.begin(), starts.end());
    state.counters["answer_ms_median"] = Median(answers);
    state.counters["answer_ms_max"] = answers.empty() ? 0.0 : *std::max_element(answers.begin(), answers.end());
    state.counters["effect_off_ms_max"] = offMax;
    state.counters["worst_drop_db"] = worst;
    state.counters["drops_20db"] = static_cast<double>(drops) / runs;
    state.counters["silent_samples"] = static_cast<double>(silent) / runs;
}
BENCHMARK(BM_LongEffectChoiceWhileUiBusy)
    ->ArgNames({"load", "late"})
    ->Args({0, 0})
    ->Args({8, 0})
    ->Args({0, 1})
    ->Args({8, 1})
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond);

} // namespace
