#pragma once
// Applying a patch document to an instrument, one parameter at a time, as if
// the editor had moved each control. Main thread, while the audio thread
// plays: the mute ramp, notes-off and effect reset are requested before the
// first parameter change and reach the engine ahead of it. The values map
// collects {"<index>": normalized value} of every parameter set.
#include <cstddef>

#include "library/PatchDocument.h"

namespace orl::preset {

// Seconds of the output mute ramp around a whole-patch switch.
inline constexpr double kPatchSwitchMuteSeconds = 0.04;

// A copy of member key when it is an object; JSON null otherwise.
json JsonObjectChild(const json& object, const char* key);

// Sets every parameter whose key params holds with a number (clamped to
// 0..1); other members and other types are ignored. Returns how many were set.
int ApplyParamMap(PatchTarget& instrument, const json& params, const ParamFileId* table, size_t count, int offset,
                  json& values);
// Sets to its default every parameter of the table whose key params lacks (or
// holds with no number). Returns how many were set.
int ApplyDefaultsForMissingKeys(PatchTarget& instrument, const json& params, const ParamFileId* table, size_t count,
                                int offset, json& values);
// One tone payload's "params" to tone A (offset 0) or B (49); the caller mutes
// and releases the tone itself.
void ApplyToneParamMap(PatchTarget& instrument, const json& toneParams, int offset, json& values);
// A whole patch: the document's "patch" member.
void ApplyPatchDocumentToParams(PatchTarget& instrument, const json& patch, json& values);

} // namespace orl::preset
