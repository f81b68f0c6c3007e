#pragma once
// The dump page operations (main thread): a received dump handed on after the page's
// format choice, and the operations that move dump files between disk and page. Each
// answers with one reply through the link; a dialog the user closes gives "cancelled".
// Dialogs answer later (the host's UI thread never waits for the user): an
// operation returns once its dialog is up, and its reply follows the user's
// choice on the main thread. A choice that comes after this object is gone is
// dropped.
//
// The import road: a folder dialog answers "importMksDump" (for a file or for a dump
// taken from the unit), the page converts the data and returns the patches with
// "bulkImportComplete", which may write only inside that folder or the library root.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hardware/DumpFiles.h"
#include "hardware/Mks80Handshake.h"

namespace orl::mks80 {

class Mks80DumpPage {
public:
    explicit Mks80DumpPage(Mks80LinkIo& io) : io_(io) {}

    // The format choice "mid": a save dialog, then the dump's MIDI file
    // (operation "mksBulkDumpFormatChoice").
    void dispatchAsMidiFile(const std::vector<uint8_t>& dump, int datCount, const std::filesystem::path& libraryRoot);
    // The format choice "patchTone": a folder dialog, then the dump for the page to
    // convert (operation "importMksDump").
    void dispatchAsPatchTone(const std::vector<uint8_t>& dump, int datCount,
                             const std::filesystem::path& libraryRoot);
    // "importMksDump": a dump file for the page to convert.
    void importMksDump(const std::filesystem::path& libraryRoot);
    // "bulkImportComplete": writes the converted patches. True when the folder was
    // accepted (the library snapshot should follow the reply).
    bool bulkImportComplete(const nlohmann::json& request, const std::filesystem::path& libraryRoot,
                            const PatchDocumentWriter& write);
    // "exportCurrentAsMid": saves a MIDI file the page built.
    void exportCurrentAsMid(const nlohmann::json& request, const std::filesystem::path& libraryRoot);
    // "loadMksMidForDump": a dump file for playback to the unit ("dumpMidFileStart").
    void loadMksMidForDump(const std::filesystem::path& libraryRoot);

    // The folder the last import dialog confirmed; empty when none or cancelled.
    const std::filesystem::path& chosenImportFolder() const { return chosenImportFolder_; }

private:
    // Asks for the import folder, then calls done with it; a cancel replies for operation.
    void chooseImportFolder(const char* operation, const char* prompt, const std::filesystem::path& libraryRoot,
                            std::function<void()> done);
    // A file dialog of the dump kind whose answer reaches then only while this object lives: a
    // save dialog naming files by save, or an open dialog without it.
    void startDumpFileDialog(const std::optional<platform::SaveNameRule>& save,
                             const std::filesystem::path& libraryRoot, const std::string& defaultName,
                             std::function<void(bool chosen, const std::filesystem::path& path)> then);

    // An open dialog for a dump file; a cancel or a file that cannot be read replies for
    // operation, else then gets the file's bytes.
    void openDumpFile(const char* operation, const std::filesystem::path& libraryRoot,
                      std::function<void(std::vector<uint8_t> bytes, const std::filesystem::path& file)> then);

    Mks80LinkIo& io_;
    std::filesystem::path chosenImportFolder_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orl::mks80
