#pragma once
// The MIDI map document (".olm"): building it from the current bindings,
// recognising one, and picking its valid assignments; and the reply to the
// page's map operations (message 220). Main thread; no exceptions.
#include <array>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "instrument/MidiLearn.h"

namespace orl::midimap {

inline constexpr const char* kFormat = "com.orlune.midi-map";
inline constexpr const char* kKind = "midi-map";
inline constexpr const char* kDefaultMapFileName = "default-midi-map.olm";

// The document for the bindings: one object per bound parameter (0..188
// without 17 and 66, in ascending order, named through paramName), then
// patchPrev and patchNext when bound. runtimeCcs and actionCcs hold -1 for
// none; control changes 0..127 count.
nlohmann::json BuildMidiMapDocument(std::span<const int, learn::kNumTargets> runtimeCcs,
                                    std::array<int, 2> actionCcs,
                                    const std::function<std::string(int paramIdx)>& paramName);

// An object whose "format" is "com.orlune.midi-map" or whose "kind" is
// "midi-map" (either string is enough).
bool IsMidiMapJson(const nlohmann::json& doc);

// (paramIdx, cc) for every assignment object with integer "paramIdx" 0..188
// other than 17 and 66 and integer "cc" 0..127, in document order,
// duplicates kept.
std::vector<std::pair<int, int>> ValidMidiMapAssignments(const nlohmann::json& doc);

// (action, cc), action 0 patchPrev and 1 patchNext, for every assignment
// object with a string "action" of those two names and an integer "cc"
// 0..127, in document order.
std::vector<std::pair<int, int>> ValidMidiMapActionAssignments(const nlohmann::json& doc);

// {"op", "status"} with "message" only when not empty; "filePath" is added by
// the caller on success.
nlohmann::json MidiMapActionResult(const std::string& op, const std::string& status, const std::string& message);

} // namespace orl::midimap
