// The state push that follows every page load (and the page's request for
// it): everything the page needs to show the instrument as it is now, in a
// fixed order. Main thread. (The effects program's push is the same but for
// its build name, "fx", and has no library snapshot and no browser state.)
#include <cstring>

#include "framework/Logger.h"
#include "instrument/Orlune.h"
#include "instrument/PageAndPump.h"
#include "instrument/PageMessages.h"

namespace {

constexpr const char* kBuildVariant = "synth";

} // namespace

void Orlune::OnWebContentLoaded()
{
    SyncMacVST3EditorBounds();
    orl::Logger::instance().log("OnWebContentLoaded");
    SendInitialStateToUI();
}

void Orlune::SendInitialStateToUI()
{
    // 1. The parameter list, then every normalized value.
    plugin::IPluginVST3::OnWebContentLoaded();

    // 2. Which build the page talks to.
    SendArbitraryMsgFromDelegate(orl::kMsgBuildVariant, static_cast<int>(std::strlen(kBuildVariant)), kBuildVariant);

    // 3. Every parameter's plain value.
    orl::SendAllParamValuesToPage(*this, mParams, kNumParams);

    // 4. The page's own UI state, copied under its lock.
    orl::SendUIStateToPage(*this, uiState());

    // 5. The patch library: the last listing, or that one is under way. A
    // fresh one follows from the pump, its factory patches brought up to date first.
    SendLibraryToNewPage();

    // 6. The UI preferences.
    orl::SendUIPrefsToPage(*this, mUIPrefs);

    // 7. The browser state the page stored, when it is an object; and that a
    // restore point is held, when one is (a reloaded page's Recall brings it back).
    if (const nlohmann::json& browserState = mPresetLibrary.browserState(); browserState.is_object()) {
        nlohmann::json reply = orl::ActionResult("browserState", "ok", "");
        reply["state"] = browserState;
        orl::SendJsonToPage(*this, orl::kMsgActionResult, reply);
    }
    if (mPresetLibrary.restorePoint().is_object()) {
        nlohmann::json reply = orl::ActionResult("restorePoint", "ok", "");
        reply["held"] = true;
        orl::SendJsonToPage(*this, orl::kMsgActionResult, reply);
    }

    // 8, 9. The MIDI ports and the MIDI learn state. The ports as last listed:
    // listing waits on ALSA or JACK, and the page asks for it when it shows them.
    mLink.sendPortListToWeb("", "");
    SendMidiLearnStateToWeb();

    // 10. The page describes its viewport for the log.
    orl::ProbePageViewport(*this);
}
