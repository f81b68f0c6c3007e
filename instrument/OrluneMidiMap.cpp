// MIDI map files: saving the bindings to a ".olm" file, loading one in their
// place, making them the default, and applying the default map while a new
// instance is built. Main thread. Files are replaced atomically (WriteJsonFile),
// so a crash mid-write never loses the previous map.
#include <system_error>

#include "editor/SettingsFolder.h"
#include "framework/Logger.h"
#include "instrument/MidiMapFile.h"
#include "instrument/Orlune.h"
#include "instrument/ParamSpecs.h"
#include "instrument/SharedField.h"
#include "library/LibraryRoot.h"
#include "platform/FileDialogs.h"

namespace {

// Shared by the writer and the reader of the default map, so that both use the same file.
std::filesystem::path DefaultMidiMapPath()
{
    return orl::AppSettingsDirectory() / orl::midimap::kDefaultMapFileName;
}

} // namespace

// Writes the bindings from the map parameters, not from the runtime table, so one made a moment
// ago is included. On false, error always holds a text to show; on success it is left untouched.
bool Orlune::WriteMidiMapFile(const std::filesystem::path& path, std::string& error)
{
    const nlohmann::json doc = orl::midimap::BuildMidiMapDocument(
        CurrentCcAssignments(), CurrentActionCcs(), [this](int p) { return std::string(GetParam(p)->GetName()); });
    std::string text;
    if (orl::WriteJsonFile(path, doc, text)) return true;
    error = text.empty() ? "Failed to write file" : text;
    return false;
}

// Sends one action result whichever way it ends: cancel, error, or ok with the path. The learn
// state is not sent again, since saving changes no binding.
void Orlune::HandleMidiMapSaveRequest()
{
    const orl::PresetDirectories dirs = orl::EnsurePresetDirectories();
    std::filesystem::path path;
    if (!orl::preset::PromptForPresetFile(nullptr, orl::preset::FileDialogKind::MidiMap,
                                          orl::preset::FileDialogAction::Save, dirs.root, "MidiMap", path)) {
        SendJsonMessageToWeb(220, orl::midimap::MidiMapActionResult("save", "cancel", ""));
        return;
    }
    // Only a bare name is completed: "Stage" becomes "Stage.olm", while "Stage.txt" is kept as
    // typed. It must happen before the write so that the reply names the real file.
    if (!path.has_extension()) path += ".olm";
    std::string error;
    if (!WriteMidiMapFile(path, error)) {
        SendJsonMessageToWeb(220, orl::midimap::MidiMapActionResult("save", "error", error));
        return;
    }
    nlohmann::json reply = orl::midimap::MidiMapActionResult("save", "ok", "");
    reply["filePath"] = path.string();
    SendJsonMessageToWeb(220, reply);
}

// Reading and checking the file come before anything is cleared, so a cancelled dialog, an
// unreadable file or a wrong document leaves the current bindings as they were.
void Orlune::HandleMidiMapLoadRequest()
{
    const orl::PresetDirectories dirs = orl::EnsurePresetDirectories();
    std::filesystem::path path;
    if (!orl::preset::PromptForPresetFile(nullptr, orl::preset::FileDialogKind::MidiMap,
                                          orl::preset::FileDialogAction::Open, dirs.root, "", path)) {
        SendJsonMessageToWeb(220, orl::midimap::MidiMapActionResult("load", "cancel", ""));
        return;
    }
    nlohmann::json doc;
    std::string error;
    if (!orl::ReadJsonFile(path, doc, error)) {
        SendJsonMessageToWeb(220, orl::midimap::MidiMapActionResult(
                                      "load", "error", error.empty() ? "Failed to read file" : error));
        return;
    }
    if (!orl::midimap::IsMidiMapJson(doc)) {
        SendJsonMessageToWeb(220,
                             orl::midimap::MidiMapActionResult("load", "error", "Not a Orlune MIDI map file (.olm)"));
        return;
    }
    // The file's bindings replace every current one.
    ClearAllMidiLearnAssignments();
    // Must follow the clearing: a parameter the file does not list would otherwise keep its old
    // controller, and the new entries would be wiped if the order were turned round.
    for (const auto& [paramIdx, cc] : orl::midimap::ValidMidiMapAssignments(doc))
        SendParameterValueFromUIWithoutEcho(orl::params::kCcMapBase + paramIdx, orl::learn::MapNormalizedOfCc(cc));
    for (const auto& [action, cc] : orl::midimap::ValidMidiMapActionAssignments(doc))
        SetMidiActionAssignment(action, cc);
    // Sent before the "ok" result, so the page already has the new bindings when it hears that the
    // load succeeded.
    SendMidiLearnStateToWeb();
    nlohmann::json reply = orl::midimap::MidiMapActionResult("load", "ok", "");
    reply["filePath"] = path.string();
    SendJsonMessageToWeb(220, reply);
}

// Overwrites the default map without asking. It is read only while an instance is being built, so
// instances already running keep their bindings.
void Orlune::HandleMidiMapSetDefaultRequest()
{
    const std::filesystem::path path = DefaultMidiMapPath();
    std::string error;
    if (!WriteMidiMapFile(path, error)) {
        SendJsonMessageToWeb(220, orl::midimap::MidiMapActionResult("setDefault", "error", error));
        return;
    }
    orl::Logger::instance().log("MidiMap: saved default map to %s", path.c_str());
    nlohmann::json reply = orl::midimap::MidiMapActionResult("setDefault", "ok", "");
    reply["filePath"] = path.string();
    SendJsonMessageToWeb(220, reply);
}

// Failures are only logged and the build goes on without the map; no reply is sent to a page.
void Orlune::LoadDefaultMidiMapFromDisk()
{
    const std::filesystem::path path = DefaultMidiMapPath();
    std::error_code ec;
    // No default map is an ordinary case and is not logged. An error while looking also yields
    // false here and ends the same way.
    if (!std::filesystem::exists(path, ec)) return;
    orl::Logger& log = orl::Logger::instance();
    nlohmann::json doc;
    std::string error;
    if (!orl::ReadJsonFile(path, doc, error)) {
        log.log("MidiMap: default map load failed (%s)", error.c_str());
        return;
    }
    if (!orl::midimap::IsMidiMapJson(doc)) {
        log.log("MidiMap: %s is not a MIDI map file, ignoring", path.c_str());
        return;
    }
    // Stored directly: the instance is still being built, nobody listens yet.
    const auto pairs = orl::midimap::ValidMidiMapAssignments(doc);
    // Nothing is cleared first, unlike in a load from the page, so parameters the file does not
    // list keep the value they were built with. Set takes a plain value, not a normalized one, and
    // does not itself fill mCcRuntime: that happens in RebuildMidiCcRuntimeMap or
    // UpdateCcRuntimeEntry.
    for (const auto& [paramIdx, cc] : pairs) GetParam(orl::params::kCcMapBase + paramIdx)->Set(cc);
    const auto actions = orl::midimap::ValidMidiMapActionAssignments(doc);
    // These need no such rebuild, as the action bindings live directly in the shared fields.
    for (const auto& [action, cc] : actions) SetMidiActionAssignment(action, cc);
    log.log("MidiMap: applied default map (%d assignments) from %s", static_cast<int>(pairs.size() + actions.size()),
            path.c_str());
}
