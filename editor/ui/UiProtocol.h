#pragma once
// The messages between the plug-in's remote web view (editor/RemoteWebView)
// and the UI helper program (editor/ui), framed by platform/MessageChannel.
// Structured payloads are compact JSON objects; texts travel as raw bytes.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace orl::ui {

enum class UiMsg : uint32_t {
    // plug-in -> helper
    kOpen = 1,               // {"parent": X11 window id, "w", "h", "opaque", "devTools", "scheme"}
    kClose = 2,              // (empty): destroy the view, then exit
    kHide = 3,               // "1" hide, "0" show
    kLoadHTML = 4,           // the HTML text
    kLoadURL = 5,            // the URL
    kLoadFile = 6,           // {"page": URL, "folder": URL}
    kReload = 7,             // (empty)
    kEvaluate = 8,           // {"id": n (0: no result wanted), "script": text}
    kEnableInteraction = 9,  // "1" / "0"
    kSetBounds = 10,         // {"w", "h", "scale"}
    kPolicyDecision = 11,    // {"id", "allow", "download"}
    kClipboardSet = 12,      // the text (UTF-8) for the desktop's clipboard
    kClipboardGet = 13,      // {"id"}: answered by kClipboardText
    kAwaitFrame = 14,        // (empty): answered by kFrameShown

    // helper -> plug-in
    kViewReady = 101,        // {"ok": bool, "error": text}
    kLoaded = 102,           // (empty): the page finished loading
    kPageMessage = 103,      // the posted message as JSON text
    kScriptResult = 104,     // {"id", "result": text or null, "error": text}
    kDecidePolicy = 105,     // {"id", "url", "response": bool, "mime"}
    kDownloadData = 106,     // {"bytes"}
    kDownloadFinished = 107, // {"path"}
    kDownloadFailed = 108,   // {"path"}
    kLog = 109,              // a line for the plug-in's log
    kClipboardText = 110,    // {"id", "text"}: "text" only when the clipboard holds text
    kLoadFailed = 111,       // the address and the error: the page could not load
    kFrameShown = 112,       // (empty): a frame the page drew after every script sent before
                             // kAwaitFrame ran is in the window
};

// A structured payload: compact JSON, with bytes that are not UTF-8 replaced
// rather than thrown on.
inline std::string EncodePayload(const nlohmann::json& j)
{
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace orl::ui
