// The headless web view: the state a real view keeps, script recording and
// dropping, page messages, page-file resolution and download locations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/HeadlessWebView.h"

namespace {

// Callbacks land as tagged strings in one list, so a test checks their order and payload together,
// and events.back() is the latest one.
class RecordingView : public plugin::IWebView {
public:
    explicit RecordingView(const char* scheme = "") : IWebView(true, false, scheme) {}
    // The cast is unchecked, so it holds only while the platform part really is a HeadlessWebView.
    plugin::HeadlessWebView& Headless() { return *static_cast<plugin::HeadlessWebView*>(GetPlatformPart()); }

    void OnWebViewReady() override { events.push_back("ready"); }
    void OnWebContentLoaded() override { events.push_back("loaded"); }
    void OnMessageFromWebView(const char* json) override { events.push_back(std::string("msg:") + json); }
    bool FindBundleResource(const char* fileName, const char* ext, WDL_String& path, const char* bundleID) override
    {
        // The lookup is logged before it is decided, so a failed one leaves an entry too. All
        // three strings must be non-null, since each is built into a std::string.
        events.push_back(std::string("find:") + fileName + "|" + ext + "|" + bundleID);
        if (std::string(bundleID) != "com.example.known")
            return IWebView::FindBundleResource(fileName, ext, path, bundleID);
        // No such file has to exist: "web/index.html" simply becomes
        // "/b/Contents/Resources/web/index.html".
        path.Set((std::string("/b/Contents/Resources/") + fileName).c_str());
        return true;
    }

    std::vector<std::string> events;
};

TEST(HeadlessWebView, ReportsReadyAndLoadedAndDropsScriptsUntilLoaded)
{
    RecordingView view;
    auto& headless = view.Headless();
    // A script sent before the view is open is dropped, not queued: it never turns up in
    // Scripts(), even after the page has loaded.
    view.EvaluateJavaScript("early()");
    EXPECT_FALSE(headless.IsOpen());

    view.SetEnableDevTools(true);
    EXPECT_NE(view.OpenWebView(nullptr, 0, 0, 1180, 760), nullptr);
    EXPECT_TRUE(headless.DevToolsEnabled());
    // The ready callback has already run by the time OpenWebView returns, and nothing has been
    // reported as loaded yet.
    EXPECT_EQ(view.events, std::vector<std::string>{"ready"});
    // Loading stays pending until the test calls FinishLoading(), which leaves a window in which
    // "during()" must be dropped.
    view.LoadHTML("<p>hi</p>");
    EXPECT_TRUE(headless.IsLoading());
    view.EvaluateJavaScript("during()");
    EXPECT_TRUE(headless.FinishLoading());
    EXPECT_FALSE(headless.FinishLoading()); // nothing loading any more
    view.EvaluateJavaScript("after()");

    EXPECT_EQ(headless.Scripts(), std::vector<std::string>{"after()"});
    EXPECT_EQ(headless.DroppedScripts(), (std::vector<std::string>{"early()", "during()"}));
    EXPECT_EQ(view.events.back(), "loaded");
    EXPECT_EQ(headless.LoadedCount(), 1);

    std::string answer;
    // The lambda writes to answer by reference, so answer has to outlive the AnswerScripts() call
    // that delivers the result. A null result is mapped to text because a std::string cannot be
    // assigned from null.
    view.EvaluateJavaScript("probe()", [&answer](const char* result) { answer = result ? result : "(null)"; });
    headless.AnswerScripts("{\"iw\":1180}");
    EXPECT_EQ(answer, "{\"iw\":1180}");

    headless.PostMessageFromPage(R"({"msg":"SPVFUI"})");
    EXPECT_EQ(view.events.back(), R"(msg:{"msg":"SPVFUI"})");

    view.SetWebViewBounds(0, 0, 910, 650, 1.0f);
    EXPECT_EQ(headless.GetBounds().w, 910.f);
    view.EnableScroll(false);
    EXPECT_FALSE(headless.ScrollEnabled());
    view.HideWebView(true);
    EXPECT_TRUE(headless.IsHidden());

    view.CloseWebView();
    headless.PostMessageFromPage("{}"); // no page any more
    view.EvaluateJavaScript("closed()");
    // The last event is still the message from before closing, so "{}" was not delivered.
    EXPECT_EQ(view.events.back(), R"(msg:{"msg":"SPVFUI"})");
    EXPECT_EQ(headless.DroppedScripts().back(), "closed()");
}

TEST(HeadlessWebView, LoadFileResolvesThePageAndItsFolder)
{
    RecordingView view;
    view.OpenWebView(nullptr, 0, 0, 100, 100);
    WDL_String root;
    view.GetWebRoot(root);
    EXPECT_STREQ(root.Get(), "");

    view.LoadFile("/opt/orlune/web/index.html");
    auto load = view.Headless().LastLoad();
    EXPECT_EQ(load.kind, plugin::HeadlessWebView::LoadKind::File);
    EXPECT_EQ(load.text, "file:/opt/orlune/web/index.html");
    // The folder URL keeps its trailing slash, while GetWebRoot() gives the plain path without
    // scheme or slash.
    EXPECT_EQ(load.folderURL, "file:/opt/orlune/web/");
    view.GetWebRoot(root);
    EXPECT_STREQ(root.Get(), "/opt/orlune/web");

    view.LoadFile("index.html", "com.example.known");
    // For a bare name with a bundle ID, LoadFile puts "web/" in front and passes the extension
    // separately before asking FindBundleResource.
    EXPECT_EQ(view.events.back(), "find:web/index.html|html|com.example.known");
    load = view.Headless().LastLoad();
    EXPECT_EQ(load.text, "file:/b/Contents/Resources/web/index.html");
    view.GetWebRoot(root);
    EXPECT_STREQ(root.Get(), "/b/Contents/Resources/web");

    // A bundle nobody registered: the path stays empty.
    view.LoadFile("index.html", "com.example.unknown");
    // The failed lookup must clear the root; otherwise the folder of the page loaded before would
    // still be reported.
    view.GetWebRoot(root);
    EXPECT_STREQ(root.Get(), "");

    RecordingView schemed("orl");
    schemed.OpenWebView(nullptr, 0, 0, 100, 100);
    schemed.LoadFile("/p/web/index.html");
    // The scheme given to the constructor replaces "file" in the URL and the path is left as it
    // was.
    EXPECT_EQ(schemed.Headless().LastLoad().text, "orl:/p/web/index.html");
}

TEST(HeadlessWebView, DownloadPathIsAFreshPrivateFolderHoldingOnlyTheLeafName)
{
    // The process ID keeps test runs going on at the same time out of each other's folder.
    const std::filesystem::path tmp = std::filesystem::temp_directory_path() / ("orl-dl-" + std::to_string(::getpid()));
    std::filesystem::create_directories(tmp);
    const char* previous = std::getenv("TMPDIR");
    // The value is copied before setenv, which may invalidate the pointer getenv returned. After
    // that, previous is only compared with null.
    const std::string saved = previous ? previous : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);

    RecordingView view;
    WDL_String first, second, evil;
    view.OnGetLocalDownloadPathForFile("report.pdf", first);
    view.OnGetLocalDownloadPathForFile("report.pdf", second);
    // The parent steps must not survive: the result has to be tmp, a fresh folder, then "passwd".
    view.OnGetLocalDownloadPathForFile("../../etc/passwd", evil);

    // An unset variable is restored by unsetting it, because an empty TMPDIR is not the same as
    // none.
    if (previous)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");

    const std::filesystem::path a(first.Get()), b(second.Get()), c(evil.Get());
    EXPECT_EQ(a.filename(), "report.pdf");
    // The same name asked for twice gets two folders, so a second download cannot overwrite the
    // first.
    EXPECT_NE(a.parent_path(), b.parent_path());
    EXPECT_EQ(a.parent_path().parent_path(), tmp);
    EXPECT_EQ(c.filename(), "passwd");
    EXPECT_EQ(c.parent_path().parent_path(), tmp);
    const auto perms = std::filesystem::status(a.parent_path()).permissions();
    // The mask leaves only the nine read, write and execute bits, which must be exactly 0700:
    // nothing for group or others.
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(tmp);
}

} // namespace
