#pragma once
// Shared by the editor's tests: the remote web view installed for the life of
// a test, and reading what the test page recorded.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "editor/RemoteWebView.h"
#include "platform/IWebView.h"
#include "tests/editor/ui/XTestSupport.h"

namespace orl::test {

// While it exists, programs started from here keep their settings and log
// in folder (HOME, XDG_CONFIG_HOME, TMPDIR), never in the user's.
class ScopedChildHome {
public:
    explicit ScopedChildHome(const std::filesystem::path& folder)
    {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "TMPDIR"}) {
            const char* value = std::getenv(name);
            mSaved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
            ::setenv(name, folder.c_str(), 1);
        }
    }
    ~ScopedChildHome()
    {
        for (const auto& [name, value] : mSaved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    ScopedChildHome(const ScopedChildHome&) = delete;
    ScopedChildHome& operator=(const ScopedChildHome&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> mSaved;
};

// A copy of the built Orlune bundle in a fresh folder below /tmp, its page
// replaced by html; removed with the object.
class BundleCopy {
public:
    explicit BundleCopy(const std::string& html)
    {
        char pattern[] = "/tmp/orl-editor-bundle-XXXXXX";
        if (!::mkdtemp(pattern))
            return;
        mFolder = pattern;
        std::filesystem::copy(ORL_ORLUNE_BUNDLE, Bundle(), std::filesystem::copy_options::recursive);
        std::filesystem::create_directories(Bundle() / "Contents/Resources/web");
        std::ofstream(Bundle() / "Contents/Resources/web/index.html") << html;
    }
    ~BundleCopy()
    {
        std::error_code ec;
        if (!mFolder.empty())
            std::filesystem::remove_all(mFolder, ec);
    }
    BundleCopy(const BundleCopy&) = delete;
    BundleCopy& operator=(const BundleCopy&) = delete;

    bool Ok() const { return !mFolder.empty(); }
    const std::filesystem::path& Folder() const { return mFolder; }
    std::filesystem::path Bundle() const { return mFolder / "Orlune.vst3"; }

private:
    std::filesystem::path mFolder;
};

// Every IWebView made while it exists drives the UI helper program.
struct ScopedRemoteWebViews {
    ScopedRemoteWebViews() { orl::editor::InstallRemoteWebView(); }
    ~ScopedRemoteWebViews() { plugin::SetWebViewImplFactory(nullptr); }
};

// Whether pixels (as HostWindow::Pixels reads them) show the editor's
// notice: its background almost everywhere, and text on it.
inline bool ShowsNotice(const std::vector<uint32_t>& pixels)
{
    std::size_t background = 0;
    std::size_t text = 0;
    for (uint32_t pixel : pixels) {
        background += pixel == editor::EditorNotice::kBackground;
        text += pixel == editor::EditorNotice::kText;
    }
    return !pixels.empty() && background > pixels.size() * 9 / 10 && text > 100;
}

inline bool ShowsNotice(const HostWindow& window)
{
    return ShowsNotice(window.Pixels());
}

inline orl::editor::RemoteWebView& Remote(plugin::IWebView& view)
{
    return *dynamic_cast<orl::editor::RemoteWebView*>(view.GetPlatformPart());
}

// Runs the page's function and waits for the text it returns ("" on timeout).
// The answer may come after a timeout: it then lands in shared state.
inline std::string PageText(plugin::IWebView& view, TestRunLoop& loop, const char* script)
{
    struct Answer {
        bool answered = false;
        std::string text;
    };
    auto answer = std::make_shared<Answer>();
    view.EvaluateJavaScript(script, [answer](const char* result) {
        answer->answered = true;
        answer->text = result ? result : "";
    });
    loop.RunUntil([&] { return answer->answered; }, 30000);
    return answer->text;
}

// The calls the test page recorded, as [[name, args...], ...].
inline nlohmann::json PageCalls(plugin::IWebView& view, TestRunLoop& loop)
{
    const nlohmann::json calls = nlohmann::json::parse(PageText(view, loop, "orlCalls()"), nullptr, false);
    return calls.is_array() ? calls : nlohmann::json::array();
}

} // namespace orl::test
