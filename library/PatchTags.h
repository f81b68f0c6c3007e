#pragma once
// Tags of a patch, kept in its document under "meta"."tags": the rules of a
// clean tag list, setting, removing, carrying over and merging them, and the
// rewrite of a patch file's tags. Nothing here throws on bad input.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orl::preset {

inline constexpr size_t kMaxTags = 32;
inline constexpr size_t kMaxTagBytes = 64;

// The strings of a JSON array, in order, without empty ones, ones longer than
// 64 bytes and repeats (compared byte for byte); at most 32. Anything but an
// array gives an empty list.
std::vector<std::string> SanitizeTags(const nlohmann::json& tags);

// Sets the tags (a value) or removes them (none, dropping a "meta" left
// empty). False only when document is not an object.
bool ApplyPatchTags(nlohmann::json& document, const std::optional<std::vector<std::string>>& tags);

// Gives a document about to be saved over `existing` that file's tag list
// (even an empty one), unless the document has tags of its own. True when it did.
bool CarryOverPatchTags(nlohmann::json& document, const std::filesystem::path& existing);

// Gives an installed factory document the factory's tags when it has no tag
// list of its own (an empty one counts as its own). True when it did.
bool MergeBundledTags(nlohmann::json& installed, const nlohmann::json& factory);

// Rewrites a patch file with new tags (or none), replacing it atomically; all
// other members survive, in byte order. On failure error holds "Failed to read
// file: <path>", "Not a Orlune patch file" or "Failed to write file: <path> (<reason>)".
bool WritePatchTags(const std::filesystem::path& file, const std::optional<std::vector<std::string>>& tags,
                    std::string& error);

} // namespace orl::preset
