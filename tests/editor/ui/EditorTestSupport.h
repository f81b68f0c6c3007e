#pragma once
// Shared by the editor's tests: the remote web view installed for the life of
// a test, and reading what the test page recorded.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "editor/RemoteWebView.h"
#include "platform/IWebView.h"
#include "tests/editor/ui/XTestSupport.h"

namespace orl::test {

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
