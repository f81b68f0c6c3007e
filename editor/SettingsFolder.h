#pragma once
// The per-user settings folder that every instance of the plug-in and the
// effects program shares, and whole-file JSON reading and writing with an
// error text. Main thread only; nothing here throws for file-system errors.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace orl {

// $XDG_CONFIG_HOME/Orlune, else $HOME/.config/Orlune; with HOME unset, the
// current working folder itself. Computed on each call, never created here.
std::filesystem::path AppSettingsDirectory();

// settings folder / "preferences.json"
std::filesystem::path UserPreferencesPath();
// settings folder / "window-state.json"
std::filesystem::path WindowStatePath();

// Reads the whole file and parses it without exceptions or comments.
// Errors: "Failed to open file: <path>", "Failed to parse JSON: <path>";
// the error text is untouched on success.
bool ReadJsonFile(const std::filesystem::path& path, nlohmann::json& doc, std::string& error);

// Writes doc with 2-space indentation and one final line feed. The file is
// replaced atomically (temporary file in the same folder, synced, renamed), so
// a crash mid-write leaves either the old or the new file, never a truncated
// one. Creates the parent folder when missing. Errors:
// "Failed to create destination folder: <folder>",
// "Failed to open file for writing: <path>", "Failed to write file: <path>".
bool WriteJsonFile(const std::filesystem::path& path, const nlohmann::json& doc, std::string& error);

} // namespace orl
