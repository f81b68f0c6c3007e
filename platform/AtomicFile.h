#pragma once
// The one way this program writes a file that must never be seen half
// written: the content is staged in a private folder beside the target
// (".orl-install-<pid>-<clock>-<counter>"), synced, renamed onto the target
// in one step, and the target's folder synced. Readers, and a process killed
// at any instant, see either the previous file or the complete new one. Any
// thread, any process; nothing here creates the target's parent folder.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace orl::platform {

// The step at which a write failed.
enum class AtomicWriteStep { Stage, Write, Rename };

// Creates target (replace false: fails with EEXIST and leaves an existing
// target untouched, a link too) or replaces it (replace true). A target that
// is a symbolic link stays one when replaced: the file it names (through
// every link on the way) is the one replaced, atomically, or created when
// missing. True on success with ec clear; on failure ec holds the cause,
// failedStep (when given) the step, and the staging folder is gone.
bool WriteAtomic(const std::filesystem::path& target, std::string_view content, bool replace, std::error_code& ec,
                 AtomicWriteStep* failedStep = nullptr);

// WriteAtomic(target, content, true, ec).
bool ReplaceFileAtomic(const std::filesystem::path& target, std::string_view content, std::error_code& ec);

// The cause of a failed write in the words the user reads: "no space left"
// (ENOSPC, EDQUOT), "no permission" (EACCES, EPERM, EROFS), "not a folder"
// (ENOTDIR), else the system's own message.
std::string WriteFailureCause(const std::error_code& ec);

// Why a folder cannot be made (create_directories failed with ec): where a
// part of its path is there but is no folder, "<that path> is not a folder"
// (also for the folder itself: "not a folder"); else WriteFailureCause(ec).
std::string FolderFailureCause(const std::filesystem::path& folder, const std::error_code& ec);

// WriteAtomic after creating the target's missing parent folders, failing
// with a text for a log line or the page, which ends with the cause
// (WriteFailureCause): "Failed to create destination folder: <folder>
// (<cause>)", "File already exists: <target>" (replace false), "Failed to
// open file for writing: <target> (<cause>)" (no staging folder) or "Failed
// to write file: <target> (<cause>)" (writing or the rename). The old file
// stays on every failure.
bool WriteFileCreatingFolders(const std::filesystem::path& target, std::string_view content, bool replace,
                              std::string& error);

inline constexpr const char* kStagingFolderPrefix = ".orl-install-";

// True for a folder entry that a writer killed before it finished left
// behind: a staging folder, or a temporary file of the earlier
// ".<name>.tmp-<pid>-<n>" form, whose process no longer runs and which is at
// least a minute old (a writer on another machine sharing the folder is
// never that slow).
bool IsDeadWriterLeftover(const std::filesystem::path& entry);

// Removes the dead writers' leftovers (IsDeadWriterLeftover) directly inside
// folder and returns what it found, each with whether its removal failed. A
// folder that cannot be listed has none.
struct RemovedLeftover {
    std::filesystem::path path;
    bool failed = false;
};
std::vector<RemovedLeftover> RemoveDeadWriterLeftovers(const std::filesystem::path& folder);

} // namespace orl::platform
