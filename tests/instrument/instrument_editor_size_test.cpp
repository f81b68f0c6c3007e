// The editor's size limits and the remembered size in "window-state.json":
// debounced saving, host view tracking, closing, and failed saves.
#include <fstream>

#include <nlohmann/json.hpp>

#include "editor/SettingsFolder.h"
#include "instrument/EditorViewSize.h"
#include "tests/instrument/InstrumentFixture.h"

namespace orl::test {
namespace {

int64_t gNow = 0;
int64_t FakeNow()
{
    return gNow;
}

int gHostW = 0, gHostH = 0;
bool FakeHostSize(void*, int& w, int& h)
{
    w = gHostW;
    h = gHostH;
    return w > 0 && h > 0;
}

class EditorSizeTest : public InstrumentTest {
protected:
    void SetUp() override
    {
        gNow = 1000000;
        gHostW = gHostH = 0;
        mSaved = Orlune::sNowMs;
        Orlune::sNowMs = FakeNow;
        InstrumentTest::SetUp();
    }
    void TearDown() override
    {
        plug.reset();
        Orlune::sNowMs = mSaved;
        orl::SetEditorViewOps({});
    }

    nlohmann::json ReadWindowState()
    {
        nlohmann::json doc;
        std::string error;
        orl::ReadJsonFile(orl::WindowStatePath(), doc, error);
        return doc;
    }

    int64_t (*mSaved)() = nullptr;
};

TEST_F(EditorSizeTest, ConstrainHonoursTheExpandedHeight)
{
    struct Case {
        bool expanded;
        int w, h;
        int outW, outH;
        bool within;
    };
    const Case cases[] = {
        {true, 900, 1200, 910, 1200, false},   {true, 1000, 900, 1000, 1000, false},
        {false, 1000, 700, 1000, 700, true},   {false, 200000, 200000, 100000, 100000, false},
        {false, 910, 650, 910, 650, true},     {false, 1000, 649, 1000, 650, false},
    };
    for (const Case& c : cases) {
        plug->setExpandedTones(c.expanded);
        int w = c.w, h = c.h;
        EXPECT_EQ(plug->ConstrainEditorResize(w, h), c.within) << c.w << "x" << c.h;
        EXPECT_EQ(w, c.outW);
        EXPECT_EQ(h, c.outH);
    }
    plug->setExpandedTones(true);
    plug->UpdateEditorSizeConstraintsForExpandedState();
    EXPECT_EQ(plug->GetMinHeight(), 1000);
}

TEST_F(EditorSizeTest, ManySmallStepsGiveOneWriteAfterTheQuietTime)
{
    for (int i = 1; i <= 10; ++i) {
        plug->MarkEditorSizeChanged(1180 + 10 * i, 760 + 5 * i);
        gNow += 100;
        plug->OnIdle();
        EXPECT_FALSE(std::filesystem::exists(orl::WindowStatePath())) << i;
    }
    gNow += 300;
    plug->OnIdle();
    ASSERT_TRUE(std::filesystem::exists(orl::WindowStatePath()));
    const nlohmann::json doc = ReadWindowState();
    EXPECT_EQ(doc["editorWidth"], 1280);
    EXPECT_EQ(doc["editorHeight"], 810);
    EXPECT_FALSE(plug->sizePending());

    // Back to the saved size before the deadline: nothing to write.
    plug->MarkEditorSizeChanged(1300, 900);
    plug->MarkEditorSizeChanged(1280, 810);
    std::filesystem::remove(orl::WindowStatePath());
    gNow += 500;
    plug->OnIdle();
    EXPECT_FALSE(plug->sizePending());
    EXPECT_FALSE(std::filesystem::exists(orl::WindowStatePath()));
}

TEST_F(EditorSizeTest, TrackingSavesWhereTheHostViewSettles)
{
    orl::EditorViewOps ops;
    ops.hostSize = FakeHostSize;
    orl::SetEditorViewOps(ops);
    ASSERT_NE(plug->OpenWindow(nullptr), nullptr);
    EXPECT_TRUE(plug->editorWindowOpen());

    gHostW = 1300;
    gHostH = 800;
    plug->BeginActualEditorSizeTracking();
    gNow += 20;
    gHostW = 1296;
    plug->OnIdle();
    gNow += 1100; // tracking over, debounce passed
    gHostW = 1500;
    plug->OnIdle();
    EXPECT_EQ(ReadWindowState()["editorWidth"], 1296);

    // Closing 100 ms after a resize saves at once.
    plug->MarkEditorSizeChanged(1400, 900);
    gNow += 100;
    plug->CloseWindow();
    EXPECT_FALSE(plug->editorWindowOpen());
    const nlohmann::json doc = ReadWindowState();
    EXPECT_EQ(doc["editorWidth"], 1500); // the host view measured at closing
    EXPECT_EQ(doc["editorHeight"], 800);
}

TEST_F(EditorSizeTest, FailedSaveRetriesAfterASecond)
{
    // A file where the settings folder should be: the folder cannot be made.
    std::filesystem::create_directories(home.path() / ".config");
    std::ofstream(home.settings()) << "x";
    plug->MarkEditorSizeChanged(1300, 800);
    gNow += 401;
    plug->OnIdle();
    EXPECT_TRUE(plug->sizePending());
    std::filesystem::remove(home.settings());
    gNow += 500;
    plug->OnIdle();
    EXPECT_TRUE(plug->sizePending()); // waits for the retry time
    gNow += 600;
    plug->OnIdle();
    EXPECT_FALSE(plug->sizePending());
    EXPECT_EQ(ReadWindowState()["editorWidth"], 1300);
}

} // namespace
} // namespace orl::test
