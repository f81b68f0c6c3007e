// The preset protocol on the real instrument, as the page drives it through
// the editor: the snapshot with the product's factory library installed,
// every factory patch loaded into the instrument's parameters, the dump
// operations answered while the hardware link does not carry them, and
// stepping by a learned control change from the audio thread's ring.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

#include "instrument/OrlunePatchTarget.h"
#include "instrument/OrlunePresetHost.h"
#include "library/FactoryPresetTable.h"
#include "library/PatchDocument.h"
#include "library/PatchRefs.h"
#include "library/PresetLibrary.h"
#include "tests/instrument/PresetFixture.h"
#include "tests/library/ListingPump.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kReply = orl::preset::kPresetActionReplyTag;
constexpr int kSnapshot = orl::preset::kLibrarySnapshotTag;

class PresetHostTest : public orl::test::PresetPageTest {
protected:
    void SetUp() override
    {
        PresetPageTest::SetUp();
        host = std::make_unique<orl::OrlunePresetHost>(*plug);
        library = std::make_unique<orl::preset::PresetLibrary>(*host, hardware, orl::preset::ProductFactoryTable());
    }
    void TearDown() override
    {
        library.reset();
        host.reset();
        PresetPageTest::TearDown();
    }
    void Action(const json& request)
    {
        Clear();
        library->HandlePresetAction(request.dump());
    }
    orl::preset::UnavailableHardwareLink hardware;
    std::unique_ptr<orl::OrlunePresetHost> host;
    std::unique_ptr<orl::preset::PresetLibrary> library;
};

TEST_F(PresetHostTest, EveryFactoryPatchIsListedAndLoadsIntoTheInstrument)
{
    Action({{"operation", "refreshLibrary"}});
    ASSERT_TRUE(orl::test::PumpUntilListed(*library));
    const auto sent = Messages(kSnapshot); // that a listing runs, then the listing
    ASSERT_EQ(sent.size(), 2u);
    const json snapshot = json::parse(sent.back());
    EXPECT_EQ(snapshot["presetRoot"], Library().string());
    EXPECT_EQ(snapshot["factoryPresetsMissing"], false);
    EXPECT_FALSE(snapshot.contains("libraryProblem"));

    size_t patches = 0;
    for (size_t row = 0; row < orl::kFactoryPresetCount; ++row) {
        const std::string path = orl::kFactoryPresets[row].relativePath;
        if (path.size() < 4 || path.substr(path.size() - 4) != ".olp")
            continue;
        ++patches;
        Action({{"operation", "loadPatch"}, {"path", path}});
        const json reply = Only(kReply);
        ASSERT_EQ(reply["status"], "ok") << path << " " << reply;
        EXPECT_EQ(reply["fileRef"]["path"], path);
        for (const auto& [key, value] : reply["values"].items()) {
            const plugin::IParam* param = plug->GetParam(std::stoi(key));
            ASSERT_NE(param, nullptr) << key;
            EXPECT_NEAR(param->GetNormalized(), orl::preset::NormalizedOf(*param, param->FromNormalized(value)), 1e-9)
                << path << " parameter " << key;
        }
        // The page stored no state yet: the references start one, so that the
        // host's saved state names the patch.
        EXPECT_EQ(json::parse(plug->uiState())["patch"]["path"], path);
    }
    // Listed: every factory patch with the mark, and Init last.
    EXPECT_EQ(snapshot["patches"].size(), patches + 1);
    for (size_t i = 0; i < patches; ++i)
        EXPECT_EQ(snapshot["patches"][i]["isFactory"], true) << snapshot["patches"][i];

    // With a stored UI state the references are written into it.
    plug->setUIState(R"({"expandedTones": false})");
    Action({{"operation", "loadPatch"}, {"path", "builtin:init"}});
    EXPECT_EQ(json::parse(plug->uiState())["patch"], orl::preset::BuiltinInitPatchRef());
}

TEST_F(PresetHostTest, DumpOperationsAreAnsweredUntilTheHardwareLinkCarriesThem)
{
    for (const std::string_view operation : orl::preset::kHardwareOperations) {
        Action({{"operation", operation}});
        const std::string name(operation);
        EXPECT_EQ(Only(kReply), (json{{"operation", name}, {"status", "error"},
                                     {"message", "Unsupported preset action: " + name}}));
    }
}

TEST_F(PresetHostTest, ALearnedControlChangeStepsThroughTheFolder)
{
    const plugin::IParam& param = *plug->GetParam(balance.paramIdx);
    WriteLeadFolder();
    Action({{"operation", "loadPatch"}, {"path", "Lead/A.olp"}});
    ASSERT_EQ(Only(kReply)["status"], "ok");

    plug->SetMidiActionAssignment(1, 20); // next patch on control change 20
    for (int value : {0, 127, 0, 127}) // two presses within one pump tick
        Cc(20, value);
    int sum = 0;
    int32_t step = 0;
    while (plug->navigationRing().Pop(step))
        sum += step;
    EXPECT_EQ(sum, 2);

    Clear();
    library->HandlePatchNavigationSteps(sum); // the first listing is made for it
    ASSERT_TRUE(orl::test::PumpUntilListed(*library));
    const json reply = Only(kReply);
    EXPECT_EQ(reply["fileRef"]["path"], "Lead/C.olp");
    EXPECT_NEAR(param.GetNormalized(), ExpectedBalance(0.6), 1e-9);
    EXPECT_EQ(library->currentPatchPath(), "Lead/C.olp");

    // The next target was deleted: the load's error, and the sound stays.
    fs::remove(Library() / "Lead/D.olp");
    Clear();
    library->HandlePatchNavigationSteps(1);
    EXPECT_EQ(Only(kReply)["status"], "error");
    EXPECT_EQ(library->currentPatchPath(), "Lead/C.olp");
    EXPECT_NEAR(param.GetNormalized(), ExpectedBalance(0.6), 1e-9);
}

} // namespace
