#pragma once
// References that tell the editor page where the current sound came from: a
// patch file, the built-in Init patch, or one tone inside a patch; and their
// record in the instance UI-state text. Build values only, except
// PatchBankStateRefs (main thread).
#include <filesystem>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/PageReply.h"

namespace orl::preset {

// {"name", "path" relative to root with "/" between folders} for a file inside
// the library root; the path unchanged and "isExternal": true otherwise.
nlohmann::json FileRefForPath(const std::filesystem::path& file, const std::filesystem::path& root);
// {"name": "Init", "path": "builtin:init", "isBuiltin": true}
nlohmann::json BuiltinInitPatchRef();
// {"name": patchName (part when empty), "path": "embedded:<patch path>#<part>", "isEmbedded": true};
// the patch path is "scratch" when patchRef has no string "path".
nlohmann::json EmbeddedToneRef(const std::string& patchName, const nlohmann::json& patchRef, const char* part);
// Main thread: sets "patch", "upperTone" and "lowerTone" of the UI-state
// object under its mutex. An empty text (the page has stored no state yet)
// or one that is no JSON object stays as it is.
void PatchBankStateRefs(std::mutex& uiStateMutex, std::string& uiStateText, const nlohmann::json& patchRef,
                        const nlohmann::json& upperToneRef, const nlohmann::json& lowerToneRef);
// The string member key of an object; fallback for anything else.
using orl::JsonString;

} // namespace orl::preset
