// Costs of the framework's audio-path containers: one ring push and pop, and
// one block's worth of MIDI queue traffic.
#include <benchmark/benchmark.h>

#include "framework/IMidiQueue.h"
#include "framework/IPluginQueue.h"

namespace {

void BM_PluginQueuePushPop(benchmark::State& state)
{
    plugin::IPluginQueue<plugin::ParamIdxValue> ring(256);
    plugin::ParamIdxValue item{1, 0.5};
    for (auto _ : state) {
        ring.Push(item);
        ring.Pop(item);
        benchmark::DoNotOptimize(item);
    }
}
BENCHMARK(BM_PluginQueuePushPop);

// n messages out of order into a block of 64 frames, dispatched, flushed.
void BM_MidiQueueBlock(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    plugin::IMidiQueue queue;
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) queue.Add(plugin::IMidiMsg((i * 37) % 64, 0x90, 60, 100));
        int dispatched = 0;
        while (!queue.Empty()) {
            dispatched += queue.Peek().mOffset;
            queue.Remove();
        }
        queue.Flush(64);
        benchmark::DoNotOptimize(dispatched);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_MidiQueueBlock)->Arg(8)->Arg(64);

} // namespace
