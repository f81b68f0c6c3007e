// The page's preset actions as the effects build answers them (main thread):
// the MKS-80 actions run as in the instrument, through the hardware link's own
// ports, which are this build's only road to the unit; everything that needs
// the patch library answers with an error the page shows.
#include <string>

#include <nlohmann/json.hpp>

#include "framework/Logger.h"
#include "framework/PageReply.h"
#include "instrument/OrluneFx.h"
#include "library/LibraryRoot.h"

namespace {

constexpr const char* kNoLibraryText = "Orlune-FX has no patch library; open the Orlune instrument for patches.";
constexpr const char* kNoOutputText = "Choose the MKS-80's output port in the MIDI panel first.";
constexpr const char* kNoInputText = "Choose the MKS-80's input port in the MIDI panel first.";

// The unit actions and the ports each one needs: output for what goes to the
// unit, input as well where the unit's answer must come back.
struct UnitAction {
    const char* operation;
    bool needsOutput;
    bool needsInput;
};
constexpr UnitAction kUnitActions[] = {
    {"dumpCurrentToMidi", true, false},      {"requestMksBulkDump", true, true},
    {"dumpMidFileStart", true, true},        {"dumpMidFileCancel", false, false},
    {"mksBulkDumpFormatChoice", false, false}, {"exportCurrentAsMid", false, false},
    {"loadMksMidForDump", false, false},
};

const UnitAction* FindUnitAction(const std::string& operation)
{
    for (const UnitAction& action : kUnitActions)
        if (operation == action.operation) return &action;
    return nullptr;
}

// A dump turned into patches goes to the library: not in this build.
bool AsksForPatches(const std::string& operation, const nlohmann::json& request)
{
    return operation == "mksBulkDumpFormatChoice" && orl::JsonString(request, "choice") == "patchTone";
}

// Dialogs start where the instrument's would, the library's folder, when it exists.
std::filesystem::path DialogFolder()
{
    const std::filesystem::path documents = orl::DocumentsDirectory();
    std::error_code ec;
    const std::filesystem::path library = documents / orl::kLibraryFolderName;
    return std::filesystem::is_directory(library, ec) ? library : documents;
}

} // namespace

void OrluneFx::HandlePresetAction(const std::string& text)
{
    const nlohmann::json request = nlohmann::json::parse(text, nullptr, false);
    const std::string operation = orl::JsonString(request, "operation", "unknown");
    const UnitAction* action = FindUnitAction(operation);
    std::string refusal;
    // A port chosen but not there now is said as such: it is not for the user to choose it again.
    std::string absent;
    if (action == nullptr || AsksForPatches(operation, request)) {
        refusal = kNoLibraryText;
    } else if (action->needsOutput && !mLink.midiPorts().isOutputOpen()) {
        absent = mLink.absentOutputName();
        refusal = absent.empty() ? kNoOutputText : mLink.awayText(true);
    } else if (action->needsInput && !mLink.midiPorts().isInputOpen()) {
        absent = mLink.chosenInputName();
        refusal = absent.empty() ? kNoInputText : mLink.awayText(false);
    }
    if (refusal.empty()) {
        mLink.handleUnitAction(operation, request, DialogFolder());
        return;
    }
    orl::Logger::instance().log("PresetAction[fx]: '%s' refused: %s", operation.c_str(), refusal.c_str());
    nlohmann::json reply = orl::ActionResult(operation, "error", refusal);
    if (!absent.empty()) {
        // Held in the status line under the notice of the absent ports, and gone with it when they return.
        ShowAbsentLinkPorts();
        reply["notice"] = kLinkNoticeKey;
    }
    mLink.reply(reply);
}
