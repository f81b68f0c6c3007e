// The state push that follows every page load (and the page's request for
// it): everything the page needs to show the instrument as it is now, in a
// fixed order. Main thread. (The effects program's push is the same but for
// its build name, "fx", and has no library snapshot and no browser state.)
#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/Logger.h"
#include "instrument/Orlune.h"
#include "instrument/PageMessages.h"

namespace {

constexpr const char* kBuildVariant = "synth";

// Logged with the page's own view of its size and its first error.
constexpr const char* kViewportProbe =
    "JSON.stringify({iw: window.innerWidth,ih: window.innerHeight,dpr: window.devicePixelRatio,docW: "
    "document.documentElement.scrollWidth,docH: document.documentElement.scrollHeight,bodyW: document.body ? "
    "document.body.scrollWidth : -1,bodyH: document.body ? document.body.scrollHeight : -1,rootKids: "
    "(function(r){return r ? r.childNodes.length : -1})(document.getElementById('root')),err: "
    "window.__orlFirstError || null,ua: navigator.userAgent})";

// One record of message 207: the int32 index and the float64 plain value.
constexpr int kParamRecordBytes = 12;

} // namespace

void Orlune::OnWebContentLoaded()
{
    SyncMacVST3EditorBounds();
    orl::Logger::instance().log("OnWebContentLoaded");
    SendInitialStateToUI();
}

void Orlune::SendInitialStateToUI()
{
    orl::Logger& log = orl::Logger::instance();

    // 1. The parameter list, then every normalized value.
    plugin::IPluginVST3::OnWebContentLoaded();

    // 2. Which build the page talks to.
    SendArbitraryMsgFromDelegate(orl::kMsgBuildVariant, static_cast<int>(std::strlen(kBuildVariant)), kBuildVariant);

    // 3. Every parameter's plain value.
    std::vector<uint8_t> records(static_cast<size_t>(kNumParams) * kParamRecordBytes);
    for (int i = 0; i < kNumParams; ++i) {
        const int32_t index = i;
        const double value = paramValue(i);
        uint8_t* record = records.data() + static_cast<size_t>(i) * kParamRecordBytes;
        std::memcpy(record, &index, sizeof(index));
        std::memcpy(record + sizeof(index), &value, sizeof(value));
    }
    SendArbitraryMsgFromDelegate(orl::kMsgParamValues, static_cast<int>(records.size()), records.data());

    // 4. The page's own UI state, copied under its lock.
    const std::string uiStateCopy = uiState();
    if (!uiStateCopy.empty()) {
        SendArbitraryMsgFromDelegate(orl::kMsgUIStateRestore, static_cast<int>(uiStateCopy.size()), uiStateCopy.data());
        log.log("BankStateRestore sent: %zu bytes", uiStateCopy.size());
    } else {
        log.log("BankStateRestore skipped (empty)");
    }

    // 5. The patch library, its factory patches brought up to date first.
    SendPresetLibrarySnapshot();

    // 6. The UI preferences.
    if (!mUIPrefs.empty()) {
        SendArbitraryMsgFromDelegate(orl::kMsgUIPrefs, static_cast<int>(mUIPrefs.size()), mUIPrefs.data());
        log.log("UIPrefs sent: %zu bytes", mUIPrefs.size());
    } else {
        log.log("UIPrefs: no preferences file yet");
    }

    // 7. The browser state the page stored, when it is an object.
    if (const nlohmann::json& browserState = mPresetLibrary.browserState(); browserState.is_object()) {
        nlohmann::json reply = orl::ActionResult("browserState", "ok", "");
        reply["state"] = browserState;
        orl::SendJsonToPage(*this, orl::kMsgActionResult, reply);
    }

    // 8, 9. The MIDI ports and the MIDI learn state.
    SendMidiPortListToWeb("", "");
    SendMidiLearnStateToWeb();

    // 10. The page describes its viewport for the log; nothing waits for it.
    EvaluateJavaScript(kViewportProbe, [](const char* result) {
        orl::Logger::instance().log("Viewport: %s", result ? result : "(null)");
    });
}
