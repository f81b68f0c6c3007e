#pragma once
// Writing a file so that readers, and a process killed at any instant, see
// either the previous file or the complete new one: the content is staged in
// a private folder beside the target (".orl-install-<clock>-<counter>"),
// synced, renamed onto the target in one step, and the folder synced. Any
// thread, any process; neither function creates the target's parent folder.
#include <filesystem>
#include <string>
#include <system_error>

namespace orl::preset {

// Creates target (replace false: fails with EEXIST and leaves an existing
// target untouched) or replaces it (replace true). True on success with ec
// clear; on failure ec holds the cause and the staging folder is gone.
bool WriteAtomic(const std::filesystem::path& target, const std::string& content, bool replace, std::error_code& ec);

// WriteAtomic(target, content, true, ec).
bool ReplaceFileAtomic(const std::filesystem::path& target, const std::string& content, std::error_code& ec);

inline constexpr const char* kStagingFolderPrefix = ".orl-install-";

} // namespace orl::preset
