/*
 * Runs the dump page's operations as chains of dialog callbacks: an operation opens its dialog and
 * returns, and the callback does the file work and sends the reply. The helpers shared by several
 * operations carry the operation's name along, so that a cancel or an error is answered under the
 * right one. Imports share chosenImportFolder_, which the folder dialog sets and
 * bulkImportComplete later passes on, so that request has to follow a confirmed folder. Callbacks
 * hold a raw `this`, so alive_ is checked before they run.
 */
#include "hardware/Mks80DumpPage.h"

#include <ctime>

#include "framework/Logger.h"
#include "framework/PageReply.h"
#include "hardware/Mks80DumpFile.h"
#include "hardware/Mks80DumpReceiver.h"
#include "platform/Base64.h"
#include "platform/FileBytes.h"
#include "platform/FileDialogs.h"

namespace orl::mks80 {
namespace fs = std::filesystem;
namespace {

using preset::FileDialogAction;
using preset::FileDialogKind;

constexpr const char* kChoiceOperation = "mksBulkDumpFormatChoice";
constexpr const char* kImportOperation = "importMksDump";
constexpr const char* kExportOperation = "exportCurrentAsMid";
constexpr const char* kLoadOperation = "loadMksMidForDump";

std::string base64Of(const std::vector<uint8_t>& bytes)
{
    return Base64Encode(bytes.data(), bytes.size());
}

// The file name without its extension; "Init" when that is empty.
std::string stemName(const fs::path& path)
{
    const std::string stem = path.stem().string();
    return stem.empty() ? std::string("Init") : stem;
}

} // namespace

void Mks80DumpPage::startDumpFileDialog(const std::optional<platform::SaveNameRule>& save, const fs::path& libraryRoot,
                                        const std::string& defaultName,
                                        std::function<void(bool, const fs::path&)> then)
{
    // The weak pointer expires with this object. It is tested before `then` is called, because the
    // callbacks passed in use `this` without a check of their own.
    std::weak_ptr<bool> alive = alive_;
    auto answer = [alive, then = std::move(then)](bool chosen, const fs::path& path) {
        if (alive.lock()) then(chosen, path);
    };
    if (save)
        preset::StartSaveFileDialog(FileDialogKind::MidiOrSysEx, *save, libraryRoot, defaultName, std::move(answer));
    else
        preset::StartPresetFileDialog(FileDialogKind::MidiOrSysEx, FileDialogAction::Open, libraryRoot, "",
                                      std::move(answer));
}

void Mks80DumpPage::dispatchAsMidiFile(const std::vector<uint8_t>& dump, int datCount, const fs::path& libraryRoot)
{
    // Checked before the dialog, so the user is not asked for a file name when there is nothing to
    // save.
    if (datCount < 1 || dump.empty()) {
        io_.reply(ActionResult(kChoiceOperation, "error", "No dump data available"));
        return;
    }
    startDumpFileDialog(ReceivedDumpSaveName(), libraryRoot, ReceivedDumpDefaultName(std::time(nullptr)),
                        [this, dump, datCount](bool chosen, const fs::path& path) {
                            if (!chosen) {
                                io_.reply(ActionResult(kChoiceOperation, "cancelled"));
                                return;
                            }
                            // Built only after a file was chosen, so a cancel costs no work. The
                            // result is empty when the dump holds no complete frame, and then no
                            // file is written.
                            const std::vector<uint8_t> bytes = BuildBulkDumpMidiFile(dump, datCount);
                            if (bytes.empty()) {
                                io_.reply(ActionResult(kChoiceOperation, "error", "Failed to build SMF"));
                                return;
                            }
                            std::string error;
                            if (!WriteFileBytes(path, bytes.data(), bytes.size(), error)) {
                                io_.reply(ActionResult(kChoiceOperation, "error", error));
                                return;
                            }
                            nlohmann::json reply = ActionResult(kChoiceOperation, "ok");
                            reply["filePath"] = path.string();
                            reply["datMessages"] = datCount;
                            io_.reply(reply);
                            orl::Logger::instance().log("DispatchMks80DumpAsMidiFile: wrote %zu bytes to %s",
                                                        bytes.size(), path.c_str());
                        });
}

void Mks80DumpPage::chooseImportFolder(const char* operation, const char* prompt, const fs::path& libraryRoot,
                                       std::function<void()> done)
{
    // Cleared before the dialog opens, so that after a cancel bulkImportComplete is not given the
    // folder of an earlier import.
    chosenImportFolder_.clear();
    std::weak_ptr<bool> alive = alive_;
    preset::StartFolderDialog(libraryRoot, prompt,
                              [this, alive, operation, done = std::move(done)](bool chosen, const fs::path& folder) {
                                  if (!alive.lock()) return;
                                  if (!chosen) {
                                      io_.reply(ActionResult(operation, "cancelled"));
                                      return;
                                  }
                                  // Stored before done() runs, because the callbacks read the
                                  // folder from this member for patchFolderPath.
                                  chosenImportFolder_ = folder;
                                  done();
                              });
}

// Replies as the import operation, not as the format choice, so a dump from the unit reaches the
// page in the same form as an imported file. It differs in its fixed source name and in the added
// datMessages count.
void Mks80DumpPage::dispatchAsPatchTone(const std::vector<uint8_t>& dump, int datCount, const fs::path& libraryRoot)
{
    chooseImportFolder(kImportOperation, "Choose destination folder for received MKS-80 Patches (.olp)", libraryRoot,
                       [this, dump, datCount] {
                           nlohmann::json reply = ActionResult(kImportOperation, "ok");
                           reply["data"] = base64Of(dump);
                           reply["patchFolderPath"] = chosenImportFolder_.string();
                           reply["sourceName"] = kDumpSourceName;
                           reply["datMessages"] = datCount;
                           io_.reply(reply);
                       });
}

void Mks80DumpPage::openDumpFile(const char* operation, const fs::path& libraryRoot,
                                 std::function<void(std::vector<uint8_t> bytes, const fs::path& file)> then)
{
    // Cancel and read errors are answered here, so `then` runs only with the bytes of a file that
    // was read. The lambda may use `this` because startDumpFileDialog puts its alive_ check in
    // front of it.
    auto read = [this, operation, then = std::move(then)](bool chosen, const fs::path& file) {
        if (!chosen) {
            io_.reply(ActionResult(operation, "cancelled"));
            return;
        }
        std::vector<uint8_t> bytes;
        std::string error;
        if (!platform::ReadFileBytes(file, bytes, error)) {
            io_.reply(ActionResult(operation, "error", error));
            return;
        }
        then(std::move(bytes), file);
    };
    startDumpFileDialog(std::nullopt, libraryRoot, "", std::move(read));
}

void Mks80DumpPage::importMksDump(const fs::path& libraryRoot)
{
    // chooseImportFolder clears the folder too, but a cancel or a read error at the file dialog
    // ends the import before that call.
    chosenImportFolder_.clear();
    // Two dialogs in a row: the file is read before the folder is asked for, so an unreadable file
    // ends the import without a second dialog. The bytes then move into the folder callback and
    // wait there for the answer.
    openDumpFile(kImportOperation, libraryRoot, [this, libraryRoot](std::vector<uint8_t> bytes, const fs::path& file) {
        chooseImportFolder(kImportOperation, "Choose destination folder for Patches (.olp)", libraryRoot,
                           [this, bytes = std::move(bytes), file] {
                               nlohmann::json reply = ActionResult(kImportOperation, "ok");
                               reply["data"] = base64Of(bytes);
                               reply["patchFolderPath"] = chosenImportFolder_.string();
                               // The source name drops the extension: "bank.mid" is sent as
                               // "bank".
                               reply["sourceName"] = stemName(file);
                               io_.reply(reply);
                           });
    });
}

bool Mks80DumpPage::bulkImportComplete(const nlohmann::json& request, const fs::path& libraryRoot,
                                       const PatchDocumentWriter& write)
{
    const nlohmann::json reply = BulkImportComplete(request, chosenImportFolder_, libraryRoot, write);
    io_.reply(reply);
    // The result is read off the reply: patchesWritten being present, whatever its value, counts
    // as the folder having been accepted.
    return reply.contains("patchesWritten");
}

void Mks80DumpPage::exportCurrentAsMid(const nlohmann::json& request, const fs::path& libraryRoot)
{
    const std::string data = JsonString(request, "data");
    if (data.empty()) {
        io_.reply(ActionResult(kExportOperation, "error", "data is empty"));
        return;
    }
    std::vector<uint8_t> bytes;
    // Decoded before the dialog opens, so bad data is answered at once and the callback already
    // holds the bytes to write.
    if (!Base64DecodeLenient(data, bytes)) {
        io_.reply(ActionResult(kExportOperation, "error", "base64 decode failed"));
        return;
    }
    std::string defaultName = "Init";
    // contains() has to come first: operator[] on a const JSON object requires the key to exist. A
    // missing or non-string name leaves "Init", while an empty string is passed on as it is.
    if (request.contains("defaultName") && request["defaultName"].is_string())
        defaultName = request["defaultName"].get<std::string>();
    // The decoded bytes go to disk unchanged; no MIDI file is built here, unlike in
    // dispatchAsMidiFile.
    auto write = [this, bytes = std::move(bytes)](bool chosen, const fs::path& path) {
        if (!chosen) {
            io_.reply(ActionResult(kExportOperation, "cancelled"));
            return;
        }
        std::string error;
        if (!WriteFileBytes(path, bytes.data(), bytes.size(), error)) {
            io_.reply(ActionResult(kExportOperation, "error", error));
            return;
        }
        nlohmann::json reply = ActionResult(kExportOperation, "ok");
        reply["filePath"] = path.string();
        io_.reply(reply);
    };
    startDumpFileDialog(ExportedDumpSaveName(), libraryRoot, defaultName, std::move(write));
}

void Mks80DumpPage::loadMksMidForDump(const fs::path& libraryRoot)
{
    openDumpFile(kLoadOperation, libraryRoot, [this](std::vector<uint8_t> bytes, const fs::path& file) {
        nlohmann::json reply = ActionResult(kLoadOperation, "ok");
        reply["data"] = base64Of(bytes);
        // Keeps the extension, unlike the import reply: "bank.mid" stays "bank.mid".
        reply["sourceName"] = file.filename().string();
        reply["filePath"] = file.string();
        io_.reply(reply);
    });
}

} // namespace orl::mks80
