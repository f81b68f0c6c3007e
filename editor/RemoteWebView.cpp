#include "editor/RemoteWebView.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

#include "editor/ui/UiProtocol.h"
#include "framework/Logger.h"
#include "platform/HelperProgram.h"
#include "platform/MainThread.h"

namespace orl::editor {

namespace {

using nlohmann::json;
using ui::EncodePayload;
using ui::UiMsg;

// How long a closing helper may take before it is killed; WebKit needs a
// moment to take its page down, and the host's UI waits meanwhile.
constexpr int kCloseGraceMs = 300;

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

} // namespace

RemoteWebView::~RemoteWebView()
{
    // The owner is going: its waiting requests are dropped, not answered.
    mClipboardReplies.clear();
    CloseWebView();
}

void* RemoteWebView::OpenWebView(void* parent, float, float, float w, float h, float)
{
    orl::Logger& log = orl::Logger::instance();
    if (IsOpen())
        return &mHandle;
    mHelper.Terminate(0); // a helper that ended on its own is reaped here
    int ours = -1;
    int theirs = -1;
    if (!platform::MessageChannel::MakePair(ours, theirs)) {
        log.log("Editor: no socket pair for the UI helper");
        return nullptr;
    }
    const std::string program = platform::HelperProgramPath();
    std::string error;
    const bool started = mHelper.Start(program, {"--editor"}, theirs, error);
    ::close(theirs);
    if (!started) {
        ::close(ours);
        log.log("Editor: %s", error.c_str());
        return nullptr;
    }
    mChannel.Adopt(ours);
    OpenViews().push_back(this);
    mHandle.parentWindow = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(parent));
    mLoading = false;
    Send(Type(UiMsg::kOpen), EncodePayload({{"parent", mHandle.parentWindow},
                                   {"w", static_cast<int>(w)},
                                   {"h", static_cast<int>(h)},
                                   {"opaque", mIWebView.IsOpaque()},
                                   {"devTools", mIWebView.GetEnableDevTools()},
                                   {"scheme", mIWebView.GetCustomUrlScheme()}}));
    if (mWatcher && mWatcher->WatchFd(mChannel.Fd(), this))
        mWatching = mWatcher;
    log.log("Editor: UI helper %d started for window 0x%x", static_cast<int>(mHelper.Pid()), mHandle.parentWindow);
    mIWebView.OnWebViewReady();
    return &mHandle;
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
    StopWatching();
    if (mChannel.IsOpen()) {
        mChannel.Send(Type(UiMsg::kClose), {});
        mChannel.Flush();
    }
    if (mHelper.IsStarted()) {
        // The helper closes its view and exits; one that does not is ended.
        mHelper.WaitForExit(kCloseGraceMs);
        mHelper.Terminate(0);
    }
    mChannel.Close();
    ForgetHelper();
}

void RemoteWebView::ForgetHelper()
{
    Forget(this);
    mCompletions.clear();
    mLoading = false;
    // Answered after the map is emptied: a reply may ask again.
    std::map<uint32_t, platform::ClipboardTextReply> waiting = std::move(mClipboardReplies);
    mClipboardReplies.clear();
    for (auto& [id, reply] : waiting)
        reply(false, {});
}

void RemoteWebView::LoseHelper()
{
    StopWatching();
    mChannel.Close();
    mHelper.WaitForExit(100);
    const std::string how = mHelper.IsRunning() ? std::string("channel lost") : mHelper.ExitDescription();
    mHelper.Terminate(0);
    orl::Logger::instance().log("Editor: UI helper ended (%s); the editor shows nothing until it is opened again",
                                how.c_str());
    ForgetHelper();
}

bool RemoteWebView::Send(uint32_t type, const std::string& payload)
{
    if (!mChannel.IsOpen())
        return false;
    if (mChannel.Send(type, payload))
        return true;
    if (!mChannel.IsOpen())
        LoseHelper();
    return false;
}

void RemoteWebView::StartLoad(uint32_t type, const std::string& payload)
{
    if (Send(type, payload))
        mLoading = true;
}

void RemoteWebView::HideWebView(bool hide)
{
    Send(Type(UiMsg::kHide), hide ? "1" : "0");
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
    // that also keeps a closed or loading editor from piling scripts up.
    if (!IsOpen() || mLoading) {
        ++mDropped;
        return;
    }
    const uint32_t id = completion ? mNextScript++ : 0;
    if (!Send(Type(UiMsg::kEvaluate), EncodePayload({{"id", id}, {"script", script}}))) {
        if (++mDropped % 1000 == 1)
            orl::Logger::instance().log("Editor: UI helper is behind; %llu scripts dropped so far",
                                        static_cast<unsigned long long>(mDropped));
        return;
    }
    if (id != 0) {
        if (mNextScript == 0)
            mNextScript = 1;
        mCompletions[id] = std::move(completion);
    }
}

void RemoteWebView::EnableInteraction(bool enable)
{
    Send(Type(UiMsg::kEnableInteraction), enable ? "1" : "0");
}

void RemoteWebView::SetWebViewBounds(float, float, float w, float h, float scale)
{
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
    if (mPumping || !mChannel.IsOpen())
        return; // a callback below may pump again; the outer loop goes on
    mPumping = true;
    std::vector<platform::ChannelMessage> messages;
    const bool open = mChannel.Receive(messages);
    for (const platform::ChannelMessage& m : messages) {
        Handle(m.type, m.payload);
        if (!mChannel.IsOpen())
            break; // a callback closed the view
    }
    mPumping = false;
    if (!open && mHelper.IsStarted())
        LoseHelper();
}

void RemoteWebView::Handle(uint32_t type, const std::string& payload)
{
    orl::Logger& log = orl::Logger::instance();
    const json msg = json::parse(payload, nullptr, false);
    switch (static_cast<UiMsg>(type)) {
    case UiMsg::kViewReady:
        if (!msg.is_object() || !msg.value("ok", false))
            log.log("Editor: the UI helper could not make the view");
        break;
    case UiMsg::kLoaded:
        mLoading = false;
        mIWebView.OnWebContentLoaded();
        break;
    case UiMsg::kPageMessage: mIWebView.OnMessageFromWebView(payload.c_str()); break;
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
}

uintptr_t RemoteViewHostWindow(void* view)
{
    const auto* handle = static_cast<const RemoteWebView::ViewHandle*>(view);
    return handle ? handle->parentWindow : 0;
}

bool RemoteViewHostSize(void* view, int& width, int& height)
{
    const auto* handle = static_cast<const RemoteWebView::ViewHandle*>(view);
    if (!handle || handle->parentWindow == 0)
        return false;
    // One connection for the process; XCB reports errors as values instead
    // of calling a process-wide handler (which a host owns).
    static xcb_connection_t* connection = nullptr;
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection)
            xcb_disconnect(connection);
        connection = xcb_connect(nullptr, nullptr);
    }
    if (xcb_connection_has_error(connection))
        return false;
    xcb_generic_error_t* error = nullptr;
    xcb_get_geometry_reply_t* reply =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, handle->parentWindow), &error);
    std::free(error);
    if (!reply)
        return false;
    width = reply->width;
    height = reply->height;
    std::free(reply);
    return true;
}

} // namespace orl::editor
