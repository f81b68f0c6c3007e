/*
 * Turns messages from the editor page into calls on the instrument and the desktop. OnMessage
 * copies the payload into text and passes it with the raw bytes to Dispatch, which picks a handler
 * by tag; the handlers act through mHost, the clipboard or the desktop opener, and some send an
 * answer back to the page. The dispatcher holds only the host reference, the manual folder and
 * mAlive, a token that tells a late clipboard answer whether the dispatcher still exists. The two
 * JSON helpers at the top parse without exceptions, so malformed text simply yields false.
 */
#include "instrument/AppMessages.h"

#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>

#include "framework/Logger.h"
#include "instrument/KeyForwarding.h"
#include "library/PatchRefs.h"
#include "platform/Clipboard.h"
#include "platform/DesktopOpener.h"
#include "platform/UserDataFolder.h"

namespace orl {
namespace {

constexpr const char* kFrameworkKeyMessage = "SKPFUI";

// Text the system could not take as a web address: zero bytes, control
// characters and spaces have no place in one.
bool IsWellFormedUrlText(const std::string& url)
{
    for (const char c : url) {
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative
        // there, pass the <= 0x20 test and get the whole address refused.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return false;
    }
    return true;
}

bool IsWebAddress(const std::string& url)
{
    return url.starts_with("https://") || url.starts_with("http://");
}

// The error_code overload reports failure through the type instead of throwing. Links are
// followed, so a dangling link counts as absent, while a directory counts as present.
bool Exists(const std::filesystem::path& path)
{
    std::error_code ec;
    const std::filesystem::file_type type = std::filesystem::status(path, ec).type();
    return type != std::filesystem::file_type::none && type != std::filesystem::file_type::not_found;
}

// A failed start is only logged, under the label in what; callers get no result.
void Open(const std::string& target, const char* what)
{
    std::string error;
    if (!platform::CurrentDesktopOpener().Open(target, error))
        Logger::instance().log("OnMessage[%s]: could not start the desktop opener (%s)", what, error.c_str());
}

} // namespace

bool ExtractExpandedTonesFromJson(const std::string& text)
{
    if (text.empty()) return false;
    // With exceptions off, bad JSON gives a discarded value, which the is_object test then turns
    // away.
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object()) return false;
    const auto it = doc.find("expandedTones");
    // The type is tested before get<bool>(), which would throw on a number or string; 1 and "true"
    // therefore count as false.
    return it != doc.end() && it->is_boolean() && it->get<bool>();
}

bool IsFrameworkKeyMessage(const char* json)
{
    // The substring search spares most messages a parse. It cannot decide alone, since the word
    // may sit in some other member, so a hit is confirmed against "msg" below.
    if (json == nullptr || std::strstr(json, kFrameworkKeyMessage) == nullptr) return false;
    const nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
    return doc.is_object() && JsonString(doc, "msg", "") == kFrameworkKeyMessage;
}

// An exception ends here with a log line and true, so a failed message still counts as handled.
bool AppMessageDispatcher::OnMessage(int msgTag, int ctrlTag, int dataSize, const void* data)
{
    (void)ctrlTag; // no tag here uses it
    try {
        // Text payloads are exactly the bytes given; none when missing.
        std::optional<std::string> text;
        // The explicit length keeps embedded zero bytes and needs no terminator.
        if (data != nullptr && dataSize >= 1) text.emplace(static_cast<const char*>(data), static_cast<size_t>(dataSize));
        return Dispatch(msgTag, text ? &*text : nullptr, dataSize, data);
    } catch (const std::exception& e) {
        Logger::instance().log("OnMessage: tag %d failed (%s)", msgTag, e.what());
    } catch (...) {
        Logger::instance().log("OnMessage: tag %d failed", msgTag);
    }
    return true;
}

bool AppMessageDispatcher::Dispatch(int msgTag, const std::string* text, int dataSize, const void* data)
{
    switch (msgTag) {
    case kMsgResizeEditor: return ResizeEditor(dataSize, data);
    case kMsgUIState: SetUIState(text); return true;
    case kMsgPresetAction:
        if (text)
            mHost.HandlePresetAction(*text);
        else
            SendJsonToWeb(mHost, kMsgActionResult, ActionResult("unknown", "error", "Preset action payload is empty"));
        return true;
    // A missing payload means clear, not ignore. The knob mode is synced last in both cases, so it
    // follows the preferences just stored or emptied.
    case kMsgUIPrefs:
        if (text)
            mHost.SaveUIPrefsToDisk(*text);
        else
            mHost.ClearUIPrefs();
        mHost.SyncKnobModeFromUIPrefs();
        return true;
    case kMsgOpenUrl:
        if (text) OpenUrl(*text);
        return true;
    case kMsgMidiPortSelect:
        if (text)
            mHost.HandleMidiPortSelect(*text);
        else
            mHost.SendMidiPortListToWeb("", "");
        return true;
    case kMsgMidiPortListRequest: mHost.SendMidiPortListToWeb("", ""); return true;
    case kMsgKeyEvent:
        if (text) ForwardPageKeyEvent(*text, mHost.HostId(), mHost.KeyForwardingView());
        return true;
    case kMsgSetClipboard:
        if (text) SetSystemClipboardText(*text);
        return true;
    case kMsgGetClipboard: SendClipboardText(); return true;
    case kMsgMidiLearn:
        if (text) mHost.HandleMidiLearnMessage(text->data(), static_cast<int>(text->size()));
        return true;
    case kMsgOpenManualPdf: OpenManualPdf(text); return true;
    case kMsgRequestInit:
        Logger::instance().log("OnMessage[RequestInit]: re-sending initial state to UI");
        mHost.SendInitialStateToUI();
        return true;
    default: return false; // unknown, or a tag only the instrument sends
    }
}

bool AppMessageDispatcher::ResizeEditor(int dataSize, const void* data)
{
    Logger& log = Logger::instance();
    // The payload is two int32 values in native byte order, width then height, hence 8 bytes;
    // extra bytes are ignored.
    if (data == nullptr || dataSize < 8) {
        log.log("OnMessage[ResizeEditor]: bad payload (size=%d)", dataSize);
        return false;
    }
    int32_t size[2] = {};
    // Copied rather than cast, because data carries no alignment guarantee.
    std::memcpy(size, data, sizeof size);
    int width = size[0];
    int height = size[1];
    mHost.ConstrainEditorSize(width, height);
    log.log("OnMessage[ResizeEditor]: logical=%dx%d, toHost=%dx%d, current=%dx%d", width, height, width, height,
            mHost.GetEditorWidth(), mHost.GetEditorHeight());
    // Compared after clamping: a request beyond the limits, made when the editor is already at
    // them, ends here without a resize or new size tracking.
    if (width == mHost.GetEditorWidth() && height == mHost.GetEditorHeight()) return true;
    mHost.EditorResizeFromUI(width, height);
    log.log("OnMessage[ResizeEditor]: after EditorResize, current=%dx%d", mHost.GetEditorWidth(),
            mHost.GetEditorHeight());
    mHost.BeginActualEditorSizeTracking();
    return true;
}

void AppMessageDispatcher::SetUIState(const std::string* text)
{
    mHost.SetUIState(text ? *text : std::string());
    // Must precede the constraints update, which works from the current tone view. Missing text
    // stores an empty state and collapses the view.
    mHost.SetExpandedTones(text && ExtractExpandedTonesFromJson(*text));
    mHost.UpdateEditorSizeConstraintsForExpandedState();
}

void AppMessageDispatcher::OpenUrl(const std::string& url)
{
    if (!IsWebAddress(url)) {
        Logger::instance().log("OnMessage[OpenUrl]: rejected non-http(s) url");
        return;
    }
    if (!IsWellFormedUrlText(url)) return;
    Open(url, "OpenUrl");
}

void AppMessageDispatcher::SendClipboardText()
{
    // The answer may come after this dispatcher is gone (the editor's helper
    // answers later): then it goes nowhere.
    RequestSystemClipboardText([alive = std::weak_ptr<int>(mAlive), host = &mHost](bool hasText,
                                                                                  const std::string& text) {
        // The weak pointer does not keep the token alive, and host is a bare pointer, so nothing
        // may touch it before this check. The check suffices only while answers and destruction
        // share one thread.
        if (alive.expired()) return;
        // Empty text and no text give the page the same zero-length answer.
        if (hasText && !text.empty())
            host->SendArbitraryMsgFromDelegate(kMsgClipboardText, static_cast<int>(text.size()), text.data());
        else
            host->SendArbitraryMsgFromDelegate(kMsgClipboardText, 0, nullptr);
    });
}

void AppMessageDispatcher::OpenManualPdf(const std::string* language)
{
    // Only the first two characters count: "ja" and "ja-JP" choose Japanese; "en", "JA" or no
    // payload choose English.
    const bool japanese = language && language->size() >= 2 && language->compare(0, 2, "ja") == 0;
    const std::string fileName = std::string("Orlune-Manual-") + (japanese ? "ja" : "en") + ".pdf";
    std::filesystem::path candidates[2] = {mSystemManualFolder / fileName, {}};
    const std::filesystem::path userData = platform::UserDataDirectory();
    // Without a user data folder the second entry stays empty and the loop skips it.
    if (!userData.empty()) candidates[1] = userData / "Orlune" / fileName;
    for (const std::filesystem::path& candidate : candidates) {
        if (candidate.empty() || !Exists(candidate)) continue;
        Open(candidate.string(), "OpenManualPdf");
        return;
    }
    Logger::instance().log("OnMessage[OpenManualPdf]: manual PDF not found (%s)", fileName.c_str());
    // The page says so: a button that does nothing looks broken.
    SendJsonToWeb(mHost, kMsgActionResult,
                  ActionResult("openManual", "error", "No manual is installed (" + fileName + " was not found)."));
}

} // namespace orl
