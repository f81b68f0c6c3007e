#pragma once
// Files of the dump page operations (main thread): writing bytes, the extensions a
// saved dump keeps, and where the page may have converted patches written.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/SaveNames.h"

namespace orl::mks80 {

enum class ExistingFile { Replace, Keep };

// Creates the parent folder and its missing ancestors, then writes the bytes through
// the atomic writer (platform/AtomicFile.h): a failed write keeps the old file. With
// ExistingFile::Keep a file (or link) already at the path is left alone and the call
// fails. False with an error text for the page.
bool WriteFileBytes(const std::filesystem::path& path, const uint8_t* bytes, size_t n, std::string& error,
                    ExistingFile existing = ExistingFile::Replace);

// How the save dialogs name dump files (the dialog asks about the final name). The
// received dump is saved as a MIDI file: ".mid" and ".midi" (any case) stay, any other
// extension (".syx" too) becomes ".mid".
platform::SaveNameRule ReceivedDumpSaveName();
// A file the page built keeps ".mid", ".midi" or ".syx" (any case); any other becomes ".mid".
platform::SaveNameRule ExportedDumpSaveName();
// "MKS-80-Backup-" and the local time as %Y%m%d-%H%M%S.
std::string ReceivedDumpDefaultName(std::time_t when);

// The name of an imported patch without NUL, '"', '*', '/', ':', '<', '>', '?', '\\'
// and '|'; empty when nothing is left.
std::string CleanImportedPatchName(const std::string& name);

// Where "bulkImportComplete" may write: the folder the page names, when it is the
// folder the user chose in the dialog that started the import, or the library root,
// or a folder inside one of them. A relative path or one with a ".." component is
// refused; links are followed before the comparison. Empty chosen or root folders
// allow nothing.
struct ImportFolderCheck {
    bool ok = false;
    std::filesystem::path folder; // the resolved folder when ok
    std::string error;            // the reply's message when not
};
ImportFolderCheck CheckImportFolder(const std::string& pageFolder, const std::filesystem::path& chosenFolder,
                                    const std::filesystem::path& libraryRoot);

// Writes one patch document; the instrument keeps the tags of a file it replaces.
using PatchDocumentWriter = std::function<bool(const std::filesystem::path& path, const nlohmann::json& document)>;

// "bulkImportComplete" {"patchFolderPath", "patches": [{"name", "document"}, ...],
// "overwrite": bool}: writes each patch as <folder>/<clean name>.olp and returns the
// reply. A file that already exists is replaced only when "overwrite" is true;
// otherwise it is left alone, listed under "existingFiles", and the reply is an error
// that says so. A folder outside the allowed ones is refused with an error and nothing
// is written.
nlohmann::json BulkImportComplete(const nlohmann::json& request, const std::filesystem::path& chosenFolder,
                                  const std::filesystem::path& libraryRoot, const PatchDocumentWriter& write);

} // namespace orl::mks80
