// The patch library as the instrument wires it: preset actions through the
// page's application messages, and patch stepping by a learned control change
// through the 20 ms pump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/instrument/PresetFixture.h"
#include "tests/library/ListingPump.h"

namespace {

using nlohmann::json;

constexpr int kAction = orl::preset::kPresetActionTag;
constexpr int kReply = orl::preset::kPresetActionReplyTag;

class PresetWiringTest : public orl::test::PresetPageTest {
protected:
    bool Action(const json& request)
    {
        Clear();
        const std::string text = request.dump();
        return plug->OnMessage(kAction, 0, static_cast<int>(text.size()), text.data());
    }
};

TEST_F(PresetWiringTest, PageMessagesReachThePresetProtocol)
{
    WriteLeadFolder();
    EXPECT_TRUE(Action({{"operation", "loadPatch"}, {"path", "Lead/B.olp"}}));
    const json reply = Only(kReply);
    EXPECT_EQ(reply["status"], "ok") << reply;
    EXPECT_EQ(reply["fileRef"]["path"], "Lead/B.olp");
    EXPECT_NEAR(Normalized(balance.paramIdx), ExpectedBalance(0.4), 1e-9);
    EXPECT_EQ(plug->presetLibrary().currentPatchPath(), "Lead/B.olp");

    EXPECT_TRUE(Action({{"operation", "noSuchOperation"}}));
    EXPECT_EQ(Only(kReply), (json{{"operation", "noSuchOperation"}, {"status", "error"},
                                  {"message", "Unsupported preset action: noSuchOperation"}}));
}

TEST_F(PresetWiringTest, TwoStepsInOnePumpTickLoadTwoPatchesOn)
{
    WriteLeadFolder();
    // The page's load listed the library before the folder was written.
    ASSERT_TRUE(Action({{"operation", "refreshLibrary"}}));
    ASSERT_TRUE(orl::test::PumpUntilListed(plug->presetLibrary()));
    ASSERT_TRUE(Action({{"operation", "loadPatch"}, {"path", "Lead/A.olp"}}));
    ASSERT_EQ(Only(kReply)["status"], "ok");

    plug->SetMidiActionAssignment(1, 20); // next patch on control change 20
    for (int value : {0, 127, 0, 127})    // two presses before the tick
        Cc(20, value);
    Clear();
    plug->OnIdle();
    const json reply = Only(kReply);
    EXPECT_EQ(reply["fileRef"]["path"], "Lead/C.olp");
    EXPECT_NEAR(Normalized(balance.paramIdx), ExpectedBalance(0.6), 1e-9);
    EXPECT_EQ(plug->presetLibrary().currentPatchPath(), "Lead/C.olp");
}

// A page that loads again (the editor reopened, the page reloaded) hears that
// the instrument still holds a restore point, so that Recall works on it.
TEST_F(PresetWiringTest, APageLoadedAgainHearsOfTheRestorePoint)
{
    const auto restorePointReplies = [this] {
        std::vector<json> found;
        for (const std::string& text : Messages(kReply)) {
            const json reply = json::parse(text, nullptr, false);
            if (reply.value("operation", "") == "restorePoint")
                found.push_back(reply);
        }
        return found;
    };
    Clear();
    plug->SendInitialStateToUI();
    EXPECT_TRUE(restorePointReplies().empty()) << "none held yet";

    ASSERT_TRUE(Action({{"operation", "captureSnapshot"}}));
    Clear();
    plug->SendInitialStateToUI();
    EXPECT_EQ(restorePointReplies(), std::vector<json>{json::parse(R"({"held":true,"operation":"restorePoint","status":"ok"})")});

    ASSERT_TRUE(Action({{"operation", "discardSnapshot"}}));
    Clear();
    plug->SendInitialStateToUI();
    EXPECT_TRUE(restorePointReplies().empty());
}

} // namespace
