// The web view editor of the helper program. Each piece follows what the
// plug-in's IWebView expects of a web view (see platform/IWebView.h): the
// page's IPluginSendMsg, the viewport and key scripts, the custom scheme,
// navigation and download policy asked of the plug-in, new windows sent to
// the user's browser, and a trimmed context menu.
#include "editor/ui/EditorHost.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "editor/ui/UiProtocol.h"
#include "platform/MessageChannel.h"

namespace orl::ui {

namespace {

using nlohmann::json;

// The scheme the page's files are served through when the plug-in names
// none: a page from file: addresses could read any file.
constexpr const char* kPageScheme = "orlune";

// What the page's process may hold before it gives memory back, and how
// often it checks.
constexpr guint kWebProcessMemoryLimitMB = 64;
constexpr double kMemoryPollSeconds = 5.0;

// The page's frames: a frame the page drew after the scripts before it ran
// (two animation frames on: the first one's frame is then painted), sent to
// a handler of ours.
constexpr const char* kFrameHandler = "orlFrameShown";
constexpr const char* kAwaitFrameScript =
    "requestAnimationFrame(function () { requestAnimationFrame(function () {"
    " webkit.messageHandlers.orlFrameShown.postMessage(true); }); });";

constexpr const char* kSendMsgScript =
    "function IPluginSendMsg(m) { webkit.messageHandlers.callback.postMessage(m); }";
constexpr const char* kViewportScript =
    "(function(){var m=document.createElement('meta');m.name='viewport';"
    "m.content='width=device-width, initial-scale=1.0, maximum-scale=1.0, user-scalable=no, shrink-to-fit=YES';"
    "var h=document.getElementsByTagName('head')[0];if(h)h.appendChild(m);})();";
constexpr const char* kKeyScriptHead =
    "document.addEventListener('%s', function(e) { var a = document.activeElement; var editing = !!a && "
    "(a.isContentEditable || a.tagName === 'TEXTAREA' || (a.tagName === 'INPUT' && "
    "!/^(range|checkbox|radio|button|submit|reset|color|file|image)$/i.test(a.type))); if(!editing && e.keyCode !== "
    "32) { IPluginSendMsg({'msg': 'SKPFUI', 'keyCode': e.keyCode, 'utf8': e.key, 'S': e.shiftKey, 'C': e.ctrlKey, "
    "'A': e.altKey, 'isUp': %s}); e.preventDefault(); }});";

// Context-menu entries that make no sense in an editor (navigation, copying
// links and images, downloads, media controls).
constexpr WebKitContextMenuAction kTrimmedActions[] = {
    WEBKIT_CONTEXT_MENU_ACTION_COPY,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
    WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE,
    WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS,
    WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
};

struct Editor {
    explicit Editor(int fd) : channel(fd) {}
    platform::MessageChannel channel;
    GMainLoop* loop = nullptr;
    GtkWidget* plug = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;
    std::string scheme;
    bool devTools = false;
    uint32_t nextDecision = 1;
    std::map<uint32_t, WebKitPolicyDecision*> decisions;
    std::map<WebKitDownload*, std::string> downloads;
    int width = 0;
    int height = 0;
    bool loadFailed = false; // the load under way failed (or was replaced)
    // The page's own files: navigation and the custom scheme stay inside.
    std::filesystem::path pageFolder;
    std::string loadedURL; // a page loaded by its address may reload itself
    guint flushSource = 0; // set while the plug-in has not taken all we sent
    // Set while a frame the plug-in waits for is painted, on this clock (held).
    GdkFrameClock* paintClock = nullptr;
    gulong afterPaint = 0;
    int exitCode = 0;
};

gboolean OnWritable(gint, GIOCondition, gpointer data);
void Finish(Editor& e);

// Sends now; what the socket does not take goes when it becomes writable
// (no timer wakes this process while there is nothing to send).
bool Send(Editor& e, UiMsg type, const std::string& payload = {})
{
    const bool sent = e.channel.Send(static_cast<uint32_t>(type), payload);
    if (e.channel.PendingBytes() > 0 && e.flushSource == 0 && e.channel.IsOpen())
        e.flushSource = g_unix_fd_add(e.channel.Fd(), G_IO_OUT, &OnWritable, &e);
    return sent;
}

gboolean OnWritable(gint, GIOCondition, gpointer data)
{
    auto& e = *static_cast<Editor*>(data);
    if (e.channel.Flush() && e.channel.PendingBytes() > 0)
        return G_SOURCE_CONTINUE;
    e.flushSource = 0;
    return G_SOURCE_REMOVE;
}

void SendJson(Editor& e, UiMsg type, const json& payload)
{
    Send(e, type, EncodePayload(payload));
}

void Log(Editor& e, const std::string& line)
{
    Send(e, UiMsg::kLog, line);
}

// ---- the window the page sits in, destroyed by the host ----
// The host may destroy its window at any moment (a plug-in removed, its
// window closed), and ours inside it goes with it: the requests already on
// their way for our window then fail. Outside its own error traps (where
// this handler is not called) GDK ends the process on any X error; here
// errors about the page's window, and every error once it is gone, are
// expected. The page's "destroy" then ends the editor quietly.

XErrorHandler gGdkErrorHandler = nullptr;
Window gPageWindow = 0;       // the plug's X window, once shown
bool gPageWindowGone = false; // destroyed by another client

int OnXError(Display* display, XErrorEvent* error)
{
    const bool aboutPage = gPageWindow != 0 && error->resourceid == gPageWindow &&
                           (error->error_code == BadWindow || error->error_code == BadDrawable);
    if (aboutPage)
        gPageWindowGone = true;
    if (gPageWindowGone)
        return 0;
    return gGdkErrorHandler ? gGdkErrorHandler(display, error) : 0;
}

void OnPlugDestroyed(GtkWidget*, gpointer data)
{
    auto& e = *static_cast<Editor*>(data);
    if (!e.plug)
        return; // Close destroys it
    gPageWindowGone = true;
    e.plug = nullptr;
    e.view = nullptr; // went with the plug
    Log(e, "the window the page sat in was destroyed");
    e.exitCode = kExitNoParent;
    Finish(e);
}

// ---- the page's messages and scripts ----

void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
{
    auto& e = *static_cast<Editor*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_object(value))
        return; // the page sends JSON objects only
    gchar* text = jsc_value_to_json(value, 2);
    if (!text)
        return;
    const std::size_t size = std::strlen(text);
    if (!Send(e, UiMsg::kPageMessage, text) && e.channel.IsOpen()) {
        // Too large for the channel, or the plug-in is far behind: said, not lost quietly.
        Log(e, "page message of " + std::to_string(size) + " bytes dropped (limit " +
                   std::to_string(platform::MessageChannel::kMaxPendingBytes) + " bytes)");
    }
    g_free(text);
}

// The page has drawn the frame the plug-in waits for, and WebKit has handed
// it over (in order with this message): once this process has painted its
// window and the X server has it, the plug-in is told.
void StopWaitingForPaint(Editor& e)
{
    if (e.afterPaint == 0)
        return;
    // A clock whose window went has dropped its handlers already.
    const gulong handler = std::exchange(e.afterPaint, 0);
    if (g_signal_handler_is_connected(e.paintClock, handler))
        g_signal_handler_disconnect(e.paintClock, handler);
    g_object_unref(std::exchange(e.paintClock, nullptr));
}

void OnFramePainted(GdkFrameClock*, gpointer data)
{
    auto& e = *static_cast<Editor*>(data);
    StopWaitingForPaint(e);
    gdk_display_sync(gdk_display_get_default());
    Send(e, UiMsg::kFrameShown);
}

void OnFrameDrawnByPage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data)
{
    auto& e = *static_cast<Editor*>(data);
    if (e.afterPaint != 0 || !e.view)
        return; // told once the paint under way is done
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(e.view));
    if (!clock) {
        Send(e, UiMsg::kFrameShown); // not shown: nothing to wait for
        return;
    }
    e.paintClock = GDK_FRAME_CLOCK(g_object_ref(clock)); // held: the page's window may go first
    e.afterPaint = g_signal_connect(clock, "after-paint", G_CALLBACK(&OnFramePainted), &e);
    gtk_widget_queue_draw(GTK_WIDGET(e.view));
}

// A request the plug-in numbered, waiting for WebKit or GTK to answer it.
struct PendingReply {
    Editor* editor;
    uint32_t id;
};

void OnScriptDone(GObject* source, GAsyncResult* res, gpointer data)
{
    auto* call = static_cast<PendingReply*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
    json reply = {{"id", call->id}, {"result", nullptr}};
    if (error) {
        reply["error"] = error->message;
        g_error_free(error);
    } else if (value && jsc_value_is_string(value)) {
        gchar* text = jsc_value_to_string(value);
        reply["result"] = text ? text : "";
        g_free(text);
    }
    if (value)
        g_object_unref(value);
    // Results without a waiting completion still report errors for the log.
    if (call->id != 0 || reply.contains("error"))
        SendJson(*call->editor, UiMsg::kScriptResult, reply);
    delete call;
}

void EvaluateNow(Editor& e, const std::string& script, uint32_t id)
{
    webkit_web_view_evaluate_javascript(e.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, &OnScriptDone, new PendingReply{&e, id});
}

void Evaluate(Editor& e, const json& msg)
{
    const uint32_t id = msg.value("id", 0u);
    const std::string script = msg.value("script", "");
    // As the plug-in expects of any web view: no view, or a page loading,
    // drops the script.
    if (!e.view || webkit_web_view_is_loading(e.view)) {
        if (id != 0)
            SendJson(e, UiMsg::kScriptResult, {{"id", id}, {"result", nullptr}, {"dropped", true}});
        return;
    }
    // At once: the plug-in sends the scripts of a screen frame together, and
    // no timer of ours wakes this process for them. Errors of scripts
    // without a result still reach the log.
    EvaluateNow(e, script, id);
}

// ---- the custom scheme ----

const char* ContentType(const std::string& path)
{
    const std::size_t dot = path.find_last_of('.');
    const std::string ext = dot == std::string::npos ? std::string() : path.substr(dot + 1);
    if (ext == "html")
        return "text/html";
    if (ext == "css")
        return "text/css";
    if (ext == "js")
        return "text/javascript";
    if (ext == "jpg" || ext == "jpeg")
        return "image/jpeg";
    if (ext == "svg")
        return "image/svg+xml";
    if (ext == "json")
        return "text/json";
    return "text/plain";
}

// The file a file: or custom-scheme address names, with "." and ".."
// (also percent-encoded ones) resolved, and links followed as far as the
// path exists; nothing for other addresses.
std::optional<std::filesystem::path> LocalPath(const Editor& e, const char* uri)
{
    if (!uri)
        return std::nullopt;
    const std::string text = uri;
    const bool ours = !e.scheme.empty() && text.compare(0, e.scheme.size() + 1, e.scheme + ":") == 0;
    if (!ours && text.compare(0, 5, "file:") != 0)
        return std::nullopt;
    // The same address in the file scheme names the file.
    const std::string fileUri = ours ? "file:" + text.substr(e.scheme.size() + 1) : text;
    GUri* parsed = g_uri_parse(fileUri.c_str(), G_URI_FLAGS_PARSE_RELAXED, nullptr);
    if (!parsed)
        return std::nullopt;
    const std::string decoded = g_uri_get_path(parsed);
    g_uri_unref(parsed);
    if (decoded.empty() || decoded.front() != '/')
        return std::nullopt;
    std::error_code ec;
    std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::path(decoded), ec);
    if (ec)
        return std::nullopt;
    return path;
}

// A page file's address in the scheme, which serves nothing outside the
// page's folder; other addresses unchanged.
std::string ThroughScheme(const Editor& e, const std::string& uri)
{
    return uri.compare(0, 5, "file:") == 0 ? e.scheme + ":" + uri.substr(5) : uri;
}

// Whether path lies inside the page's folder (component by component).
bool InPageFolder(const Editor& e, const std::filesystem::path& path)
{
    if (e.pageFolder.empty())
        return false;
    auto inner = path.begin();
    for (const auto& part : e.pageFolder) {
        if (part.empty())
            continue; // the trailing separator
        if (inner == path.end() || *inner != part)
            return false;
        ++inner;
    }
    return true;
}

// The page loads from its own scheme alone: no web server, no other file.
// Inline scripts stay (the page and its handlers use them); the plug-in's
// scripts and ours are the embedder's, outside the policy.
std::string ContentPolicy(const Editor& e)
{
    const std::string own = e.scheme + ":";
    return "default-src " + own + "; script-src " + own + " 'unsafe-inline'; style-src " + own +
           " 'unsafe-inline'; img-src " + own + " data: blob:; font-src " + own + " data:; connect-src " + own +
           "; object-src 'none'; base-uri 'none'; form-action 'none'";
}

void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer data)
{
    auto& e = *static_cast<Editor*>(data);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const std::string prefix = e.scheme + ":";
    if (uri.find(prefix) == std::string::npos)
        return; // not ours: left unanswered
    // Only the page's own files are served.
    const std::optional<std::filesystem::path> file = LocalPath(e, uri.c_str());
    const bool inside = file && InPageFolder(e, *file);
    if (file && !inside)
        Log(e, "custom scheme: refused " + uri + " (outside the page's folder)");
    gchar* path = inside ? g_strdup(file->c_str()) : nullptr;
    gchar* contents = nullptr;
    gsize length = 0;
    const bool found = path && g_file_get_contents(path, &contents, &length, nullptr);
    GInputStream* stream =
        found ? g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free)
              : g_memory_input_stream_new();
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, found ? static_cast<gint64>(length) : 0);
    if (found) {
        const char* type = ContentType(path);
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Length", std::to_string(length).c_str());
        soup_message_headers_append(headers, "Content-Type", type);
        soup_message_headers_append(headers, "Content-Security-Policy", ContentPolicy(e).c_str());
        webkit_uri_scheme_response_set_status(response, 200, nullptr);
        webkit_uri_scheme_response_set_content_type(response, type);
        webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
    } else {
        webkit_uri_scheme_response_set_status(response, 404, nullptr);
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_free(path);
}

// ---- navigation, new windows, downloads ----

// Web addresses go to the user's browser; nothing else leaves the editor.
void OpenInBrowser(Editor& e, const char* uri)
{
    if (!uri || !(g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://"))) {
        Log(e, std::string("OpenInBrowser: refused ") + (uri ? uri : "(null)"));
        return;
    }
    // No shell: the address is one argument of xdg-open.
    const gchar* argv[] = {"/usr/bin/xdg-open", uri, nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                       nullptr, nullptr, &error)) {
        Log(e, std::string("OpenInBrowser: ") + error->message);
        g_error_free(error);
    }
}

// The editor shows its own page and nothing else: its folder's files, the
// address the plug-in loaded, or the empty page of loaded HTML.
bool MayNavigate(const Editor& e, const char* uri)
{
    if (!uri)
        return false;
    if (std::strcmp(uri, "about:blank") == 0 || (!e.loadedURL.empty() && e.loadedURL == uri))
        return true;
    const std::optional<std::filesystem::path> file = LocalPath(e, uri);
    return file && InPageFolder(e, *file);
}

void AskPlugin(Editor& e, WebKitPolicyDecision* decision, const char* uri, bool response, const char* mime)
{
    const uint32_t id = e.nextDecision++;
    e.decisions[id] = WEBKIT_POLICY_DECISION(g_object_ref(decision));
    SendJson(e, UiMsg::kDecidePolicy,
             {{"id", id}, {"url", uri ? uri : ""}, {"response", response}, {"mime", mime ? mime : ""}});
}

gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto& e = *static_cast<Editor*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        OpenInBrowser(e, webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!MayNavigate(e, uri)) {
            // The page stays; web addresses open in the user's browser.
            if (uri && (g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://")))
                OpenInBrowser(e, uri);
            else
                Log(e, std::string("navigation refused: ") + (uri ? uri : "(null)"));
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        AskPlugin(e, decision, uri, false, "");
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        WebKitURIResponse* response = webkit_response_policy_decision_get_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
        AskPlugin(e, decision, webkit_uri_response_get_uri(response), true, webkit_uri_response_get_mime_type(response));
        return TRUE;
    }
    return FALSE;
}

void Decide(Editor& e, const json& msg)
{
    const auto it = e.decisions.find(msg.value("id", 0u));
    if (it == e.decisions.end())
        return;
    WebKitPolicyDecision* decision = it->second;
    e.decisions.erase(it);
    if (!msg.value("allow", false))
        webkit_policy_decision_ignore(decision);
    else if (msg.value("download", false))
        webkit_policy_decision_download(decision);
    else
        webkit_policy_decision_use(decision);
    g_object_unref(decision);
}

GtkWidget* OnCreateWebView(WebKitWebView*, WebKitNavigationAction* action, gpointer data)
{
    // A second web view is never made: the address goes to the browser.
    OpenInBrowser(*static_cast<Editor*>(data), webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    return nullptr;
}

gboolean OnDecideDestination(WebKitDownload* download, gchar* suggested, gpointer data)
{
    auto& e = *static_cast<Editor*>(data);
    // A fresh private folder; only the last part of the suggested name.
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/orlune-download-XXXXXX";
    std::string leaf = suggested ? suggested : "";
    if (const std::size_t sep = leaf.find_last_of("/\\"); sep != std::string::npos)
        leaf.erase(0, sep + 1);
    if (leaf.empty() || leaf == "." || leaf == "..")
        leaf = "download";
    if (!g_mkdtemp_full(folder.data(), 0700)) {
        webkit_download_cancel(download);
        return TRUE;
    }
    const std::string path = folder + "/" + leaf;
    e.downloads[download] = path;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

void OnDownloadData(WebKitDownload*, guint64 length, gpointer data)
{
    SendJson(*static_cast<Editor*>(data), UiMsg::kDownloadData, {{"bytes", length}});
}

void OnDownloadFinished(WebKitDownload* download, gpointer data)
{
    auto& e = *static_cast<Editor*>(data);
    const auto it = e.downloads.find(download);
    if (it == e.downloads.end())
        return; // failed already
    SendJson(e, UiMsg::kDownloadFinished, {{"path", it->second}});
    e.downloads.erase(it);
}

void OnDownloadFailed(WebKitDownload* download, GError*, gpointer data)
{
    auto& e = *static_cast<Editor*>(data);
    const auto it = e.downloads.find(download);
    const std::string path = it == e.downloads.end() ? std::string() : it->second;
    if (it != e.downloads.end())
        e.downloads.erase(it);
    gchar* uri = path.empty() ? nullptr : g_filename_to_uri(path.c_str(), nullptr, nullptr);
    SendJson(e, UiMsg::kDownloadFailed, {{"path", uri ? uri : ""}});
    g_free(uri);
}

void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data)
{
    g_signal_connect(download, "decide-destination", G_CALLBACK(&OnDecideDestination), data);
    g_signal_connect(download, "received-data", G_CALLBACK(&OnDownloadData), data);
    g_signal_connect(download, "failed", G_CALLBACK(&OnDownloadFailed), data);
    g_signal_connect(download, "finished", G_CALLBACK(&OnDownloadFinished), data);
}

// Only a load that completed counts; WebKit also finishes failed loads and
// loads that a newer one replaced.
void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    auto& e = *static_cast<Editor*>(data);
    if (event == WEBKIT_LOAD_STARTED)
        e.loadFailed = false;
    else if (event == WEBKIT_LOAD_FINISHED && !e.loadFailed)
        Send(e, UiMsg::kLoaded);
}

gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data)
{
    auto& e = *static_cast<Editor*>(data);
    e.loadFailed = true;
    // A load that another replaced is no failure.
    if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
        Send(e, UiMsg::kLoadFailed, std::string(uri ? uri : "") + ": " + error->message);
    return FALSE;
}

gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data)
{
    auto& e = *static_cast<Editor*>(data);
    if (!e.devTools)
        return TRUE; // no menu at all
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* it = items; it; it = it->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(it->data);
        const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
        for (WebKitContextMenuAction trimmed : kTrimmedActions) {
            if (action == trimmed) {
                webkit_context_menu_remove(menu, item);
                break;
            }
        }
    }
    g_list_free(items);
    return FALSE;
}

// ---- the desktop's clipboard ----
// This process owns the CLIPBOARD selection for text the page sets, and serves
// it to other programs while it runs; at exit a clipboard manager, when the
// desktop has one, takes a copy (gtk_clipboard_store).

GtkClipboard* DesktopClipboard()
{
    return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

void SetClipboardText(Editor& e, const std::string& text)
{
    // GTK takes text as UTF-8 without zero bytes.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        Log(e, "Clipboard: text refused (not UTF-8)");
        return;
    }
    // Text set this way may also be kept by a clipboard manager (Finish).
    gtk_clipboard_set_text(DesktopClipboard(), text.data(), static_cast<gint>(text.size()));
}

void OnClipboardText(GtkClipboard*, const gchar* text, gpointer data)
{
    auto* call = static_cast<PendingReply*>(data);
    json reply = {{"id", call->id}};
    if (text)
        reply["text"] = text;
    SendJson(*call->editor, UiMsg::kClipboardText, reply);
    delete call;
}

void RequestClipboardText(Editor& e, const json& msg)
{
    // The owner may be another program: GTK answers when it has the text.
    gtk_clipboard_request_text(DesktopClipboard(), &OnClipboardText, new PendingReply{&e, msg.value("id", 0u)});
}

// ---- the view ----

void Resize(Editor& e, int width, int height)
{
    if (width < 1 || height < 1)
        return;
    e.width = width;
    e.height = height;
    if (!e.view)
        return;
    // A GTK window resize cannot shrink: size the view and the plug's window,
    // and lay the plug out at that size now. Without it a second shrink (a
    // user dragging the host's window smaller) left the page at the size
    // before, wider than its window and cut off.
    gtk_widget_set_size_request(GTK_WIDGET(e.view), width, height);
    if (GdkWindow* window = gtk_widget_get_window(e.plug))
        gdk_window_resize(window, width, height);
    GtkAllocation allocation = {0, 0, width, height};
    gtk_widget_size_allocate(e.plug, &allocation);
}

void Open(Editor& e, const json& msg)
{
    if (e.view)
        return;
    const auto parent = msg.value("parent", static_cast<uint64_t>(0));
    e.scheme = msg.value("scheme", "");
    if (e.scheme.empty())
        e.scheme = kPageScheme;
    e.devTools = msg.value("devTools", false);

    // The page's process gives memory back (caches, the script heap) once
    // it passes a small limit, checked every few seconds.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMB);
    webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryPollSeconds);
    e.context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    // One small page from local files: nothing to keep for later pages.
    webkit_web_context_set_cache_model(e.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(e.context, e.scheme.c_str(), &OnSchemeRequest, &e, nullptr);
    // The page fetches its own files through the scheme, and is as trusted
    // as a page from a file (a secure context, for the clipboard).
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(e.context);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, e.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, e.scheme.c_str());
    g_signal_connect(e.context, "download-started", G_CALLBACK(&OnDownloadStarted), &e);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::callback", G_CALLBACK(&OnScriptMessage), &e);
    webkit_user_content_manager_register_script_message_handler(content, "callback");
    g_signal_connect(content, (std::string("script-message-received::") + kFrameHandler).c_str(),
                     G_CALLBACK(&OnFrameDrawnByPage), &e);
    webkit_user_content_manager_register_script_message_handler(content, kFrameHandler);
    auto addScript = [content](const std::string& source, WebKitUserScriptInjectionTime when) {
        WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when,
                                                          nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    };
    char keyDown[1024];
    char keyUp[1024];
    g_snprintf(keyDown, sizeof(keyDown), kKeyScriptHead, "keydown", "false");
    g_snprintf(keyUp, sizeof(keyUp), kKeyScriptHead, "keyup", "true");
    addScript(kSendMsgScript, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
    addScript(kViewportScript, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
    addScript(keyDown, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
    addScript(keyUp, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);

    WebKitSettings* settings = webkit_settings_new();
    // Software drawing shows the page sooner and costs far less memory.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The page reads its own folder through the scheme, nothing else.
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_page_cache(settings, FALSE); // no going back to a page kept aside
    webkit_settings_set_enable_developer_extras(settings, e.devTools);

    e.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", e.context, "user-content-manager",
                                          content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    if (!msg.value("opaque", true)) {
        const GdkRGBA clear = {0, 0, 0, 0};
        webkit_web_view_set_background_color(e.view, &clear);
    }
    g_signal_connect(e.view, "load-changed", G_CALLBACK(&OnLoadChanged), &e);
    g_signal_connect(e.view, "load-failed", G_CALLBACK(&OnLoadFailed), &e);
    g_signal_connect(e.view, "decide-policy", G_CALLBACK(&OnDecidePolicy), &e);
    g_signal_connect(e.view, "create", G_CALLBACK(&OnCreateWebView), &e);
    g_signal_connect(e.view, "context-menu", G_CALLBACK(&OnContextMenu), &e);

    e.plug = gtk_plug_new(static_cast<Window>(parent));
    if (!gtk_plug_get_socket_window(GTK_PLUG(e.plug))) {
        // The parent is gone: the plug would become a window of its own.
        Log(e, "the window to embed into is gone");
        e.exitCode = kExitNoParent;
        Finish(e);
        return;
    }
    gtk_container_add(GTK_CONTAINER(e.plug), GTK_WIDGET(e.view));
    Resize(e, msg.value("w", 1), msg.value("h", 1));
    gtk_widget_show_all(e.plug);
    // Hosts do not speak XEMBED: the plug's window is shown by hand. It goes
    // below the plug-in's notice beside it, which stays until the page shows.
    if (GdkWindow* window = gtk_widget_get_window(e.plug)) {
        gdk_window_show_unraised(window);
        gdk_window_lower(window);
        gdk_window_resize(window, e.width, e.height);
        gPageWindow = gdk_x11_window_get_xid(window);
    }
    g_signal_connect(e.plug, "destroy", G_CALLBACK(&OnPlugDestroyed), &e);
    SendJson(e, UiMsg::kViewReady, {{"ok", true}});
}

void Close(Editor& e)
{
    for (auto& [id, decision] : e.decisions) {
        webkit_policy_decision_ignore(decision);
        g_object_unref(decision);
    }
    e.decisions.clear();
    StopWaitingForPaint(e);
    if (GtkWidget* plug = std::exchange(e.plug, nullptr)) {
        e.view = nullptr;
        // The host may already have destroyed its window: without the trap
        // GDK would end this process on the X error.
        GdkDisplay* display = gdk_display_get_default();
        gdk_x11_display_error_trap_push(display);
        gtk_widget_destroy(plug);
        gdk_display_flush(display);
        gdk_x11_display_error_trap_pop_ignored(display);
    }
    e.view = nullptr;
    if (e.context)
        g_object_unref(e.context);
    e.context = nullptr;
}

// The editor is done: the text this process set on the clipboard goes to a
// clipboard manager, if one runs, before the view and the process go.
void Finish(Editor& e)
{
    gtk_clipboard_store(DesktopClipboard());
    Close(e);
    g_main_loop_quit(e.loop);
}

void Handle(Editor& e, const platform::ChannelMessage& m)
{
    const auto type = static_cast<UiMsg>(m.type);
    auto parsed = [&m] { return json::parse(m.payload, nullptr, false); };
    switch (type) {
    case UiMsg::kOpen: Open(e, parsed()); break;
    case UiMsg::kClose: Finish(e); break;
    case UiMsg::kHide:
        if (e.view)
            gtk_widget_set_visible(GTK_WIDGET(e.view), m.payload != "1");
        break;
    case UiMsg::kLoadHTML:
        e.pageFolder.clear();
        e.loadedURL.clear();
        if (e.view)
            webkit_web_view_load_html(e.view, m.payload.c_str(), nullptr);
        break;
    case UiMsg::kLoadURL:
        e.pageFolder.clear();
        e.loadedURL = m.payload;
        if (e.view) {
            webkit_web_view_load_uri(e.view, m.payload.c_str());
            // WebKit's own spelling of the address, as navigation reports it.
            if (const char* uri = webkit_web_view_get_uri(e.view))
                e.loadedURL = uri;
        }
        break;
    case UiMsg::kLoadFile: {
        const json msg = parsed();
        e.loadedURL.clear();
        if (!msg.is_object())
            break;
        const std::string folder = msg.value("folder", "");
        const std::optional<std::filesystem::path> path = LocalPath(e, folder.c_str());
        e.pageFolder = path ? *path : std::filesystem::path();
        if (e.view)
            webkit_web_view_load_uri(e.view, ThroughScheme(e, msg.value("page", "")).c_str());
        break;
    }
    case UiMsg::kReload:
        if (e.view)
            webkit_web_view_reload(e.view);
        break;
    case UiMsg::kEvaluate: {
        const json msg = parsed();
        if (msg.is_object())
            Evaluate(e, msg);
        break;
    }
    case UiMsg::kAwaitFrame:
        // After the scripts sent before it, as they run in order.
        if (e.view)
            EvaluateNow(e, kAwaitFrameScript, 0);
        break;
    case UiMsg::kEnableInteraction:
        if (e.view)
            gtk_widget_set_sensitive(GTK_WIDGET(e.view), m.payload == "1");
        break;
    case UiMsg::kSetBounds: {
        const json msg = parsed();
        if (msg.is_object()) {
            Resize(e, msg.value("w", e.width), msg.value("h", e.height));
            if (e.view)
                webkit_web_view_set_zoom_level(e.view, msg.value("scale", 1.0));
        }
        break;
    }
    case UiMsg::kPolicyDecision: {
        const json msg = parsed();
        if (msg.is_object())
            Decide(e, msg);
        break;
    }
    case UiMsg::kClipboardSet: SetClipboardText(e, m.payload); break;
    case UiMsg::kClipboardGet: {
        const json msg = parsed();
        if (msg.is_object())
            RequestClipboardText(e, msg);
        break;
    }
    default: break; // unknown messages from a newer plug-in are ignored
    }
}

gboolean OnChannel(gint, GIOCondition, gpointer data)
{
    auto& e = *static_cast<Editor*>(data);
    std::vector<platform::ChannelMessage> messages;
    const bool open = e.channel.Receive(messages);
    for (const platform::ChannelMessage& m : messages)
        Handle(e, m);
    if (!open) {
        // The plug-in (or its host) is gone: so is the editor.
        Finish(e);
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

} // namespace

int RunEditor(int channelFd)
{
    // WebKit's memory monitor in this process reads /proc/meminfo and the
    // memory cgroup's files over and over, every second when the machine's
    // memory is well used: that alone made a hidden editor cost about half
    // a percent of a core. One small page has little memory to give back.
    g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
    Editor e(channelFd);
    e.loop = g_main_loop_new(nullptr, FALSE);
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default()))
        gGdkErrorHandler = XSetErrorHandler(&OnXError);
    g_unix_fd_add(channelFd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &OnChannel, &e);
    // Asked to end (a plug-in whose host quits ends its helpers so): as on
    // a close, so that the runtime folder goes too.
    g_unix_signal_add(
        SIGTERM,
        +[](gpointer data) -> gboolean {
            Finish(*static_cast<Editor*>(data));
            return G_SOURCE_REMOVE;
        },
        &e);
    g_main_loop_run(e.loop);
    g_main_loop_unref(e.loop);
    if (e.flushSource != 0)
        g_source_remove(e.flushSource);
    e.channel.Flush();
    return e.exitCode;
}

} // namespace orl::ui
