// Orlune-FX's audio callback as the device thread calls it: the host's
// 64-frame block cutter, the plug-in's block (device MIDI, the input through
// the output stage and the rack) with the effects build, per device buffer.
// Five effects fill the rack; the empty rack is the baseline. A device buffer
// of N frames at 48 kHz lasts N / 48 ms: the "realtime" counter is how many
// times faster than that the callback runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "instrument/OrluneFx.h"
#include "platform/MainThreadTimer.h"
#include "standalone/IPluginAPPHost.h"
#include "standalone/MakePlug.h"

namespace {

namespace P = orl::params;
using orl::dsp::EffectType;

constexpr unsigned kRate = 48000;

// A device that opens one stereo stream and never calls back: the benchmark
// is the device thread.
class BenchDevice final : public orl::standalone::AudioDevice {
public:
    orl::standalone::AudioApi api() const override { return orl::standalone::AudioApi::Jack; }
    std::vector<unsigned> deviceIds() override { return {0}; }
    bool deviceInfo(unsigned id, orl::standalone::AudioDeviceInfo& info) override
    {
        if (id != 0) return false;
        info = {"Bench: Device", 2, 2, true, true, {kRate}};
        return true;
    }
    bool openStream(const orl::standalone::AudioStreamRequest& request, unsigned& frames,
                    orl::standalone::AudioStreamCallback, void*, orl::standalone::AudioErrorCallback) override
    {
        frames = request.bufferFrames;
        return mOpen = true;
    }
    bool startStream() override { return mRunning = true; }
    void abortStream() override { mRunning = false; }
    void closeStream() override { mOpen = false; }
    bool isStreamOpen() const override { return mOpen; }
    bool isStreamRunning() const override { return mRunning; }
    std::string lastError() const override { return {}; }

private:
    bool mOpen = false;
    bool mRunning = false;
};

// The settings the host reads and writes go to a folder of the benchmark's own.
const std::string& SettingsFolder()
{
    static const std::string folder = [] {
        char pattern[] = "/tmp/orl-standalone-bench-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return folder;
}

void RunCallback(benchmark::State& state, bool fullRack)
{
    ::setenv("XDG_CONFIG_HOME", SettingsFolder().c_str(), 1);
    const auto frames = static_cast<unsigned>(state.range(0));
    orl::platform::ManualClock clock; // no main-thread tick meanwhile
    {
        plugin::IPluginAPPHost host(plugin::MakePlug);
        host.SetAudioDeviceMaker([](orl::standalone::AudioApi) { return std::make_unique<BenchDevice>(); });
        host.SetMessageBox([](const std::string&, const std::string&) {});
        host.Init();
        auto& plug = static_cast<OrluneFx&>(*host.GetPlug());
        if (fullRack) {
            const EffectType types[P::kFxSlotCount] = {EffectType::Compressor, EffectType::Phaser, EffectType::Delay,
                                                       EffectType::Reverb, EffectType::PitchChorus};
            for (int s = 0; s < P::kFxSlotCount; ++s) {
                plug.GetParam(P::fxTypeParam(s))->Set(static_cast<double>(types[s]));
                for (int k = 0; k < P::kFxKnobCount; ++k) plug.GetParam(P::fxKnobParam(s, k))->Set(0.5);
            }
        }
        if (!host.InitAudio(0, 0, kRate, frames)) {
            state.SkipWithError("the stream did not open");
            return;
        }

        std::vector<double> input(2 * frames);
        std::vector<double> output(2 * frames);
        for (unsigned i = 0; i < frames; ++i) {
            input[i] = 0.5 * std::sin(0.05 * i);
            input[frames + i] = 0.5 * std::cos(0.031 * i);
        }
        // Past the start-up fade and the first sweep of every delay line.
        for (unsigned i = 0; i < 4 * kRate / frames; ++i)
            plugin::IPluginAPPHost::AudioCallback(output.data(), input.data(), frames, &host);

        for (auto _ : state) {
            plugin::IPluginAPPHost::AudioCallback(output.data(), input.data(), frames, &host);
            benchmark::DoNotOptimize(output.data());
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
        state.counters["realtime"] =
            benchmark::Counter(static_cast<double>(state.iterations()) * frames / kRate, benchmark::Counter::kIsRate);
        // Stopping waits, bounded, for a fade-out that this device never delivers.
        host.CloseAudio();
    }
}

void BM_FxCallbackFiveEffects(benchmark::State& state)
{
    RunCallback(state, true);
}

void BM_FxCallbackEmptyRack(benchmark::State& state)
{
    RunCallback(state, false);
}

// One second of the program idle, as a user leaves it: one Flanger in the
// rack, silence in, a JACK period of 256 frames, and the 20 ms main-thread
// tick (the pump, the meters) with no page open. "core_percent" is the share
// of one core that this in-process work takes; the device server's wake-ups
// and the page's processes come on top of it.
void BM_FxIdleSecond(benchmark::State& state)
{
    constexpr unsigned kPeriod = 256;
    constexpr unsigned kTickMs = 20;
    constexpr unsigned kTicksPerSecond = 1000 / kTickMs;
    constexpr unsigned kFramesPerTick = kRate / kTicksPerSecond;
    ::setenv("XDG_CONFIG_HOME", SettingsFolder().c_str(), 1);
    orl::platform::ManualClock clock; // the main-thread tick runs when the loop below says
    plugin::IPluginAPPHost host(plugin::MakePlug);
    host.SetAudioDeviceMaker([](orl::standalone::AudioApi) { return std::make_unique<BenchDevice>(); });
    host.SetMessageBox([](const std::string&, const std::string&) {});
    host.Init();
    auto& plug = static_cast<OrluneFx&>(*host.GetPlug());
    plug.GetParam(P::fxTypeParam(0))->Set(static_cast<double>(EffectType::Flanger));
    if (!host.InitAudio(0, 0, kRate, kPeriod)) {
        state.SkipWithError("the stream did not open");
        return;
    }
    std::vector<double> input(2 * kPeriod, 0.0);
    std::vector<double> output(2 * kPeriod);
    unsigned pending = 0; // frames of the second not yet called back
    auto second = [&] {
        for (unsigned t = 0; t < kTicksPerSecond; ++t) {
            clock.Advance(kTickMs);
            for (pending += kFramesPerTick; pending >= kPeriod; pending -= kPeriod)
                plugin::IPluginAPPHost::AudioCallback(output.data(), input.data(), kPeriod, &host);
        }
    };
    second(); // past the start-up fade
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        second();
        benchmark::DoNotOptimize(output.data());
    }
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    state.counters["core_percent"] = 100.0 * spent.count() / static_cast<double>(state.iterations());
    host.CloseAudio();
}

BENCHMARK(BM_FxIdleSecond)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FxCallbackFiveEffects)->Arg(64)->Arg(96)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FxCallbackEmptyRack)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

} // namespace
