#pragma once
// An instance of the instrument for the benchmarks, made as a host makes one,
// with HOME in an empty folder so the machine's settings stay out of the
// measurement; the heavy case's set-up (both tones on a 24-key chord) and the
// per-block timing of repeated runs that the worst-block benchmarks share.
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "instrument/Orlune.h"
#include "instrument/ParamIds.h"

namespace orl::bench {

struct PlugDeleter {
    void operator()(Orlune* p) const { delete p; }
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

// Constructed, with processing set up at the rate.
inline PlugPtr MakeInstrument(double sampleRate = 48000.0)
{
    UseEmptyHome();
    PlugPtr plug(static_cast<Orlune*>(plugin::MakePlug(plugin::InstanceInfo{})));
    plug->SetSampleRate(sampleRate);
    plug->OnReset();
    return plug;
}

// A parameter change on the calling thread, as the framework makes one. Not
// inlined: inlined into SetUpDualChord, GCC 12 warns of an atomic store into "a
// region of size 0" (a false alarm about the parameter's pointer).
[[gnu::noinline]] inline void SetParam(Orlune& plug, int idx, double value)
{
    plug.GetParam(idx)->Set(value);
    plug.OnParamChange(idx);
}

// A parameter change as a host delivers it with a block: on the audio thread.
inline void SetParamFromHost(Orlune& plug, int idx, double value)
{
    InstrumentEngine::AudioThreadScope audio(plug.engine());
    SetParam(plug, idx, value);
}

inline constexpr int kChordKeys = 24;
// The five effects of the heavy case: synth chorus, delay, phaser, compressor, reverb.
inline constexpr double kHeavyRackTypes[params::kFxSlotCount] = {1.0, 4.0, 5.0, 8.0, 10.0};

// Both tones on every key with 24 voices each, the oversampling item (0 1x, 1 2x, 2 4x) and
// the rack empty or with five effects.
inline void SetUpDualChord(Orlune& p, int oversampling, bool effects)
{
    namespace P = params;
    SetParam(p, P::kKeyMode, static_cast<double>(P::KeyMode::Dual)); // every key plays both tones
    SetParam(p, P::kPolyphony, 4.0);                                 // 24 voices per tone
    SetParam(p, P::kOversampling, oversampling);
    if (effects) {
        for (int s = 0; s < P::kFxSlotCount; ++s) {
            SetParam(p, P::fxTypeParam(s), kHeavyRackTypes[s]);
            for (int k = 0; k < P::kFxKnobCount; ++k) SetParam(p, P::fxKnobParam(s, k), 0.5);
        }
    }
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
