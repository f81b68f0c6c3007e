// The real UI helper program and its WebKit view under a private X server,
// with a test page: the page's messages, scripts in both directions, what
// happens to scripts during a load, scripts of one tick run together, the custom scheme kept to the page's
// folder, navigation kept to the page, a helper that dies and is replaced, a
// hidden page, and the channel that only the helper holds.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/editor/ui/EditorTestSupport.h"

namespace orl::test {
namespace {

const std::filesystem::path kPage = std::filesystem::path(ORL_EDITOR_TEST_BUNDLE) / "Contents/Resources/web/index.html";

// Every process below pid (WebKit's web and network processes).
std::vector<int> DescendantsOf(int pid)
{
    std::vector<std::pair<int, int>> parents; // (pid, parent)
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2)
            parents.emplace_back(std::stoi(name), parent);
    }
    std::vector<int> found;
    std::vector<int> todo{pid};
    while (!todo.empty()) {
        const int next = todo.back();
        todo.pop_back();
        for (const auto& [child, parent] : parents) {
            if (parent == next) {
                found.push_back(child);
                todo.push_back(child);
            }
        }
    }
    return found;
}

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

TEST_F(RemoteWebViewTest, ScriptsWithoutAResultRunAsOneEvaluationInTheOrderSent)
{
    RecordingWebView view;
    OpenAndLoad(view);
    // Each script notes the evaluation it runs in: the first of an evaluation
    // queues a microtask that counts on, and it runs when the evaluation ends.
    // The page's meters rely on this to draw once per batch.
    for (int i = 0; i < 6; ++i) {
        const std::string note = "window.orlRun = window.orlRun || 1; (window.orlRuns = window.orlRuns || []).push([orlRun, " +
                                 std::to_string(i) + "]); if (!window.orlNext) { orlNext = true; "
                                 "queueMicrotask(function () { orlRun++; orlNext = false; }); }";
        view.EvaluateJavaScript(note.c_str());
    }
    // A script with a result comes after them.
    EXPECT_EQ(PageText(view, loop, "JSON.stringify([orlRuns, orlRun])"),
              "[[[1,0],[1,1],[1,2],[1,3],[1,4],[1,5]],2]");
}

TEST_F(RemoteWebViewTest, CustomSchemeServesThePagesFilesWithTheirTypeAndNothingElse)
{
    RecordingWebView view("orl");
    OpenAndLoad(view);
    EXPECT_EQ(PageText(view, loop, "location.protocol"), "orl:");
    const std::string folder = kPage.parent_path().string();
    ASSERT_TRUE(std::filesystem::exists(kPage.parent_path() / "style.css"));
    const std::string script =
        "Promise.all([fetch('orl:" + folder + "/style.css'), fetch('orl:" + folder + "/missing.css'), fetch('orl:" +
        folder + "/%2e%2e/web/style.css'), fetch('orl:" + folder + "/%2e%2e/%2e%2e/Info.plist'), fetch('orl:/etc/hostname')])"
        ".then(function (r) { IPluginSendMsg({msg: 'fetched', ok: r[0].status,"
        " type: r[0].headers.get('Content-Type'), length: r[0].headers.get('Content-Length'),"
        " missing: r[1].status, within: r[2].status, up: r[3].status, absolute: r[4].status}); })"
        ".catch(function (e) { IPluginSendMsg({msg: 'failed', error: String(e)}); });";
    std::ofstream(std::filesystem::path(ORL_EDITOR_TEST_BUNDLE) / "Contents/Info.plist") << "<plist/>";
    view.EvaluateJavaScript(script.c_str());
    ASSERT_TRUE(loop.RunUntil([&] { return !view.messages.empty(); }, 30000));
    const nlohmann::json answer = nlohmann::json::parse(view.messages[0]);
    const std::string cssLength = std::to_string(std::filesystem::file_size(kPage.parent_path() / "style.css"));
    EXPECT_EQ(answer, nlohmann::json({{"msg", "fetched"},
                                      {"ok", 200},
                                      {"type", "text/css"},
                                      {"length", cssLength},
                                      {"missing", 404},
                                      {"within", 200},
                                      {"up", 404},
                                      {"absolute", 404}}));
}

TEST_F(RemoteWebViewTest, AHelperThatDiesIsReplacedAndThePageComesBackUntilItKeepsDying)
{
    using orl::editor::RemoteWebView;
    RecordingWebView view;
    OpenAndLoad(view);
    // The host keeps its view: nobody opens it again.
    for (int restart = 1; restart <= RemoteWebView::kMaxRestarts; ++restart) {
        const int pid = Remote(view).HelperPid();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        ASSERT_TRUE(loop.RunUntil([&] { return view.loaded == restart + 1; }, 30000)) << "restart " << restart;
        EXPECT_NE(Remote(view).HelperPid(), pid);
        EXPECT_EQ(window->ChildCount(), 1) << "the new helper's window sits in the host's";
        EXPECT_EQ(loop.Watched(), 1);
    }
    view.EvaluateJavaScript("SCVFD(4, 0.400000)");
    EXPECT_EQ(PageCalls(view, loop).size(), 1u) << "the new helper draws the page";

    // One death too many within the minute: the view stays empty.
    ASSERT_EQ(::kill(Remote(view).HelperPid(), SIGKILL), 0);
    ASSERT_TRUE(loop.RunUntil([&] { return !Remote(view).IsOpen(); }, 30000));
    loop.RunUntil([] { return false; }, 2 * RemoteWebView::kRestartDelayMs);
    EXPECT_FALSE(Remote(view).IsOpen());
    EXPECT_EQ(Remote(view).HelperPid(), -1);
    EXPECT_EQ(view.loaded, RemoteWebView::kMaxRestarts + 1);

    // Opened again by the host, it works.
    view.CloseWebView();
    view.loaded = 0;
    OpenAndLoad(view);
    view.EvaluateJavaScript("SCVFD(4, 0.400000)");
    EXPECT_EQ(PageCalls(view, loop).size(), 1u);
}

TEST_F(RemoteWebViewTest, AnUnmappedHostWindowHidesThePageAndItGetsEverythingAgainWhenShown)
{
    RecordingWebView view;
    OpenAndLoad(view);
    window->Unmap(); // as Ardour closes a plug-in window
    ASSERT_TRUE(loop.RunUntil([&] { return Remote(view).IsHidden(); }, 5000));
    const uint64_t dropped = Remote(view).DroppedScripts();
    view.EvaluateJavaScript("SCVFD(0, 0.500000)"); // a meter, while nobody sees it
    EXPECT_EQ(Remote(view).DroppedScripts(), dropped + 1);

    window->Map();
    ASSERT_TRUE(loop.RunUntil([&] { return !Remote(view).IsHidden(); }, 5000));
    EXPECT_EQ(view.loaded, 2) << "the whole state is pushed again";
    EXPECT_EQ(PageText(view, loop, "document.visibilityState"), "visible");
    EXPECT_TRUE(PageCalls(view, loop).empty()) << "no meter reached the hidden page";
}

TEST_F(RemoteWebViewTest, NavigationOutsideThePageIsRefused)
{
    RecordingWebView view;
    OpenAndLoad(view);
    const std::string page = PageText(view, loop, "location.href");
    for (const char* away : {"file:///etc/hostname", "data:text/html,<p>away</p>"}) {
        view.EvaluateJavaScript((std::string("location.href = '") + away + "';").c_str());
        loop.RunUntil([] { return false; }, 500);
        EXPECT_EQ(PageText(view, loop, "location.href"), page) << away;
    }
    EXPECT_EQ(view.loaded, 1);
}

TEST_F(RemoteWebViewTest, TheChannelIsTheHelpersAlone)
{
    RecordingWebView view;
    OpenAndLoad(view);
    const int helper = Remote(view).HelperPid();
    std::error_code ec;
    const std::string channel =
        std::filesystem::read_symlink("/proc/" + std::to_string(helper) + "/fd/3", ec).string();
    ASSERT_EQ(channel.rfind("socket:", 0), 0u) << channel;
    const std::vector<int> children = DescendantsOf(helper);
    ASSERT_FALSE(children.empty()) << "WebKit's processes run below the helper";
    for (int child : children) {
        for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(child) + "/fd", ec))
            EXPECT_NE(std::filesystem::read_symlink(fd.path(), ec).string(), channel) << "process " << child;
    }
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
