// Effect types of the rack: cost per stereo sample at 48 kHz, and the cost of a
// reset.
// Every type the slot resolves is measured, so types that join later are too.
#include "engine/effects/EffectsRack.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

namespace {

using orl::dsp::EffectSlot;
using orl::dsp::EffectType;

constexpr const char* kTypeNames[16] = {
    "Off", "SynthChorus", "StudioChorus", "DigitalChorus", "Delay", "Phaser", "Flanger", "EQ",
    "Compressor", "Distortion", "Reverb", "PitchChorus", "Arpeggiator", "Reserved13", "Reserved14", "Reserved15",
};

constexpr double kRate = 48000.0;
constexpr int kFrames = 480;

std::array<double, kFrames> sawCycle()
{
    std::array<double, kFrames> out{};
    for (int n = 0; n < kFrames; ++n)
        out[static_cast<std::size_t>(n)] = 2.0 * (n % 218) / 218.0 - 1.0;
    return out;
}

std::unique_ptr<EffectSlot> preparedSlot(EffectType type)
{
    auto slot = std::make_unique<EffectSlot>();
    slot->setType(type);
    slot->prepare(kRate);
    // Knobs mid-way: a typical, not a cheapest, setting.
    for (int p = 0; p < orl::dsp::kEffectKnobCount; ++p)
        slot->setParam(p, 0.5);
    // Its memory resident, as the main thread makes a chosen type's.
    slot->makeResident(type);
    slot->resetActive();
    return slot;
}

void dirty(EffectSlot& slot, const std::array<double, kFrames>& saw)
{
    for (int i = 0; i < 20; ++i)
        for (double x : saw) {
            double l = x;
            double r = -x;
            slot.process(l, r);
        }
}

void BM_EffectProcess(benchmark::State& state, EffectType type)
{
    auto slot = preparedSlot(type);
    const auto saw = sawCycle();
    double sink = 0.0;
    for (auto _ : state) {
        for (double x : saw) {
            double l = x;
            double r = 0.5 * x;
            slot->process(l, r);
            sink += l + r;
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.counters["per_stereo_sample"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kFrames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One sample through the slot, so that a reset has something to undo.
void touch(EffectSlot& slot)
{
    double l = 0.1;
    double r = 0.1;
    slot.process(l, r);
}

// One complete reset of the active effect, as a single call would do it.
void BM_EffectReset(benchmark::State& state, EffectType type)
{
    auto slot = preparedSlot(type);
    dirty(*slot, sawCycle());
    for (auto _ : state) {
        touch(*slot);
        slot->active->reset();
        benchmark::ClobberMemory();
    }
}

// A whole slot at once, every instance, as prepare-time reset and a host's
// reset do.
void BM_SlotResetAllInstances(benchmark::State& state)
{
    auto slot = preparedSlot(EffectType::Off);
    for (auto _ : state) {
        slot->reset();
        benchmark::ClobberMemory();
    }
    state.counters["slot_bytes"] = static_cast<double>(sizeof(EffectSlot));
}

const bool registered = [] {
    auto probe = std::make_unique<EffectSlot>();
    for (int t = 1; t <= 15; ++t) {
        const auto type = static_cast<EffectType>(t);
        if (probe->resolve(type) == nullptr)
            continue;
        const std::string name = kTypeNames[t];
        benchmark::RegisterBenchmark(("EffectProcess/" + name).c_str(), BM_EffectProcess, type);
        benchmark::RegisterBenchmark(("EffectReset/" + name).c_str(), BM_EffectReset, type);
    }
    benchmark::RegisterBenchmark("SlotResetAllInstances", BM_SlotResetAllInstances);
    return true;
}();

} // namespace
