// The patch library on the main thread: applying a whole patch document to
// the instrument (parameters, host edits, hand-over; the audio thread's share
// is left out), and the summaries of a library of 1,000 patch files, cold
// (every file read and parsed) and from the cache (one size and one time
// query per file).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "instrument/Orlune.h"
#include "instrument/OrlunePatchTarget.h"
#include "library/PatchApply.h"
#include "library/PatchDocument.h"
#include "library/PatchSummary.h"

namespace {

using orl::preset::json;

struct PlugDeleter {
    void operator()(Orlune* p) const { delete p; }
};

std::filesystem::path TempFolder(const char* pattern)
{
    std::string text = pattern;
    const char* made = ::mkdtemp(text.data());
    return made ? std::filesystem::path(made) : std::filesystem::path("/tmp");
}

void BM_ApplyPatchDocument(benchmark::State& state)
{
    const std::filesystem::path home = TempFolder("/tmp/orl-bench-home-XXXXXX");
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    std::unique_ptr<Orlune, PlugDeleter> plug(static_cast<Orlune*>(plugin::MakePlug(plugin::InstanceInfo{})));
    plug->SetSampleRate(48000.0);
    plug->OnReset();
    plug->initialize(nullptr); // the controller's copies are kept current too
    orl::OrlunePatchTarget target(*plug);
    const json patch = json::parse(orl::kInitPatchJSON)["patch"];
    double* outs[2] = {nullptr, nullptr};
    for (auto _ : state) {
        json values = json::object();
        orl::preset::ApplyPatchDocumentToParams(target, patch, values);
        benchmark::DoNotOptimize(values);
        state.PauseTiming();
        plug->ProcessBlock(nullptr, outs, 0); // empties the hand-over for the next round
        state.ResumeTiming();
    }
    plug->terminate();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}
BENCHMARK(BM_ApplyPatchDocument)->Unit(benchmark::kMicrosecond);

class Library {
public:
    static constexpr int kPatches = 1000;
    Library() : mRoot(TempFolder("/tmp/orl-bench-library-XXXXXX"))
    {
        json document = json::parse(orl::kInitPatchJSON);
        for (int i = 0; i < kPatches; ++i) {
            const auto folder = mRoot / ("Bank " + std::to_string(i / 100));
            std::filesystem::create_directories(folder);
            document["meta"] = {{"tags", {"Bench", "Tag " + std::to_string(i % 7)}}};
            document["patch"]["params"]["patch.keyMode"] = (i % 4) / 3.0;
            mFiles.push_back(folder / ("Patch " + std::to_string(i) + ".olp"));
            std::ofstream(mFiles.back()) << orl::preset::SerializePatchDocument(document);
        }
    }
    ~Library()
    {
        std::error_code ec;
        std::filesystem::remove_all(mRoot, ec);
    }
    const std::vector<std::filesystem::path>& files() const { return mFiles; }

private:
    std::filesystem::path mRoot;
    std::vector<std::filesystem::path> mFiles;
};

void BM_SummarizeLibraryCold(benchmark::State& state)
{
    Library library;
    for (auto _ : state) {
        orl::preset::PatchSummaryCache cache;
        for (const auto& file : library.files()) benchmark::DoNotOptimize(cache.Get(file));
    }
    state.SetItemsProcessed(state.iterations() * Library::kPatches);
}
BENCHMARK(BM_SummarizeLibraryCold)->Unit(benchmark::kMillisecond);

void BM_SummarizeLibraryCached(benchmark::State& state)
{
    Library library;
    orl::preset::PatchSummaryCache cache;
    for (const auto& file : library.files()) cache.Get(file);
    for (auto _ : state)
        for (const auto& file : library.files()) benchmark::DoNotOptimize(cache.Get(file));
    state.SetItemsProcessed(state.iterations() * Library::kPatches);
}
BENCHMARK(BM_SummarizeLibraryCached)->Unit(benchmark::kMillisecond);

} // namespace
