// The patch library on the main thread: applying a whole patch document to
// the instrument (parameters, host edits, hand-over; the audio thread's share
// is left out); the summaries of a library of 1,000 patch files, cold (every
// file read and parsed) and from the cache (one size and one time query per
// file); the scan and the whole snapshot of 1,000 and 10,000 patches, cold
// (summary cache emptied) and warm; and a load from the page up to the end
// of the first block that plays it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "instrument/Orlune.h"
#include "instrument/OrlunePatchTarget.h"
#include "instrument/OrlunePresetHost.h"
#include "library/LibraryScan.h"
#include "library/PatchApply.h"
#include "library/PatchDocument.h"
#include "library/PatchSummary.h"
#include "library/PresetLibrary.h"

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
    // patches files in folders of 100 below root / subfolder.
    explicit Library(int patches = kPatches, const char* subfolder = "")
        : mRoot(TempFolder("/tmp/orl-bench-library-XXXXXX"))
    {
        json document = json::parse(orl::kInitPatchJSON);
        for (int i = 0; i < patches; ++i) {
            const auto folder = mRoot / subfolder / ("Bank " + std::to_string(i / 100));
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
    const std::filesystem::path& root() const { return mRoot; }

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

// A page that only counts what it is sent.
class CountingHost final : public orl::preset::PresetHost {
public:
    explicit CountingHost(orl::preset::PatchTarget& target) : mTarget(target) {}
    orl::preset::PatchTarget& patchTarget() override { return mTarget; }
    void sendToPage(int, const std::string& text) override { bytes += text.size(); }
    std::string uiStateText() const override { return {}; }
    void recordPatchReferences(const json&, const json&, const json&) override {}
    void requestToneNotesOff(int) override {}
    size_t bytes = 0;

private:
    orl::preset::PatchTarget& mTarget;
};

// The library as the snapshot finds it: Documents/Orlune inside a folder of its own.
struct SnapshotLibrary {
    explicit SnapshotLibrary(int patches) : library(patches, "Orlune")
    {
        ::setenv("XDG_DOCUMENTS_DIR", library.root().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (library.root() / "config").c_str(), 1);
    }
    ~SnapshotLibrary()
    {
        ::unsetenv("XDG_DOCUMENTS_DIR");
        ::unsetenv("XDG_CONFIG_HOME");
    }
    void ForgetSummaries() const
    {
        for (const auto& file : library.files()) orl::preset::LibrarySummaryCache().Invalidate(file);
    }
    Library library;
};

// The folder walk alone.
void BM_ScanLibraryFolders(benchmark::State& state)
{
    const Library library(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(orl::preset::ScanPresetLibrary(library.root()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ScanLibraryFolders)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The snapshot reads no parameter.
class NoParameters final : public orl::preset::PatchTarget {
public:
    int paramCount() const override { return 0; }
    const plugin::IParam* param(int) const override { return nullptr; }
    void setParamFromMainThread(int, double) override {}
    void requestAllNotesOff() override {}
    void requestEffectsResetActive() override {}
    int requestSwapMute(double) override { return 0; }
};

// Until the listing asked for is made and taken, as the pump takes it.
void WaitForListing(orl::preset::PresetLibrary& presets)
{
    while (presets.listingUnderWay()) {
        presets.Pump();
        std::this_thread::yield();
    }
}

// refreshLibrary to the listing taken: probe, factory check, scan with
// summaries, listing and navigation list (on the lister's thread), and the
// 204 text of what changed. Arguments: patches; cold (1: every summary read
// and parsed again).
void BM_LibrarySnapshot(benchmark::State& state)
{
    const SnapshotLibrary snapshot(static_cast<int>(state.range(0)));
    const bool cold = state.range(1) != 0;
    NoParameters target;
    CountingHost host(target);
    orl::preset::UnavailableHardwareLink hardware;
    orl::preset::PresetLibrary presets(host, hardware, {});
    const std::string request = R"({"operation":"refreshLibrary"})";
    presets.HandlePresetAction(request); // the first run records the (empty) factory installation
    WaitForListing(presets);
    const size_t wholeBytes = host.bytes;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            snapshot.ForgetSummaries();
            state.ResumeTiming();
        }
        presets.HandlePresetAction(request);
        WaitForListing(presets);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["snapshotBytes"] = static_cast<double>(wholeBytes); // the first, whole; later ones say what changed
}
BENCHMARK(BM_LibrarySnapshot)
    ->Args({1000, 1})
    ->Args({1000, 0})
    ->Args({10000, 1})
    ->Args({10000, 0})
    ->ArgNames({"patches", "cold"})
    ->Unit(benchmark::kMillisecond);

// loadPatch from the page (file read, parse, every parameter set, the reply)
// up to the end of the first 64-frame block that plays the new patch.
void BM_LoadPatchFromPageToFirstBlock(benchmark::State& state)
{
    const SnapshotLibrary snapshot(2);
    const std::filesystem::path home = TempFolder("/tmp/orl-bench-home-XXXXXX");
    ::setenv("HOME", home.c_str(), 1);
    std::unique_ptr<Orlune, PlugDeleter> plug(static_cast<Orlune*>(plugin::MakePlug(plugin::InstanceInfo{})));
    plug->SetSampleRate(48000.0);
    plug->OnReset();
    plug->initialize(nullptr);
    orl::OrlunePresetHost host(*plug);
    orl::preset::UnavailableHardwareLink hardware;
    orl::preset::PresetLibrary presets(host, hardware, {});
    std::vector<double> left(64), right(64);
    double* outs[2] = {left.data(), right.data()};
    const std::string requests[2] = {R"({"operation":"loadPatch","path":"Bank 0/Patch 0.olp"})",
                                     R"({"operation":"loadPatch","path":"Bank 0/Patch 1.olp"})"};
    int next = 0;
    for (auto _ : state) {
        presets.HandlePresetAction(requests[next]);
        plug->ProcessBlock(nullptr, outs, 64);
        next = 1 - next;
    }
    plug->terminate();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}
BENCHMARK(BM_LoadPatchFromPageToFirstBlock)->Unit(benchmark::kMicrosecond);

} // namespace
