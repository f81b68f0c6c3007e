// What the host's UI thread pays for the patch library as users keep it: the
// listing the page asks for (refreshLibrary: scan, summaries, 204 text) cold
// (no summary known, every file read) and warm (nothing changed since the
// last listing), and a save from the page (dialog answered, document written
// atomically, reply, the listing that follows), for 64 patches (the factory
// library's size in one folder) and 10,000 in 1,000 folders. Targets at
// 10,000: cold at most 1 s, warm and a save each at most 0.1 s.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "instrument/Orlune.h"
#include "instrument/OrlunePresetHost.h"
#include "library/PatchDocument.h"
#include "library/PatchSummary.h"
#include "library/PresetLibrary.h"
#include "platform/ScriptedFileDialogs.h"

namespace {

using orl::preset::json;
namespace fs = std::filesystem;

constexpr int kPatchesPerFolder = 10;

// HOME, Documents and the settings folder inside one fresh folder, with a
// library of factory-sized patches (tags included), removed afterwards.
class ScaleLibrary {
public:
    explicit ScaleLibrary(int patches)
    {
        std::string pattern = "/tmp/orl-bench-scale-XXXXXX";
        mHome = ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path("/tmp/orl-bench-scale");
        ::setenv("HOME", mHome.c_str(), 1);
        ::setenv("XDG_DOCUMENTS_DIR", (mHome / "Documents").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (mHome / "config").c_str(), 1);
        json document = json::parse(orl::kInitPatchJSON);
        for (int i = 0; i < patches; ++i) {
            const fs::path folder = root() / ("Bank " + std::to_string(i / kPatchesPerFolder));
            fs::create_directories(folder);
            document["meta"] = {{"tags", {"Scale", "Group " + std::to_string(i % 11)}}};
            document["patch"]["params"]["patch.assignMode"] = (i % 5) / 4.0;
            mFiles.push_back(folder / ("Patch " + std::to_string(i) + ".olp"));
            std::ofstream(mFiles.back(), std::ios::binary) << orl::preset::SerializePatchDocument(document);
        }
    }
    ~ScaleLibrary()
    {
        for (const char* name : {"XDG_DOCUMENTS_DIR", "XDG_CONFIG_HOME"}) ::unsetenv(name);
        std::error_code ec;
        fs::remove_all(mHome, ec);
    }
    fs::path root() const { return mHome / "Documents" / "Orlune"; }
    void ForgetSummaries() const
    {
        for (const fs::path& file : mFiles) orl::preset::LibrarySummaryCache().Invalidate(file);
    }

private:
    fs::path mHome;
    std::vector<fs::path> mFiles;
};

struct PlugDeleter {
    void operator()(Orlune* p) const { delete p; }
};

// One instrument with its preset protocol, as the editor drives it.
class Instrument {
public:
    Instrument()
        : mPlug(static_cast<Orlune*>(plugin::MakePlug(plugin::InstanceInfo{}))), mHost(*mPlug),
          mPresets(mHost, mHardware, {})
    {
        mPlug->SetSampleRate(48000.0);
        mPlug->OnReset();
    }
    void Send(const std::string& request) { mPresets.HandlePresetAction(request); }

private:
    std::unique_ptr<Orlune, PlugDeleter> mPlug;
    orl::OrlunePresetHost mHost;
    orl::preset::UnavailableHardwareLink mHardware;
    orl::preset::PresetLibrary mPresets;
};

const std::string kRefresh = R"({"operation":"refreshLibrary"})";

// Arguments: patches; cold (1: every summary read again).
void BM_LibraryListing(benchmark::State& state)
{
    const ScaleLibrary library(static_cast<int>(state.range(0)));
    const bool cold = state.range(1) != 0;
    Instrument instrument;
    instrument.Send(kRefresh); // records the (empty) factory installation, fills the summaries
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            library.ForgetSummaries();
            state.ResumeTiming();
        }
        instrument.Send(kRefresh);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LibraryListing)
    ->Args({64, 1})
    ->Args({64, 0})
    ->Args({10000, 1})
    ->Args({10000, 0})
    ->ArgNames({"patches", "cold"})
    ->Unit(benchmark::kMillisecond);

// savePatch over a patch of the library, with the listing it sends after.
void BM_LibrarySave(benchmark::State& state)
{
    const ScaleLibrary library(static_cast<int>(state.range(0)));
    Instrument instrument;
    orl::platform::ScriptedFileDialogs dialogs;
    orl::platform::ScopedFileDialogs useDialogs(dialogs);
    instrument.Send(kRefresh);
    const fs::path target = library.root() / "Bank 0" / "Saved.olp";
    const std::string save = R"({"operation":"savePatch","defaultName":"Saved"})";
    for (auto _ : state) {
        dialogs.QueueChoice(target);
        instrument.Send(save);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibrarySave)->Arg(64)->Arg(10000)->ArgName("patches")->Unit(benchmark::kMillisecond);

} // namespace
