/*
 * Turns a dump into a one-track MIDI file and gets SysEx frames back out of dump files. Writing
 * cuts the dump into F0 .. F7 spans with nextSpan, turns them into timed events in a separate
 * track buffer, and puts the headers in front once the track's length is known. Reading looks at
 * the first four bytes: "MThd" leads to a walk over chunks and track events, anything else to the
 * plain span scan. The functions keep no state between calls.
 */
#include "hardware/Mks80DumpFile.h"

#include "hardware/Mks80Sysex.h"

namespace orl::mks80 {
namespace {

constexpr uint8_t kMetaEvent = 0xFF;
constexpr uint8_t kMetaEndOfTrack = 0x2F;
constexpr uint8_t kMetaSetTempo = 0x51;
constexpr size_t kChunkHeaderSize = 8;
constexpr int kMaxSmfQuantityBytes = 4; // what a reader accepts; writers use at most 4 for 28 bits

// Finds the next F0 .. F7 span at or after `from`; false when none is complete.
bool nextSpan(const uint8_t* bytes, size_t n, size_t from, size_t& start, size_t& end)
{
    // An F0 inside an open span does not start a new one; the span runs to the first F7 after its
    // first F0.
    size_t i = from;
    while (i < n && bytes[i] != kSysExStart) ++i;
    if (i >= n) return false;
    size_t j = i + 1;
    while (j < n && bytes[j] != kSysExEnd) ++j;
    if (j >= n) return false;
    start = i;
    end = j;
    return true;
}

// Splits the value into 7-bit groups, lowest first, then writes them highest first with bit 7 set
// on all but the last. 192 gives the groups 0x40 and 0x01 and is written as 81 40; 0 still gives
// one byte, 00.
void appendVariableLength(std::vector<uint8_t>& out, uint32_t value)
{
    uint8_t groups[5];
    int count = 0;
    do {
        groups[count++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0 && count < 5);
    while (count > 1) out.push_back(static_cast<uint8_t>(groups[--count] | 0x80));
    out.push_back(groups[0]);
}

void appendBigEndian(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    // Starts at the highest byte wanted: 500000 (0x07A120) in 3 bytes becomes 07 A1 20.
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// Delta, F0, length of what follows the F0, the frame's bytes after its F0.
void appendSysExEvent(std::vector<uint8_t>& track, uint32_t delta, const uint8_t* frame, size_t size)
{
    appendVariableLength(track, delta);
    track.push_back(kSysExStart);
    // The length counts the closing F7 but not the F0, which stands before it as the event's
    // status byte.
    appendVariableLength(track, static_cast<uint32_t>(size - 1));
    track.insert(track.end(), frame + 1, frame + size);
}

// Reads a variable-length quantity at `at`; false when it runs past `end` or is too long.
bool readVariableLength(const uint8_t* bytes, size_t end, size_t& at, uint32_t& value)
{
    value = 0;
    // The reverse of appendVariableLength: 81 40 gives (1 << 7) | 0x40 = 192. A fourth byte that
    // still has bit 7 set makes the quantity invalid.
    for (int i = 0; i < kMaxSmfQuantityBytes; ++i) {
        if (at >= end) return false;
        const uint8_t b = bytes[at++];
        value = (value << 7) | (b & 0x7Fu);
        if ((b & 0x80) == 0) return true;
    }
    return false;
}

uint32_t readBigEndian32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

bool isChunk(const uint8_t* p, const char (&type)[5])
{
    return p[0] == type[0] && p[1] == type[1] && p[2] == type[2] && p[3] == type[3];
}

// Data bytes that follow a channel status byte.
int channelDataBytes(uint8_t status)
{
    // Program change (0xC0) and channel pressure (0xD0) carry one data byte, the other channel
    // messages two.
    const uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// Walks the events of one track; frames go to `frames`. False at damage.
bool readTrack(const uint8_t* bytes, size_t at, size_t end, std::vector<std::vector<uint8_t>>& frames)
{
    uint8_t running = 0;
    std::vector<uint8_t> pending; // a frame whose F7 has not come yet
    while (at < end) {
        uint32_t delta = 0;
        if (!readVariableLength(bytes, end, at, delta) || at >= end) return false;
        uint8_t status = bytes[at];
        // Running status: the byte is already the first data byte, so `at` stays on it and the
        // skip over the data bytes below counts it.
        if (status < 0x80) {
            if (running == 0) return false; // data without a status
            status = running;
        } else {
            ++at;
        }
        if (status == kSysExStart || status == kSysExEnd) {
            // SysEx and meta events end running status, so a data byte straight after one is
            // treated as damage.
            running = 0;
            uint32_t length = 0;
            // Compared with the bytes left rather than by adding to `at`; `at` does not pass
            // `end`, so the subtraction cannot wrap.
            if (!readVariableLength(bytes, end, at, length) || length > end - at) return false;
            const uint8_t* data = bytes + at;
            at += length;
            if (status == kSysExStart) {
                // A new F0 event discards a frame still waiting for its F7. The F0 is put back by
                // hand because the event's data does not include it.
                pending.assign(1, kSysExStart);
            } else if (pending.empty()) {
                continue; // an escape (arbitrary bytes), not part of a frame
            }
            pending.insert(pending.end(), data, data + length);
            // pending holds at least its F0 here, so back() is valid even after an event of length
            // 0. Without a closing F7 the frame stays open for the next F7 event.
            if (pending.back() == kSysExEnd) {
                frames.push_back(std::move(pending));
                pending.clear();
            }
        } else if (status == kMetaEvent) {
            running = 0;
            if (at >= end) return false;
            const uint8_t type = bytes[at++];
            uint32_t length = 0;
            if (!readVariableLength(bytes, end, at, length) || length > end - at) return false;
            at += length;
            if (type == kMetaEndOfTrack) return true;
        } else if (status >= 0xF0) {
            return false; // system common or real-time bytes have no place in a file
        } else {
            running = status;
            const int count = channelDataBytes(status);
            if (static_cast<size_t>(count) > end - at) return false;
            at += static_cast<size_t>(count);
        }
    }
    return true;
}

std::vector<std::vector<uint8_t>> readStandardMidiFile(const uint8_t* bytes, size_t n)
{
    std::vector<std::vector<uint8_t>> frames;
    size_t at = 0;
    // `at` stays at or below n, so n - at cannot wrap. The MThd chunk is stepped over by its
    // length like any other chunk that is not a track.
    while (n - at >= kChunkHeaderSize) {
        const uint8_t* header = bytes + at;
        const uint32_t length = readBigEndian32(header + 4);
        at += kChunkHeaderSize;
        const size_t available = n - at;
        // A chunk that claims more bytes than the file has is read as far as the file goes, and
        // the walk then stops.
        const size_t end = at + (length < available ? length : available);
        if (isChunk(header, "MTrk") && !readTrack(bytes, at, end, frames)) break;
        if (length > available) break;
        at = end;
    }
    return frames;
}

} // namespace

std::vector<uint8_t> BuildBulkDumpMidiFile(const std::vector<uint8_t>& dump, int datCount)
{
    // datCount only decides whether a file is made; the number of frames written comes from the
    // scan.
    if (datCount < 1 || dump.empty()) return {};
    const uint8_t* bytes = dump.data();
    const size_t n = dump.size();

    std::vector<MidFileDumpFrame> frames;
    int unit = -1;
    size_t start = 0;
    size_t end = 0;
    for (size_t from = 0; nextSpan(bytes, n, from, start, end); from = end + 1) {
        frames.push_back({start, end - start + 1});
        // The first DAT frame names the unit for the WSF and EOF put around the dump. With 5 bytes
        // or more, the unit byte at index 3 lies before the closing F7. A dump without such a
        // frame uses unit 0.
        if (unit < 0 && end - start + 1 >= 5 && bytes[start + 1] == kRolandId && bytes[start + 2] == kOpDat)
            unit = bytes[start + 3] & 0x0F;
    }
    if (frames.empty()) return {};
    if (unit < 0) unit = 0;

    std::vector<uint8_t> track = {0x00, kMetaEvent, kMetaSetTempo, 0x03};
    appendBigEndian(track, kSmfTempoMicroseconds, 3);
    uint8_t frame[kFileRequestSize];
    // The same buffer serves the WSF and later the EOF, which works because appendSysExEvent
    // copies the bytes into the track.
    appendSysExEvent(track, 0, frame, static_cast<size_t>(buildWsf(unit, frame, sizeof frame)));
    for (const MidFileDumpFrame& f : frames) appendSysExEvent(track, kSmfFrameSpacingTicks, bytes + f.offset, f.length);
    appendSysExEvent(track, kSmfFrameSpacingTicks, frame, static_cast<size_t>(buildEof(unit, frame, sizeof frame)));
    track.insert(track.end(), {0x00, kMetaEvent, kMetaEndOfTrack, 0x00});

    std::vector<uint8_t> file = {'M', 'T', 'h', 'd'};
    appendBigEndian(file, 6, 4);
    appendBigEndian(file, 0, 2); // format 0
    appendBigEndian(file, 1, 2); // one track
    appendBigEndian(file, kSmfDivision, 2);
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    appendBigEndian(file, static_cast<uint32_t>(track.size()), 4);
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

std::vector<MidFileDumpFrame> ParseDatFrameBoundaries(const uint8_t* bytes, size_t n)
{
    std::vector<MidFileDumpFrame> frames;
    if (bytes == nullptr) return frames;
    size_t start = 0;
    size_t end = 0;
    for (size_t from = 0; nextSpan(bytes, n, from, start, end); from = end + 1) {
        const size_t length = end - start + 1;
        if (length >= 4 && bytes[start + 1] == kRolandId && bytes[start + 2] == kOpDat) frames.push_back({start, length});
    }
    return frames;
}

std::vector<std::vector<uint8_t>> ReadDumpFileFrames(const uint8_t* bytes, size_t n)
{
    if (bytes == nullptr) return {};
    if (n >= kChunkHeaderSize && isChunk(bytes, "MThd")) return readStandardMidiFile(bytes, n);
    std::vector<std::vector<uint8_t>> frames;
    size_t start = 0;
    size_t end = 0;
    for (size_t from = 0; nextSpan(bytes, n, from, start, end); from = end + 1)
        frames.emplace_back(bytes + start, bytes + end + 1);
    return frames;
}

} // namespace orl::mks80
