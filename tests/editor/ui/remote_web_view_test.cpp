// The real UI helper program and its WebKit view under a private X server,
// with a test page: the page's messages, scripts in both directions, what
// happens to scripts during a load, the custom scheme, and a helper that dies.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/editor/ui/EditorTestSupport.h"

namespace orl::test {
namespace {

const std::filesystem::path kPage = std::filesystem::path(ORL_EDITOR_TEST_BUNDLE) / "Contents/Resources/web/index.html";

class RecordingWebView final : public plugin::IWebView {
public:
    explicit RecordingWebView(const char* scheme = "") : IWebView(true, false, scheme) {}
    void OnWebContentLoaded() override { ++loaded; }
    void OnMessageFromWebView(const char* json) override { messages.emplace_back(json); }
    int loaded = 0;
    std::vector<std::string> messages;
};

class RemoteWebViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!xvfb.Problem().empty())
            GTEST_SKIP() << xvfb.Problem();
        window = std::make_unique<HostWindow>(800, 600);
        ASSERT_TRUE(window->Ok());
    }

    // Opens the view in the window and loads the test page.
    void OpenAndLoad(RecordingWebView& view)
    {
        Watch(view);
        ASSERT_NE(view.OpenWebView(window->AsParent(), 0, 0, 800, 600), nullptr);
        view.LoadFile(kPage.c_str(), nullptr);
        ASSERT_TRUE(loop.RunUntil([&] { return view.loaded > 0; }, 30000)) << "the page never loaded";
    }

    // The view's channel on the loop, and the plug-in's timer that also pumps it.
    void Watch(RecordingWebView& view)
    {
        Remote(view).SetFdWatcher(&loop);
        loop.tick = [&view] { Remote(view).Pump(); };
    }

    XvfbDisplay xvfb;
    ScopedRemoteWebViews remote;
    std::unique_ptr<HostWindow> window;
    TestRunLoop loop;
};

TEST_F(RemoteWebViewTest, PageMessagesArriveAndScriptsReachThePage)
{
    RecordingWebView view;
    OpenAndLoad(view);
    EXPECT_EQ(window->ChildCount(), 1) << "the helper's window sits in the host's";
    EXPECT_EQ(loop.Watched(), 1);

    // Page to plug-in: an object through IPluginSendMsg, as JSON text.
    view.EvaluateJavaScript("IPluginSendMsg({msg: 'SPVFUI', paramIdx: 3, value: 0.25});");
    ASSERT_TRUE(loop.RunUntil([&] { return !view.messages.empty(); }, 30000));
    const nlohmann::json msg = nlohmann::json::parse(view.messages[0]);
    EXPECT_EQ(msg, nlohmann::json({{"msg", "SPVFUI"}, {"paramIdx", 3}, {"value", 0.25}}));

    // Plug-in to page, and a result back.
    view.EvaluateJavaScript("SPVFD(7, 0.500000)");
    const nlohmann::json calls = PageCalls(view, loop);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], nlohmann::json::parse("[\"SPVFD\", 7, 0.5]"));
    // The viewport script found the head; the page's own script ran.
    EXPECT_EQ(PageText(view, loop, "document.querySelector('meta[name=viewport]') ? 'yes' : 'no'"), "yes");
    EXPECT_EQ(PageText(view, loop, "String(document.getElementById('root').childNodes.length)"), "2");

    view.CloseWebView();
    EXPECT_FALSE(Remote(view).IsOpen());
    EXPECT_EQ(loop.Watched(), 0);
    EXPECT_EQ(Remote(view).HelperPid(), -1) << "no helper left behind";
}

TEST_F(RemoteWebViewTest, ScriptsDuringALoadAreDroppedAndLaterOnesArrive)
{
    RecordingWebView view;
    Watch(view);
    ASSERT_NE(view.OpenWebView(window->AsParent(), 0, 0, 800, 600), nullptr);
    view.LoadFile(kPage.c_str(), nullptr);
    view.EvaluateJavaScript("SCVFD(1, 0.100000)"); // the page is loading
    EXPECT_EQ(Remote(view).DroppedScripts(), 1u);
    ASSERT_TRUE(loop.RunUntil([&] { return view.loaded > 0; }, 30000));
    view.EvaluateJavaScript("SCVFD(2, 0.200000)");
    const nlohmann::json calls = PageCalls(view, loop);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][1], 2);

    // A reload starts a new load: the same again.
    view.ReloadPageContent();
    view.EvaluateJavaScript("SCVFD(3, 0.300000)");
    EXPECT_EQ(Remote(view).DroppedScripts(), 2u);
    ASSERT_TRUE(loop.RunUntil([&] { return view.loaded > 1; }, 30000));
    EXPECT_TRUE(PageCalls(view, loop).empty()) << "a reloaded page starts empty, the dropped script never ran";
}

TEST_F(RemoteWebViewTest, CustomSchemeServesFilesWithTheirTypeAndMissingOnesWith404)
{
    RecordingWebView view("orl");
    OpenAndLoad(view);
    EXPECT_EQ(PageText(view, loop, "location.protocol"), "orl:");
    const std::string folder = kPage.parent_path().string();
    const std::string script = "Promise.all([fetch('orl:" + folder + "/style.css'), fetch('orl:" + folder +
                               "/missing.css')]).then(function (r) { IPluginSendMsg({msg: 'fetched', ok: r[0].status,"
                               " type: r[0].headers.get('Content-Type'), length: r[0].headers.get('Content-Length'),"
                               " missing: r[1].status}); }).catch(function (e) { IPluginSendMsg({msg: 'failed', "
                               "error: String(e)}); });";
    view.EvaluateJavaScript(script.c_str());
    ASSERT_TRUE(loop.RunUntil([&] { return !view.messages.empty(); }, 30000));
    const nlohmann::json answer = nlohmann::json::parse(view.messages[0]);
    const std::string cssLength = std::to_string(std::filesystem::file_size(kPage.parent_path() / "style.css"));
    EXPECT_EQ(answer, nlohmann::json({{"msg", "fetched"},
                                      {"ok", 200},
                                      {"type", "text/css"},
                                      {"length", cssLength},
                                      {"missing", 404}}));
}

TEST_F(RemoteWebViewTest, AHelperThatDiesLeavesTheHostRunningAndTheNextOpenWorks)
{
    RecordingWebView view;
    OpenAndLoad(view);
    const int pid = Remote(view).HelperPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(loop.RunUntil([&] { return !Remote(view).IsOpen(); }, 30000));
    EXPECT_EQ(loop.Watched(), 0);
    view.EvaluateJavaScript("SCVFD(1, 0.5)"); // dropped, quietly

    view.CloseWebView();
    view.loaded = 0;
    OpenAndLoad(view);
    view.EvaluateJavaScript("SCVFD(4, 0.400000)");
    EXPECT_EQ(PageCalls(view, loop).size(), 1u);
}

TEST(RemoteWebViewStart, WithoutADisplayTheViewStaysClosedAndNothingIsLeftBehind)
{
    const char* saved = std::getenv("DISPLAY");
    const std::string display = saved ? saved : "";
    ::setenv("DISPLAY", ":98765", 1); // no such server
    {
        ScopedRemoteWebViews remote;
        TestRunLoop loop;
        RecordingWebView view;
        Remote(view).SetFdWatcher(&loop);
        view.OpenWebView(reinterpret_cast<void*>(0x1234), 0, 0, 100, 100);
        // The helper cannot reach a display and ends; the plug-in notices.
        EXPECT_TRUE(loop.RunUntil([&] { return !Remote(view).IsOpen(); }, 30000));
        EXPECT_EQ(Remote(view).HelperPid(), -1);
        view.LoadFile(kPage.c_str(), nullptr);
        view.EvaluateJavaScript("SCVFD(1, 0.5)");
        EXPECT_EQ(view.loaded, 0);
    }
    if (saved)
        ::setenv("DISPLAY", display.c_str(), 1);
    else
        ::unsetenv("DISPLAY");
}

} // namespace
} // namespace orl::test
