/*
 * Turns a Standard MIDI File, or a built-in phrase, into messages stamped with sample positions.
 * The file's tracks are first read into one list of raw events at absolute ticks, tempo changes
 * included. That list is sorted by tick, then walked once while a running time in seconds is kept,
 * because a tempo change alters the length of all ticks after it. Results are appended to the
 * caller's list after parsing has succeeded, so a failed read leaves that list as it was.
 */
#include "tools/offline_host/MidiFile.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>

namespace orl::host {
namespace {

// Small enough for llround and a 64-bit position, and below 2^53, so a double holds it exactly.
constexpr double kFarOffSample = 1e15;

// A tempo event carries a nonzero tempo and no bytes; other events leave tempo at 0.
struct RawEvent {
    std::uint64_t tick;
    int order; // keeps file order for equal ticks
    std::vector<std::uint8_t> bytes;
    std::uint32_t tempo = 0; // microseconds per quarter, for tempo meta events
};

// A bounded cursor over one track's bytes. Reads past end_ return false instead of running into
// the next chunk, and at_ never passes end_.
class Reader {
public:
    Reader(const std::vector<std::uint8_t>& data, std::size_t begin, std::size_t end)
        : data_(data), at_(begin), end_(end) {}
    bool done() const { return at_ >= end_; }
    bool byte(std::uint8_t& out) {
        if (at_ >= end_) return false;
        out = data_[at_++];
        return true;
    }
    // Seven bits per byte, high bit set while more follow: 81 48 gives (1 << 7) | 0x48 = 200. A
    // fourth byte that still has the high bit set is an error.
    bool varLen(std::uint32_t& out) {
        out = 0;
        for (int i = 0; i < 4; ++i) {
            std::uint8_t b;
            if (!byte(b)) return false;
            out = (out << 7) | (b & 0x7F);
            if ((b & 0x80) == 0) return true;
        }
        return false;
    }
    bool bytes(std::size_t n, std::vector<std::uint8_t>& out) {
        // Comparing with the remaining count avoids the overflow that at_ + n could have with a
        // huge length.
        if (n > end_ - at_) return false;
        out.insert(out.end(), data_.begin() + static_cast<std::ptrdiff_t>(at_),
                   data_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
        at_ += n;
        return true;
    }

private:
    const std::vector<std::uint8_t>& data_;
    std::size_t at_;
    std::size_t end_;
};

// Does no bounds check; the caller must make sure that at + n lies within the data.
std::uint32_t bigEndian(const std::vector<std::uint8_t>& d, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | d[at + static_cast<std::size_t>(i)];
    return v;
}

int dataBytesFor(std::uint8_t status) {
    switch (status & 0xF0) {
    case 0xC0:
    case 0xD0: return 1;
    default: return 2;
    }
}

// Succeeds only at the end-of-track event. Any read that fails breaks out of the loop to the
// shared error at the bottom. The order counter is shared by all tracks, so it also ranks events
// across them.
bool readTrack(Reader& r, int& order, std::vector<RawEvent>& out, std::string& error) {
    std::uint64_t tick = 0;
    std::uint8_t running = 0;
    while (!r.done()) {
        std::uint32_t delta;
        std::uint8_t first;
        if (!r.varLen(delta) || !r.byte(first)) break;
        tick += delta;
        if (first == 0xFF) {
            std::uint8_t type;
            std::uint32_t length;
            std::vector<std::uint8_t> body;
            if (!r.byte(type) || !r.varLen(length) || !r.bytes(length, body)) break;
            if (type == 0x2F) return true;
            // Three bytes, high first: 07 A1 20 is 500000 microseconds per quarter, or 120 BPM.
            // Other meta events have been read past and are dropped.
            if (type == 0x51 && body.size() == 3) {
                RawEvent e{tick, order++, {}, static_cast<std::uint32_t>(body[0] << 16 | body[1] << 8 | body[2])};
                out.push_back(std::move(e));
            }
            continue;
        }
        if (first == 0xF0 || first == 0xF7) {
            std::uint32_t length;
            std::vector<std::uint8_t> body;
            if (!r.varLen(length) || !r.bytes(length, body)) break;
            RawEvent e{tick, order++, {}, 0};
            // The file stores F0 ahead of the length, so it is not in the body and is put back
            // here. An F7 block is passed on as its bare bytes.
            if (first == 0xF0) e.bytes.push_back(0xF0);
            e.bytes.insert(e.bytes.end(), body.begin(), body.end());
            out.push_back(std::move(e));
            continue;
        }
        RawEvent e{tick, order++, {}, 0};
        std::uint8_t status = first;
        // A byte below 0x80 is already data and reuses the last status. After 90 3C 64, the bytes
        // 40 64 are read as 90 40 64.
        if (first < 0x80) {
            if (running == 0) {
                error = "data byte without status";
                return false;
            }
            status = running;
            e.bytes = {status, first};
        } else {
            running = status;
            e.bytes = {status};
            std::uint8_t d;
            if (!r.byte(d)) break;
            e.bytes.push_back(d);
        }
        if (dataBytesFor(status) == 2) {
            std::uint8_t d;
            if (!r.byte(d)) break;
            e.bytes.push_back(d);
        }
        out.push_back(std::move(e));
    }
    error = "track ends early";
    return false;
}

} // namespace

bool readMidiFile(const std::filesystem::path& path, double sampleRate, std::vector<MidiEvent>& events,
                  std::string& error) {
    // A folder opens as a stream but fails (by exception) when read.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        error = path.string() + " is not a file";
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open " + path.string();
        return false;
    }
    const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (data.size() < 14 || bigEndian(data, 0, 4) != 0x4D546864 /* MThd */) {
        error = "not a Standard MIDI File";
        return false;
    }
    const std::uint32_t headerLength = bigEndian(data, 4, 4);
    const std::uint32_t trackCount = bigEndian(data, 10, 2);
    const std::uint32_t division = bigEndian(data, 12, 2);
    if (division == 0 || (division & 0x8000) != 0) {
        error = "only ticks-per-quarter timing is supported";
        return false;
    }
    std::vector<RawEvent> raw;
    int order = 0;
    // The stated header length is honoured, so a header longer than the usual 6 bytes is skipped
    // whole; with 6, the first chunk starts at byte 14.
    std::size_t at = 8 + static_cast<std::size_t>(headerLength);
    for (std::uint32_t t = 0; t < trackCount && at + 8 <= data.size(); ++t) {
        const std::uint32_t length = bigEndian(data, at + 4, 4);
        const std::size_t begin = at + 8;
        // A chunk that claims more than the file holds is cut at the end of the data, and
        // readTrack then decides whether it is complete.
        const std::size_t end = std::min<std::size_t>(data.size(), begin + length);
        if (bigEndian(data, at, 4) == 0x4D54726B /* MTrk */) {
            Reader reader(data, begin, end);
            if (!readTrack(reader, order, raw, error)) return false;
        }
        at = end;
    }
    std::stable_sort(raw.begin(), raw.end(), [](const RawEvent& a, const RawEvent& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    });
    double seconds = 0.0;
    double secondsPerTick = 0.5 / division; // 120 BPM until a tempo event says otherwise
    std::uint64_t lastTick = 0;
    for (const RawEvent& e : raw) {
        // Time since the previous event is counted at the old tempo before a change applies. With
        // 480 ticks per quarter and a change to 1000000 at tick 480, tick 960 falls at 0.5 + 1.0 =
        // 1.5 seconds.
        seconds += static_cast<double>(e.tick - lastTick) * secondsPerTick;
        lastTick = e.tick;
        if (e.tempo != 0) {
            secondsPerTick = e.tempo * 1e-6 / division;
            continue;
        }
        // Far-off events stay far off without overflowing the position.
        const double position = std::min(seconds * sampleRate, kFarOffSample);
        events.push_back({static_cast<std::int64_t>(std::llround(position)), e.bytes});
    }
    return true;
}

std::vector<MidiEvent> demoPhrase(double sampleRate) {
    const double beat = 0.5; // seconds at 120 BPM
    // Converts beats to samples: at 48000 Hz, beat 4 is 2 seconds, or sample 96000.
    auto at = [&](double beats) { return static_cast<std::int64_t>(std::llround(beats * beat * sampleRate)); };
    std::vector<MidiEvent> events;
    const std::uint8_t arpeggio[] = {48, 55, 60, 64, 67, 72, 67, 64};
    for (int i = 0; i < 8; ++i) {
        events.push_back({at(i * 0.5), {0x90, arpeggio[i], 100}});
        events.push_back({at(i * 0.5 + 0.45), {0x80, arpeggio[i], 0}});
    }
    for (std::uint8_t note : {48, 60, 64, 67, 71}) {
        events.push_back({at(4.0), {0x90, note, 90}});
        events.push_back({at(7.5), {0x80, note, 0}});
    }
    // The chord loop pushes each note's on and off together, so the list is out of time order
    // until it is sorted.
    std::stable_sort(events.begin(), events.end(),
                     [](const MidiEvent& a, const MidiEvent& b) { return a.sample < b.sample; });
    return events;
}

// Scans for the latest event, so the order does not matter; with no events the result is the tail
// alone.
std::int64_t renderLength(const std::vector<MidiEvent>& events, double sampleRate, double tailSeconds) {
    std::int64_t last = 0;
    for (const MidiEvent& e : events) last = std::max(last, e.sample);
    return last + static_cast<std::int64_t>(std::llround(tailSeconds * sampleRate));
}

} // namespace orl::host
