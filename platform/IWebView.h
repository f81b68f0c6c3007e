#pragma once
// The editor's web view: IWebView is the facade the editor delegate talks to;
// it owns one platform part (IWebViewImpl) that creates and drives the real
// view. Everything here runs on the main thread.
//
// The platform part is made by a process-wide factory. By default it is a
// view without a window: it opens nothing and drops every script without
// keeping it, so that an instance whose editor is never opened holds no
// growing page traffic. Tests install the recording headless view
// (HeadlessWebView.h); the plug-in's factory installs the desktop view
// (editor/RemoteWebView.h) before the first instance is made.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/WDL_String.h"

namespace plugin {

class IWebView;

// Platform part of one IWebView.
class IWebViewImpl {
public:
    explicit IWebViewImpl(IWebView& owner) : mIWebView(owner) {}
    virtual ~IWebViewImpl() = default;
    IWebViewImpl(const IWebViewImpl&) = delete;
    IWebViewImpl& operator=(const IWebViewImpl&) = delete;

    // Creates the view with that frame and calls OnWebViewReady() on the owner;
    // returns the platform view (the caller adds it to a parent).
    virtual void* OpenWebView(void* parent, float x, float y, float w, float h, float scale) = 0;
    virtual void CloseWebView() = 0;
    virtual void HideWebView(bool hide) = 0;
    virtual void LoadHTML(const char* html) = 0;
    virtual void LoadURL(const char* url) = 0;
    // Loads pageURL and lets the page read every file below folderURL. With a
    // custom scheme the two are URLs in that scheme.
    virtual void LoadFileURL(const std::string& pageURL, const std::string& folderURL) = 0;
    virtual void ReloadPageContent() = 0;
    // Dropped without notice while there is no view or a page is loading.
    virtual void EvaluateJavaScript(const char* script, std::function<void(const char*)> completion) = 0;
    virtual void EnableScroll(bool enable) = 0;
    virtual void EnableInteraction(bool enable) = 0;
    virtual void SetWebViewBounds(float x, float y, float w, float h, float scale) = 0;

    // Resolves the page file (bundle resource "web/<fileName>" when bundleID
    // is given, else fileName itself), sets the web root and calls LoadFileURL.
    void LoadFile(const char* fileName, const char* bundleID);
    const std::string& GetWebRoot() const { return mWebRoot; }

    // A fresh private folder (mode 0700) in $TMPDIR (else /tmp) and the file's
    // name inside it; only the last component of fileName is used, so a name
    // from a web server cannot point elsewhere. Empty when no folder could be
    // created.
    static void GetLocalDownloadPathForFile(const char* fileName, WDL_String& localPath);

protected:
    IWebView& mIWebView;
    std::string mWebRoot;
};

using WebViewImplFactory = std::unique_ptr<IWebViewImpl> (*)(IWebView& owner);
// Main thread, before any editor opens. nullptr restores the default.
void SetWebViewImplFactory(WebViewImplFactory factory);

class IWebView {
public:
    IWebView(bool opaque = true, bool enableDevTools = false, const char* customUrlScheme = "");
    virtual ~IWebView();
    IWebView(const IWebView&) = delete;
    IWebView& operator=(const IWebView&) = delete;

    // main thread; each forwards to the platform part
    void* OpenWebView(void* parent, float x, float y, float w, float h, float scale = 1.0f);
    void CloseWebView();
    void HideWebView(bool hide);
    void LoadHTML(const char* html);
    void LoadURL(const char* url);
    void LoadFile(const char* fileName, const char* bundleID = nullptr);
    void ReloadPageContent();
    void EvaluateJavaScript(const char* script, std::function<void(const char*)> completion = {});
    void EnableScroll(bool enable);
    void EnableInteraction(bool enable);
    void SetWebViewBounds(float x, float y, float w, float h, float scale = 1.0f);
    void GetWebRoot(WDL_String& path) const;

    bool IsOpaque() const { return mOpaque; }
    // Read when the view is opened: developer extras and the context menu.
    bool GetEnableDevTools() const { return mEnableDevTools; }
    void SetEnableDevTools(bool enable) { mEnableDevTools = enable; }
    const std::string& GetCustomUrlScheme() const { return mCustomUrlScheme; }

    IWebViewImpl* GetPlatformPart() const { return mImpl.get(); }

    // main thread: called by the platform part
    virtual void OnWebViewReady() {}
    virtual void OnWebContentLoaded() {}
    virtual void OnMessageFromWebView(const char* /*json*/) {}
    virtual bool OnCanNavigateToURL(const char* /*url*/) { return true; }
    virtual bool OnCanDownloadMIMEType(const char* /*mimeType*/) { return false; }
    virtual void OnGetLocalDownloadPathForFile(const char* fileName, WDL_String& localPath);
    virtual void OnDownloadedFile(const char* /*path*/) {}
    virtual void OnFailedToDownloadFile(const char* /*path*/) {}
    virtual void OnReceivedData(std::size_t /*numBytesReceived*/, std::size_t /*totalNumBytes*/) {}

    // Finds fileName (with extension ext) in the resources of the bundle with
    // that identifier; true and the full path when the file exists. The
    // default knows no bundles; the editor delegate answers with the
    // framework's bundle lookup.
    virtual bool FindBundleResource(const char* /*fileName*/, const char* /*ext*/, WDL_String& path,
                                    const char* /*bundleID*/)
    {
        path.Set("");
        return false;
    }

private:
    bool mOpaque;
    bool mEnableDevTools;
    std::string mCustomUrlScheme;
    std::unique_ptr<IWebViewImpl> mImpl;
};

} // namespace plugin
