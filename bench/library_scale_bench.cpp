// What the host's UI thread pays for the patch library as users keep it: the
// longest time one main-thread call holds it while the page's listing
// (refreshLibrary) is made and taken, cold (no summary known, every file
// read) and warm (nothing changed since the last listing), the first listing
// of a new instance (the whole snapshot, on memory the process has given
// back), and during a save from the page (dialog answered, document written
// atomically, reply, the listing's change). Sizes: 64 patches (the factory
// library's size in one folder), 10,000 in 1,000 folders, and 10,000 in
// 6,000 folders (past the 4,096-folder limit). The listing itself is made on
// the lister's thread and taken by the pump every 20 ms, as the instance's
// timer runs it: "arrivesMs" is how long after the request the page gets it;
// "holdFaults" the page faults of the main thread in the longest hold.
// Target: no hold above 50 ms, a save at most 20 ms, at every size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

#include "instrument/Orlune.h"
#include "instrument/OrlunePresetHost.h"
#include "library/PatchDocument.h"
#include "library/PatchSummary.h"
#include "library/PresetLibrary.h"
#include "platform/ScriptedFileDialogs.h"

namespace {

using orl::preset::json;
namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;

// HOME, Documents and the settings folder inside one fresh folder, with a
// library of factory-sized patches (tags included) spread evenly over
// folders ("Bank i", and below each nine "Set j" when there are more than
// 1,000), removed afterwards.
class ScaleLibrary {
public:
    ScaleLibrary(int patches, int folders)
    {
        std::string pattern = "/tmp/orl-bench-scale-XXXXXX";
        mHome = ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path("/tmp/orl-bench-scale");
        ::setenv("HOME", mHome.c_str(), 1);
        ::setenv("XDG_DOCUMENTS_DIR", (mHome / "Documents").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (mHome / "config").c_str(), 1);
        json document = json::parse(orl::kInitPatchJSON);
        const int banks = folders > 1000 ? folders / 10 : folders;
        for (int i = 0; i < patches; ++i) {
            const int at = i % folders;
            fs::path folder = root() / ("Bank " + std::to_string(at % banks));
            if (at >= banks)
                folder /= "Set " + std::to_string(at / banks);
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

// One instrument with its preset protocol, as the editor drives it, and the
// longest any one of its main-thread calls took.
class Instrument {
public:
    Instrument()
        : mPlug(static_cast<Orlune*>(plugin::MakePlug(plugin::InstanceInfo{}))), mHost(*mPlug),
          mPresets(mHost, mHardware, {})
    {
        mPlug->SetSampleRate(48000.0);
        mPlug->OnReset();
    }
    void Send(const std::string& request)
    {
        Held([&] { mPresets.HandlePresetAction(request); });
    }
    // The pump's share until the listing asked for is taken, at the pump's
    // pace as the instance's timer gives it.
    void PumpUntilListed()
    {
        while (mPresets.listingUnderWay()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            Held([&] { mPresets.Pump(); });
        }
    }
    // The longest hold since the last call, in seconds of the wall clock.
    double TakeLongestHold() { return std::exchange(mLongest, 0.0); }
    // The most CPU time one of those calls used, in seconds: on a busy
    // machine the wall clock adds the time others had the core.
    double TakeLongestCpu() { return std::exchange(mLongestCpu, 0.0); }
    // The page faults the longest hold took.
    long TakeLongestFaults() { return std::exchange(mLongestFaults, 0); }

private:
    static double ThreadCpuSeconds()
    {
        timespec now {};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
    }
    static long ThreadFaults()
    {
        rusage usage {};
        ::getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_minflt + usage.ru_majflt;
    }
    template <typename Call>
    void Held(Call call)
    {
        const Clock::time_point start = Clock::now();
        const double cpuStart = ThreadCpuSeconds();
        const long faultsStart = ThreadFaults();
        call();
        mLongestCpu = std::max(mLongestCpu, ThreadCpuSeconds() - cpuStart);
        const double held = std::chrono::duration<double>(Clock::now() - start).count();
        if (held > mLongest) {
            mLongest = held;
            mLongestFaults = ThreadFaults() - faultsStart;
        }
    }

    std::unique_ptr<Orlune, PlugDeleter> mPlug;
    orl::OrlunePresetHost mHost;
    orl::preset::UnavailableHardwareLink mHardware;
    orl::preset::PresetLibrary mPresets;
    double mLongest = 0.0;
    double mLongestCpu = 0.0;
    long mLongestFaults = 0;
};

const std::string kRefresh = R"({"operation":"refreshLibrary"})";

// Arguments: patches; folders; cold (1: every summary read again). The time
// reported is the longest main-thread hold of each listing.
void BM_LibraryListing(benchmark::State& state)
{
    const ScaleLibrary library(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const bool cold = state.range(2) != 0;
    Instrument instrument;
    instrument.Send(kRefresh); // records the (empty) factory installation, fills the summaries
    instrument.PumpUntilListed();
    double arrives = 0.0;
    double cpu = 0.0;
    long faults = 0;
    for (auto _ : state) {
        if (cold)
            library.ForgetSummaries();
        instrument.TakeLongestHold();
        instrument.TakeLongestCpu();
        instrument.TakeLongestFaults();
        const Clock::time_point start = Clock::now();
        instrument.Send(kRefresh);
        instrument.PumpUntilListed();
        arrives += std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(instrument.TakeLongestHold());
        cpu = std::max(cpu, instrument.TakeLongestCpu());
        faults = std::max(faults, instrument.TakeLongestFaults());
    }
    state.counters["arrivesMs"] = 1000.0 * arrives / static_cast<double>(state.iterations());
    state.counters["holdCpuMaxMs"] = 1000.0 * cpu;
    state.counters["holdFaults"] = static_cast<double>(faults);
}
BENCHMARK(BM_LibraryListing)
    ->Args({64, 1, 1})
    ->Args({64, 1, 0})
    ->Args({10000, 1000, 1})
    ->Args({10000, 1000, 0})
    ->Args({10000, 6000, 1})
    ->Args({10000, 6000, 0})
    ->ArgNames({"patches", "folders", "cold"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A new instance's first listing, its page waiting for it: the whole
// snapshot, handed over on memory that the process has given back to the
// system (malloc_trim), as a new instance's first large texts are. The time
// reported is the longest main-thread hold.
void BM_LibraryFirstListing(benchmark::State& state)
{
    const ScaleLibrary library(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    {
        Instrument warmUp; // fills the summaries, as an earlier instance did
        warmUp.Send(kRefresh);
        warmUp.PumpUntilListed();
    }
    double arrives = 0.0;
    double cpu = 0.0;
    long faults = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto instrument = std::make_unique<Instrument>();
        ::malloc_trim(0);
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        instrument->Send(kRefresh);
        instrument->PumpUntilListed();
        arrives += std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(instrument->TakeLongestHold());
        cpu = std::max(cpu, instrument->TakeLongestCpu());
        faults = std::max(faults, instrument->TakeLongestFaults());
        state.PauseTiming();
        instrument.reset();
        state.ResumeTiming();
    }
    state.counters["arrivesMs"] = 1000.0 * arrives / static_cast<double>(state.iterations());
    state.counters["holdCpuMaxMs"] = 1000.0 * cpu;
    state.counters["holdFaults"] = static_cast<double>(faults);
}
BENCHMARK(BM_LibraryFirstListing)
    ->Args({64, 1})
    ->Args({10000, 1000})
    ->Args({10000, 6000})
    ->ArgNames({"patches", "folders"})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// savePatch over a patch of the library, with the change it sends after;
// the time reported is the longest main-thread hold.
void BM_LibrarySave(benchmark::State& state)
{
    const ScaleLibrary library(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    Instrument instrument;
    orl::platform::ScriptedFileDialogs dialogs;
    orl::platform::ScopedFileDialogs useDialogs(dialogs);
    instrument.Send(kRefresh);
    instrument.PumpUntilListed();
    const fs::path target = library.root() / "Bank 0" / "Saved.olp";
    const std::string save = R"({"operation":"savePatch","defaultName":"Saved"})";
    double cpu = 0.0;
    long faults = 0;
    for (auto _ : state) {
        dialogs.QueueChoice(target);
        instrument.TakeLongestHold();
        instrument.TakeLongestCpu();
        instrument.TakeLongestFaults();
        instrument.Send(save);
        instrument.PumpUntilListed(); // none, unless the save could not be taken into the listing
        state.SetIterationTime(instrument.TakeLongestHold());
        cpu = std::max(cpu, instrument.TakeLongestCpu());
        faults = std::max(faults, instrument.TakeLongestFaults());
    }
    state.counters["holdCpuMaxMs"] = 1000.0 * cpu;
    state.counters["holdFaults"] = static_cast<double>(faults);
}
BENCHMARK(BM_LibrarySave)
    ->Args({64, 1})
    ->Args({10000, 1000})
    ->Args({10000, 6000})
    ->ArgNames({"patches", "folders"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
