#pragma once
// The forms of the standalone's MIDI input selection and output name.
#include <string>
#include <vector>

namespace plugin {

inline constexpr const char* kMidiOff = "off";
inline constexpr const char* kMidiAllInputs = "all inputs (merged)";
inline constexpr const char* kMidiVirtualInput = "virtual input";
inline constexpr const char* kMidiVirtualOutput = "virtual output";

// Empty for null, "" or "off"; otherwise the text split at every TAB, empty pieces left out.
std::vector<std::string> ParseMidiInputList(const char* text);
// "off" for no names, else the names joined by one TAB each.
std::string EncodeMidiInputList(const std::vector<std::string>& names);

} // namespace plugin
