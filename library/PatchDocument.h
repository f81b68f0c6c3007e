#pragma once
// The patch document: the file form of one complete patch (patch-level
// parameters, five effect slots, two tones) as a JSON object, its key tables,
// how it is captured from an instrument, written as text and recognised, and
// the built-in Init document. Values in a document are normalized 0..1.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "library/PatchTarget.h"

namespace orl::preset {

using json = nlohmann::json;

// One row of a key table: a parameter and its document key.
struct ParamFileId {
    int32_t paramIdx;
    const char* key;
};

inline constexpr size_t kPatchParamRows = 78;
// The first rows of the patch table that are not effect slots; the rest
// (117..161) keep their values under FX Chain Lock.
inline constexpr size_t kPatchNonEffectRows = 33;
inline constexpr size_t kPatchSyncRows = 4;
inline constexpr size_t kToneParamRows = 49;
inline constexpr size_t kToneSyncRows = 2;
// Tone B's parameters lie 49 above tone A's, its sync parameters 2 above.
inline constexpr int kToneBOffset = 49;
inline constexpr int kToneBSyncOffset = 2;

// Built from the instrument's parameter table.
extern const ParamFileId (&kPatchParamFileIds)[kPatchParamRows];
extern const ParamFileId (&kPatchSyncExtFileIds)[kPatchSyncRows];
extern const ParamFileId (&kToneParamFileIds)[kToneParamRows];
extern const ParamFileId (&kToneSyncExtFileIds)[kToneSyncRows];

// Parameters the document relies on by index.
inline constexpr int kFxChainLockParam = 162;
inline constexpr int kUpperPlayParamFirst = 6;  // Octave Shift .. AT Mode (6..16) ...
inline constexpr int kUpperPlayParamLast = 16;
inline constexpr int kLowerPlayParamShift = 164; // ... copied to 170..180 for one-tone documents

inline constexpr const char* kPatchFormat = "com.orlune.patch";
inline constexpr const char* kPatchKind = "patch";
inline constexpr const char* kModelRevision = "rev4";
inline constexpr const char* kPluginName = "Orlune";
inline constexpr const char* kPluginVersion = "1.0.23";
// The logical path under which the library lists the built-in Init patch.
inline constexpr const char* kBuiltinInitPatchPath = "builtin:init";

// The table's normalized values, each row's index shifted by offset, under the rows' keys.
json CaptureParamMap(const PatchTarget& instrument, const ParamFileId* table, size_t count, int offset);
// {"modelRevision", "params"} of tone A (offset 0) or tone B (offset 49).
json TonePayload(const PatchTarget& instrument, int offset);
// The document of the instrument's current values; it never holds "meta".
json PatchDocument(const PatchTarget& instrument);

// Two-space indentation, keys in byte order, UTF-8 unescaped with invalid
// sequences replaced by U+FFFD, one final line feed.
std::string SerializePatchDocument(const json& document);

// An object whose "format" is exactly "com.orlune.patch"; nothing else is looked at.
bool IsPatchDocument(const json& value);

} // namespace orl::preset

namespace orl {
// The built-in Init document: every parameter's normalized default, members in
// table order, built from the parameter table before main runs.
extern const char* const kInitPatchJSON;
} // namespace orl
