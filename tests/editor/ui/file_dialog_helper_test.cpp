// The desktop's file dialog in the UI helper program, started without
// waiting: the host's loop runs on while the dialog is open, the dialog is
// titled with the product's name and stays above the host's window, a
// second asking brings it forward instead of opening another, and closing it
// answers on the host's thread.
#include <gtest/gtest.h>

#include <signal.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/FileDialogs.h"
#include "tests/editor/ui/XTestSupport.h"

namespace orl::test {
namespace {

// A top-level window that is transient for owner, and its title; 0 while
// there is none.
uint32_t DialogAbove(uint32_t owner, std::string& title)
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
            if (transient && xcb_get_property_value_length(transient) == 4 &&
                *static_cast<uint32_t*>(xcb_get_property_value(transient)) == owner) {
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

} // namespace
} // namespace orl::test
