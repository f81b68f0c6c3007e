// The VST3 editor view as a host drives it: which views and platform types
// are accepted, the reference each view holds, size negotiation, resize
// requests through the host's frame (also re-entrant), and key events.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "editor/HostWindowQueries.h"
#include "instrument/EditorViewSize.h"
#include "params/ParamIds.h"
#include "platform/MainThread.h"
#include "tests/editor/ui/EditorTestSupport.h"
#include "tests/instrument/InstrumentFixture.h"
#include "vst3/IPluginVST3View.h"

namespace orl::test {
namespace {

using namespace Steinberg;

// Drives a plug-in's IPlugView as a host would and compares sizes, reference counts and key
// presses with expected values. Refs reads the plug-in's count by taking one reference and giving
// it back, so its caller must already hold one. RecordingFrame plays the host's side: once passed
// to setFrame, it keeps the size requests that reach resizeView for the test to read.
// EditorViewTest gives its tests a ready plug-in, while the screen test makes its own after the X
// display is up, and the key test needs none. A frame is always detached with setFrame(nullptr)
// before it leaves scope.
uint32 Refs(Orlune& plug)
{
    plug.addRef();
    return plug.release();
}

// A host's frame: records resize requests; a re-entrant one answers with
// onSize from inside, as some hosts do.
class RecordingFrame final : public IPlugFrame {
public:
    explicit RecordingFrame(bool reentrant) : mReentrant(reentrant) {}
    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* rect) override
    {
        // Stores a copy before calling back, so the size asked for is kept whatever onSize then
        // does with the caller's rect.
        requests.push_back(*rect);
        // Runs the view's onSize while its own resize request is still on the stack. The request
        // must not start another one: the "re-entrant host" row expects exactly one entry.
        if (mReentrant) view->onSize(rect);
        return kResultTrue;
    }
    tresult PLUGIN_API queryInterface(const TUID _iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(_iid, IPlugFrame::iid) || FUnknownPrivate::iidEqual(_iid, FUnknown::iid)) {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // Constant counts, because the frame is a local of the test and its scope, not its references,
    // ends its life. A view must therefore not keep the pointer past that scope.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    std::vector<ViewRect> requests;

private:
    bool mReentrant;
};

class EditorViewTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so the plug-in is made after the
    // temporary home and the remote web views are in place, and goes before them.
    TempHome home;
    ScopedRemoteWebViews remote;
    PlugPtr plug = MakeOrlune();
};

TEST_F(EditorViewTest, OnlyTheEditorViewIsMadeAndEachViewHoldsItsOwnReference)
{
    EXPECT_EQ(plug->createView("other"), nullptr);
    EXPECT_EQ(plug->createView(nullptr), nullptr);
    // The checks below are relative to this count, so they don't depend on how many references
    // MakeOrlune leaves.
    const uint32 before = Refs(*plug);
    IPlugView* first = plug->createView("editor");
    ASSERT_NE(first, nullptr);
    IPlugView* second = plug->createView("editor");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Refs(*plug), before + 2);

    void* scale = nullptr;
    ASSERT_EQ(first->queryInterface(IPlugViewContentScaleSupport::iid, &scale), kResultOk);
    EXPECT_EQ(static_cast<IPlugViewContentScaleSupport*>(scale)->setContentScaleFactor(2.0f), kResultOk);
    // The interface query added a reference to the first view. Left unreleased, it would keep that
    // view alive after first->release(), and with it the view's hold on the plug-in, so the count
    // would not fall to before + 1.
    static_cast<IPlugViewContentScaleSupport*>(scale)->release();

    first->release();
    EXPECT_EQ(Refs(*plug), before + 1);
    second->release();
    EXPECT_EQ(Refs(*plug), before);
}

TEST_F(EditorViewTest, OtherPlatformTypesAreRefusedAndOpenNothing)
{
    IPlugView* view = plug->createView("editor");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
    for (FIDString type : {kPlatformTypeHWND, kPlatformTypeNSView, kPlatformTypeHIView, "", "X11"}) {
        EXPECT_EQ(view->isPlatformTypeSupported(type), kResultFalse) << type;
        // The handle is an arbitrary number and no window of the test, so the refusal has to come
        // from the type alone.
        EXPECT_EQ(view->attached(reinterpret_cast<void*>(0x1234), type), kResultFalse) << type;
        EXPECT_FALSE(Remote(*plug).IsOpen()) << type;
        EXPECT_EQ(Remote(*plug).HelperPid(), -1) << type;
    }
    EXPECT_FALSE(plug->editorWindowOpen());
    view->release();
}

TEST_F(EditorViewTest, SizesAreNegotiatedWithinTheEditorLimits)
{
    IPlugView* view = plug->createView("editor");
    ViewRect size;
    ASSERT_EQ(view->getSize(&size), kResultTrue);
    EXPECT_EQ(size.getWidth(), Orlune::kDefaultEditorWidth);
    EXPECT_EQ(size.getHeight(), Orlune::kDefaultEditorHeight);
    EXPECT_EQ(view->canResize(), kResultTrue);

    struct Row {
        bool expanded;
        ViewRect asked;
        ViewRect answered;
    };
    // The limits show in the rows: 800x600 grows to 910x650, and with the corner at (10, 20) the
    // right edge becomes 10 + 910 = 920 and the bottom 20 + 650 = 670. With expanded tones a
    // height of 700 rises to 1000 while the width stays.
    const Row rows[] = {
        {false, {0, 0, 800, 600}, {0, 0, 910, 650}},                 // below the minimum
        {false, {0, 0, 1000, 700}, {0, 0, 1000, 700}},               // within: untouched
        {false, {10, 20, 810, 620}, {10, 20, 920, 670}},             // keeps its corner
        {false, {0, 0, 200000, 200000}, {0, 0, 100000, 100000}},     // above the maximum
        {true, {0, 0, 1000, 700}, {0, 0, 1000, 1000}},               // expanded tones need height
    };
    for (const Row& row : rows) {
        plug->setExpandedTones(row.expanded);
        ViewRect rect = row.asked;
        // The rectangle is corrected in place and the result is kResultTrue even when it was
        // changed, so the edges have to be compared, not the return value.
        EXPECT_EQ(view->checkSizeConstraint(&rect), kResultTrue);
        EXPECT_EQ(rect.left, row.answered.left);
        EXPECT_EQ(rect.top, row.answered.top);
        EXPECT_EQ(rect.right, row.answered.right) << row.asked.getWidth() << "x" << row.asked.getHeight();
        EXPECT_EQ(rect.bottom, row.answered.bottom) << row.asked.getWidth() << "x" << row.asked.getHeight();
    }
    EXPECT_EQ(view->onSize(nullptr), kResultFalse);
    ViewRect host(0, 0, 1200, 800);
    // The last row left expanded tones on, where checkSizeConstraint raised 700 to 1000, yet
    // onSize takes a height of 800 as given: it stores the host's size without applying that
    // minimum.
    EXPECT_EQ(view->onSize(&host), kResultTrue);
    EXPECT_EQ(plug->GetEditorWidth(), 1200);
    EXPECT_EQ(plug->GetEditorHeight(), 800);
    view->release();
}

TEST_F(EditorViewTest, EditorResizeAsksTheHostsFrameOnlyForANewSize)
{
    struct Row {
        const char* what;
        bool makeView;
        bool setFrame;
        bool reentrant;
        int width, height;
        size_t requests;
    };
    const Row rows[] = {
        {"no view", false, false, false, 1000, 800, 0},
        {"view without frame", true, false, false, 1000, 800, 0},
        {"same size", true, true, false, Orlune::kDefaultEditorWidth, Orlune::kDefaultEditorHeight, 0},
        {"new size", true, true, false, 1000, 800, 1},
        {"re-entrant host", true, true, true, 1100, 900, 1},
    };
    for (const Row& row : rows) {
        // A new plug-in for each row starts at the default size, which the "same size" row depends
        // on.
        PlugPtr p = MakeOrlune();
        RecordingFrame frame(row.reentrant);
        IPlugView* view = row.makeView ? p->createView("editor") : nullptr;
        if (view && row.setFrame) view->setFrame(&frame);
        EXPECT_TRUE(p->EditorResize(row.width, row.height)) << row.what;
        // Fatal on a mismatch, since requests[0] is read below.
        ASSERT_EQ(frame.requests.size(), row.requests) << row.what;
        if (row.requests == 1) {
            EXPECT_EQ(frame.requests[0].left, 0);
            EXPECT_EQ(frame.requests[0].top, 0);
            EXPECT_EQ(frame.requests[0].getWidth(), row.width);
            EXPECT_EQ(frame.requests[0].getHeight(), row.height);
        }
        // The new size is stored in every row, even with no view, no frame, or a frame that never
        // calls onSize.
        EXPECT_EQ(p->GetEditorWidth(), row.width) << row.what;
        EXPECT_EQ(p->GetEditorHeight(), row.height) << row.what;
        if (view) {
            view->setFrame(nullptr);
            view->release();
        }
    }
}

TEST(EditorViewScreen, AnOversizedEditorIsClampedToTheScreenWithTheHostsBars)
{
    XvfbDisplay xvfb;
    if (!xvfb.Problem().empty()) GTEST_SKIP() << xvfb.Problem();
    TempHome home;
    ScopedRemoteWebViews remote;
    EditorViewOps ops;
    ops.screenSize = &editor::RemoteViewScreenSize; // as the plug-in's factory does
    // Installed before the plug-in is made and reset only after the inner block has destroyed it.
    SetEditorViewOps(ops);
    ASSERT_TRUE(WaitForSharedXConnection());
    int screenWidth = 0;
    int screenHeight = 0;
    ASSERT_TRUE(editor::DisplayScreenSize(screenWidth, screenHeight));
    {
        PlugPtr plug = MakeOrlune();
        IPlugView* view = plug->createView("editor");
        // 100000 is the editor's own maximum, so only the screen limit can make the answer
        // smaller.
        ViewRect rect(0, 0, 100000, 100000); // the host asks
        EXPECT_EQ(view->checkSizeConstraint(&rect), kResultTrue);
        EXPECT_EQ(rect.getWidth(), screenWidth);
        EXPECT_EQ(rect.getHeight(), screenHeight);

        const int32_t asked[2] = {100000, 100000}; // the page asks
        {
            platform::MainThreadScope mainThread;
            // The payload is width then height as two 32-bit integers, 8 bytes in all.
            plug->OnMessage(kMsgResizeEditor, -1, sizeof asked, asked);
        }
        EXPECT_EQ(plug->GetEditorWidth(), screenWidth);
        EXPECT_EQ(plug->GetEditorHeight(), screenHeight);

        // In a host window with a bar of its own above the editor, the
        // window with its bar fits the screen: the bar is measured once the
        // host's window shows, over the plug-in's next timer turns, and the
        // editor, as tall as the screen, asks the host for less.
        constexpr int kBar = 34;
        // The window is 634 high: 34 for the bar and 600 for the child below it, which becomes the
        // editor's parent.
        HostWindow host(800, 600 + kBar);
        ASSERT_TRUE(host.Ok());
        const uint32_t inner = host.MakeChild(0, kBar, 800, 600);
        ASSERT_NE(inner, 0u);
        // Re-entrant, so a resize the editor asks for is confirmed through onSize at once.
        RecordingFrame frame(true);
        view->setFrame(&frame);
        ASSERT_EQ(view->attached(reinterpret_cast<void*>(static_cast<uintptr_t>(inner)), kPlatformTypeX11EmbedWindowID),
                  kResultTrue);
        TestRunLoop loop;
        // No real host runs here, so each turn of the loop pumps the remote view and calls the
        // plug-in's idle handler by hand.
        loop.tick = [&] {
            Remote(*plug).Pump();
            plug->OnIdle();
        };
        EXPECT_TRUE(loop.RunUntil(
            [&] {
                // Reset on every try, because checkSizeConstraint overwrites it. Until the bar is
                // known the height isn't reduced by it; on a screen 768 high, the wait ends at 768
                // - 34 = 734.
                rect = ViewRect(0, 0, 100000, 100000);
                return view->checkSizeConstraint(&rect) == kResultTrue && rect.getHeight() == screenHeight - kBar;
            },
            10000))
            << "the host's bar was never measured";
        EXPECT_EQ(rect.getWidth(), screenWidth);
        EXPECT_EQ(rect.getHeight(), screenHeight - kBar);
        EXPECT_TRUE(loop.RunUntil([&] { return plug->GetEditorHeight() == screenHeight - kBar; }, 1000));
        ASSERT_FALSE(frame.requests.empty());
        // Only the last request counts, as earlier ones may have been made before the bar was
        // known.
        EXPECT_EQ(frame.requests.back().getWidth(), screenWidth);
        EXPECT_EQ(frame.requests.back().getHeight(), screenHeight - kBar);
        // The view is detached and released while the host window and the frame still exist.
        view->removed();
        view->setFrame(nullptr);
        view->release();
    }
    SetEditorViewOps({});
}

TEST(EditorViewKeys, KeyEventsBecomeKeyPresses)
{
    struct Row {
        char16 key;
        int16 keyCode;
        int16 modifiers;
        int vk;
        const char* text;
        bool shift, ctrl, alt;
    };
    // Modifier bits as the rows show them: 1 is shift, 2 is alt, 4 becomes ctrl and 8 is dropped.
    // The key code and the text are separate results: 'a' gives the capital's code 65 but keeps
    // "a" as text, while key code 145 gives 65 and "A" with no shift set. A key with no match
    // gives 0 and empty text.
    const Row rows[] = {
        {u'a', 0, 1, 65, "a", true, false, false},   // character with the shift bit
        {0, 145, 0, 65, "A", false, false, false},    // ASCII block: 145 - 80 = 'A'
        {0, 128, 4, 48, "0", false, true, false},     // the command bit is ctrl
        {0x00E9, 0, 2, 0, "", false, false, true},    // outside ASCII: no text
        {0, 7, 0, 32, " ", false, false, false},      // space without a character
        {0, 4, 8, 13, "", false, false, false},       // return; the control bit is not passed
        {0, 40, 0, 112, "", false, false, false},     // F1
        {0, 26, 0, 98, "", false, false, false},      // numeric pad 2
        {0, 60, 0, 0, "", false, false, false},       // a media key
    };
    for (const Row& row : rows) {
        const plugin::IKeyPress press = plugin::TranslateKeyMessage(row.key, row.keyCode, row.modifiers);
        EXPECT_EQ(press.VK, row.vk) << row.keyCode;
        EXPECT_STREQ(press.utf8, row.text) << row.keyCode;
        EXPECT_EQ(press.S, row.shift) << row.keyCode;
        EXPECT_EQ(press.C, row.ctrl) << row.keyCode;
        EXPECT_EQ(press.A, row.alt) << row.keyCode;
    }
}

} // namespace
} // namespace orl::test
