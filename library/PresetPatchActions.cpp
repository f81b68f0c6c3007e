// Saving and loading patches and tones, and reading patch documents for the
// page: the four preset actions that move sounds between the instrument and
// patch files.
#include "framework/Logger.h"
#include "framework/SettingsFolder.h"
#include "library/LibraryScan.h"
#include "library/PatchApply.h"
#include "library/PatchDocument.h"
#include "library/PatchFiles.h"
#include "library/PatchRefs.h"
#include "library/PatchSummary.h"
#include "library/PatchTags.h"
#include "library/PresetLibrary.h"
#include "platform/FileDialogs.h"

namespace orl::preset {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kUpperPart = "upper";
constexpr const char* kLowerPart = "lower";

// A "patch" that is there but no object holds no sound: loading it would set
// only the defaults the document lacks.
bool IsPatchFile(const json& document)
{
    if (JsonString(document, "format", "") != kPatchFormat || JsonString(document, "kind", "") != kPatchKind)
        return false;
    const auto patch = document.find("patch");
    return patch == document.end() || patch->is_object();
}

// The built-in Init document; false with the reply's message when it does
// not parse.
bool ParseInitPatch(json& document, std::string& error)
{
    try {
        document = json::parse(kInitPatchJSON);
        return true;
    } catch (const json::exception& e) {
        error = std::string("Embedded Init.olp parse failed: ") + e.what();
        return false;
    }
}

} // namespace

fs::path PresetLibrary::SaveStartFolder(const fs::path& root) const
{
    // As previous and next: the patch loaded last, else the one the
    // project's state names (a project opened again).
    const std::string currentPath = CurrentPatchPathForNav();
    fs::path file;
    const fs::path current = U8Path(currentPath);
    if (current.is_absolute())
        file = current; // saved outside the library
    else if (!currentPath.empty() && currentPath != kBuiltinInitPatchPath)
        ResolvePatchPath(currentPath, root, file);
    std::error_code ec;
    if (!file.empty() && fs::is_directory(file.parent_path(), ec))
        return file.parent_path();
    // A library that cannot be made: the nearest folder above it that is there.
    for (fs::path folder = root; !folder.empty(); folder = folder.parent_path()) {
        if (fs::is_directory(folder, ec))
            return folder;
        if (folder == folder.parent_path())
            break;
    }
    return root;
}

void PresetLibrary::SavePatch(const std::string& operation, const fs::path& root, const std::string& defaultName)
{
    // The dialog answers later: the host's UI goes on meanwhile. An answer
    // that comes after this library is gone is dropped.
    std::weak_ptr<bool> alive = mAlive;
    StartPresetFileDialog(FileDialogKind::Patch, FileDialogAction::Save, SaveStartFolder(root), defaultName,
                          [this, alive, operation, root](bool chosen, const fs::path& file) {
                              if (alive.lock())
                                  FinishSavePatch(operation, root, chosen, file);
                          });
}

void PresetLibrary::FinishSavePatch(const std::string& operation, const fs::path& root, bool chosen,
                                    const fs::path& file)
{
    // The dialog has given the name its ".olp" and asked about the file it names.
    if (!chosen) {
        SendReply(ActionResult(operation, "cancelled", ""));
        return;
    }
    // The sound as it is now; the page hears of the save once it is on disk.
    PatchSave save;
    save.operation = operation;
    save.root = root;
    save.file = file;
    save.document = PatchDocument(mHost.patchTarget());
    mLister.Save(std::move(save));
}

void PresetLibrary::WritePatchSave(PatchSave& save)
{
    CarryOverPatchTags(save.document, save.file);
    save.written = WriteJsonFile(save.file, save.document, save.error);
    // Past the folder limit a folder the save made is listed without
    // pushing another out (from the next listing on, made on this thread).
    if (save.written)
        KeepFolderListed(save.root, save.file.parent_path());
}

void PresetLibrary::SavePatchWritten(const PatchSave& save)
{
    if (!save.written) {
        Logger::instance().log("SavePatch: %s", save.error.c_str());
        SendReply(ActionResult(save.operation, "error", save.error));
        return;
    }
    const fs::path& root = save.root;
    const fs::path& file = save.file;
    json reply = ActionResult(save.operation, "ok", "");
    reply["fileRef"] = FileRefForPath(file, root);
    mCurrentPatchPath = JsonString(reply["fileRef"], "path", "");
    // The saved patch is the current one from now on: the host's state, the
    // title and previous/next name it, as after loading it.
    // The page keeps the same references in the UI state it sends later.
    const std::string name = JsonString(reply["fileRef"], "name", "");
    reply["upperTone"] = EmbeddedToneRef(name, reply["fileRef"], kUpperPart);
    reply["lowerTone"] = EmbeddedToneRef(name, reply["fileRef"], kLowerPart);
    mHost.recordPatchReferences(reply["fileRef"], reply["upperTone"], reply["lowerTone"]);
    SendReply(reply);
    // Its summary is read again whatever its stamp says: a save within the
    // file time's resolution that keeps the size would otherwise look unchanged.
    LibrarySummaryCache().Invalidate(file);
    ShowChangedFile(file, root);
}

bool PresetLibrary::ReadPatchForLoad(const std::string& operation, const std::string& path, const fs::path& root,
                                     json& document, json& reference)
{
    std::string error;
    if (path == kBuiltinInitPatchPath) {
        if (!ParseInitPatch(document, error)) {
            SendReply(ActionResult(operation, "error", error));
            return false;
        }
        reference = BuiltinInitPatchRef();
        return true;
    }
    fs::path file;
    if (!ResolvePatchPath(path, root, file)) {
        SendReply(ActionResult(operation, "error", "Invalid patch path"));
        return false;
    }
    if (!ReadJsonFile(file, document, error)) {
        SendReply(ActionResult(operation, "error", error));
        return false;
    }
    reference = {{"name", StemName(file)}, {"path", path}};
    return true;
}

void PresetLibrary::LoadPatch(const std::string& operation, const json& request, const fs::path& root)
{
    const std::string path = JsonString(request, "path", "");
    json document;
    json reference;
    if (!ReadPatchForLoad(operation, path, root, document, reference))
        return;
    if (!IsPatchFile(document)) {
        SendReply(ActionResult(operation, "error",
                               path == kBuiltinInitPatchPath ? "Embedded Init.olp is not a Orlune patch document"
                                                             : "Not a Orlune patch file"));
        return;
    }

    json values = json::object();
    ApplyPatchDocumentToParams(mHost.patchTarget(), JsonObjectChild(document, "patch"), values);
    mHardware.SendCurrentPatchAsApr();

    const std::string name = JsonString(reference, "name", "");
    json reply = ActionResult(operation, "ok", "");
    reply["fileRef"] = reference;
    reply["upperTone"] = EmbeddedToneRef(name, reference, kUpperPart);
    reply["lowerTone"] = EmbeddedToneRef(name, reference, kLowerPart);
    reply["values"] = std::move(values);
    mCurrentPatchPath = path;
    mHost.recordPatchReferences(reference, reply["upperTone"], reply["lowerTone"]);
    SendReply(reply);
}

void PresetLibrary::LoadTone(const std::string& operation, const json& request, const fs::path& root)
{
    const std::string slot = JsonString(request, "slot", kUpperPart);
    const std::string source = JsonString(request, "source", kUpperPart);
    const std::string path = JsonString(request, "path", "");
    const int offset = slot == kLowerPart ? kToneBOffset : 0;
    const char* toneKey = source == kLowerPart ? "toneB" : "toneA";

    json document;
    json reference;
    if (!ReadPatchForLoad(operation, path, root, document, reference))
        return;
    if (!IsPatchFile(document)) {
        SendReply(ActionResult(operation, "error", "Not a Orlune patch file"));
        return;
    }

    const json tone = JsonObjectChild(JsonObjectChild(document, "patch"), toneKey);
    json values = json::object();
    PatchTarget& target = mHost.patchTarget();
    const SwapMuteHold hold(target);
    target.requestSwapMute(kToneSwitchMuteSeconds);
    mHost.requestToneNotesOff(offset);
    ApplyToneParamMap(target, JsonObjectChild(tone, "params"), offset, values);
    mHardware.SendCurrentPatchAsApr();

    json reply = ActionResult(operation, "ok", "");
    reply["slot"] = slot;
    reply["fileRef"] = EmbeddedToneRef(JsonString(reference, "name", ""), reference, source.c_str());
    reply["values"] = std::move(values);
    SendReply(reply);
}

void PresetLibrary::ReadPatchDocuments(const std::string& operation, const json& request, const fs::path& root)
{
    json documents = json::array();
    if (const auto paths = request.find("paths"); paths != request.end() && paths->is_array()) {
        for (const json& element : *paths) {
            if (!element.is_string())
                continue;
            const std::string path = element.get<std::string>();
            json entry = {{"path", path}, {"document", nullptr}};
            if (path == kBuiltinInitPatchPath) {
                json document = json::parse(kInitPatchJSON, nullptr, false);
                if (!document.is_discarded())
                    entry["document"] = std::move(document);
            } else {
                fs::path file;
                json document;
                std::string error;
                if (ResolvePatchPath(path, root, file) && ReadJsonFile(file, document, error))
                    entry["document"] = std::move(document);
            }
            documents.push_back(std::move(entry));
        }
    }
    json reply = ActionResult(operation, "ok", "");
    reply["documents"] = std::move(documents);
    SendReply(reply);
}

} // namespace orl::preset
