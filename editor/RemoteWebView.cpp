#include "editor/RemoteWebView.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "editor/HostWindowQueries.h"
#include "editor/ui/RuntimeFolder.h"
#include "editor/ui/UiProtocol.h"
#include "framework/Logger.h"
#include "platform/FileDialogs.h"
#include "platform/HelperProgram.h"
#include "platform/MainThread.h"
#include "platform/MainThreadTimer.h"

namespace orl::editor {

namespace {

using nlohmann::json;
using ui::EncodePayload;
using ui::UiMsg;

// How long a closing helper may take before it is killed; WebKit needs a
// moment to take its page down. Nobody waits for it meanwhile.
constexpr int64_t kCloseGraceMs = 2000;

// How the helper ends when it cannot reach the X display, and when the
// window it should sit in is gone.
constexpr const char* kNoDisplayExit = "exit 3";
constexpr const char* kNoParentExit = "exit 4";
// Why a helper is ended when the host's window went before ours was made in it.
constexpr const char* kHostWindowGone = "the host's window is gone";

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

uint32_t Type(UiMsg m)
{
    return static_cast<uint32_t>(m);
}

std::unique_ptr<plugin::IWebViewImpl> MakeRemote(plugin::IWebView& owner)
{
    return std::make_unique<RemoteWebView>(owner);
}

// The views whose helper runs, in the order they opened (main thread).
std::vector<RemoteWebView*>& OpenViews()
{
    static std::vector<RemoteWebView*> views;
    return views;
}

void Forget(RemoteWebView* view)
{
    std::vector<RemoteWebView*>& views = OpenViews();
    std::erase(views, view);
}

// What the host puts around its editor window, as last measured on the
// display of a connection (main thread).
struct HostMargin {
    uint64_t connection = 0; // 0: never measured
    int width = 0;
    int height = 0;
};
HostMargin gHostMargin;

// The X11 clipboard has one owner per display; any running helper can
// serve it. The latest editor's helper does.
class HelperClipboard final : public platform::IClipboard {
public:
    bool SetText(const std::string& text) override
    {
        const std::vector<RemoteWebView*>& views = OpenViews();
        return !views.empty() && views.back()->SetClipboardText(text);
    }
    void RequestText(platform::ClipboardTextReply reply) override
    {
        const std::vector<RemoteWebView*>& views = OpenViews();
        if (views.empty())
            reply(false, {});
        else
            views.back()->RequestClipboardText(std::move(reply));
    }
};

HelperClipboard gHelperClipboard;

// Helpers asked to close: reaped once they have ended, killed when they
// take too long, on later turns (the host's thread never waits for them).
struct ClosingHelper {
    std::unique_ptr<platform::ChildProcess> child;
    int64_t killAtMs = 0;
    // Our window the page sat in, kept until the helper has taken its page
    // down: destroyed under it, the helper's toolkit would end it at once,
    // and what it still had to hand over (the clipboard) would be lost.
    HostContainerWindow::Released container;
};

// How often the helpers still closing are looked at.
constexpr unsigned kReapIntervalMs = 50;

void ReapClosingHelpers();

// The helpers still closing, and the timer that looks after them while
// there are any: the view that closed them may be gone with its instance,
// and with it the pump, while its helper still ends (a deleted instance's
// helper would otherwise stay a zombie of the host's until the host quits).
// The timer ticks as main-thread work, so the list has one owner. The timer
// goes first: no tick comes after the list is gone.
struct Closing {
    std::vector<ClosingHelper> helpers;
    std::unique_ptr<platform::MainThreadTimer> reaper;
};

Closing& ClosingState()
{
    static Closing closing;
    return closing;
}

void AddClosingHelper(ClosingHelper helper)
{
    Closing& closing = ClosingState();
    closing.helpers.push_back(std::move(helper));
    // A stopped timer (none left to reap, or its test clock gone) is replaced.
    if (!closing.reaper || closing.reaper->GetDriver() == platform::MainThreadTimer::Driver::Stopped)
        closing.reaper = std::make_unique<platform::MainThreadTimer>(&ReapClosingHelpers, kReapIntervalMs);
}

void ReapClosingHelpers()
{
    Closing& closing = ClosingState();
    const int64_t now = NowMs();
    bool killed = false;
    std::erase_if(closing.helpers, [now, &killed](ClosingHelper& h) {
        if (h.child->IsRunning()) {
            if (now < h.killAtMs)
                return false;
            h.child->Terminate(0);
            killed = true;
        }
        HostContainerWindow::DestroyWindow(h.container);
        return true;
    });
    // A killed helper could not remove its runtime folder.
    if (killed)
        ui::RemoveLeftBehindRuntimeFolders();
    if (closing.helpers.empty() && closing.reaper)
        closing.reaper->Stop(); // also from its own tick
}

// Dialogs stay above the latest editor's host window.
uint32_t LatestHostWindow()
{
    const std::vector<RemoteWebView*>& views = OpenViews();
    return views.empty() ? 0 : static_cast<uint32_t>(RemoteViewHostWindow(views.back()->Handle()));
}

} // namespace

RemoteWebView::~RemoteWebView()
{
    // Main-thread work: the helpers still closing are reaped on a timer of ours.
    platform::MainThreadScope mainThread;
    // The owner is going: its waiting requests are dropped, not answered.
    mClipboardReplies.clear();
    CloseWebView();
}

void* RemoteWebView::OpenWebView(void* parent, float, float, float w, float h, float)
{
    if (mHandle.parentWindow != 0)
        return &mHandle;
    if (parent == nullptr)
        return nullptr; // the page would have no place on the screen
    mHandle.parentWindow = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(parent));
    mWidth = static_cast<int>(w);
    mHeight = static_cast<int>(h);
    mLastLoadType = 0;
    mLastLoadPayload.clear();
    mEndTimes.clear();
    mRestartAtMs = 0;
    mStopped = false;
    mHostVisible = true;
    mHelperHidden = false;
    mNextVisibilityPollMs = 0;
    mMarginMeasured = false;
    // Asked for now; the helper gets it once the server has made it.
    mContainer.Create(mHandle.parentWindow, mWidth, mHeight);
    if (!StartHelper()) {
        mContainer.Destroy();
        mHandle.parentWindow = 0;
        return nullptr;
    }
    // The page takes seconds on a busy machine; the user sees why meanwhile.
    ShowNotice({kLoadingNotice});
    mIWebView.OnWebViewReady();
    return &mHandle;
}

bool RemoteWebView::StartHelper()
{
    orl::Logger& log = orl::Logger::instance();
    mHelper->Terminate(0); // a helper that ended on its own is reaped here
    int ours = -1;
    int theirs = -1;
    if (!platform::MessageChannel::MakePair(ours, theirs)) {
        log.log("Editor: no socket pair for the UI helper");
        return false;
    }
    const std::string program = platform::HelperProgramPath();
    std::string error;
    const bool started = mHelper->Start(program, {"--editor"}, theirs, error);
    ::close(theirs);
    if (!started) {
        ::close(ours);
        log.log("Editor: %s", error.c_str());
        return false;
    }
    mChannel.Adopt(ours);
    OpenViews().push_back(this);
    // The page is on its way: nothing reaches it before it has loaded.
    mLoading = true;
    mPageOpened = false;
    mReadyDeadlineMs = 0;
    if (mWatcher && mWatcher->WatchFd(mChannel.Fd(), this))
        mWatching = mWatcher;
    log.log("Editor: UI helper %d started for the host's window 0x%x", static_cast<int>(mHelper->Pid()),
            mHandle.parentWindow);
    OpenPageIfReady();
    return true;
}

void RemoteWebView::OpenPageIfReady()
{
    if (mPageOpened || !mChannel.IsOpen())
        return;
    orl::Logger& log = orl::Logger::instance();
    uint32_t window = 0;
    switch (mContainer.Poll()) {
    case HostContainerWindow::State::kReady: window = mContainer.Id(); break;
    case HostContainerWindow::State::kMaking: return; // the server answers on a later turn
    case HostContainerWindow::State::kFailed: LoseHelper(kHostWindowGone); return;
    case HostContainerWindow::State::kNone:
        if (mContainer.Create(mHandle.parentWindow, mWidth, mHeight) || !platform::SharedXConnectionFailed())
            return; // asked for now, or the connection is on its way
        // This process cannot reach the X server: the page goes straight
        // into the host's window (a helper that cannot either ends).
        log.log("Editor: no X connection in this process; the page sits in the host's window 0x%x",
                mHandle.parentWindow);
        window = mHandle.parentWindow;
        break;
    }
    const std::string open = EncodePayload({{"parent", window},
                                            {"w", mWidth},
                                            {"h", mHeight},
                                            {"opaque", mIWebView.IsOpaque()},
                                            {"devTools", mIWebView.GetEnableDevTools()},
                                            {"scheme", mIWebView.GetCustomUrlScheme()}});
    if (!mChannel.Send(Type(UiMsg::kOpen), open)) {
        LoseHelper();
        return;
    }
    mPageOpened = true;
    mReadyDeadlineMs = NowMs() + mReadyTimeoutMs;
    log.log("Editor: UI helper %d shows the page in window 0x%x inside the host's window 0x%x",
            static_cast<int>(mHelper->Pid()), window, mHandle.parentWindow);
    mHelperHidden = false;
    ApplyHidden();
    // The page comes (back); its load ends in OnWebContentLoaded, which sends
    // the whole state.
    if (mLastLoadType != 0)
        StartLoad(mLastLoadType, mLastLoadPayload);
    else
        mLoading = false;
}

uint32_t RemoteWebView::EmbedWindow() const
{
    return mContainer.Id() != 0 ? mContainer.Id() : mHandle.parentWindow;
}

void RemoteWebView::SetFdWatcher(platform::HostFdWatcher* watcher)
{
    if (watcher == mWatcher && mWatching == (IsOpen() ? watcher : nullptr))
        return;
    StopWatching();
    mWatcher = watcher;
    if (mWatcher && IsOpen() && mWatcher->WatchFd(mChannel.Fd(), this))
        mWatching = mWatcher;
}

void RemoteWebView::StopWatching()
{
    if (mWatching)
        mWatching->UnwatchFd(this);
    mWatching = nullptr;
}

void RemoteWebView::CloseWebView()
{
    platform::MainThreadScope mainThread; // also from the owner's destructor
    StopWatching();
    mHandle.parentWindow = 0; // closed on purpose: nothing is restarted
    mRestartAtMs = 0;
    mStopped = false;
    HideNotice();
    mVisibility.Cancel();
    mMargin.Cancel();
    if (mChannel.IsOpen()) {
        mChannel.Send(Type(UiMsg::kClose), {});
        mChannel.Flush();
    }
    if (mHelper->IsStarted()) {
        // The helper closes its view and exits; one that does not is ended later.
        AddClosingHelper({std::move(mHelper), NowMs() + kCloseGraceMs, mContainer.Release()});
        mHelper = std::make_unique<platform::ChildProcess>();
    }
    mChannel.Close();
    mContainer.Destroy();
    ForgetHelper();
}

void RemoteWebView::ForgetHelper()
{
    Forget(this);
    DropScriptBatch();
    mCompletions.clear();
    mLoading = false;
    mPageOpened = false;
    mReadyDeadlineMs = 0;
    // Answered after the map is emptied: a reply may ask again.
    std::map<uint32_t, platform::ClipboardTextReply> waiting = std::move(mClipboardReplies);
    mClipboardReplies.clear();
    for (auto& [id, reply] : waiting)
        reply(false, {});
}

void RemoteWebView::LoseHelper(const char* reason)
{
    orl::Logger& log = orl::Logger::instance();
    StopWatching();
    mChannel.Close();
    // Usually it has ended already; one that lost its channel alive (or is
    // ended for reason) is ended from the pump, without waiting here.
    const bool running = mHelper->IsRunning();
    const std::string how = reason ? std::string(reason)
                                   : (running ? std::string("channel lost") : mHelper->ExitDescription());
    if (running)
        AddClosingHelper({std::move(mHelper), NowMs(), {}});
    mHelper = std::make_unique<platform::ChildProcess>();
    ForgetHelper();
    // Closed on purpose, no display to show anything on, or no window to
    // sit in: nothing to restart.
    if (mHandle.parentWindow == 0 || how == kNoDisplayExit || how == kNoParentExit || how == kHostWindowGone) {
        log.log("Editor: UI helper ended (%s)", how.c_str());
        ui::RemoveLeftBehindRuntimeFolders();
        if (mHandle.parentWindow != 0 && how == kNoDisplayExit)
            ShowNotice({"The editor cannot be shown: its helper program could not reach the display.",
                        "Details are in " + log.path()});
        else
            HideNotice(); // nothing is coming, and no window to show it in
        return;
    }
    // The host keeps the view (and never attaches it again): a new helper
    // takes over, unless helpers keep dying.
    const int64_t now = NowMs();
    mEndTimes.push_back(now);
    while (!mEndTimes.empty() && now - mEndTimes.front() > kCrashWindowMs)
        mEndTimes.pop_front();
    if (static_cast<int>(mEndTimes.size()) > kMaxRestarts) {
        const int times = static_cast<int>(mEndTimes.size());
        log.log("Editor: UI helper ended (%s), %d times within %d s; the editor stopped until its window is shown "
                "or opened again",
                how.c_str(), times, static_cast<int>(kCrashWindowMs / 1000));
        ShowStopped("Its helper program ended " + std::to_string(times) + " times within " +
                    std::to_string(kCrashWindowMs / 1000) + " seconds.");
        return;
    }
    log.log("Editor: UI helper ended (%s); starting a new one", how.c_str());
    mRestartAtMs = now + kRestartDelayMs;
    // In place of the dead page's last picture, which would look alive.
    ShowNotice({kRestartingNotice});
}

void RemoteWebView::RestartIfDue()
{
    if (mRestartAtMs == 0 || NowMs() < mRestartAtMs || mHandle.parentWindow == 0)
        return;
    // A GTK plug whose parent is gone becomes a window of its own: the new
    // helper starts only where its page can sit. Ask again when unsure.
    bool exists = false;
    if (!QueryWindowExists(EmbedWindow(), exists)) {
        mRestartAtMs = NowMs() + kRestartDelayMs;
        return;
    }
    mRestartAtMs = 0;
    if (!exists) {
        orl::Logger::instance().log("Editor: the window 0x%x the page sat in is gone; the editor stays empty until it is opened again",
                                    EmbedWindow());
        ui::RemoveLeftBehindRuntimeFolders();
        return;
    }
    if (!StartHelper())
        ShowStopped("Its helper program could not be started again.");
}

void RemoteWebView::ShowStopped(const std::string& why)
{
    mStopped = true;
    mRestartAtMs = 0;
    ShowNotice({kStoppedNotice, why, "Close this window and open it again to restart the editor.",
                "Details are in " + orl::Logger::instance().path()});
    ui::RemoveLeftBehindRuntimeFolders();
}

void RemoteWebView::ShowNotice(std::vector<std::string> lines)
{
    mNotice.Hide();
    mNoticeLines = std::move(lines);
    ShowNoticeIfReady();
}

void RemoteWebView::ShowNoticeIfReady()
{
    // In our window, never straight in the host's: a host's socket takes the
    // first window made in it for the embedded one, and goes when it goes.
    if (mNoticeLines.empty() || mNotice.IsShown() || mContainer.Poll() != HostContainerWindow::State::kReady)
        return;
    mNotice.Show(mContainer.Id(), mWidth, mHeight, mNoticeLines);
}

bool RemoteWebView::WaitsForPage() const
{
    return !mNoticeLines.empty() && !mLoading &&
           (mNoticeLines.front() == kLoadingNotice || mNoticeLines.front() == kRestartingNotice);
}

void RemoteWebView::HideNotice()
{
    mNoticeLines.clear();
    mNotice.Hide();
}

void RemoteWebView::StartAgain()
{
    orl::Logger::instance().log("Editor: the host's window 0x%x is shown again; starting the editor again",
                                mHandle.parentWindow);
    mStopped = false;
    ShowNotice({kRestartingNotice});
    mEndTimes.clear();
    if (!StartHelper())
        ShowStopped("Its helper program could not be started again.");
}

void RemoteWebView::WatchHostVisibility()
{
    if (!mVisibility.IsWaiting()) {
        const int64_t now = NowMs();
        if (now < mNextVisibilityPollMs)
            return;
        mNextVisibilityPollMs = now + kVisibilityPollMs;
        HostContainerWindow::DrainEvents();
        if (xcb_connection_t* c = platform::SharedXConnection())
            mVisibility.Start(c, xcb_get_window_attributes(c, mHandle.parentWindow).sequence);
        return; // answered on a later turn
    }
    void* reply = nullptr;
    const platform::PendingXReply::ReplyState status = mVisibility.Poll(&reply);
    if (status != platform::PendingXReply::ReplyState::kAnswered)
        return;
    // Viewable: mapped, and so is every ancestor.
    const bool viewable = static_cast<xcb_get_window_attributes_reply_t*>(reply)->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    if (viewable && !mHostVisible)
        mMarginMeasured = false; // shown again, maybe elsewhere
    if (viewable && !mMarginMeasured && !mMargin.IsWaiting())
        mMarginMeasured = mMargin.Start(mHandle.parentWindow);
    if (viewable == mHostVisible)
        return;
    mHostVisible = viewable;
    if (viewable && mStopped) {
        StartAgain();
        return;
    }
    ApplyHidden();
}

void RemoteWebView::MeasureHostMargin()
{
    int width = 0;
    int height = 0;
    if (mMargin.Poll(width, height) != TopLevelMarginQuery::QueryState::kDone)
        return;
    const uint64_t connection = platform::SharedXConnectionGeneration();
    if (gHostMargin.connection == connection && gHostMargin.width == width && gHostMargin.height == height)
        return;
    gHostMargin = {connection, width, height};
    orl::Logger::instance().log("Editor: the host's window 0x%x has %dx%d around it on the screen",
                                mHandle.parentWindow, width, height);
}

void RemoteWebView::ApplyHidden()
{
    const bool hidden = IsHidden();
    if (hidden == mHelperHidden || !IsOpen())
        return;
    if (hidden)
        DropScriptBatch(); // nobody would see them; all is sent again on showing
    if (!Send(Type(UiMsg::kHide), hidden ? "1" : "0"))
        return;
    mHelperHidden = hidden;
    // A hidden page may wait to load: its time to get ready starts again
    // when it shows.
    if (!hidden && mReadyDeadlineMs != 0)
        mReadyDeadlineMs = NowMs() + mReadyTimeoutMs;
    // Scripts sent while hidden were dropped: the page gets everything again.
    if (!hidden && !mLoading)
        mIWebView.OnWebContentLoaded();
}

bool RemoteWebView::Send(uint32_t type, const std::string& payload)
{
    SendScriptBatch();
    if (!mChannel.IsOpen() || !mPageOpened)
        return false; // a helper without its window yet gets it all then
    if (mChannel.Send(type, payload))
        return true;
    if (!mChannel.IsOpen())
        LoseHelper();
    return false;
}

void RemoteWebView::SendScriptBatch()
{
    if (mScriptBatch.empty())
        return;
    std::string batch = std::exchange(mScriptBatch, {});
    const uint64_t count = std::exchange(mBatchedScripts, 0);
    mBatchSentMs = NowMs();
    if (mChannel.IsOpen() && mChannel.Send(Type(UiMsg::kEvaluate), EncodePayload({{"id", 0}, {"script", batch}})))
        return;
    const uint64_t before = mDropped;
    mDropped += count;
    if (before == 0 || before / 1000 != mDropped / 1000)
        orl::Logger::instance().log("Editor: UI helper is behind; %llu scripts dropped so far",
                                    static_cast<unsigned long long>(mDropped));
    if (!mChannel.IsOpen() && mHelper->IsStarted())
        LoseHelper();
}

void RemoteWebView::DropScriptBatch()
{
    mDropped += std::exchange(mBatchedScripts, 0);
    mScriptBatch.clear();
}

void RemoteWebView::StartLoad(uint32_t type, const std::string& payload)
{
    DropScriptBatch(); // meant for the page that goes
    if (type != Type(UiMsg::kReload)) {
        mLastLoadType = type;
        mLastLoadPayload = payload;
    }
    if (Send(type, payload))
        mLoading = true;
}

void RemoteWebView::HideWebView(bool hide)
{
    mHideRequested = hide;
    ApplyHidden();
}

void RemoteWebView::LoadHTML(const char* html)
{
    StartLoad(Type(UiMsg::kLoadHTML), html);
}

void RemoteWebView::LoadURL(const char* url)
{
    StartLoad(Type(UiMsg::kLoadURL), url);
}

void RemoteWebView::LoadFileURL(const std::string& pageURL, const std::string& folderURL)
{
    StartLoad(Type(UiMsg::kLoadFile), EncodePayload({{"page", pageURL}, {"folder", folderURL}}));
}

void RemoteWebView::ReloadPageContent()
{
    StartLoad(Type(UiMsg::kReload), {});
}

void RemoteWebView::EvaluateJavaScript(const char* script, std::function<void(const char*)> completion)
{
    // As in any web view: nothing reaches a page that is not there yet. Here
    // that also keeps a closed or loading editor from piling scripts up, and
    // a hidden one from working for nobody.
    if (!IsOpen() || mLoading || IsHidden()) {
        ++mDropped;
        return;
    }
    if (!completion) {
        // Sent with the others of its time (Pump); the page runs them in order.
        mScriptBatch += script;
        mScriptBatch += ";\n";
        ++mBatchedScripts;
        return;
    }
    const uint32_t id = mNextScript++;
    if (mNextScript == 0)
        mNextScript = 1;
    if (!Send(Type(UiMsg::kEvaluate), EncodePayload({{"id", id}, {"script", script}}))) {
        if (++mDropped % 1000 == 1)
            orl::Logger::instance().log("Editor: UI helper is behind; %llu scripts dropped so far",
                                        static_cast<unsigned long long>(mDropped));
        return;
    }
    mCompletions[id] = std::move(completion);
}

void RemoteWebView::EnableInteraction(bool enable)
{
    Send(Type(UiMsg::kEnableInteraction), enable ? "1" : "0");
}

void RemoteWebView::SetWebViewBounds(float, float, float w, float h, float scale)
{
    mWidth = static_cast<int>(w);
    mHeight = static_cast<int>(h);
    mContainer.Resize(mWidth, mHeight);
    mNotice.Resize(mWidth, mHeight);
    Send(Type(UiMsg::kSetBounds), EncodePayload({{"w", static_cast<int>(w)}, {"h", static_cast<int>(h)}, {"scale", scale}}));
}

bool RemoteWebView::SetClipboardText(const std::string& text)
{
    return Send(Type(UiMsg::kClipboardSet), text);
}

void RemoteWebView::RequestClipboardText(platform::ClipboardTextReply reply)
{
    const uint32_t id = mNextClipboardRequest++;
    if (mNextClipboardRequest == 0)
        mNextClipboardRequest = 1;
    if (!Send(Type(UiMsg::kClipboardGet), EncodePayload({{"id", id}}))) {
        reply(false, {});
        return;
    }
    mClipboardReplies[id] = std::move(reply);
}

void RemoteWebView::OnFdReadable(int)
{
    // Host UI thread: main-thread work like every other entry point.
    platform::MainThreadScope mainThread;
    Pump();
}

void RemoteWebView::Pump()
{
    if (mPumping)
        return; // a callback below may pump again; the outer loop goes on
    // Dialogs the page asked for answer here, whether or not the editor is open.
    platform::PumpFileDialogs();
    ReapClosingHelpers();
    if (mHandle.parentWindow == 0)
        return;
    ShowNoticeIfReady();
    mNotice.Pump();
    RestartIfDue();
    // Also while stopped: the host showing its window again starts over.
    WatchHostVisibility();
    MeasureHostMargin();
    OpenPageIfReady();
    if (!mChannel.IsOpen())
        return;
    mPumping = true;
    std::vector<platform::ChannelMessage> messages;
    const bool open = mChannel.Receive(messages);
    for (const platform::ChannelMessage& m : messages) {
        Handle(m.type, m.payload);
        if (!mChannel.IsOpen())
            break; // a callback closed the view
    }
    mPumping = false;
    if (!open && mHelper->IsStarted()) {
        LoseHelper();
        return;
    }
    if (mReadyDeadlineMs != 0 && !mHelperHidden && NowMs() >= mReadyDeadlineMs) {
        const std::string how = "not ready after " + std::to_string(mReadyTimeoutMs / 1000) + " s";
        LoseHelper(how.c_str());
        return;
    }
    if (!mScriptBatch.empty() && NowMs() - mBatchSentMs >= kScriptBatchMs)
        SendScriptBatch();
}

void RemoteWebView::Handle(uint32_t type, const std::string& payload)
{
    orl::Logger& log = orl::Logger::instance();
    const json msg = json::parse(payload, nullptr, false);
    switch (static_cast<UiMsg>(type)) {
    case UiMsg::kViewReady:
        if (!msg.is_object() || !msg.value("ok", false))
            log.log("Editor: the UI helper could not make the view");
        else if (mLastLoadType == 0) {
            mReadyDeadlineMs = 0; // no page asked for: the view is what was awaited
            HideNotice();
        }
        break;
    case UiMsg::kLoaded:
        mLoading = false;
        mIWebView.OnWebContentLoaded();
        // The notice stays until the page has drawn what it was just sent:
        // WebKit's view is plain white until its first frame. A page that
        // never draws is taken as not ready.
        if (WaitsForPage())
            Send(Type(UiMsg::kAwaitFrame), {});
        else
            mReadyDeadlineMs = 0;
        break;
    case UiMsg::kFrameShown:
        if (WaitsForPage()) {
            mReadyDeadlineMs = 0;
            HideNotice(); // the page shows
        }
        break;
    case UiMsg::kLoadFailed:
        // The helper works; the page cannot come. A new helper would not help.
        mReadyDeadlineMs = 0;
        log.log("Editor: the page did not load: %s", payload.c_str());
        ShowNotice({"The editor's page could not be loaded.", "Details are in " + log.path()});
        break;
    case UiMsg::kPageMessage: {
        // A dialog the page asks for is this editor's own.
        const platform::DialogOwnerScope owner(mHandle.parentWindow);
        mIWebView.OnMessageFromWebView(payload.c_str());
        break;
    }
    case UiMsg::kScriptResult: {
        if (!msg.is_object())
            break;
        if (msg.contains("error"))
            log.log("Error %s", msg.value("error", "").c_str());
        const auto it = mCompletions.find(msg.value("id", 0u));
        if (it == mCompletions.end())
            break;
        std::function<void(const char*)> completion = std::move(it->second);
        mCompletions.erase(it);
        if (msg.contains("error") || msg.value("dropped", false))
            break; // as in any web view: no completion without a result
        const auto result = msg.find("result");
        if (result != msg.end() && result->is_string())
            completion(result->get_ref<const std::string&>().c_str());
        else
            completion(nullptr);
        break;
    }
    case UiMsg::kDecidePolicy: {
        if (!msg.is_object())
            break;
        const std::string url = msg.value("url", "");
        const bool allow = mIWebView.OnCanNavigateToURL(url.c_str());
        const bool download =
            allow && msg.value("response", false) && mIWebView.OnCanDownloadMIMEType(msg.value("mime", "").c_str());
        Send(Type(UiMsg::kPolicyDecision), EncodePayload({{"id", msg.value("id", 0u)}, {"allow", allow}, {"download", download}}));
        break;
    }
    case UiMsg::kDownloadData:
        if (msg.is_object())
            mIWebView.OnReceivedData(msg.value("bytes", static_cast<std::size_t>(0)), 0);
        break;
    case UiMsg::kDownloadFinished:
        if (msg.is_object())
            mIWebView.OnDownloadedFile(msg.value("path", "").c_str());
        break;
    case UiMsg::kDownloadFailed:
        if (msg.is_object())
            mIWebView.OnFailedToDownloadFile(msg.value("path", "").c_str());
        break;
    case UiMsg::kClipboardText: {
        if (!msg.is_object())
            break;
        const auto it = mClipboardReplies.find(msg.value("id", 0u));
        if (it == mClipboardReplies.end())
            break;
        platform::ClipboardTextReply reply = std::move(it->second);
        mClipboardReplies.erase(it);
        const auto text = msg.find("text");
        if (text != msg.end() && text->is_string())
            reply(true, text->get_ref<const std::string&>());
        else
            reply(false, {});
        break;
    }
    case UiMsg::kLog: log.log("UI helper: %s", payload.c_str()); break;
    default: break;
    }
}

void InstallRemoteWebView()
{
    plugin::SetWebViewImplFactory(&MakeRemote);
    platform::SetClipboard(&gHelperClipboard);
    platform::SetDialogParentProvider(&LatestHostWindow);
}

bool RemoteViewScreenSize(int& width, int& height)
{
    if (!DisplayScreenSize(width, height))
        return false;
    if (gHostMargin.connection != 0 && gHostMargin.connection == platform::SharedXConnectionGeneration()) {
        width = std::max(1, width - gHostMargin.width);
        height = std::max(1, height - gHostMargin.height);
    }
    return true;
}

uintptr_t RemoteViewHostWindow(void* view)
{
    const auto* handle = static_cast<const RemoteWebView::ViewHandle*>(view);
    return handle ? handle->parentWindow : 0;
}

bool RemoteViewHostSize(void* view, int& width, int& height)
{
    const auto* handle = static_cast<const RemoteWebView::ViewHandle*>(view);
    return handle && QueryWindowSize(handle->parentWindow, width, height);
}

} // namespace orl::editor
