#pragma once
// The per-user settings folder that every instance of the plug-in and the
// effects program shares, and whole-file JSON reading and writing with an
// error text. Main thread only; nothing here throws for file-system errors.
#include <cstdint>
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

// The largest JSON file this program reads. Its settings, maps and patches
// are a few kilobytes (a factory patch about 6 KB); anything far larger is
// damaged or not ours, and is refused before a byte of it is read.
inline constexpr std::uintmax_t kMaxJsonFileBytes = std::uintmax_t{1} << 20;
// Deeper nesting is no document of ours (a patch nests four levels).
inline constexpr int kMaxJsonDepth = 64;

// At start: removes from a settings folder (by default this one) what
// writers killed mid-write left there (platform::IsDeadWriterLeftover: only a
// process that is gone), with a log line each. Main thread.
void RemoveSettingsLeftovers(const std::filesystem::path& folder = AppSettingsDirectory());

enum class TextFileStatus { Ok, CannotOpen, NotRegular, TooLarge, ReadError };
// "cannot be opened", "is not a regular file", ... for log lines.
const char* Describe(TextFileStatus status);

// Reads a whole regular file of at most maxBytes into text. Anything else (a
// folder, a FIFO, a device, a socket) is refused without being read, so no
// call blocks or throws.
TextFileStatus ReadTextFile(const std::filesystem::path& path, std::uintmax_t maxBytes, std::string& text);

// True when no array or object in text nests deeper than maxDepth (strings
// are skipped; the text need not be valid JSON).
bool JsonNestingWithin(const std::string& text, int maxDepth);

// The text as JSON, parsed without exceptions or comments; discarded when it
// is no JSON or nests deeper than kMaxJsonDepth.
nlohmann::json ParseJsonText(const std::string& text);

// Reads the whole file (a regular file of at most kMaxJsonFileBytes) and
// parses it without exceptions or comments. Errors: "Failed to open file:
// <path>" (missing, unreadable or not a regular file), "File too large:
// <path>", "Failed to read file: <path>", "Failed to parse JSON: <path>"
// (also for nesting beyond kMaxJsonDepth); the error text is untouched on
// success. Never throws and never blocks on a FIFO.
bool ReadJsonFile(const std::filesystem::path& path, nlohmann::json& doc, std::string& error);

// Writes doc with 2-space indentation and one final line feed. The file is
// replaced atomically (platform/AtomicFile.h), so a crash mid-write leaves
// either the old or the new file, never a truncated one. Creates the parent
// folder when missing. Errors, each ending with its cause ("no space left",
// "no permission", "not a folder", ...: platform::WriteFailureCause):
// "Failed to create destination folder: <folder> (<cause>)",
// "Failed to open file for writing: <path> (<cause>)",
// "Failed to write file: <path> (<cause>)".
bool WriteJsonFile(const std::filesystem::path& path, const nlohmann::json& doc, std::string& error);

} // namespace orl
