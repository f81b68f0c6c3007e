// The editor's size limits (the screen less the host's bars winning over
// the least size), the editor shrunk to the screen when that limit becomes
// known, and the remembered size in "window-state.json": debounced saving,
// host view tracking, closing, and failed saves.
#include <fstream>

#include <nlohmann/json.hpp>

#include "framework/SettingsFolder.h"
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

// The screen less the host's bars, as the desktop view reports it; 0: unknown.
int gScreenW = 0, gScreenH = 0;
bool FakeScreenSize(int& w, int& h)
{
    w = gScreenW;
    h = gScreenH;
    return w > 0 && h > 0;
}

class EditorSizeTest : public InstrumentTest {
protected:
    void SetUp() override
    {
        gNow = 1000000;
        gHostW = gHostH = 0;
        gScreenW = gScreenH = 0;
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

TEST_F(EditorSizeTest, ConstrainHonoursTheExpandedHeightAndTheScreen)
{
    orl::EditorViewOps ops;
    ops.screenSize = FakeScreenSize;
    orl::SetEditorViewOps(ops);
    struct Case {
        int screenW, screenH; // the screen less the host's bars; 0: unknown
        bool expanded;
        int w, h;
        int outW, outH;
        bool within;
    };
    const Case cases[] = {
        {0, 0, true, 900, 1200, 910, 1200, false},   {0, 0, true, 1000, 900, 1000, 1000, false},
        {0, 0, false, 1000, 700, 1000, 700, true},   {0, 0, false, 200000, 200000, 100000, 100000, false},
        {0, 0, false, 910, 650, 910, 650, true},     {0, 0, false, 1000, 649, 1000, 650, false},
        // 1366x768 with a 34-pixel bar: the window fits, also with both tones.
        {1366, 734, false, 1180, 760, 1180, 734, false}, {1366, 734, true, 1180, 1080, 1180, 734, false},
        {1366, 734, true, 1180, 700, 1180, 734, false},  {1366, 734, false, 1180, 700, 1180, 700, true},
        // A 1000-pixel screen: "Both" asks for more than there is.
        {1600, 966, true, 1180, 1080, 1180, 966, false}, {1600, 966, true, 1180, 966, 1180, 966, true},
        // Narrower and lower than the least size: the screen wins.
        {800, 600, false, 1000, 700, 800, 600, false},   {800, 600, false, 300, 200, 800, 600, false},
    };
    for (const Case& c : cases) {
        gScreenW = c.screenW;
        gScreenH = c.screenH;
        plug->setExpandedTones(c.expanded);
        int w = c.w, h = c.h;
        EXPECT_EQ(plug->ConstrainEditorResize(w, h), c.within) << c.w << "x" << c.h << " on " << c.screenW << "x"
                                                               << c.screenH;
        EXPECT_EQ(w, c.outW) << c.w << "x" << c.h << " on " << c.screenW << "x" << c.screenH;
        EXPECT_EQ(h, c.outH) << c.w << "x" << c.h << " on " << c.screenW << "x" << c.screenH;
    }
    gScreenW = gScreenH = 0;
    plug->setExpandedTones(true);
    plug->UpdateEditorSizeConstraintsForExpandedState();
    EXPECT_EQ(plug->GetMinHeight(), 1000);
}

// The editor opens at its remembered size; once the screen, and then the
// host's bars around the editor, are known (when its window shows), a taller
// editor asks the host for what fits, once per change of that limit.
TEST_F(EditorSizeTest, TheEditorShrinksToTheScreenWhenItsLimitBecomesKnown)
{
    orl::EditorViewOps ops;
    ops.screenSize = FakeScreenSize;
    orl::SetEditorViewOps(ops);
    plug->OnIdle(); // no screen yet
    EXPECT_EQ(plug->GetEditorHeight(), Orlune::kDefaultEditorHeight);

    gScreenW = 1366;
    gScreenH = 768; // the screen; the host's bar not measured yet
    plug->OnIdle();
    EXPECT_EQ(plug->GetEditorWidth(), Orlune::kDefaultEditorWidth);
    EXPECT_EQ(plug->GetEditorHeight(), Orlune::kDefaultEditorHeight);

    ASSERT_NE(plug->OpenWindow(nullptr), nullptr);
    gScreenH = 768 - 34; // the bar measured
    plug->OnIdle();
    EXPECT_EQ(plug->GetEditorWidth(), Orlune::kDefaultEditorWidth);
    EXPECT_EQ(plug->GetEditorHeight(), 734);

    // The user's own size later is not fought over; a new limit fits again.
    plug->SetEditorSize(1180, 740);
    plug->OnIdle();
    EXPECT_EQ(plug->GetEditorHeight(), 740);
    gScreenW = 1000;
    gScreenH = 700;
    plug->OnIdle();
    EXPECT_EQ(plug->GetEditorWidth(), 1000);
    EXPECT_EQ(plug->GetEditorHeight(), 700);
    plug->CloseWindow();

    // Closed, the remembered size fits the screen the same way.
    plug->SetEditorSize(1180, 760);
    gScreenW = 1280;
    gScreenH = 680;
    plug->OnIdle();
    EXPECT_EQ(plug->GetEditorWidth(), 1180);
    EXPECT_EQ(plug->GetEditorHeight(), 680);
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
