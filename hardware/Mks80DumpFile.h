#pragma once
// Bulk dumps as files: the Standard MIDI File written for a received dump, and the
// frames read back from a dump file (a plain SysEx file or such a MIDI file).
//
// Pure functions over byte spans, like the codec; they never read outside the input.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orl::mks80 {

// Standard MIDI File of a dump: one track at 480 ticks per quarter note and
// 500000 microseconds per quarter note, frames 192 ticks (200 ms) apart.
inline constexpr int kSmfDivision = 480;
inline constexpr int kSmfTempoMicroseconds = 500000;
inline constexpr int kSmfFrameSpacingTicks = 192;

// Where one frame lies inside a byte buffer.
struct MidFileDumpFrame {
    uint64_t offset = 0;
    uint64_t length = 0;
};

// The file for a dump (frames concatenated, as received): WSF for the dump's unit,
// every F0..F7 span of the dump, EOF. Empty when datCount < 1, the dump is empty or
// it holds no complete frame.
std::vector<uint8_t> BuildBulkDumpMidiFile(const std::vector<uint8_t>& dump, int datCount);

// The F0 .. F7 spans of at least 4 bytes that begin F0 41 42 (DAT frames), in order;
// nothing else of a frame is examined. A trailing F0 without F7 ends the scan.
std::vector<MidFileDumpFrame> ParseDatFrameBoundaries(const uint8_t* bytes, size_t n);
inline std::vector<MidFileDumpFrame> ParseDatFrameBoundaries(const std::vector<uint8_t>& bytes)
{
    return ParseDatFrameBoundaries(bytes.data(), bytes.size());
}

// Every complete SysEx frame (F0 .. F7) a dump file holds, in file order: the SysEx
// events of every track of a Standard MIDI File (a frame split into F0 and F7
// continuation events is joined), or the F0 .. F7 spans of any other file. A damaged
// MIDI file yields the frames read before the damage.
std::vector<std::vector<uint8_t>> ReadDumpFileFrames(const uint8_t* bytes, size_t n);
inline std::vector<std::vector<uint8_t>> ReadDumpFileFrames(const std::vector<uint8_t>& bytes)
{
    return ReadDumpFileFrames(bytes.data(), bytes.size());
}

} // namespace orl::mks80
