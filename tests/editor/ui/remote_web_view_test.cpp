// The real UI helper program and its WebKit view under a private X server,
// with a test page: the page's messages, scripts in both directions, what
// happens to scripts during a load, scripts of one tick run together, the custom scheme kept to the page's
// folder, the page's scripts kept from other files and the network,
// navigation kept to the page, a helper that dies or is not ready in time
// and is replaced (also in a host whose window goes with its embedded
// window, and with an X server too busy to answer at once), the notice that
// the editor loads or restarts until its page shows, an editor that
// says it stopped when its helper keeps dying and starts again when shown,
// a hidden page, and the channel that only the helper holds.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editor/ui/UiProtocol.h"
#include "platform/ChildProcess.h"
#include "platform/HelperProgram.h"
#include "platform/MessageChannel.h"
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

// Helpers make their runtime folders in a private folder (as where the
// desktop gives none), for the life of the object.
class PrivateRuntimeFolders {
public:
    PrivateRuntimeFolders()
    {
        char pattern[] = "/tmp/orl-runtime-test-XXXXXX";
        if (::mkdtemp(pattern))
            mFolder = pattern;
        const char* saved = std::getenv("XDG_RUNTIME_DIR");
        if (saved)
            mSaved = saved;
        ::unsetenv("XDG_RUNTIME_DIR");
        mHome = std::make_unique<ScopedChildHome>(mFolder);
    }
    ~PrivateRuntimeFolders()
    {
        mHome.reset();
        if (mSaved)
            ::setenv("XDG_RUNTIME_DIR", mSaved->c_str(), 1);
        std::error_code ec;
        std::filesystem::remove_all(mFolder, ec);
    }
    PrivateRuntimeFolders(const PrivateRuntimeFolders&) = delete;
    PrivateRuntimeFolders& operator=(const PrivateRuntimeFolders&) = delete;

    bool Ok() const { return !mFolder.empty(); }
    const std::filesystem::path& Folder() const { return mFolder; }

    // The names of the runtime folders, keep first (when there), then the others.
    std::vector<std::string> Names(const std::string& keep = {}) const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(mFolder)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("orlune-runtime-", 0) == 0)
                names.insert(name == keep ? names.begin() : names.end(), name);
        }
        return names;
    }

private:
    std::filesystem::path mFolder;
    std::optional<std::string> mSaved;
    std::unique_ptr<ScopedChildHome> mHome;
};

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

TEST_F(RemoteWebViewTest, AHelperThatKeepsDyingLeavesTheEditorStoppedUntilItsWindowShowsAgain)
{
    using orl::editor::RemoteWebView;
    PrivateRuntimeFolders runtime;
    ASSERT_TRUE(runtime.Ok());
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
    EXPECT_TRUE(loop.RunUntil([&] { return !ShowsNotice(*window); }, 10000)) << "the notice stays over the page";

    // One death too many within the minute: the editor says it stopped, in
    // place of the dead page's last picture, and the dead helpers' runtime
    // folders are gone.
    ASSERT_EQ(::kill(Remote(view).HelperPid(), SIGKILL), 0);
    ASSERT_TRUE(loop.RunUntil([&] { return Remote(view).IsStopped(); }, 30000));
    EXPECT_TRUE(loop.RunUntil([&] { return ShowsNotice(*window); }, 10000)) << "the host's window shows no notice";
    loop.RunUntil([] { return false; }, 2 * RemoteWebView::kRestartDelayMs);
    EXPECT_FALSE(Remote(view).IsOpen());
    EXPECT_EQ(Remote(view).HelperPid(), -1);
    EXPECT_EQ(view.loaded, RemoteWebView::kMaxRestarts + 1);
    EXPECT_TRUE(ShowsNotice(*window));
    EXPECT_TRUE(runtime.Names().empty());

    // Closed and opened again as Ardour does it (the same view, unmapped
    // and mapped): the editor starts over, and may die as often again.
    window->Unmap();
    ASSERT_TRUE(loop.RunUntil([&] { return Remote(view).IsHidden(); }, 5000));
    window->Map();
    ASSERT_TRUE(loop.RunUntil([&] { return view.loaded == RemoteWebView::kMaxRestarts + 2; }, 30000))
        << "the page never came back";
    EXPECT_FALSE(Remote(view).IsStopped());
    EXPECT_TRUE(loop.RunUntil([&] { return !Remote(view).Notice().IsShown() && !ShowsNotice(*window); }, 10000))
        << "the notice stays over the page";
    view.EvaluateJavaScript("SCVFD(4, 0.400000)");
    EXPECT_EQ(PageCalls(view, loop).size(), 1u);
    const int pid = Remote(view).HelperPid();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(loop.RunUntil([&] { return view.loaded == RemoteWebView::kMaxRestarts + 3; }, 30000));
    EXPECT_NE(Remote(view).HelperPid(), pid);

    // Opened again by the host, it works.
    view.CloseWebView();
    view.loaded = 0;
    OpenAndLoad(view);
    view.EvaluateJavaScript("SCVFD(4, 0.400000)");
    EXPECT_EQ(PageCalls(view, loop).size(), 1u);
    view.CloseWebView();
}

// The page takes seconds to come on a busy machine, and a dead helper
// leaves its last picture behind: until the page shows, the window says
// what happens, above the helper's window that waits for its page. Here the
// page keeps its web process busy for a while before it has loaded.
TEST_F(RemoteWebViewTest, UntilThePageShowsTheWindowSaysTheEditorIsLoadingOrRestarting)
{
    using orl::editor::RemoteWebView;
    RecordingWebView view;
    Watch(view);
    auto says = [&](const char* first) {
        return ShowsNotice(*window) && !Remote(view).Notice().Lines().empty() &&
               Remote(view).Notice().Lines()[0] == first;
    };
    ASSERT_NE(view.OpenWebView(window->AsParent(), 0, 0, 800, 600), nullptr);
    view.LoadHTML("<!doctype html><html><body style='background:#ffffff'><p>slow page</p><script>"
                  "var t = Date.now(); while (Date.now() - t < 3000) {}</script></body></html>");
    for (const char* notice : {RemoteWebView::kLoadingNotice, RemoteWebView::kRestartingNotice}) {
        SCOPED_TRACE(notice);
        const int loaded = view.loaded;
        EXPECT_TRUE(loop.RunUntil([&] { return says(notice) || view.loaded > loaded; }, 10000));
        EXPECT_TRUE(says(notice)) << "no notice while the editor comes";
        // Our window and the notice in it, then the helper's window beside
        // them: the notice stays above it.
        EXPECT_TRUE(loop.RunUntil([&] { return window->MappedWindowsInside() >= 3 || view.loaded > loaded; }, 10000));
        loop.RunUntil([&] { return view.loaded > loaded; }, 500); // time to draw
        ASSERT_EQ(view.loaded, loaded) << "the page did not keep its web process busy";
        EXPECT_TRUE(says(notice)) << "the helper's window covers the notice";
        ASSERT_TRUE(loop.RunUntil([&] { return view.loaded > loaded; }, 30000)) << "the page never came";
        // Until the page has drawn its first frame: WebKit's view is plain white before.
        EXPECT_TRUE(loop.RunUntil([&] { return !Remote(view).Notice().IsShown() && !ShowsNotice(*window); }, 10000))
            << "the notice stays over the page";
        if (notice == RemoteWebView::kLoadingNotice) {
            ASSERT_EQ(::kill(Remote(view).HelperPid(), SIGKILL), 0);
        }
    }
    view.CloseWebView();
}

// A helper that hangs before its page has loaded (here: stopped) is ended
// and counted as a death; a new one brings the page.
TEST_F(RemoteWebViewTest, AHelperNotReadyInTimeIsEndedAndReplaced)
{
    using orl::editor::RemoteWebView;
    RecordingWebView view;
    Watch(view);
    Remote(view).SetReadyTimeoutMs(1000);
    ASSERT_NE(view.OpenWebView(window->AsParent(), 0, 0, 800, 600), nullptr);
    view.LoadFile(kPage.c_str(), nullptr);
    const int pid = Remote(view).HelperPid();
    ASSERT_EQ(::kill(pid, SIGSTOP), 0); // before it could load anything
    ASSERT_TRUE(loop.RunUntil([&] { return !Remote(view).IsOpen(); }, 30000)) << "the stopped helper was kept";
    Remote(view).SetReadyTimeoutMs(RemoteWebView::kReadyTimeoutMs); // the next may take its time
    ASSERT_TRUE(loop.RunUntil([&] { return view.loaded == 1; }, 30000)) << "the page never came";
    EXPECT_NE(Remote(view).HelperPid(), pid);
    EXPECT_FALSE(Remote(view).IsStopped());
    EXPECT_NE(::kill(pid, 0), 0) << "the stopped helper is still there";
    view.EvaluateJavaScript("SCVFD(4, 0.400000)");
    EXPECT_EQ(PageCalls(view, loop).size(), 1u);
}

// Ardour's window is a socket that destroys itself when the window embedded
// in it goes. A helper that dies must leave a parent for the next one, also
// when the view opened before the process's X connection was ready, while
// the X server was too busy to answer for a while, or before the server had
// made the host's window; and where the host's window is gone, the page
// must not come back as a window of its own.
TEST_F(RemoteWebViewTest, AfterAHelperDiesInASocketThePageComesBackInsideItOrNotAtAll)
{
    using orl::editor::RemoteWebView;
    enum class Opened { kAtOnce, kWhileTheServerIsBusy, kBeforeTheHostsWindowIsMade };
    for (const Opened opened : {Opened::kAtOnce, Opened::kWhileTheServerIsBusy, Opened::kBeforeTheHostsWindowIsMade}) {
        SCOPED_TRACE(static_cast<int>(opened));
        // Made before the plain one goes.
        window = std::make_unique<HostWindow>(800, 600, HostWindow::Kind::Socket,
                                              opened != Opened::kBeforeTheHostsWindowIsMade);
        ASSERT_TRUE(window->Ok());
        RecordingWebView view;
        Watch(view);
        loop.tick = [&] {
            window->Pump();
            Remote(view).Pump();
        };
        if (opened == Opened::kWhileTheServerIsBusy) {
            ASSERT_EQ(::kill(xvfb.Pid(), SIGSTOP), 0);
        }
        ASSERT_NE(view.OpenWebView(window->AsParent(), 0, 0, 800, 600), nullptr);
        view.LoadFile(kPage.c_str(), nullptr);
        // Far longer than the host's thread may ever wait.
        if (opened == Opened::kWhileTheServerIsBusy) {
            loop.RunUntil([] { return false; }, 500);
            ASSERT_EQ(::kill(xvfb.Pid(), SIGCONT), 0);
        }
        if (opened == Opened::kBeforeTheHostsWindowIsMade) {
            loop.RunUntil([] { return false; }, 500);
            window->Make();
        }
        ASSERT_TRUE(loop.RunUntil([&] { return view.loaded == 1; }, 30000));
        const int topLevels = window->MappedTopLevels(); // the host's window alone
        ASSERT_GE(topLevels, 1);

        ASSERT_EQ(::kill(Remote(view).HelperPid(), SIGKILL), 0);
        ASSERT_TRUE(loop.RunUntil([&] { return view.loaded == 2; }, 30000)) << "the page never came back";
        EXPECT_TRUE(window->Exists()) << "the socket lost its embedded window";
        EXPECT_EQ(window->ChildCount(), 1);
        EXPECT_EQ(window->MappedTopLevels(), topLevels) << "the page stands on its own";
        view.EvaluateJavaScript("SCVFD(4, 0.400000)");
        EXPECT_EQ(PageCalls(view, loop).size(), 1u) << "the new helper draws the page";

        // The host's window goes with the page in it: the helper ends and none
        // takes its place.
        window->Destroy();
        ASSERT_TRUE(loop.RunUntil([&] { return !Remote(view).IsOpen(); }, 30000));
        loop.RunUntil([] { return false; }, 4 * RemoteWebView::kRestartDelayMs);
        EXPECT_FALSE(Remote(view).IsOpen());
        EXPECT_EQ(Remote(view).HelperPid(), -1);
        EXPECT_EQ(window->MappedTopLevels(), topLevels - 1) << "a page stands on its own";
        EXPECT_EQ(view.loaded, 2);
        view.CloseWebView();
    }
}

// A host destroys its window whenever it likes (Ardour: a plug-in removed,
// its window closed), and the helper's window inside it goes too, while the
// helper still has requests for it on their way. The helper ends quietly,
// as one whose window is gone, not on the X error GDK would end it with.
TEST_F(RemoteWebViewTest, AHelperWhoseWindowTheHostDestroysEndsQuietly)
{
    PrivateRuntimeFolders runtime;
    ASSERT_TRUE(runtime.Ok());
    int ours = -1;
    int theirs = -1;
    ASSERT_TRUE(platform::MessageChannel::MakePair(ours, theirs));
    platform::ChildProcess helper;
    std::string error;
    const bool started = helper.Start(platform::HelperProgramPath(), {"--editor"}, theirs, error);
    ::close(theirs);
    ASSERT_TRUE(started) << error;
    platform::MessageChannel channel(ours);
    // As the plug-in does: every navigation the page asks for is allowed.
    auto waitFor = [&](ui::UiMsg type) {
        for (int i = 0; i < 300; ++i) {
            std::vector<platform::ChannelMessage> messages;
            channel.WaitReadable(100);
            channel.Receive(messages);
            for (const platform::ChannelMessage& m : messages) {
                if (m.type == static_cast<uint32_t>(type))
                    return true;
                if (m.type == static_cast<uint32_t>(ui::UiMsg::kDecidePolicy))
                    channel.Send(static_cast<uint32_t>(ui::UiMsg::kPolicyDecision),
                                 ui::EncodePayload({{"id", nlohmann::json::parse(m.payload).value("id", 0)},
                                                    {"allow", true},
                                                    {"download", false}}));
            }
        }
        return false;
    };
    channel.Send(static_cast<uint32_t>(ui::UiMsg::kOpen),
                 ui::EncodePayload({{"parent", window->Id()}, {"w", 800}, {"h", 600}}));
    channel.Send(static_cast<uint32_t>(ui::UiMsg::kLoadHTML),
                 "<!doctype html><html><body><p>page</p><script>setInterval(function () {"
                 " document.body.style.background = Date.now() % 2 ? '#123' : '#321'; }, 5);</script></body></html>");
    ASSERT_TRUE(waitFor(ui::UiMsg::kLoaded)) << "the page never loaded";
    window->Destroy(); // while the page draws
    EXPECT_TRUE(helper.WaitForExit(20000)) << "the helper outlived its window";
    EXPECT_EQ(helper.ExitDescription(), "exit 4");
    helper.Terminate();
}

// Without a runtime folder of the desktop's, each helper makes one; a
// helper that is killed cannot remove its own, so the next one removes the
// folders whose helper has ended, and only those.
TEST_F(RemoteWebViewTest, RuntimeFoldersLeftByEndedHelpersGoWhenTheNextStarts)
{
    PrivateRuntimeFolders runtime;
    ASSERT_TRUE(runtime.Ok());
    const std::filesystem::path& tmp = runtime.Folder();
    for (const char* name : {"orlune-runtime-left", "orlune-runtime-live"}) {
        std::filesystem::create_directory(tmp / name);
        std::ofstream(tmp / name / "lock") << "";
    }
    const int live = ::open((tmp / "orlune-runtime-live/lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(live, LOCK_EX | LOCK_NB), 0); // a helper of another editor, running

    RecordingWebView view;
    OpenAndLoad(view);
    std::vector<std::string> folders = runtime.Names("orlune-runtime-live");
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0], "orlune-runtime-live");
    const std::string first = folders[1]; // the helper's own

    ASSERT_EQ(::kill(Remote(view).HelperPid(), SIGKILL), 0);
    ASSERT_TRUE(loop.RunUntil([&] { return view.loaded == 2; }, 30000));
    folders = runtime.Names("orlune-runtime-live");
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0], "orlune-runtime-live");
    EXPECT_NE(folders[1], first) << "the killed helper's folder is still there";

    view.CloseWebView();
    ::close(live);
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

// The page's scripts read the page's own folder and nothing else: no other
// local file, no web server (here one on this machine, which no connection
// may reach).
TEST_F(RemoteWebViewTest, ThePageReachesOnlyItsOwnFolder)
{
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(server, 4), 0);
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string web = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

    RecordingWebView view; // the instrument names no scheme of its own
    OpenAndLoad(view);
    EXPECT_EQ(PageText(view, loop, "location.protocol"), "orlune:");
    const std::string script =
        "Promise.allSettled([fetch('style.css'), fetch('file:///etc/hostname'), fetch('" + web + "'),"
        " new Promise(function (ok, no) { var x = new XMLHttpRequest(); x.onload = ok; x.onerror = no;"
        " x.open('GET', '" + web + "x'); x.send(); })])"
        ".then(function (r) { IPluginSendMsg({msg: 'fetched', results: r.map(function (x) {"
        " return x.status === 'fulfilled' ? (x.value.status || 'loaded') : 'refused'; })}); });";
    view.EvaluateJavaScript(script.c_str());
    ASSERT_TRUE(loop.RunUntil([&] { return !view.messages.empty(); }, 30000));
    EXPECT_EQ(nlohmann::json::parse(view.messages[0]),
              nlohmann::json::parse(R"({"msg":"fetched","results":[200,"refused","refused","refused"]})"));
    EXPECT_LT(::accept(server, nullptr, nullptr), 0) << "the page reached the web server";
    ::close(server);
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
