#pragma once
// Application messages between the editor page and the instrument: the tags
// in both directions, the reply record of every operation-style reply, and the
// dispatcher of the messages the page sends. The dispatcher keeps no state of
// its own; every effect lands in the instrument through AppMessageHost, the
// operations the tags need. Main thread only.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/PageReply.h"
#include "params/ParamIds.h"

namespace orl {

// The tags: AppMessageTag in ParamIds.h.

// Sends the compact text of value as an application message; page is the
// editor delegate (or anything with its SendArbitraryMsgFromDelegate).
template <class Page>
void SendJsonToWeb(Page& page, int msgTag, const nlohmann::json& value)
{
    const std::string text = PageJsonText(value);
    page.SendArbitraryMsgFromDelegate(msgTag, static_cast<int>(text.size()), text.data());
}

// The top-level boolean "expandedTones" of the page's UI-state text; false
// for empty text, text that is not a JSON object, a missing member or one of
// another type.
bool ExtractExpandedTonesFromJson(const std::string& text);

// Whether a page message is the framework's own key message ("msg" exactly
// "SKPFUI"), which the instrument drops: keys reach it as message 212.
bool IsFrameworkKeyMessage(const char* json);

// The operations the application messages need from the instrument.
class AppMessageHost {
public:
    virtual ~AppMessageHost() = default;

    // --- the page ---
    virtual void SendArbitraryMsgFromDelegate(int msgTag, int dataSize, const void* data) = 0;

    // --- editor size ---
    virtual int GetEditorWidth() const = 0;
    virtual int GetEditorHeight() const = 0;
    // Clamps a size into the editor's limits for the current tone view.
    virtual void ConstrainEditorSize(int& width, int& height) const = 0;
    // Asks the host to resize the editor's view.
    virtual void EditorResizeFromUI(int width, int height) = 0;
    virtual void BeginActualEditorSizeTracking() = 0;

    // --- instance UI state ---
    // Replaces the stored text under its mutex (the host's state calls share it).
    virtual void SetUIState(const std::string& text) = 0;
    virtual void SetExpandedTones(bool expanded) = 0;
    // Editor limits for the current tone view.
    virtual void UpdateEditorSizeConstraintsForExpandedState() = 0;

    // --- UI preferences ---
    virtual void SaveUIPrefsToDisk(const std::string& text) = 0;
    // Empties the preferences held in memory; the file stays.
    virtual void ClearUIPrefs() = 0;
    virtual void SyncKnobModeFromUIPrefs() = 0;

    // --- patch library, MIDI ports, MIDI learn, initial push ---
    virtual void HandlePresetAction(const std::string& text) = 0;
    virtual void HandleMidiPortSelect(const std::string& text) = 0;
    virtual void SendMidiPortListToWeb(const std::string& failedDirection, const std::string& failedName) = 0;
    virtual void HandleMidiLearnMessage(const void* data, int size) = 0;
    virtual void SendInitialStateToUI() = 0;

    // --- key forwarding ---
    virtual int HostId() const = 0;
    // The editor's view inside the host's window (an X11 window id), or null.
    virtual void* KeyForwardingView() const = 0;
};

// Where the user manual is looked for: the system-wide folder first, then the
// user's data folder.
inline constexpr const char* kSystemManualFolder = "/usr/share/doc/orlune";

class AppMessageDispatcher {
public:
    explicit AppMessageDispatcher(AppMessageHost& host) : mHost(host) {}

    // Main thread: one application message from the page ("SAMFUI"). True
    // when the tag is one the page sends (tag 100 with a bad payload: false).
    // Never throws.
    bool OnMessage(int msgTag, int ctrlTag, int dataSize, const void* data);

    // Tests point the system-wide manual folder elsewhere.
    void SetSystemManualFolder(std::filesystem::path folder) { mSystemManualFolder = std::move(folder); }

private:
    bool Dispatch(int msgTag, const std::string* text, int dataSize, const void* data);
    bool ResizeEditor(int dataSize, const void* data);
    void SetUIState(const std::string* text);
    void OpenUrl(const std::string& url);
    void SendClipboardText();
    void OpenManualPdf(const std::string* language);

    AppMessageHost& mHost;
    std::filesystem::path mSystemManualFolder = kSystemManualFolder;
    // Expires with the dispatcher: answers that arrive later check it.
    std::shared_ptr<int> mAlive = std::make_shared<int>(0);
};

} // namespace orl
