#pragma once
// An instance of the instrument for the benchmarks, made as a host makes one,
// with HOME in an empty folder so the machine's settings stay out of the
// measurement; the heavy case's set-up (both tones on a 24-key chord), the
// blocks' pace of a host and the per-block timing of repeated runs that the
// worst-block benchmarks share, and a host's UI thread that is busy for a while.
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "instrument/Orlune.h"
#include "params/ParamIds.h"
#include "platform/MainThread.h"

namespace orl::bench {

// Deactivated, then released, as a host does.
struct PlugDeleter {
    void operator()(Orlune* p) const
    {
        p->setActive(false);
        delete p;
    }
};
using PlugPtr = std::unique_ptr<Orlune, PlugDeleter>;

inline void UseEmptyHome()
{
    static const std::string home = [] {
        char pattern[] = "/tmp/orl-bench-home-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
}

// Constructed, with processing set up at the rate, and active.
inline PlugPtr MakeInstrument(double sampleRate = 48000.0)
{
    UseEmptyHome();
    PlugPtr plug(static_cast<Orlune*>(plugin::MakePlug(plugin::InstanceInfo{})));
    plug->SetSampleRate(sampleRate);
    plug->OnReset();
    plug->setActive(true);
    return plug;
}

// The instance's own 20 ms timer ticks from now on, on a thread of its own as
// where the host offers no run loop: the main thread's pump runs as in a host.
inline void StartTimer(Orlune& plug)
{
    plugin::IPluginVST3::FinishConstruction(&plug);
}

// A parameter change on the calling thread, as the framework makes one. Not
// inlined: inlined into SetUpDualChord, GCC 12 warns of an atomic store into "a
// region of size 0" (a false alarm about the parameter's pointer).
[[gnu::noinline]] inline void ChangeParam(Orlune& plug, int idx, double value)
{
    plug.GetParam(idx)->Set(value);
    plug.OnParamChange(idx);
}

// A parameter change on the main thread (the editor, the library, a state
// restored), never alongside the instance's timer.
inline void SetParam(Orlune& plug, int idx, double value)
{
    orl::platform::MainThreadScope mainThread;
    ChangeParam(plug, idx, value);
}

// A parameter change as a host delivers it with a block: on the audio thread.
inline void SetParamFromHost(Orlune& plug, int idx, double value)
{
    InstrumentEngine::AudioThreadScope audio(plug.engine());
    ChangeParam(plug, idx, value);
}

// A thread of its own that holds something for a while when asked: Hold is
// the scope object that holds it, made and dropped on that thread.
template <class Hold>
class HeldFor {
public:
    HeldFor() : thread_([this] { run(); }) {}
    ~HeldFor()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    HeldFor(const HeldFor&) = delete;
    HeldFor& operator=(const HeldFor&) = delete;

    // Returns once it is held; it stays held for `seconds`.
    void holdFor(double seconds)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !holding_; });
        seconds_ = seconds;
        changed_.notify_all();
        changed_.wait(lock, [this] { return holding_; });
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return quit_ || seconds_ > 0.0; });
            if (quit_) return;
            const auto length = std::chrono::duration<double>(seconds_);
            seconds_ = 0.0;
            {
                const Hold held;
                holding_ = true;
                changed_.notify_all();
                lock.unlock();
                std::this_thread::sleep_for(length);
                lock.lock();
            }
            holding_ = false;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    double seconds_ = 0.0;
    bool holding_ = false;
    bool quit_ = false;
    std::thread thread_;
};

// The host's UI thread busy for a while (drawing, opening a window, saving):
// it holds the main thread, so the instance's timer, whose ticks are
// main-thread work, does not turn meanwhile.
using BusyHostUi = HeldFor<orl::platform::MainThreadScope>;

inline constexpr int kChordKeys = 24;
// The five effects of the heavy case: synth chorus, delay, phaser, compressor, reverb.
inline constexpr double kHeavyRackTypes[params::kFxSlotCount] = {1.0, 4.0, 5.0, 8.0, 10.0};

// The heavy case's five effects, each change made by set(p, idx, value).
template <class Set>
void SetUpHeavyRack(Orlune& p, Set&& set)
{
    namespace P = params;
    for (int s = 0; s < P::kFxSlotCount; ++s) {
        set(p, P::fxTypeParam(s), kHeavyRackTypes[s]);
        for (int k = 0; k < P::kFxKnobCount; ++k) set(p, P::fxKnobParam(s, k), 0.5);
    }
}

// Both tones on every key with 24 voices each, the oversampling item (0 1x, 1 2x, 2 4x) and
// the rack empty or with five effects, set on the main thread.
inline void SetUpDualChord(Orlune& p, int oversampling, bool effects)
{
    namespace P = params;
    SetParam(p, P::kKeyMode, static_cast<double>(P::KeyMode::Dual)); // every key plays both tones
    SetParam(p, P::kPolyphony, 4.0);                                 // 24 voices per tone
    SetParam(p, P::kOversampling, oversampling);
    if (effects) SetUpHeavyRack(p, SetParam);
}

// The chord's 24 keys, struck (0x90) or released (0x80).
inline void PlayChord(Orlune& p, uint8_t status)
{
    for (int k = 0; k < kChordKeys; ++k)
        p.ProcessMidiMsg(plugin::IMidiMsg(0, status, static_cast<uint8_t>(36 + 2 * k), 100));
}

inline double ThreadCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Blocks at a host's pace: block b is due b block lengths of wall clock after
// the clock's start, so that the instance's own timer turns between blocks as
// it does in a host. A late block is followed at once by the next, as a host's
// buffer catches up.
class HostPace {
public:
    explicit HostPace(double blockSeconds) : block_(blockSeconds) { ::clock_gettime(CLOCK_MONOTONIC, &start_); }
    void waitFor(long b) const
    {
        const double at = static_cast<double>(start_.tv_nsec) * 1e-9 + block_ * static_cast<double>(b);
        timespec due{};
        due.tv_sec = start_.tv_sec + static_cast<time_t>(at);
        due.tv_nsec = static_cast<long>((at - static_cast<double>(static_cast<time_t>(at))) * 1e9);
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
        }
    }

private:
    double block_;
    timespec start_{};
};

// Each block's fastest time over repeated identical runs: the engine's work in a
// block is the same in every run, so the fastest leaves out what the machine
// took away from the thread.
class FastestBlocks {
public:
    explicit FastestBlocks(std::size_t blocks) : best_(blocks, 1e9) {}
    void note(std::size_t block, double seconds)
    {
        best_[block] = std::min(best_[block], seconds);
        worstRun_ = std::max(worstRun_, seconds);
    }
    // The slowest block of any run, in seconds.
    double worstRun() const { return worstRun_; }
    // The slowest block and the 99.9th percentile, each block at its fastest.
    double worstBest() const { return *std::max_element(best_.begin(), best_.end()); }
    double p999Best() const
    {
        std::vector<double> sorted = best_;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() * 999 / 1000];
    }

private:
    std::vector<double> best_;
    double worstRun_ = 0.0;
};

} // namespace orl::bench
