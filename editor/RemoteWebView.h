#pragma once
// The desktop web view of the plug-in: the platform part of IWebView that
// drives a WebKitGTK view living in the UI helper program (editor/ui). The
// helper is started when the view opens, embeds the page into a window of
// ours inside the host's X11 window (HostContainerWindow.h), once the X
// server has made that window, and talks over a socket pair; it ends when
// the view closes and when this object goes. A helper that dies, or is not
// ready in time, while the view is open is started again and the page
// reloaded, unless it keeps dying: then the editor says it stopped
// (EditorNotice.h) until the host shows its window again (hosts close and
// open an editor window by unmapping and mapping it), which starts it over.
// Where the window it would sit in is gone, nothing is started (never a
// window of its own). While the host's window is unmapped or the view is
// hidden, the page is hidden and no script is sent; the page gets the whole
// state again when it shows. Nothing here waits for the helper: its
// messages are read from the host's run loop, or from the main-thread
// timer; the X server's answers are looked for on later turns. Until the
// page shows (has drawn its first frame after the state it was sent when it
// loaded), a notice of ours says that the editor is loading, or restarting
// after its helper died, in place of a blank, white or stale window.
// Main thread only.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "editor/EditorNotice.h"
#include "editor/HostContainerWindow.h"
#include "editor/HostWindowQueries.h"
#include "platform/ChildProcess.h"
#include "platform/Clipboard.h"
#include "platform/HostEventLoop.h"
#include "platform/IWebView.h"
#include "platform/MessageChannel.h"

namespace orl::editor {

class RemoteWebView final : public plugin::IWebViewImpl,
                            public platform::PumpedPlatformPart,
                            public platform::FdEventTarget {
public:
    // What OpenWebView hands out as the editor's platform view.
    struct ViewHandle {
        uint32_t parentWindow = 0; // the host's X11 window
    };

    explicit RemoteWebView(plugin::IWebView& owner) : IWebViewImpl(owner) {}
    ~RemoteWebView() override;

    // parent is the host's X11 window id. Null when the helper cannot start
    // or there is no parent.
    void* OpenWebView(void* parent, float x, float y, float w, float h, float scale) override;
    void CloseWebView() override;
    void HideWebView(bool hide) override;
    void LoadHTML(const char* html) override;
    void LoadURL(const char* url) override;
    void LoadFileURL(const std::string& pageURL, const std::string& folderURL) override;
    void ReloadPageContent() override;
    void EvaluateJavaScript(const char* script, std::function<void(const char*)> completion) override;
    void EnableScroll(bool) override {} // the page scrolls as its styles say
    void EnableInteraction(bool enable) override;
    void SetWebViewBounds(float x, float y, float w, float h, float scale) override;

    // Moves the channel to the watcher (or to Pump alone for null).
    void SetFdWatcher(platform::HostFdWatcher* watcher) override;
    void Pump() override;
    void OnFdReadable(int fd) override;

    // A helper runs for the view (its page may still be on its way).
    bool IsOpen() const { return mChannel.IsOpen(); }
    bool IsLoading() const { return mLoading; }
    // What OpenWebView handed out.
    void* Handle() { return &mHandle; }
    // The page is hidden: the host's window is unmapped or HideWebView(true).
    bool IsHidden() const { return mHideRequested || !mHostVisible; }
    // The helper's process id while it runs (tests end it to play a crash).
    int HelperPid() const { return mHelper->Pid(); }
    // Scripts dropped because the view was closed, loading, hidden or backed
    // up, or because a load or hiding came before their batch went.
    uint64_t DroppedScripts() const { return mDropped; }

    // The desktop's clipboard, served by this view's helper while it runs.
    // Setting is sent on (false when the helper cannot take it); a request
    // is answered when the helper answers, or with no text when the helper
    // is gone or ends first.
    bool SetClipboardText(const std::string& text);
    void RequestClipboardText(platform::ClipboardTextReply reply);

    // The editor said it stopped: its helper kept dying. It starts again
    // when the host shows its window again, or opens the view again.
    bool IsStopped() const { return mStopped; }
    // What the view shows in place of the page: while it loads, restarts,
    // or is stopped.
    const EditorNotice& Notice() const { return mNotice; }
    // The notices' first lines.
    static constexpr const char* kLoadingNotice = "Loading the editor...";
    static constexpr const char* kRestartingNotice = "The editor is restarting...";
    static constexpr const char* kStoppedNotice = "The editor stopped.";

    // A helper that ends this many times within kCrashWindowMs is not
    // started again until the host's window is shown or the view is opened
    // again.
    static constexpr int kMaxRestarts = 3;
    static constexpr int64_t kCrashWindowMs = 60000;
    // A new helper starts this long after the last one ended.
    static constexpr int64_t kRestartDelayMs = 500;
    // How often the host window's mapped state is asked.
    static constexpr int64_t kVisibilityPollMs = 250;
    // A helper whose page has not loaded, or not drawn its first frame while
    // the notice waits for it, this long after it was given its window (or
    // after the hidden page showed) is taken as dead: it is ended
    // and counted as a death. The page is on screen about half a second
    // after the editor opens; a machine under heavy load takes a few seconds.
    static constexpr int64_t kReadyTimeoutMs = 20000;
    // Tests shorten the time a helper has to become ready.
    void SetReadyTimeoutMs(int64_t ms) { mReadyTimeoutMs = ms; }
    // Scripts without a result go to the helper together, from the pump, at
    // most this often: every sixth tick of the plug-in's 20 ms timer, also
    // when a tick comes a little early. That is 8.3 times a second, and the
    // page draws its meters as they arrive: each frame costs the page and
    // the helper far more than the drawing, most of it in the system calls
    // of WebKit's frame path (with moving meters, on this project's virtual
    // machine: 17 a second 10-13 % of a core, 12.5 a second 5.7-7.4 %, 8.3 a
    // second 4.7-5.1 %). One message, one wake-up of the helper and one
    // evaluation in the page for all the meters and values of that time,
    // instead of one each. A script after a quiet time goes with the next tick.
    static constexpr int64_t kScriptBatchMs = 115;

private:
    // Starts the helper process; it gets its window from OpenPageIfReady.
    bool StartHelper();
    // Gives the running helper its window (ours, once the X server has made
    // it; the host's when this process has no X connection at all) and
    // replays the last load. Until then nothing else is sent.
    void OpenPageIfReady();
    // The window the page sits in: ours when it exists, else the host's.
    uint32_t EmbedWindow() const;
    void RestartIfDue();
    void WatchHostVisibility();
    // The host's bars around its editor window, measured when it shows.
    void MeasureHostMargin();
    // Shows that the editor stopped, for why, and tidies what the dead
    // helpers left.
    void ShowStopped(const std::string& why);
    // Shows lines in place of the page, in our window once the X server
    // has made it (ShowNoticeIfReady); the helper keeps its page below.
    void ShowNotice(std::vector<std::string> lines);
    void ShowNoticeIfReady();
    // The loading or restarting notice waits for the page's first frame.
    bool WaitsForPage() const;
    void HideNotice();
    // The host shows its window again: the editor starts over.
    void StartAgain();
    void ApplyHidden();
    // Sends the scripts batched so far first, so that everything reaches
    // the helper in the order it was asked for.
    bool Send(uint32_t type, const std::string& payload);
    // Sends the batched scripts as one evaluation (from the pump when due,
    // and ahead of any other message).
    void SendScriptBatch();
    // Forgets the batched scripts (counted as dropped): the page they were
    // meant for is going, or hidden.
    void DropScriptBatch();
    void StartLoad(uint32_t type, const std::string& payload);
    void Handle(uint32_t type, const std::string& payload);
    // The helper went away on its own (or is ended, for reason): log why,
    // forget the view, and start a new helper or show that it stopped.
    void LoseHelper(const char* reason = nullptr);
    void StopWatching();
    // The helper is gone: the views list forgets this one, script completions
    // are dropped, and clipboard requests still waiting are answered with no text.
    void ForgetHelper();

    std::unique_ptr<platform::ChildProcess> mHelper = std::make_unique<platform::ChildProcess>();
    platform::MessageChannel mChannel;
    platform::HostFdWatcher* mWatcher = nullptr;
    platform::HostFdWatcher* mWatching = nullptr;
    ViewHandle mHandle;
    HostContainerWindow mContainer;
    int mWidth = 0;
    int mHeight = 0;
    // The last load asked for, replayed into a restarted helper.
    uint32_t mLastLoadType = 0;
    std::string mLastLoadPayload;
    std::deque<int64_t> mEndTimes; // when helpers ended while the view was open
    int64_t mRestartAtMs = 0;      // 0: no restart waiting
    bool mPageOpened = false;      // the running helper was given its window
    int64_t mReadyDeadlineMs = 0;  // 0: the helper is ready, or none runs
    int64_t mReadyTimeoutMs = kReadyTimeoutMs;
    bool mStopped = false;
    EditorNotice mNotice;
    std::vector<std::string> mNoticeLines; // to show; empty: none
    bool mHideRequested = false;
    bool mHostVisible = true;
    bool mHelperHidden = false;    // what the helper was last told
    int64_t mNextVisibilityPollMs = 0;
    platform::PendingXReply mVisibility;
    TopLevelMarginQuery mMargin;
    bool mMarginMeasured = false;  // since the host's window last showed
    bool mLoading = false;
    bool mPumping = false;
    uint32_t mNextScript = 1;
    std::string mScriptBatch;     // scripts without a result, not sent yet
    uint64_t mBatchedScripts = 0; // how many
    int64_t mBatchSentMs = 0;     // when the last batch went
    std::map<uint32_t, std::function<void(const char*)>> mCompletions;
    uint64_t mDropped = 0;
    uint32_t mNextClipboardRequest = 1;
    std::map<uint32_t, platform::ClipboardTextReply> mClipboardReplies;
};

// Makes every IWebView made from now on a remote one (the plug-in's
// factory calls it before the first instance is made), and the desktop's
// clipboard the one served by the most recently opened editor's helper
// (unavailable while no editor is open).
void InstallRemoteWebView();

// Size of the host's window behind a ViewHandle, measured through the X
// server (no GTK in this process); false when unknown.
bool RemoteViewHostSize(void* view, int& width, int& height);

// The largest editor the screen can show: the screen less what the host
// puts around its editor window (its bars, a window manager's frame), as
// last measured when an editor's window showed; false when the screen is
// unknown. Asks the X server nothing.
bool RemoteViewScreenSize(int& width, int& height);

// The host's X11 window behind a ViewHandle; 0 when there is none.
uintptr_t RemoteViewHostWindow(void* view);

} // namespace orl::editor
