#pragma once
// Shared by the editor's tests: the remote web view installed for the life of
// a test, and reading what the test page recorded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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

// Every IWebView made while it exists drives the UI helper program.
struct ScopedRemoteWebViews {
    ScopedRemoteWebViews() { orl::editor::InstallRemoteWebView(); }
    ~ScopedRemoteWebViews() { plugin::SetWebViewImplFactory(nullptr); }
};

inline orl::editor::RemoteWebView& Remote(plugin::IWebView& view)
{
    return *dynamic_cast<orl::editor::RemoteWebView*>(view.GetPlatformPart());
}

// Runs the page's function and waits for the text it returns ("" on timeout).
inline std::string PageText(plugin::IWebView& view, TestRunLoop& loop, const char* script)
{
    bool answered = false;
    std::string text;
    view.EvaluateJavaScript(script, [&](const char* result) {
        answered = true;
        text = result ? result : "";
    });
    loop.RunUntil([&] { return answered; }, 10000);
    return text;
}

// The calls the test page recorded, as [[name, args...], ...].
inline nlohmann::json PageCalls(plugin::IWebView& view, TestRunLoop& loop)
{
    const nlohmann::json calls = nlohmann::json::parse(PageText(view, loop, "orlCalls()"), nullptr, false);
    return calls.is_array() ? calls : nlohmann::json::array();
}

} // namespace orl::test
