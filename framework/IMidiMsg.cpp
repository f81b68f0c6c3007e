/*
 * Looks up controller names in a fixed table and builds fixed-size SysEx records that own their
 * bytes. Both check their input first: a controller number outside the table gives an empty text,
 * and a message too long for the record leaves it empty. Neither allocates memory.
 */
#include "framework/IMidiMsg.h"

#include <cstring>

namespace plugin {

namespace {
// Titles of the 128 controllers, in controller order.
constexpr const char* kCCNames[] = {
    "BankSel.MSB", // 0
    "Modulation", // 1
    "BreathCtrl", // 2
    "Contr. 3", // 3
    "Foot Ctrl", // 4
    "Porta.Time", // 5
    "DataEntMSB", // 6
    "MainVolume", // 7
    "Balance", // 8
    "Contr. 9", // 9
    "Pan", // 10
    "Expression", // 11
    "FXControl1", // 12
    "FXControl2", // 13
    "Contr. 14", // 14
    "Contr. 15", // 15
    "Gen.Purp.1", // 16
    "Gen.Purp.2", // 17
    "Gen.Purp.3", // 18
    "Gen.Purp.4", // 19
    "Contr. 20", // 20
    "Contr. 21", // 21
    "Contr. 22", // 22
    "Contr. 23", // 23
    "Contr. 24", // 24
    "Contr. 25", // 25
    "Contr. 26", // 26
    "Contr. 27", // 27
    "Contr. 28", // 28
    "Contr. 29", // 29
    "Contr. 30", // 30
    "Contr. 31", // 31
    "BankSel.LSB", // 32
    "Modul. LSB", // 33
    "BrthCt LSB", // 34
    "Contr. 35", // 35
    "FootCt LSB", // 36
    "Port.T LSB", // 37
    "DataEntLSB", // 38
    "MainVolLSB", // 39
    "BalanceLSB", // 40
    "Contr. 41", // 41
    "Pan LSB", // 42
    "Expr. LSB", // 43
    "Contr. 44", // 44
    "Contr. 45", // 45
    "Contr. 46", // 46
    "Contr. 47", // 47
    "Gen.P.1LSB", // 48
    "Gen.P.2LSB", // 49
    "Gen.P.3LSB", // 50
    "Gen.P.4LSB", // 51
    "Contr. 52", // 52
    "Contr. 53", // 53
    "Contr. 54", // 54
    "Contr. 55", // 55
    "Contr. 56", // 56
    "Contr. 57", // 57
    "Contr. 58", // 58
    "Contr. 59", // 59
    "Contr. 60", // 60
    "Contr. 61", // 61
    "Contr. 62", // 62
    "Contr. 63", // 63
    "Damper Ped", // 64
    "Porta. Ped", // 65
    "Sostenuto ", // 66
    "Soft Pedal", // 67
    "Legato Sw", // 68
    "Hold 2", // 69
    "SoundCont 1", // 70
    "SoundCont 2", // 71
    "SoundCont 3", // 72
    "SoundCont 4", // 73
    "SoundCont 5", // 74
    "SoundCont 6", // 75
    "SoundCont 7", // 76
    "SoundCont 8", // 77
    "SoundCont 9", // 78
    "SoundCont 10", // 79
    "Gen.Purp.5", // 80
    "Gen.Purp.6", // 81
    "Gen.Purp.7", // 82
    "Gen.Purp.8", // 83
    "Portamento", // 84
    "Contr. 85", // 85
    "Contr. 86", // 86
    "Contr. 87", // 87
    "Contr. 88", // 88
    "Contr. 89", // 89
    "Contr. 90", // 90
    "FX 1 Depth", // 91
    "FX 2 Depth", // 92
    "FX 3 Depth", // 93
    "FX 4 Depth", // 94
    "FX 5 Depth", // 95
    "Data Incr", // 96
    "Data Decr", // 97
    "Non-RegLSB", // 98
    "Non-RegMSB", // 99
    "Reg LSB", // 100
    "Reg MSB", // 101
    "Contr. 102", // 102
    "Contr. 103", // 103
    "Contr. 104", // 104
    "Contr. 105", // 105
    "Contr. 106", // 106
    "Contr. 107", // 107
    "Contr. 108", // 108
    "Contr. 109", // 109
    "Contr. 110", // 110
    "Contr. 111", // 111
    "Contr. 112", // 112
    "Contr. 113", // 113
    "Contr. 114", // 114
    "Contr. 115", // 115
    "Contr. 116", // 116
    "Contr. 117", // 117
    "Contr. 118", // 118
    "Contr. 119", // 119
    "Contr. 120", // 120
    "Reset Ctrl", // 121
    "Local Ctrl", // 122
    "AllNoteOff", // 123
    "OmniModOff", // 124
    "OmniModeOn", // 125
    "MonoModeOn", // 126
    "PolyModeOn", // 127
};
// The array takes its length from the initialiser, so without this check a missing row would still
// compile and CCNameStr, which tests against 128, would read past the end. Only the count is
// checked: a row in the wrong place shifts names unnoticed, so the order must be kept by hand.
static_assert(sizeof(kCCNames) / sizeof(kCCNames[0]) == 128, "one name per controller");
} // namespace

const char* IMidiMsg::CCNameStr(int controller)
{
    // Both ends are tested before indexing: -1 and 128 give the empty text, 127 the last row. The
    // result points to a string literal, so it stays valid for the whole run and must not be
    // freed.
    return controller >= 0 && controller < 128 ? kCCNames[controller] : "";
}

// The offset is stored even when the message is refused: size 513 leaves a record with its offset,
// mSize 0 and zeroed data, while 512 fills it exactly.
SysExData::SysExData(int32_t offset, int32_t size, const void* data) : mOffset(offset)
{
    // A message that does not fit is refused whole rather than cut or overrun.
    if (!Fits(size)) return;
    // Also set when data is null; the record then stands for that many zero bytes.
    mSize = size;
    // The test keeps a null pointer out of memcpy. Bytes past size keep the zeros of the member
    // initialiser.
    if (data && size > 0) std::memcpy(mData, data, static_cast<size_t>(size));
}

} // namespace plugin
