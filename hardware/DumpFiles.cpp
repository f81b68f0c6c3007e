/*
 * Writes the dump page's files and decides which folder an import may write to. An import runs in
 * a fixed order: the folder is checked and resolved first, then each patch name is cleaned, looked
 * up on disk and handed to the caller's writer together with its document. A refused folder ends
 * the import before any patch is looked at. The functions share no state, so everything they
 * decide on comes in as arguments.
 */
#include "hardware/DumpFiles.h"

#include <string_view>
#include <system_error>

#include "framework/PageReply.h"
#include "hardware/Mks80Handshake.h"
#include "platform/AtomicFile.h"
#include "platform/FileDialogs.h"

namespace orl::mks80 {
namespace fs = std::filesystem;
namespace {

constexpr const char* kImportOperation = "bulkImportComplete";
constexpr const char* kPatchExtension = ".olp";

// True when `path` is `base` or lies below it, component by component.
bool isWithin(const fs::path& path, const fs::path& base)
{
    // Comparing whole components keeps "/a/bc" from passing as inside "/a/b", which a text prefix
    // test would allow. An empty base would match every path, so callers must leave it out.
    auto p = path.begin();
    for (const fs::path& part : base) {
        if (part.empty()) continue; // a trailing separator
        while (p != path.end() && p->empty()) ++p;
        if (p == path.end() || *p != part) return false;
        ++p;
    }
    return true;
}

bool overwriteConsent(const nlohmann::json& request)
{
    // Only a JSON true counts: a missing member, the number 1 or the text "true" all leave
    // existing files alone.
    const auto it = request.find("overwrite");
    return it != request.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

bool WriteFileBytes(const fs::path& path, const uint8_t* bytes, size_t n, std::string& error, ExistingFile existing)
{
    // A null pointer gives an empty file, whatever n says.
    const std::string_view content(reinterpret_cast<const char*>(bytes), bytes ? n : 0);
    return platform::WriteFileCreatingFolders(path, content, existing == ExistingFile::Replace, error);
}

platform::SaveNameRule ReceivedDumpSaveName()
{
    return {".mid", {".mid", ".midi"}};
}

platform::SaveNameRule ExportedDumpSaveName()
{
    return preset::SaveNameRuleFor(preset::FileDialogKind::MidiOrSysEx);
}

std::string ReceivedDumpDefaultName(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return std::string("MKS-80-Backup-") + stamp;
}

std::string CleanImportedPatchName(const std::string& name)
{
    // The length is given because the set begins with a NUL, at which a plain literal would end.
    // With "/" dropped, the name stays one path component: "../x" becomes "..x".
    constexpr std::string_view kRemoved("\0\"*/:<>?\\|", 10);
    std::string clean;
    for (const char c : name)
        if (kRemoved.find(c) == std::string_view::npos) clean += c;
    return clean;
}

ImportFolderCheck CheckImportFolder(const std::string& pageFolder, const fs::path& chosenFolder,
                                    const fs::path& libraryRoot)
{
    ImportFolderCheck check;
    if (pageFolder.empty()) {
        check.error = "patchFolderPath is empty";
        return check;
    }
    const fs::path folder(pageFolder);
    if (!folder.is_absolute()) {
        check.error = "patchFolderPath is not an absolute folder: " + pageFolder;
        return check;
    }
    // Checked on the page's own text, since resolving the path would fold a ".." away. Only a
    // whole component counts, so "a..b" passes.
    for (const fs::path& part : folder) {
        if (part == "..") {
            check.error = "patchFolderPath must not contain \"..\": " + pageFolder;
            return check;
        }
    }
    std::error_code ec;
    // The folder need not exist yet: links are resolved in the part that does, and the rest is
    // normalised. An error here ends in the refusal below.
    const fs::path resolved = fs::weakly_canonical(folder, ec);
    if (!ec) {
        for (const fs::path& base : {chosenFolder, libraryRoot}) {
            if (base.empty()) continue;
            const fs::path resolvedBase = fs::weakly_canonical(base, ec);
            if (ec || !isWithin(resolved, resolvedBase)) continue;
            check.ok = true;
            check.folder = resolved;
            return check;
        }
    }
    check.error = "Refused to write outside the chosen destination folder: " + pageFolder;
    return check;
}

nlohmann::json BulkImportComplete(const nlohmann::json& request, const fs::path& chosenFolder,
                                  const fs::path& libraryRoot, const PatchDocumentWriter& write)
{
    const std::string pageFolder = JsonString(request, "patchFolderPath");
    const ImportFolderCheck check = CheckImportFolder(pageFolder, chosenFolder, libraryRoot);
    if (!check.ok) return ActionResult(kImportOperation, "error", check.error);

    const auto patches = request.find("patches");
    const bool overwrite = overwriteConsent(request);
    int written = 0;
    nlohmann::json existing = nlohmann::json::array();
    if (patches != request.end() && patches->is_array()) {
        for (const nlohmann::json& entry : *patches) {
            const std::string name = CleanImportedPatchName(JsonString(entry, "name"));
            if (name.empty()) continue;
            const fs::path path = check.folder / (name + kPatchExtension);
            std::error_code ec;
            // The link itself is examined, so even a dangling one counts as existing.
            if (fs::exists(fs::symlink_status(path, ec)) && !overwrite) {
                existing.push_back(name + kPatchExtension);
                continue;
            }
            // An entry without a document passes a null value to the writer.
            const auto document = entry.is_object() ? entry.find("document") : entry.end();
            if (write(path, document != entry.end() ? *document : nlohmann::json())) ++written;
        }
    }

    // One existing file makes the reply an error, though the other patches were still handed to
    // the writer: with one of three existing, patchesWritten can be 2.
    nlohmann::json reply = existing.empty()
        ? ActionResult(kImportOperation, "ok")
        : ActionResult(kImportOperation, "error",
                       std::to_string(existing.size())
                           + " patch file(s) already exist and were not replaced; import again with overwrite to "
                             "replace them");
    if (!existing.empty()) reply["existingFiles"] = existing;
    reply["patchesWritten"] = written;
    reply["patchDir"] = pageFolder;
    return reply;
}

} // namespace orl::mks80
