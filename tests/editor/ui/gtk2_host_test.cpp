// Orlune's editor and a file dialog in a host process that has GTK 2 loaded
// (Debian's Ardour): GTK 3 runs only in the helper, so the host survives.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/ChildProcess.h"
#include "tests/editor/ui/EditorTestSupport.h"

namespace orl::test {
namespace {

TEST(Gtk2Host, EditorAndFileDialogLeaveTheHostRunning)
{
    XvfbDisplay xvfb;
    if (!xvfb.Problem().empty())
        GTEST_SKIP() << xvfb.Problem();
    // The built bundle, with a page that moves parameter 168 when it loads.
    const BundleCopy copy("<!doctype html><html><head></head><body><div id='root'></div><script>"
                          "IPluginSendMsg({msg: 'SPVFUI', paramIdx: 168, value: 0.75});</script></body></html>\n");
    ASSERT_TRUE(copy.Ok());

    platform::ChildProcess host;
    std::string error;
    bool started = false;
    {
        ScopedChildHome home(copy.Folder());
        started = host.Start(ORL_GTK2_HOST, {copy.Bundle().string()}, -1, error);
    }
    ASSERT_TRUE(started) << error;
    const bool ended = host.WaitForExit(120000);
    host.Terminate();
    ASSERT_TRUE(ended) << "the host hung";
    if (host.ExitDescription() == "exit 77")
        GTEST_SKIP() << "GTK 2 is not installed (package libgtk2.0-0)";
    EXPECT_EQ(host.ExitDescription(), "exit 0");
}

} // namespace
} // namespace orl::test
