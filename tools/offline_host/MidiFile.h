#pragma once
// MIDI input for the offline host: Standard MIDI Files and a short built-in phrase,
// as events at absolute sample positions.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orl::host {

struct MidiEvent {
    std::int64_t sample = 0;         // absolute position from the start of the render
    std::vector<std::uint8_t> bytes; // one short message, or a whole SysEx (F0 .. F7)
};

// Reads format 0 or 1 files (all tracks merged, tempo changes followed).
bool readMidiFile(const std::filesystem::path& path, double sampleRate, std::vector<MidiEvent>& events,
                  std::string& error);

// Two bars at 120 BPM on channel 1: a rising arpeggio, then a held chord.
std::vector<MidiEvent> demoPhrase(double sampleRate);

// Length of the events plus a release tail, in samples.
std::int64_t renderLength(const std::vector<MidiEvent>& events, double sampleRate, double tailSeconds);

} // namespace orl::host
