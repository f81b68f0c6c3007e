// Effect types of the rack: cost per stereo sample at 48 kHz, and the cost of a
// reset, both in one go and as the first step of a reset spread over blocks.
// Every type the slot resolves is measured, so types that join later are too.
#include "engine/effects/EffectsRack.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using orl::dsp::EffectSlot;
using orl::dsp::EffectType;

constexpr const char* kTypeNames[16] = {
    "Off", "SynthChorus", "StudioChorus", "DigitalChorus", "Delay", "Phaser", "Flanger", "EQ",
    "Compressor", "Distortion", "Reverb", "PitchChorus", "Arpeggiator", "Reserved13", "Reserved14", "Reserved15",
};

constexpr double kRate = 48000.0;
constexpr int kFrames = 480;
// A 64-frame block at 48 kHz lasts 1333 us; the reset figures compare with that.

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
    // Brought into use as a type change in the rack does: every page written once.
    slot->resetActive();
    std::size_t budget = SIZE_MAX;
    slot->continueClear(budget);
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

// One sample through the slot: a reset then has all of the effect's memory to clear.
void touch(EffectSlot& slot)
{
    double l = 0.1;
    double r = 0.1;
    slot.process(l, r);
}

// Bytes a reset of the type clears once it has sounded.
std::size_t soundBytes(EffectType type)
{
    auto slot = preparedSlot(type);
    touch(*slot);
    slot->active->beginReset();
    return slot->active->clearStep(0);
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
    slot->active->beginReset();
    state.counters["bytes_left_after_beginReset"] = static_cast<double>(slot->active->clearStep(0));
}

// The same with the state out of the caches: many slots (about 32 MB of sound memory together)
// are reset in turn, so each one's memory was last touched long before.
void BM_EffectResetCold(benchmark::State& state, EffectType type)
{
    const std::size_t kSlots = std::clamp<std::size_t>((32u << 20) / std::max<std::size_t>(soundBytes(type), 1) + 1, 2, 256);
    std::vector<std::unique_ptr<EffectSlot>> slots;
    for (std::size_t i = 0; i < kSlots; ++i)
        slots.push_back(preparedSlot(type));
    std::size_t next = 0;
    for (auto _ : state) {
        touch(*slots[next]);
        slots[next]->active->reset();
        next = next + 1 == kSlots ? 0 : next + 1;
        benchmark::ClobberMemory();
    }
}

// What the audio thread pays in the block a reset is made: the slot's
// resetActive() and that block's share of the clearing.
void BM_SlotResetInBlock(benchmark::State& state, EffectType type)
{
    auto slot = preparedSlot(type);
    dirty(*slot, sawCycle());
    for (auto _ : state) {
        touch(*slot);
        slot->resetActive();
        std::size_t budget = 64 * orl::dsp::EffectsRack::kClearActiveBytesPerFrame;
        slot->continueClear(budget);
        benchmark::ClobberMemory();
    }
}

// The most a block of 64 frames spends on clearing, on memory out of the caches.
void BM_ClearBudgetOf64FrameBlock(benchmark::State& state)
{
    constexpr std::size_t kBudget =
        64 * (orl::dsp::EffectsRack::kClearActiveBytesPerFrame + orl::dsp::EffectsRack::kClearBytesPerFrame);
    std::vector<unsigned char> memory(64u << 20, 1);
    std::size_t at = 0;
    for (auto _ : state) {
        std::memset(memory.data() + at, 0, kBudget);
        at = at + 2 * kBudget > memory.size() ? 0 : at + kBudget;
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = static_cast<double>(kBudget);
}

// A whole slot at once, every instance, as prepare-time reset does: instances
// that never sounded have nothing to clear.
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
        benchmark::RegisterBenchmark(("EffectResetCold/" + name).c_str(), BM_EffectResetCold, type);
        benchmark::RegisterBenchmark(("SlotResetInBlock/" + name).c_str(), BM_SlotResetInBlock, type);
    }
    benchmark::RegisterBenchmark("SlotResetAllInstances", BM_SlotResetAllInstances);
    benchmark::RegisterBenchmark("ClearBudgetOf64FrameBlock", BM_ClearBudgetOf64FrameBlock);
    return true;
}();

} // namespace
