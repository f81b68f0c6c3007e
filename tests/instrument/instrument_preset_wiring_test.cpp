// The patch library as the instrument wires it: preset actions through the
// page's application messages, and patch stepping by a learned control change
// through the 20 ms pump.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "instrument/OrlunePatchTarget.h"
#include "library/PatchDocument.h"
#include "library/PresetLibrary.h"
#include "tests/instrument/LearnFixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kAction = orl::preset::kPresetActionTag;
constexpr int kReply = orl::preset::kPresetActionReplyTag;

class PresetWiringTest : public orl::test::LearnTest {
protected:
    bool Action(const json& request)
    {
        Clear();
        const std::string text = request.dump();
        return plug->OnMessage(kAction, 0, static_cast<int>(text.size()), text.data());
    }
    json Only(int tag)
    {
        const auto messages = Messages(tag);
        EXPECT_EQ(messages.size(), 1u) << tag;
        return messages.empty() ? json() : json::parse(messages.back(), nullptr, false);
    }
    fs::path Library() const { return home.path() / "Documents/Orlune"; }

    // Four patches in one folder, told apart by their balance (0.2, 0.4, 0.6, 0.8).
    const orl::preset::ParamFileId balance = orl::preset::kPatchParamFileIds[2];
    void WriteFolder()
    {
        fs::create_directories(Library() / "Lead");
        const char* names[] = {"A", "B", "C", "D"};
        for (int i = 0; i < 4; ++i) {
            orl::OrlunePatchTarget target(*plug);
            json document = orl::preset::PatchDocument(target);
            document["patch"]["params"][balance.key] = 0.2 * (i + 1);
            std::ofstream(Library() / "Lead" / (std::string(names[i]) + ".olp"))
                << orl::preset::SerializePatchDocument(document);
        }
    }
    double Expected(double v)
    {
        const plugin::IParam& param = *plug->GetParam(balance.paramIdx);
        return orl::preset::NormalizedOf(param, param.FromNormalized(v));
    }
};

TEST_F(PresetWiringTest, PageMessagesReachThePresetProtocol)
{
    WriteFolder();
    EXPECT_TRUE(Action({{"operation", "loadPatch"}, {"path", "Lead/B.olp"}}));
    const json reply = Only(kReply);
    EXPECT_EQ(reply["status"], "ok") << reply;
    EXPECT_EQ(reply["fileRef"]["path"], "Lead/B.olp");
    EXPECT_NEAR(Normalized(balance.paramIdx), Expected(0.4), 1e-9);
    EXPECT_EQ(plug->presetLibrary().currentPatchPath(), "Lead/B.olp");

    EXPECT_TRUE(Action({{"operation", "noSuchOperation"}}));
    EXPECT_EQ(Only(kReply), (json{{"operation", "noSuchOperation"}, {"status", "error"},
                                  {"message", "Unsupported preset action: noSuchOperation"}}));
}

TEST_F(PresetWiringTest, TwoStepsInOnePumpTickLoadTwoPatchesOn)
{
    WriteFolder();
    // The page's load listed the library before the folder was written.
    ASSERT_TRUE(Action({{"operation", "refreshLibrary"}}));
    ASSERT_TRUE(Action({{"operation", "loadPatch"}, {"path", "Lead/A.olp"}}));
    ASSERT_EQ(Only(kReply)["status"], "ok");

    plug->SetMidiActionAssignment(1, 20); // next patch on control change 20
    for (int value : {0, 127, 0, 127})    // two presses before the tick
        Cc(20, value);
    Clear();
    plug->OnIdle();
    const json reply = Only(kReply);
    EXPECT_EQ(reply["fileRef"]["path"], "Lead/C.olp");
    EXPECT_NEAR(Normalized(balance.paramIdx), Expected(0.6), 1e-9);
    EXPECT_EQ(plug->presetLibrary().currentPatchPath(), "Lead/C.olp");
}

} // namespace
