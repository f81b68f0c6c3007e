// The desktop's file dialog in the UI helper program, started without
// waiting: the host's loop runs on while the dialog is open, the dialog is
// titled with the product's name and stays above the host's window, a
// second asking brings it forward instead of opening another, another
// editor gets a dialog of its own, closing it answers on the host's thread,
// and a save asks about the file it writes, not the name typed.
#include <gtest/gtest.h>

#include <signal.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/FileDialogs.h"
#include "tests/editor/ui/XTestSupport.h"

// Xlib last: its macros (None, Status, Bool) would reach the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace orl::test {
namespace {

// A top-level window that is transient for owner, and its title; 0 while
// there is none. shownOnly: only one that is mapped and no popup.
uint32_t DialogAbove(uint32_t owner, std::string& title, bool shownOnly = false)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    uint32_t found = 0;
    if (!xcb_connection_has_error(c)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
        const int count = tree ? xcb_query_tree_children_length(tree) : 0;
        const xcb_window_t* children = tree ? xcb_query_tree_children(tree) : nullptr;
        for (int i = 0; i < count && found == 0; ++i) {
            xcb_get_property_reply_t* transient = xcb_get_property_reply(
                c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1), nullptr);
            bool candidate = transient && xcb_get_property_value_length(transient) == 4 &&
                             *static_cast<uint32_t*>(xcb_get_property_value(transient)) == owner;
            if (candidate && shownOnly) {
                // GTK keeps hidden windows of its own transient for the dialog
                // too, and they can come first: only a mapped window that is no
                // popup is the question.
                xcb_get_window_attributes_reply_t* attributes =
                    xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
                candidate = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                            !attributes->override_redirect;
                std::free(attributes);
            }
            if (candidate) {
                found = children[i];
                xcb_get_property_reply_t* name = xcb_get_property_reply(
                    c, xcb_get_property(c, 0, found, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
                if (name)
                    title.assign(static_cast<const char*>(xcb_get_property_value(name)),
                                 static_cast<std::size_t>(xcb_get_property_value_length(name)));
                std::free(name);
            }
            std::free(transient);
        }
        std::free(tree);
    }
    xcb_disconnect(c);
    return found;
}

// Where window stands among the screen's top-level windows, from the bottom;
// -1 when it is not one.
int StackingPosition(uint32_t window)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    int position = -1;
    if (!xcb_connection_has_error(c)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
        const int count = tree ? xcb_query_tree_children_length(tree) : 0;
        const xcb_window_t* children = tree ? xcb_query_tree_children(tree) : nullptr;
        for (int i = 0; i < count; ++i) {
            if (children[i] == window)
                position = i;
        }
        std::free(tree);
    }
    xcb_disconnect(c);
    return position;
}

// A viewable window transient for owner, or 0 (with its title).
uint32_t ShownAbove(uint32_t owner, std::string& title)
{
    return DialogAbove(owner, title, true);
}

// Presses a key in window as the user would, after giving it the keyboard
// (there is no window manager to do that). A window gone meanwhile is no
// error that ends the test.
void PressKey(uint32_t window, unsigned long keysym)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const auto previous = XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    const KeyCode code = XKeysymToKeycode(display, keysym);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
}

// Presses the key in window until done holds, again every repeatMs (a key
// that comes before a busy dialog is ready to take it is lost), at most for
// limitMs. A key pressed again while a modal question from window is up goes
// to that question: a key that raises one is repeated only after long enough
// for a busy helper to have taken the first.
template <typename Loop, typename Done>
bool PressKeyUntil(Loop& loop, uint32_t window, unsigned long keysym, Done done, int limitMs, int repeatMs = 2000)
{
    for (int waited = 0; waited < limitMs; waited += repeatMs) {
        if (done())
            return true;
        PressKey(window, keysym);
        if (loop.RunUntil(done, std::min(repeatMs, limitMs - waited)))
            return true;
    }
    return done();
}

platform::FileDialogRequest SaveRequest(const std::filesystem::path& folder, const char* typed, uint32_t parent)
{
    platform::FileDialogRequest request;
    request.mode = platform::FileDialogRequest::Mode::SaveFile;
    request.startFolder = folder;
    request.proposedName = typed;
    request.fileTypes = {"olp"};
    request.saveName = preset::SaveNameRuleFor(preset::FileDialogKind::Patch);
    request.parentWindow = parent;
    return request;
}

TEST(HelperFileDialog, AnOpenDialogLeavesTheHostLoopRunningAndAnswersWhenClosed)
{
    XvfbDisplay xvfb;
    if (!xvfb.Problem().empty())
        GTEST_SKIP() << xvfb.Problem();
    HostWindow window(400, 300);
    ASSERT_TRUE(window.Ok());

    platform::FileDialogRequest request;
    request.mode = platform::FileDialogRequest::Mode::SaveFile;
    request.startFolder = "/tmp";
    request.proposedName = "My Rubber Bass.olp";
    request.fileTypes = {"olp"};
    request.parentWindow = window.Id();
    bool answered = false;
    bool chosen = true;
    platform::HelperFileDialogs().Start(request, [&](bool confirmed, const std::filesystem::path&) {
        answered = true;
        chosen = confirmed;
    });
    ASSERT_EQ(platform::OpenFileDialogCount(), 1) << "Start returned while the dialog is up";

    TestRunLoop loop;
    int ticks = 0;
    loop.tick = [&] {
        ++ticks;
        platform::PumpFileDialogs();
    };
    std::string title;
    ASSERT_TRUE(loop.RunUntil([&] { return DialogAbove(window.Id(), title) != 0; }, 30000))
        << "no dialog transient for the host's window";
    EXPECT_EQ(title, "Orlune");
    ticks = 0;
    loop.RunUntil([] { return false; }, 1000);
    EXPECT_GE(ticks, 30) << "the host's own timer kept firing";
    EXPECT_FALSE(answered);

    // Asked again while it is open (a second click), the same dialog comes to
    // the front over a window opened since, and the second asking is
    // answered at once with nothing chosen.
    const uint32_t dialog = DialogAbove(window.Id(), title);
    HostWindow cover(400, 300);
    ASSERT_TRUE(cover.Ok());
    ASSERT_TRUE(loop.RunUntil([&] { return StackingPosition(cover.Id()) > StackingPosition(dialog); }, 10000));
    bool secondAnswered = false;
    bool secondChosen = true;
    platform::HelperFileDialogs().Start(request, [&](bool confirmed, const std::filesystem::path&) {
        secondAnswered = true;
        secondChosen = confirmed;
    });
    EXPECT_TRUE(secondAnswered);
    EXPECT_FALSE(secondChosen);
    EXPECT_EQ(platform::OpenFileDialogCount(), 1);
    EXPECT_TRUE(loop.RunUntil([&] { return StackingPosition(dialog) > StackingPosition(cover.Id()); }, 10000))
        << "the open dialog stayed behind";
    EXPECT_FALSE(answered);

    // The user closes the dialog (here: its process ends): a cancel.
    const std::vector<int> pids = platform::OpenFileDialogPids();
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_EQ(::kill(pids[0], SIGTERM), 0);
    ASSERT_TRUE(loop.RunUntil([&] { return answered; }, 10000));
    EXPECT_FALSE(chosen);
    EXPECT_EQ(platform::OpenFileDialogCount(), 0);
}

// Two instances in one host: each editor's Save As opens a dialog of its
// own, above its own window, and each is answered on its own.
TEST(HelperFileDialog, EachEditorGetsADialogOfItsOwn)
{
    XvfbDisplay xvfb;
    if (!xvfb.Problem().empty())
        GTEST_SKIP() << xvfb.Problem();
    HostWindow first(400, 300);
    HostWindow second(400, 300);
    ASSERT_TRUE(first.Ok() && second.Ok());

    int answers[2] = {0, 0};
    platform::HelperFileDialogs().Start(SaveRequest("/tmp", "A", first.Id()),
                                        [&](bool, const std::filesystem::path&) { ++answers[0]; });
    platform::HelperFileDialogs().Start(SaveRequest("/tmp", "B", second.Id()),
                                        [&](bool, const std::filesystem::path&) { ++answers[1]; });
    EXPECT_EQ(answers[0] + answers[1], 0) << "the second editor's dialog was answered at once";
    ASSERT_EQ(platform::OpenFileDialogCount(), 2);

    TestRunLoop loop;
    loop.tick = [] { platform::PumpFileDialogs(); };
    std::string title;
    const auto both = [&] { return DialogAbove(first.Id(), title) != 0 && DialogAbove(second.Id(), title) != 0; };
    EXPECT_TRUE(loop.RunUntil(both, 30000)) << "not one dialog above each editor's window";

    // The first editor asked again: its own comes forward, the other stays.
    bool again = false;
    platform::HelperFileDialogs().Start(SaveRequest("/tmp", "A", first.Id()),
                                        [&](bool chosen, const std::filesystem::path&) { again = !chosen; });
    EXPECT_TRUE(again);
    EXPECT_EQ(platform::OpenFileDialogCount(), 2);

    const std::vector<int> pids = platform::OpenFileDialogPids();
    ASSERT_EQ(pids.size(), 2u);
    ASSERT_EQ(::kill(pids[0], SIGTERM), 0);
    ASSERT_TRUE(loop.RunUntil([&] { return answers[0] == 1; }, 10000));
    EXPECT_EQ(answers[1], 0);
    EXPECT_EQ(platform::OpenFileDialogCount(), 1);
    ASSERT_EQ(::kill(pids[1], SIGTERM), 0);
    ASSERT_TRUE(loop.RunUntil([&] { return answers[1] == 1; }, 10000));
    EXPECT_EQ(platform::OpenFileDialogCount(), 0);
}

// "Bass" typed where "Bass.olp" exists: the dialog asks about "Bass.olp",
// the file the save writes. Declined, it stays open with that name; saved
// again and confirmed, it answers with that file. With no such file it
// answers at once.
TEST(HelperFileDialog, ASaveAsksAboutTheFileItWritesNotTheNameTyped)
{
    XvfbDisplay xvfb;
    if (!xvfb.Problem().empty())
        GTEST_SKIP() << xvfb.Problem();
    HostWindow window(400, 300);
    ASSERT_TRUE(window.Ok());
    const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "helper-save-names";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "Bass.olp") << "{}";

    TestRunLoop loop;
    loop.tick = [] { platform::PumpFileDialogs(); };
    bool answered = false;
    bool chosen = false;
    std::filesystem::path path;
    const auto answer = [&](bool confirmed, const std::filesystem::path& file) {
        answered = true;
        chosen = confirmed;
        path = file;
    };
    platform::HelperFileDialogs().Start(SaveRequest(folder, "Bass", window.Id()), answer);
    std::string title;
    uint32_t chooser = 0;
    ASSERT_TRUE(loop.RunUntil([&] { return (chooser = ShownAbove(window.Id(), title)) != 0; }, 30000));

    uint32_t question = 0;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "declined" : "replaced");
        // Save: the question about the file written comes up over the chooser.
        // A second Return that came while the question was up would answer it.
        ASSERT_TRUE(PressKeyUntil(
            loop, chooser, XK_Return, [&] { return (question = ShownAbove(chooser, title)) != 0; }, 30000, 10000))
            << "no question before replacing Bass.olp";
        EXPECT_EQ(title, "Orlune");
        EXPECT_FALSE(answered);
        if (round == 0) {
            ASSERT_TRUE(PressKeyUntil(loop, question, XK_Escape, [&] { return ShownAbove(chooser, title) == 0; }, 20000));
            loop.RunUntil([] { return false; }, 300);
            EXPECT_FALSE(answered) << "the dialog closed when the user kept the file";
        }
    }
    ASSERT_TRUE(PressKeyUntil(loop, question, XK_Return, [&] { return answered; }, 20000));
    EXPECT_TRUE(chosen);
    EXPECT_EQ(path, folder / "Bass.olp");

    // Nothing to replace: no question, the file with its extension at once.
    answered = false;
    platform::HelperFileDialogs().Start(SaveRequest(folder, "Lead.json", window.Id()), answer);
    ASSERT_TRUE(loop.RunUntil([&] { return (chooser = ShownAbove(window.Id(), title)) != 0; }, 30000));
    ASSERT_TRUE(PressKeyUntil(loop, chooser, XK_Return, [&] { return answered; }, 20000));
    EXPECT_TRUE(chosen);
    EXPECT_EQ(path, folder / "Lead.olp");
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace orl::test
