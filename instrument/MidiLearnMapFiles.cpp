// MIDI map files: saving the bindings to a ".olm" file, loading one in their
// place, making them the default, and applying the default map while a new
// instance is built. Main thread. Files are replaced atomically (WriteJsonFile),
// so a crash mid-write never loses the previous map.
#include <system_error>

#include "framework/SettingsFolder.h"
#include "framework/Logger.h"
#include "instrument/MidiLearnController.h"
#include "instrument/MidiMapFile.h"
#include "instrument/PageMessages.h"
#include "params/ParamIds.h"
#include "library/LibraryRoot.h"
#include "platform/FileDialogs.h"

namespace orl {

namespace {

// Saving the default and loading it both come through here, so the file that
// handleMapSetDefaultRequest writes is the one the next instance reads.
std::filesystem::path DefaultMidiMapPath()
{
    return AppSettingsDirectory() / midimap::kDefaultMapFileName;
}

} // namespace

// Takes the bindings from the map parameters, not the runtime table, so one made a moment ago is
// saved too. It sends the page nothing: on failure it fills error, and each caller turns that into
// its own answer.
bool MidiLearnController::writeMapFile(const std::filesystem::path& path, std::string& error)
{
    const nlohmann::json doc = midimap::BuildMidiMapDocument(
        currentCcAssignments(), mBindings.actionCcs(), [this](int p) { return std::string(mPlug.GetParam(p)->GetName()); });
    std::string text;
    if (WriteJsonFile(path, doc, text)) return true;
    // An empty text gets a fixed sentence, because MidiMapActionResult leaves an empty message out
    // and the page would see an error without a reason.
    error = text.empty() ? "Failed to write file" : text;
    return false;
}

void MidiLearnController::handleMapSaveRequest()
{
    // The dialog answers later: the host's UI goes on meanwhile. An answer
    // that comes after this controller is gone is dropped.
    const PresetDirectories dirs = EnsurePresetDirectories();
    // A weak copy: a shared one inside the callback would keep the flag alive after the
    // controller, and lock() would then succeed for a destroyed object.
    std::weak_ptr<bool> alive = mAlive;
    preset::StartPresetFileDialog(preset::FileDialogKind::MidiMap, preset::FileDialogAction::Save, dirs.root,
                                  "MidiMap", [this, alive](bool chosen, const std::filesystem::path& path) {
                                      if (alive.lock())
                                          finishMapSave(chosen, path);
                                  });
}

// Each way through sends exactly one answer, whether the user cancelled, the write failed or the
// file was saved. The path is used only when chosen is true.
void MidiLearnController::finishMapSave(bool chosen, const std::filesystem::path& path)
{
    if (!chosen) {
        SendJsonToPage(mPlug, kMsgMidiMapResult, midimap::MidiMapActionResult("save", "cancel", ""));
        return;
    }
    std::string error;
    if (!writeMapFile(path, error)) {
        SendJsonToPage(mPlug, kMsgMidiMapResult, midimap::MidiMapActionResult("save", "error", error));
        return;
    }
    nlohmann::json reply = midimap::MidiMapActionResult("save", "ok", "");
    reply["filePath"] = path.string();
    SendJsonToPage(mPlug, kMsgMidiMapResult, reply);
}

void MidiLearnController::handleMapLoadRequest()
{
    const PresetDirectories dirs = EnsurePresetDirectories();
    std::weak_ptr<bool> alive = mAlive;
    preset::StartPresetFileDialog(preset::FileDialogKind::MidiMap, preset::FileDialogAction::Open, dirs.root, "",
                                  [this, alive](bool chosen, const std::filesystem::path& path) {
                                      if (alive.lock())
                                          finishMapLoad(chosen, path);
                                  });
}

// Reading and recognising the file come before anything is cleared, so a cancelled dialog, an
// unreadable file or a foreign document leaves the current bindings alone. A recognised map
// without valid assignments still succeeds and leaves nothing bound.
void MidiLearnController::finishMapLoad(bool chosen, const std::filesystem::path& path)
{
    if (!chosen) {
        SendJsonToPage(mPlug, kMsgMidiMapResult, midimap::MidiMapActionResult("load", "cancel", ""));
        return;
    }
    nlohmann::json doc;
    std::string error;
    if (!ReadJsonFile(path, doc, error)) {
        SendJsonToPage(mPlug, kMsgMidiMapResult,
                       midimap::MidiMapActionResult("load", "error", error.empty() ? "Failed to read file" : error));
        return;
    }
    if (!midimap::IsMidiMapJson(doc)) {
        SendJsonToPage(mPlug, kMsgMidiMapResult,
                       midimap::MidiMapActionResult("load", "error", "Not a Orlune MIDI map file (.olm)"));
        return;
    }
    // The file's bindings replace every current one.
    clearAllAssignments();
    // Applied in document order: if parameter 5 is listed with cc 20 and later with cc 30, both
    // are sent and 30 stands.
    for (const auto& [paramIdx, cc] : midimap::ValidMidiMapAssignments(doc))
        mLink.sendParameterWithoutEcho(params::ccMapParam(paramIdx), learn::MapNormalizedOfCc(cc));
    for (const auto& [action, cc] : midimap::ValidMidiMapActionAssignments(doc)) setActionAssignment(action, cc);
    // Sent once, after both passes, so the page is shown the finished set and then the answer.
    sendStateToWeb();
    nlohmann::json reply = midimap::MidiMapActionResult("load", "ok", "");
    reply["filePath"] = path.string();
    SendJsonToPage(mPlug, kMsgMidiMapResult, reply);
}

// Needs no dialog, so the page has its answer before this returns. The bindings in use do not
// change.
void MidiLearnController::handleMapSetDefaultRequest()
{
    const std::filesystem::path path = DefaultMidiMapPath();
    std::string error;
    if (!writeMapFile(path, error)) {
        SendJsonToPage(mPlug, kMsgMidiMapResult, midimap::MidiMapActionResult("setDefault", "error", error));
        return;
    }
    Logger::instance().log("MidiMap: saved default map to %s", path.c_str());
    nlohmann::json reply = midimap::MidiMapActionResult("setDefault", "ok", "");
    reply["filePath"] = path.string();
    SendJsonToPage(mPlug, kMsgMidiMapResult, reply);
}

// Needs the parameters to exist already, and the constructor must rebuild the binding table
// afterwards for the stored values to reach it. Failures go to the log only, and construction
// carries on without the default map.
void MidiLearnController::loadDefaultMapFromDisk()
{
    const std::filesystem::path path = DefaultMidiMapPath();
    std::error_code ec;
    // The error_code overload reports a failed check as false instead of throwing, so that case is
    // treated like a missing file: no default map and no log line.
    if (!std::filesystem::exists(path, ec)) return;
    Logger& log = Logger::instance();
    nlohmann::json doc;
    std::string error;
    if (!ReadJsonFile(path, doc, error)) {
        log.log("MidiMap: default map load failed (%s)", error.c_str());
        return;
    }
    if (!midimap::IsMidiMapJson(doc)) {
        log.log("MidiMap: %s is not a MIDI map file, ignoring", path.c_str());
        return;
    }
    // Stored directly: the instance is still being built, nobody listens yet.
    const auto pairs = midimap::ValidMidiMapAssignments(doc);
    for (const auto& [paramIdx, cc] : pairs) mPlug.GetParam(params::ccMapParam(paramIdx))->Set(cc);
    const auto actions = midimap::ValidMidiMapActionAssignments(doc);
    for (const auto& [action, cc] : actions) setActionAssignment(action, cc);
    // Counts the pairs applied, duplicates included: 3 parameter pairs and 1 action are logged as
    // 4.
    log.log("MidiMap: applied default map (%d assignments) from %s", static_cast<int>(pairs.size() + actions.size()),
            path.c_str());
}

} // namespace orl
