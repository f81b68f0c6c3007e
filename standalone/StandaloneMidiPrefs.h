#pragma once
// "standalone-midi.json" in the instrument's settings folder: the hardware
// link's MIDI ports that Orlune-FX remembers between runs, {"in": ..., "out": ...}.
// The effects build of the instrument keeps the names and arms its port restore
// from them. Main thread only.
#include <filesystem>
#include <string>

namespace orl::standalone {

struct StandaloneMidiPorts {
    std::string in;  // remembered input port name ("" for none)
    std::string out; // remembered output port name ("" for none)
};

// AppSettingsDirectory() / "standalone-midi.json"
std::filesystem::path StandaloneMidiStatePath();

// False when the file does not exist, cannot be read or holds no JSON object
// (the last two are logged); a member that is missing or no string reads as "".
bool LoadStandaloneMidiPorts(const std::filesystem::path& path, StandaloneMidiPorts& ports);
// Logged on failure.
bool SaveStandaloneMidiPorts(const std::filesystem::path& path, const StandaloneMidiPorts& ports);

} // namespace orl::standalone
