// A page named by a relative path (a host that loaded the plug-in through a
// relative path) loads from the absolute path it means.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/HeadlessWebView.h"

namespace {

TEST(WebViewLoadFile, ARelativePageBecomesAnAbsoluteFileUrl)
{
    plugin::IWebView view;
    auto& headless = *static_cast<plugin::HeadlessWebView*>(view.GetPlatformPart());
    view.OpenWebView(nullptr, 0, 0, 100, 100);
    view.LoadFile("bundle/Contents/Resources/web/index.html");
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(headless.LastLoad().text, "file:" + cwd + "/bundle/Contents/Resources/web/index.html");
    EXPECT_EQ(headless.LastLoad().folderURL, "file:" + cwd + "/bundle/Contents/Resources/web/");
    WDL_String root;
    view.GetWebRoot(root);
    EXPECT_EQ(std::string(root.Get()), cwd + "/bundle/Contents/Resources/web");
}

} // namespace
