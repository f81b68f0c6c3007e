// Base64 of page messages: the library listing the page is sent is megabytes
// of it, and the per-parameter messages are a few bytes each.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "platform/Base64.h"

namespace {

void BM_Base64Encode(benchmark::State& state)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + i / 256);
    for (auto _ : state) benchmark::DoNotOptimize(orl::Base64Encode(bytes.data(), bytes.size()));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64Encode)->Arg(12)->Arg(64 << 10)->Arg(4 << 20)->ArgName("bytes");

} // namespace
