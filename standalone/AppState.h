#pragma once
// The standalone program's audio and MIDI device settings and their file,
// "settings.ini" (sections "audio" and "midi", one "key=value" line per field).
// Main thread only.
#include <filesystem>
#include <string>
#include <system_error>

namespace plugin {

// The audio devices of a first start: JACK, the first driver, names the
// machine's own inputs and outputs "system"; a driver that offers no device of
// that name opens its default ones instead and stores their names.
inline constexpr const char* kDefaultAudioDevice = "system";

struct AppState {
    std::string mAudioInDev = kDefaultAudioDevice;
    std::string mAudioOutDev = kDefaultAudioDevice;
    std::string mMidiInDev = "off";  // a MIDI input selection (MidiInputList.h)
    std::string mMidiOutDev = "off"; // "off", "virtual output" or a port name
    int mAudioDriverType = 0;        // index into the offered device families
    int mAudioSR = 44100;
    int mBufferSize = 512; // frames
    int mMidiInChan = 0;   // 0 = all; stored and shown, MIDI is not filtered
    int mMidiOutChan = 0;
    int mAudioInChanL = 1; // stored and shown; streams use the first channels
    int mAudioInChanR = 2;
    int mAudioOutChanL = 1;
    int mAudioOutChanR = 2;

    bool operator==(const AppState&) const = default;
};

// Driver type, both device names, rate, buffer size and the four channels.
bool AudioSettingsInStateAreEqual(const AppState& a, const AppState& b);
// Both MIDI names and both MIDI channels.
bool MIDISettingsInStateAreEqual(const AppState& a, const AppState& b);

// $XDG_CONFIG_HOME/Orlune-FX, else $HOME/.config/Orlune-FX; with neither set,
// the current working folder itself. Computed on each call, never created here.
std::filesystem::path StandaloneSettingsFolder();

// Creates the folder and any missing parents with mode 0700 (the process's
// file-creation mask is left alone). True when it exists afterwards; else ec
// holds why (ENOTDIR where something other than a folder stands in the way).
bool CreatePrivateFolder(const std::filesystem::path& folder, std::error_code& ec);

// What a stored number may be; beyond these no device or port can run, and the
// value reads as the key's default (with a log line), so it is not written back.
inline constexpr int kMinSampleRate = 8000; // Hz
inline constexpr int kMaxSampleRate = 768000;
inline constexpr int kMinBufferFrames = 16; // JACK's smallest period
inline constexpr int kMaxBufferFrames = 8192; // the largest size offered
inline constexpr int kMaxAudioChannel = 1024; // channels count from 1
inline constexpr int kMaxMidiChannel = 16;    // 0 = all

// Reads every key; a key that is missing (or the whole file), or a number no
// device could have (driver 77, buffer -5, rate 0), gives the value the file
// format names for it. Texts are read back to at most 99 bytes.
void ReadSettingsIni(const std::filesystem::path& file, AppState& state);

// Writes all thirteen keys: audio "driver", "indev", "outdev", "in1", "in2",
// "out1", "out2", "buffer", "sr"; midi "indev", "outdev", "inchan", "outchan".
// The file is replaced atomically (platform/AtomicFile.h). False on failure,
// with ec saying why.
bool WriteSettingsIni(const std::filesystem::path& file, const AppState& state, std::error_code& ec);
inline bool WriteSettingsIni(const std::filesystem::path& file, const AppState& state)
{
    std::error_code ec;
    return WriteSettingsIni(file, state, ec);
}

} // namespace plugin
