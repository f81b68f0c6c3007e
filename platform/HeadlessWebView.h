#pragma once
// A web view without a window, for tests only (it keeps every script it is
// sent, so it grows without bound in a running instance; tests install it
// with SetWebViewImplFactory(&HeadlessWebView::Make)). It keeps the state a
// real view would have (open, loading, bounds, the last load), records every
// script it evaluates and every one it drops while closed or loading, and
// lets a test play the page: post page messages, finish a load, answer
// scripts. Main thread only.
#include <functional>
#include <string>
#include <vector>

#include "platform/IWebView.h"

namespace plugin {

class HeadlessWebView final : public IWebViewImpl {
public:
    struct Bounds {
        float x = 0, y = 0, w = 0, h = 0, scale = 1;
    };
    enum class LoadKind { None, HTML, URL, File };
    struct Load {
        LoadKind kind = LoadKind::None;
        std::string text;      // the HTML, the URL or the page URL
        std::string folderURL; // File loads only
    };

    explicit HeadlessWebView(IWebView& owner) : IWebViewImpl(owner) {}
    ~HeadlessWebView() override;
    // A WebViewImplFactory.
    static std::unique_ptr<IWebViewImpl> Make(IWebView& owner);

    void* OpenWebView(void* parent, float x, float y, float w, float h, float scale) override;
    void CloseWebView() override;
    void HideWebView(bool hide) override { mHidden = hide; }
    void LoadHTML(const char* html) override;
    void LoadURL(const char* url) override;
    void LoadFileURL(const std::string& pageURL, const std::string& folderURL) override;
    void ReloadPageContent() override;
    void EvaluateJavaScript(const char* script, std::function<void(const char*)> completion) override;
    void EnableScroll(bool enable) override { mScrollEnabled = enable; }
    void EnableInteraction(bool enable) override { mInteractionEnabled = enable; }
    void SetWebViewBounds(float x, float y, float w, float h, float scale) override;

    // --- the page's side, for tests ---
    // Ends the load under way: the view stops loading and the owner's
    // OnWebContentLoaded() runs. False when nothing was loading.
    bool FinishLoading();
    // Delivers one page message as the page's IPluginSendMsg would; ignored
    // while the view is closed.
    void PostMessageFromPage(const char* json);
    // Completes the scripts that asked for a result, in order, with result.
    void AnswerScripts(const char* result);

    bool IsOpen() const { return mOpen; }
    bool IsLoading() const { return mLoading; }
    bool IsHidden() const { return mHidden; }
    bool ScrollEnabled() const { return mScrollEnabled; }
    bool InteractionEnabled() const { return mInteractionEnabled; }
    bool DevToolsEnabled() const { return mDevTools; }
    const Bounds& GetBounds() const { return mBounds; }
    const Load& LastLoad() const { return mLastLoad; }
    int ReadyCount() const { return mReadyCount; }
    int LoadedCount() const { return mLoadedCount; }

    // Scripts evaluated in the page, in order, and those dropped.
    const std::vector<std::string>& Scripts() const { return mScripts; }
    const std::vector<std::string>& DroppedScripts() const { return mDropped; }
    void ClearScripts();

private:
    void StartLoad(LoadKind kind, std::string text, std::string folderURL);

    bool mOpen = false;
    bool mLoading = false;
    bool mHidden = false;
    bool mScrollEnabled = true;
    bool mInteractionEnabled = true;
    bool mDevTools = false;
    int mViewToken = 0; // what OpenWebView hands out as the platform view
    Bounds mBounds;
    Load mLastLoad;
    int mReadyCount = 0;
    int mLoadedCount = 0;
    std::vector<std::string> mScripts;
    std::vector<std::string> mDropped;
    std::vector<std::function<void(const char*)>> mPendingAnswers;
};

} // namespace plugin
