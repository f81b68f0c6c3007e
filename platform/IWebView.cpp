#include "platform/IWebView.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <stdlib.h>

namespace plugin {

namespace {

// No window to show a page in: nothing opens, nothing loads, and every
// script is dropped on arrival (the pump sends meter values on every tick,
// editor or not).
class WindowlessWebView final : public IWebViewImpl {
public:
    explicit WindowlessWebView(IWebView& owner) : IWebViewImpl(owner) {}

    void* OpenWebView(void*, float, float, float, float, float) override { return nullptr; }
    void CloseWebView() override {}
    void HideWebView(bool) override {}
    void LoadHTML(const char*) override {}
    void LoadURL(const char*) override {}
    void LoadFileURL(const std::string&, const std::string&) override {}
    void ReloadPageContent() override {}
    void EvaluateJavaScript(const char*, std::function<void(const char*)>) override {}
    void EnableScroll(bool) override {}
    void EnableInteraction(bool) override {}
    void SetWebViewBounds(float, float, float, float, float) override {}
};

std::unique_ptr<IWebViewImpl> MakeWindowless(IWebView& owner)
{
    return std::make_unique<WindowlessWebView>(owner);
}

WebViewImplFactory gFactory = &MakeWindowless;

std::size_t LastSeparator(const std::string& path)
{
    return path.find_last_of("/\\");
}

} // namespace

void SetWebViewImplFactory(WebViewImplFactory factory)
{
    gFactory = factory ? factory : &MakeWindowless;
}

void IWebViewImpl::LoadFile(const char* fileName, const char* bundleID)
{
    const std::string name = fileName ? fileName : "";
    std::string fullPath;
    if (bundleID && *bundleID) {
        // The extension is what follows the last "." after the last separator.
        const std::size_t sep = LastSeparator(name);
        const std::size_t dot = name.find_last_of('.');
        const std::string ext =
            (dot != std::string::npos && (sep == std::string::npos || dot > sep)) ? name.substr(dot + 1) : "";
        WDL_String found;
        if (mIWebView.FindBundleResource(("web/" + name).c_str(), ext.c_str(), found, bundleID))
            fullPath = found.Get();
    } else {
        fullPath = name;
    }
    // A module loaded through a relative path names its page relatively; a
    // URL needs the absolute path (from the current folder, as the path meant).
    if (!fullPath.empty() && fullPath.front() != '/') {
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(fullPath, ec);
        if (!ec)
            fullPath = absolute.string();
    }

    const std::size_t sep = LastSeparator(fullPath);
    mWebRoot = sep == std::string::npos ? std::string() : fullPath.substr(0, sep);

    const std::string& scheme = mIWebView.GetCustomUrlScheme();
    const std::string prefix = scheme.empty() ? std::string("file:") : scheme + ":";
    // The page may read its own folder: the full path up to its last
    // separator (removing the file name as text would also cut a folder of
    // the same name, or leave nothing for an absolute path).
    const std::string folderURL = prefix + (sep == std::string::npos ? std::string() : fullPath.substr(0, sep + 1));
    const std::string pageURL = prefix + fullPath;
    LoadFileURL(pageURL, folderURL);
}

void IWebViewImpl::GetLocalDownloadPathForFile(const char* fileName, WDL_String& localPath)
{
    localPath.Set("");
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = (tmp && *tmp) ? tmp : "/tmp";
    if (folder.back() != '/')
        folder += '/';
    folder += "orlune-download-XXXXXX";
    if (!::mkdtemp(folder.data()))
        return;
    std::string leaf = fileName ? fileName : "";
    if (const std::size_t sep = LastSeparator(leaf); sep != std::string::npos)
        leaf.erase(0, sep + 1);
    if (leaf.empty() || leaf == "." || leaf == "..")
        leaf = "download";
    localPath.Set((folder + "/" + leaf).c_str());
}

IWebView::IWebView(bool opaque, bool enableDevTools, const char* customUrlScheme)
    : mOpaque(opaque)
    , mEnableDevTools(enableDevTools)
    , mCustomUrlScheme(customUrlScheme ? customUrlScheme : "")
    , mImpl(gFactory(*this))
{
}

IWebView::~IWebView() = default;

void* IWebView::OpenWebView(void* parent, float x, float y, float w, float h, float scale)
{
    return mImpl->OpenWebView(parent, x, y, w, h, scale);
}

void IWebView::CloseWebView() { mImpl->CloseWebView(); }
void IWebView::HideWebView(bool hide) { mImpl->HideWebView(hide); }
void IWebView::LoadHTML(const char* html) { mImpl->LoadHTML(html ? html : ""); }
void IWebView::LoadURL(const char* url) { mImpl->LoadURL(url ? url : ""); }
void IWebView::LoadFile(const char* fileName, const char* bundleID) { mImpl->LoadFile(fileName, bundleID); }
void IWebView::ReloadPageContent() { mImpl->ReloadPageContent(); }

void IWebView::EvaluateJavaScript(const char* script, std::function<void(const char*)> completion)
{
    mImpl->EvaluateJavaScript(script ? script : "", std::move(completion));
}

void IWebView::EnableScroll(bool enable) { mImpl->EnableScroll(enable); }
void IWebView::EnableInteraction(bool enable) { mImpl->EnableInteraction(enable); }

void IWebView::SetWebViewBounds(float x, float y, float w, float h, float scale)
{
    mImpl->SetWebViewBounds(x, y, w, h, scale);
}

void IWebView::GetWebRoot(WDL_String& path) const { path.Set(mImpl->GetWebRoot().c_str()); }

void IWebView::OnGetLocalDownloadPathForFile(const char* fileName, WDL_String& localPath)
{
    IWebViewImpl::GetLocalDownloadPathForFile(fileName, localPath);
}

} // namespace plugin
