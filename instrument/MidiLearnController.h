#pragma once
// MIDI learn as the page drives it, on the main thread: the learn operations
// (message 218) and the learn state the page is shown (219), the learn
// captures and automated values the audio thread queued, and the MIDI map
// files (".olm") with the default map applied to a new instance (220 answers).
#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include "framework/IEditorDelegate.h"
#include "framework/IPluginQueue.h"
#include "instrument/CcAutomation.h"
#include "instrument/CcBindings.h"
#include "instrument/HardwareLink.h"
#include "instrument/MidiLearn.h"
#include "instrument/ParamValues.h"

namespace orl {

class MidiLearnController {
public:
    // Main thread. Bindings are set through the plug-in's control-change map
    // parameters, never echoed to the unit.
    MidiLearnController(plugin::IEditorDelegate& plug, const ParamValues& params, CcBindings& bindings,
                        HardwareLink& link);

    // --- learn operations (main thread) ---
    void setMapAssignment(int paramIndex, int cc);
    void setActionAssignment(int action, int cc);
    void clearAllAssignments();
    void sendStateToWeb();
    // Message 218 from the page: the learn operations and the map file
    // operations. Ignores payloads that are not a JSON object with a known "op".
    void handleMessage(const void* data, int size);
    void handleRequest(const learn::MidiLearnRequest& request);

    // --- what the audio thread queued (main thread, every pump tick) ---
    // Values already applied on the audio thread (and reported to the host
    // there): the page is shown each parameter changed once, as it is shown a
    // host's change, and the unit is sent nothing.
    void showAutomation(plugin::IPluginQueue<plugin::ParamIdxValue>& ring);
    // The first capture that matches the open learn completes it.
    void takeCaptures(plugin::IPluginQueue<MidiLearnCapture>& ring);

    // --- MIDI map files (main thread) ---
    // Save and load open the file dialog and return at once; the page gets
    // its answer (220) when the user has closed the dialog.
    void handleMapSaveRequest();
    void handleMapLoadRequest();
    void handleMapSetDefaultRequest();
    bool writeMapFile(const std::filesystem::path& path, std::string& error);
    // From the constructor of the instrument: adds the default map's bindings.
    void loadDefaultMapFromDisk();

private:
    // The bound control change of every parameter, from the map parameters
    // themselves (the runtime table may wait for the next audio block).
    std::array<int, learn::kNumTargets> currentCcAssignments() const;
    // What the map dialogs' answers do (main thread).
    void finishMapSave(bool chosen, const std::filesystem::path& path);
    void finishMapLoad(bool chosen, const std::filesystem::path& path);

    plugin::IEditorDelegate& mPlug;
    const ParamValues& mParams;
    CcBindings& mBindings;
    HardwareLink& mLink;
    // Held by this controller alone: a dialog's answer checks it is still there.
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};

} // namespace orl
