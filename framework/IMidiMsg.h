#pragma once
// MIDI and SysEx records that the framework moves between threads and blocks.
#include <cstdint>
#include <type_traits>

namespace plugin {

// One short MIDI message, copied by value.
struct IMidiMsg {
    enum EStatusMsg {
        kNone = 0,
        kNoteOff = 8,
        kNoteOn = 9,
        kPolyAftertouch = 10,
        kControlChange = 11,
        kProgramChange = 12,
        kChannelAftertouch = 13,
        kPitchWheel = 14,
    };

    int32_t mOffset = 0; // sample position within the block; negative after a block boundary
    uint8_t mStatus = 0;
    uint8_t mData1 = 0;
    uint8_t mData2 = 0;

    IMidiMsg() = default;
    IMidiMsg(int32_t offset, uint8_t status, uint8_t data1, uint8_t data2)
        : mOffset(offset), mStatus(status), mData1(data1), mData2(data2) {}

    // High nibble of a channel message (0x80..0xEF); kNone for system
    // messages and running data.
    EStatusMsg StatusMsg() const
    {
        const int kind = mStatus >> 4;
        return (mStatus >= 0x80 && kind != 0xF) ? static_cast<EStatusMsg>(kind) : kNone;
    }
    int Channel() const { return mStatus & 0x0F; } // 0-based
    int NoteNumber() const { return mData1; }
    int Velocity() const { return mData2; }
    int ControlChangeIdx() const { return mData1; }
    double ControlChangeValue() const { return mData2 / 127.0; } // 0..1
    // -1 .. 8191/8192; 0 at 0x2000.
    double PitchWheel() const { return ((mData2 * 128 + mData1) - 8192) / 8192.0; }

    // Name of controller 0..127 (the VST3 MIDI-controller parameter titles);
    // the empty text for any other number.
    static const char* CCNameStr(int controller);
};

// A system-exclusive message whose bytes someone else owns.
struct ISysEx {
    int32_t mOffset = 0;
    int32_t mSize = 0;
    const uint8_t* mData = nullptr;

    ISysEx() = default;
    ISysEx(int32_t offset, const uint8_t* data, int32_t size) : mOffset(offset), mSize(size), mData(data) {}
};

// An owning fixed-size copy of a SysEx message, the element of the SysEx
// rings. Messages longer than kMaxSize bytes do not travel as SysExData: the
// constructor refuses them (the record is left empty, size 0) instead of
// overrunning; producers check Fits() and drop them with a log line.
struct SysExData {
    static constexpr int kMaxSize = 512;

    int32_t mOffset = 0;
    int32_t mSize = 0;
    uint8_t mData[kMaxSize] = {};

    SysExData() = default;
    // Copies size bytes from data; with no data the bytes stay zero.
    SysExData(int32_t offset, int32_t size, const void* data);

    static constexpr bool Fits(int32_t size) { return size >= 0 && size <= kMaxSize; }
};

static_assert(std::is_trivially_copyable_v<IMidiMsg>, "queue records are plain");
static_assert(std::is_trivially_copyable_v<SysExData>, "queue records are plain");
static_assert(sizeof(SysExData::mData) == 512, "512-byte SysEx records");

} // namespace plugin
