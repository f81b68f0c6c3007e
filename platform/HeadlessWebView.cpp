/*
 * Plays a view's life in memory: once opened, a load stays under way until FinishLoading, scripts
 * sent meanwhile are dropped, and accepted ones hold their completions until AnswerScripts. Owner
 * callbacks run synchronously inside these calls.
 */
#include "platform/HeadlessWebView.h"

#include <memory>
#include <utility>

namespace plugin {

HeadlessWebView::~HeadlessWebView() = default;

std::unique_ptr<IWebViewImpl> HeadlessWebView::Make(IWebView& owner)
{
    return std::make_unique<HeadlessWebView>(owner);
}

void* HeadlessWebView::OpenWebView(void* /*parent*/, float x, float y, float w, float h, float scale)
{
    mOpen = true;
    mLoading = false;
    mHidden = false;
    mDevTools = mIWebView.GetEnableDevTools();
    mBounds = {x, y, w, h, scale};
    ++mReadyCount;
    // Comes after the state is set: a load started from this callback would be ignored if mOpen
    // were still false.
    mIWebView.OnWebViewReady();
    return &mViewToken;
}

void HeadlessWebView::CloseWebView()
{
    mOpen = false;
    mLoading = false;
    // Waiting completions are discarded uncalled; mLastLoad stays, so a reopened view can reload
    // it.
    mPendingAnswers.clear();
}

void HeadlessWebView::StartLoad(LoadKind kind, std::string text, std::string folderURL)
{
    if (!mOpen)
        return;
    // A new load replaces the one under way.
    mLastLoad = {kind, std::move(text), std::move(folderURL)};
    mLoading = true;
}

void HeadlessWebView::LoadHTML(const char* html) { StartLoad(LoadKind::HTML, html, {}); }
void HeadlessWebView::LoadURL(const char* url) { StartLoad(LoadKind::URL, url, {}); }

void HeadlessWebView::LoadFileURL(const std::string& pageURL, const std::string& folderURL)
{
    StartLoad(LoadKind::File, pageURL, folderURL);
}

void HeadlessWebView::ReloadPageContent()
{
    if (mOpen && mLastLoad.kind != LoadKind::None)
        mLoading = true;
}

void HeadlessWebView::EvaluateJavaScript(const char* script, std::function<void(const char*)> completion)
{
    if (!mOpen || mLoading) {
        // The completion of a dropped script is never called.
        mDropped.emplace_back(script);
        return;
    }
    mScripts.emplace_back(script);
    if (completion)
        mPendingAnswers.push_back(std::move(completion));
}

void HeadlessWebView::SetWebViewBounds(float x, float y, float w, float h, float scale)
{
    mBounds = {x, y, w, h, scale};
}

bool HeadlessWebView::FinishLoading()
{
    if (!mOpen || !mLoading)
        return false;
    // Cleared before the callback, so scripts the owner sends from it are recorded, not dropped.
    mLoading = false;
    ++mLoadedCount;
    mIWebView.OnWebContentLoaded();
    return true;
}

void HeadlessWebView::PostMessageFromPage(const char* json)
{
    if (mOpen)
        mIWebView.OnMessageFromWebView(json ? json : "");
}

void HeadlessWebView::AnswerScripts(const char* result)
{
    std::vector<std::function<void(const char*)>> answers;
    // Emptying the member first keeps the loop valid when an answer evaluates another script; that
    // script's completion waits for the next call.
    answers.swap(mPendingAnswers);
    for (auto& answer : answers)
        answer(result);
}

void HeadlessWebView::ClearScripts()
{
    // Completions still pending are kept.
    mScripts.clear();
    mDropped.clear();
}

} // namespace plugin
