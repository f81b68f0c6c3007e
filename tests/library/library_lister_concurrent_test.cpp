// The library is listed on a thread of its own: asking returns at once, the
// listing reaches the main thread only when it takes it, requests made while
// one runs merge into one more, and closing while a listing runs cancels it
// and joins. Patch saves are written on that thread too: the host's thread
// hands the document over and returns, and hears of the save only once the
// file is on disk. Then the same through the preset protocol, on a real
// library.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "PresetFixture.h"
#include "library/LibraryLister.h"
#include "library/PatchDocument.h"

namespace {

using orl::preset::FinishedListing;
using orl::preset::LibraryLister;
using orl::preset::ListingRequest;
using orl::preset::PatchSave;
using orl::preset::json;

// A gate the test opens; the work waits at it, and counts its runs.
class Gate {
public:
    void Open()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mOpen = true;
        mChanged.notify_all();
    }
    // Worker side: records a run, then waits until the gate opens or cancel is set.
    void Pass(const std::atomic<bool>& cancel)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        ++mRuns;
        mChanged.notify_all();
        while (!mOpen && !cancel.load())
            mChanged.wait_for(lock, std::chrono::milliseconds(1));
        mSawCancel = mSawCancel || cancel.load();
    }
    // Test side: waits (bounded, generously) until runs have started.
    bool WaitForRuns(int runs)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::minutes(1), [&] { return mRuns >= runs; });
    }
    bool sawCancel()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mSawCancel;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mOpen = false;
    int mRuns = 0;
    bool mSawCancel = false;
};

LibraryLister::Work GatedWork(Gate& gate)
{
    return [&gate](const ListingRequest& request, const std::atomic<bool>& cancel) {
        gate.Pass(cancel);
        FinishedListing done;
        done.request = request;
        return done;
    };
}

// Every listing finished from now on, taken as the pump takes them.
std::vector<FinishedListing> TakeAll(LibraryLister& lister)
{
    std::vector<FinishedListing> taken;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (lister.busy() && std::chrono::steady_clock::now() < giveUp) {
        while (auto done = lister.Take())
            taken.push_back(std::move(*done));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    while (auto done = lister.Take())
        taken.push_back(std::move(*done));
    return taken;
}

TEST(ConcurrentLibraryLister, ARequestReturnsAtOnceAndItsListingIsTakenOnlyWhenDone)
{
    Gate gate;
    LibraryLister lister(GatedWork(gate));
    EXPECT_FALSE(lister.busy());
    const uint64_t serial = lister.Request({});
    ASSERT_TRUE(gate.WaitForRuns(1));
    // The work holds: the main thread is free, and has nothing to take.
    EXPECT_TRUE(lister.busy());
    EXPECT_FALSE(lister.Take().has_value());
    gate.Open();
    const auto taken = TakeAll(lister);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].serial, serial);
    EXPECT_FALSE(lister.busy());
}

TEST(ConcurrentLibraryLister, RequestsWhileOneRunsMergeIntoOneMore)
{
    Gate gate;
    LibraryLister lister(GatedWork(gate));
    lister.Request({});
    ASSERT_TRUE(gate.WaitForRuns(1));
    lister.Request({});
    lister.Request({true}); // the factory installation is kept through the merge
    const uint64_t last = lister.Request({});
    gate.Open();
    const auto taken = TakeAll(lister);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_FALSE(taken[0].request.forceFactory);
    EXPECT_TRUE(taken[1].request.forceFactory);
    EXPECT_EQ(taken[1].serial, last);
}

TEST(ConcurrentLibraryLister, ClosingWhileAListingRunsCancelsItAndJoins)
{
    Gate gate; // never opened: only cancel ends the work
    auto lister = std::make_unique<LibraryLister>(GatedWork(gate));
    lister->Request({});
    ASSERT_TRUE(gate.WaitForRuns(1));
    lister->Request({}); // waiting behind it: never made
    lister.reset();
    EXPECT_TRUE(gate.sawCancel());
}

PatchSave SaveOf(const std::filesystem::path& file)
{
    PatchSave save;
    save.operation = "savePatch";
    save.root = "/library";
    save.file = file;
    return save;
}

// A save's writing that waits at a gate and tells the thread it ran on.
struct GatedSaves {
    Gate gate;
    std::atomic<bool> never{false};
    std::mutex mutex;
    std::vector<std::thread::id> threads;
    LibraryLister::SaveWork Work()
    {
        return [this](PatchSave& save) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                threads.push_back(std::this_thread::get_id());
            }
            gate.Pass(never);
            save.written = save.file != "unwritable";
            if (!save.written) save.error = "Failed to write file: unwritable";
        };
    }
};

TEST(ConcurrentLibraryLister, ASaveIsWrittenOffTheCallingThreadAndAnsweredOnlyWhenDone)
{
    Gate listings;
    GatedSaves saves;
    LibraryLister lister(GatedWork(listings), saves.Work());
    EXPECT_FALSE(lister.saving());
    lister.Save(SaveOf("/library/A.olp"));
    ASSERT_TRUE(saves.gate.WaitForRuns(1));
    // The write holds (as a disk's sync does): the caller has returned, and
    // has no answer to give yet.
    EXPECT_TRUE(lister.saving());
    EXPECT_FALSE(lister.TakeSaved().has_value());
    {
        std::lock_guard<std::mutex> lock(saves.mutex);
        ASSERT_EQ(saves.threads.size(), 1u);
        EXPECT_NE(saves.threads[0], std::this_thread::get_id());
    }
    lister.Save(SaveOf("unwritable"));
    saves.gate.Open();
    std::vector<PatchSave> answered;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (lister.saving() && std::chrono::steady_clock::now() < giveUp) {
        while (auto saved = lister.TakeSaved()) answered.push_back(std::move(*saved));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // In the order asked, each with its outcome.
    ASSERT_EQ(answered.size(), 2u);
    EXPECT_EQ(answered[0].file, "/library/A.olp");
    EXPECT_TRUE(answered[0].written);
    EXPECT_FALSE(answered[1].written);
    EXPECT_EQ(answered[1].error, "Failed to write file: unwritable");
    EXPECT_FALSE(lister.busy()) << "no listing was asked for";
}

// Closing while a listing runs still writes the save asked for after it:
// the file is what the user asked for, whether or not anyone hears of it.
TEST(ConcurrentLibraryLister, ClosingWritesTheSavesStillWaiting)
{
    Gate listings; // never opened: only cancel ends the listing
    GatedSaves saves;
    saves.gate.Open();
    auto lister = std::make_unique<LibraryLister>(GatedWork(listings), saves.Work());
    lister->Request({});
    ASSERT_TRUE(listings.WaitForRuns(1));
    lister->Save(SaveOf("/library/Late.olp"));
    lister.reset();
    EXPECT_TRUE(listings.sawCancel());
    std::lock_guard<std::mutex> lock(saves.mutex);
    EXPECT_EQ(saves.threads.size(), 1u);
}

// Through the protocol: the request returns with no answer, the file holds
// the sound as it was when the user saved (a change made while the file is
// written is not in it), and the answer comes through the pump.
TEST(ConcurrentPresetLibrary, ASaveIsAnsweredThroughThePumpWithTheSoundItWasAskedFor)
{
    constexpr int kParam = 20; // a plain tone A parameter of the toy instrument
    orl::test::PresetPage page;
    const std::filesystem::path file = page.home.Library() / "Mine" / "Held.olp";
    page.host.instrument.SetNormalized(kParam, 0.25);
    const json asked = orl::preset::PatchDocument(page.host.instrument);
    page.dialogs.QueueChoice(file);
    page.library.HandlePresetAction(R"({"operation":"savePatch"})");
    EXPECT_TRUE(page.host.messages.empty()) << "nothing is answered before the file is on disk";
    EXPECT_EQ(page.library.currentPatchPath(), "");
    page.host.instrument.SetNormalized(kParam, 0.75);

    ASSERT_TRUE(orl::test::PumpUntilListed(page.library));
    ASSERT_FALSE(page.host.messages.empty());
    EXPECT_EQ(page.host.messages[0].body["status"], "ok");
    EXPECT_EQ(page.library.currentPatchPath(), "Mine/Held.olp");
    EXPECT_EQ(json::parse(orl::test::ReadFile(file)), asked);
}

// On a real library: the page's request returns with only the news that a
// listing runs, nothing the main thread keeps has changed, and the listing
// comes whole through the pump.
// 200 patches in 20 folders of the page's library.
void WriteBanks(orl::test::PresetPage& page)
{
    const std::string patch = orl::preset::SerializePatchDocument(json::parse(orl::kInitPatchJSON));
    for (int i = 0; i < 200; ++i) {
        const std::filesystem::path folder = page.home.Library() / ("Bank " + std::to_string(i % 20));
        std::filesystem::create_directories(folder);
        orl::test::WriteFile(folder / ("P" + std::to_string(i) + ".olp"), patch);
    }
}

TEST(ConcurrentPresetLibrary, TheListingArrivesThroughThePumpWhileTheMainThreadStaysFree)
{
    orl::test::PresetPage page;
    WriteBanks(page);

    page.library.HandlePresetAction(R"({"operation":"refreshLibrary"})");
    ASSERT_EQ(page.host.messages.size(), 1u);
    EXPECT_EQ(page.host.messages[0].body, json({{"listing", true}}));
    EXPECT_TRUE(page.library.navLibrary().empty());
    EXPECT_TRUE(page.host.library.is_null());

    ASSERT_TRUE(orl::test::PumpUntilListed(page.library));
    ASSERT_EQ(page.host.messages.size(), 2u);
    const json& snapshot = page.host.messages[1].body;
    EXPECT_FALSE(snapshot.contains("listing"));
    // 200 patches, the three factory ones, Init.
    EXPECT_EQ(snapshot["patches"].size(), 204u);
    EXPECT_EQ(page.library.navLibrary().size(), 204u);
}

TEST(ConcurrentPresetLibrary, AWholeSnapshotMadeWithItsListingSaysWhenAnotherFollows)
{
    // A second refresh while the first is listed: merged into it, or made
    // after it. The whole snapshot, made on the lister's thread, cannot know
    // which: the page is told after it, and ends with what a listing gives.
    orl::test::PresetPage page;
    WriteBanks(page);
    page.library.HandlePresetAction(R"({"operation":"refreshLibrary"})");
    page.library.HandlePresetAction(R"({"operation":"refreshLibrary"})");
    ASSERT_TRUE(orl::test::PumpUntilListed(page.library));

    const auto& messages = page.host.messages;
    size_t wholes = 0;
    for (size_t i = 0; i < messages.size(); ++i) {
        if (!messages[i].body.contains("patches"))
            continue;
        ++wholes;
        EXPECT_FALSE(messages[i].body.contains("listing"));
        if (i + 1 < messages.size()) {
            EXPECT_EQ(messages[i + 1].body, json({{"listing", true}})) << "another listing followed it";
        }
    }
    EXPECT_EQ(wholes, 1u);
    EXPECT_FALSE(page.host.listing);
    const json held = page.host.library;
    EXPECT_EQ(held["patches"].size(), 204u); // 200, the three factory ones, Init
    EXPECT_EQ(page.Refresh(), held);
}

// Closing the instrument while a listing of a large library runs neither
// waits for the listing nor leaves its thread behind.
TEST(ConcurrentPresetLibrary, ClosingWhileTheLibraryIsListedStopsTheListing)
{
    orl::test::PresetPage page;
    for (int i = 0; i < 600; ++i)
        std::filesystem::create_directories(page.home.Library() / ("F" + std::to_string(i % 20)) /
                                            ("G" + std::to_string(i)));
    orl::test::RecordingHost host;
    orl::test::CountingHardware hardware;
    for (int round = 0; round < 3; ++round) {
        auto library = std::make_unique<orl::preset::PresetLibrary>(
            host, hardware, orl::preset::FactoryTable{page.factory.rows(), page.factory.count()});
        library->HandlePresetAction(R"({"operation":"refreshLibrary"})");
        library.reset();
    }
    EXPECT_EQ(host.messages.size(), 3u); // that a listing runs, each time; nothing after
}

} // namespace
