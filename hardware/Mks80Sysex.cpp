/*
 * Translates between the plug-in's 0..1 parameter values and the SysEx frames of the MKS-80, in
 * both directions. Two tables pair a byte position on the wire with a plug-in parameter and its
 * decode and encode functions; the decoders and the builders read the same rows, so a change to a
 * row acts on both. decodeIPR and decodeAPR turn frames into lists of parameter entries, while
 * decodeFileMessage checks the bulk-dump messages. The builders write complete frames into the
 * caller's buffer and return the size, or 0 when they wrote nothing. No state is kept between
 * calls.
 */
#include "hardware/Mks80Sysex.h"

#include <algorithm>

namespace orl::mks80 {
namespace {

// Accepted in a DAT only; every other bulk-dump message must carry kFormatType.
constexpr uint8_t kDatLegacyFormat = 0x01;
constexpr uint8_t kFileName[6] = {0x4D, 0x4B, 0x53, 0x2D, 0x38, 0x30}; // "MKS-80"

// r = k * x + 0.5 truncated toward zero; only called for 0 < x < 1.
int rounded(double k, double x)
{
    return static_cast<int>(k * x + 0.5);
}

// Every encoder starts with `!(x > 0)` rather than `x <= 0` so that a NaN from a
// getter lands on the low fixed byte instead of an undefined conversion.

double n100(uint8_t b)
{
    // Bytes 101 to 127 can arrive but read as full scale: 127 gives 1.0, not 1.27.
    return std::min(b / 100.0, 1.0);
}
// Inverse of n100 for bytes 0 to 100. The two guards keep the result in that range, so it is a
// legal 7-bit data byte: 0.254 gives 25.9 and is sent as 25.
uint8_t en100(double x)
{
    if (!(x > 0))
        return 0;
    if (x >= 1)
        return 100;
    return static_cast<uint8_t>(rounded(100, x));
}

double decodeBendSens(uint8_t b) { return n100(b); }
uint8_t encodeBendSens(double x) { return en100(x); }

double decodeLfoWave(uint8_t b)
{
    constexpr double values[4] = {1.0, 0.75, 0.25, 0.0}; // Random, Square, Saw Up, Triangle
    // Only the low two bits count, so the index stays inside the table: byte 5 reads as 1 and
    // gives 0.75.
    return values[b & 3];
}
uint8_t encodeLfoWave(double x)
{
    if (!(x > 0))
        return 3;
    if (x >= 1)
        return 0;
    constexpr uint8_t bytes[5] = {3, 2, 2, 1, 0}; // Saw Down shares the byte of Saw Up
    // 0.75 gives 3.5, index 3 and byte 1, which decodes to 0.75 again. 0.5 gives index 2 and byte
    // 2, which comes back as 0.25, so that position does not survive a round trip.
    return bytes[std::clamp(rounded(4, x), 0, 4)];
}

// Three-way switches whose byte counts down from the top item.
double decodeThreeWay(uint8_t b)
{
    // Bytes 0, 1 and 2 give 1.0, 0.5 and 0.0. Byte 3 would give -1 and is held at 0.0.
    return std::max(2 - (b & 3), 0) / 2.0;
}
uint8_t encodeThreeWay(double x)
{
    if (!(x > 0))
        return 2;
    if (x >= 1)
        return 0;
    // The switch points are 0.25 and 0.75: 0.2 rounds to 0 and sends 2, 0.5 rounds to 1 and sends
    // 1, 0.8 rounds to 2 and sends 0.
    return static_cast<uint8_t>(2 - std::clamp(rounded(2, x), 0, 2));
}
// This pair and the four below share one mapping; a switch that needs other bytes must get its own
// functions, or a change here moves all five.
double decodePwmSrc(uint8_t b) { return decodeThreeWay(b); }
uint8_t encodePwmSrc(double x) { return encodeThreeWay(x); }
double decodeVcoKeyFollowSel(uint8_t b) { return decodeThreeWay(b); }
uint8_t encodeVcoKeyFollowSel(double x) { return encodeThreeWay(x); }
double decodeVcoMod(uint8_t b) { return decodeThreeWay(b); }
uint8_t encodeVcoMod(double x) { return encodeThreeWay(x); }
double decodeVCOBend(uint8_t b) { return decodeThreeWay(b); }
uint8_t encodeVCOBend(double x) { return encodeThreeWay(x); }
double decodeHoldMode(uint8_t b) { return decodeThreeWay(b); }
uint8_t encodeHoldMode(double x) { return encodeThreeWay(x); }

// Two-way switches whose even byte is the upper item.
double decodeTwoWay(uint8_t b)
{
    return (b & 1) == 0 ? 1.0 : 0.0;
}
uint8_t encodeTwoWay(double x)
{
    if (!(x > 0))
        return 1;
    if (x >= 1)
        return 0;
    // The middle belongs to the upper item: 0.5 sends 0, which decodes to 1.0.
    return x < 0.5 ? 1 : 0;
}
// Again one mapping under several names, so a change to decodeTwoWay or encodeTwoWay reaches every
// pair below.
double decodePolarity(uint8_t b) { return decodeTwoWay(b); }
uint8_t encodePolarity(double x) { return encodeTwoWay(x); }
double decodeVcfEnvSelect(uint8_t b) { return decodeTwoWay(b); }
uint8_t encodeVcfEnvSelect(double x) { return encodeTwoWay(x); }
double decodeOnOffInverted(uint8_t b) { return decodeTwoWay(b); }
uint8_t encodeOnOffInverted(double x) { return encodeTwoWay(x); }
double decodeAfterTouchMode(uint8_t b) { return decodeTwoWay(b); }
uint8_t encodeAfterTouchMode(double x) { return encodeTwoWay(x); }

// Footages 32' 16' 8' 4' 2' are the MIDI notes 36, 48, 60, 72, 84.
double decodeVCO1Range(uint8_t b)
{
    const int t = std::max<int>(b, 36);
    // Subtracting 30 instead of 36 rounds to the nearest footage: notes 42 to 53 all give 1, thus
    // 0.25. Notes below 36 were raised to it, and those above 84 stop at 4.
    return std::min((t - 30) / 12, 4) / 4.0;
}
uint8_t encodeVCO1Range(double x)
{
    if (!(x > 0))
        return 36;
    if (x >= 1)
        return 84;
    // 0.5 gives 2.5, step 2 and note 60, the middle footage.
    return static_cast<uint8_t>(36 + 12 * std::clamp(rounded(4, x), 0, 4));
}

double decodeVcoWave(uint8_t b)
{
    return (3 - (b & 3)) / 3.0;
}
uint8_t encodeVcoWave(double x)
{
    if (!(x > 0))
        return 3;
    if (x >= 1)
        return 0;
    // 1/3 gives 1.5, step 1 and byte 2, which decodeVcoWave turns back into 1/3.
    return static_cast<uint8_t>(3 - std::clamp(rounded(3, x), 0, 3));
}

double decodeVcoSync(uint8_t b)
{
    // Bytes 1 and 3 both mean off, so a received 3 is sent back as 1.
    constexpr double values[4] = {1.0, 0.0, 0.5, 0.0}; // 2->1, Off, 1->2, Off
    return values[b & 3];
}
uint8_t encodeVcoSync(double x)
{
    if (!(x > 0))
        return 1;
    if (x >= 1)
        return 0;
    const int r = rounded(2, x);
    // The bytes do not run in order along the parameter: 0.0, 0.5 and 1.0 send 1, 2 and 0, so the
    // three-way encoder cannot serve here.
    return r == 0 ? 1 : (r == 1 ? 2 : 0);
}

// LOW, the five footages, HI.
double decodeVCO2Range(uint8_t b)
{
    if (b == 0)
        return 0.0;
    if (b >= 100)
        return 1.0;
    // Seven positions lie a sixth apart, and the + 1 leaves position 0 to LOW. Note 60 gives step
    // 2, position 3 and 0.5. Bytes 1 to 35 count as the lowest footage, 85 to 99 as the highest.
    return (std::min((std::max<int>(b, 36) - 30) / 12, 4) + 1) / 6.0;
}
uint8_t encodeVCO2Range(double x)
{
    if (!(x > 0))
        return 0;
    if (x >= 1)
        return 100;
    const int r = std::clamp(rounded(6, x), 0, 6);
    if (r == 0)
        return 0;
    if (r == 6)
        return 100;
    // r is 1 to 5 here, giving notes 36 to 84: 0.5 gives r 3 and note 60.
    return static_cast<uint8_t>(24 + 12 * r);
}

double decodePatchKeyMode(uint8_t b)
{
    constexpr double values[4] = {1.0, 2.0 / 3.0, 1.0 / 3.0, 0.0}; // Dual, Split-1, Split-2, Whole
    return values[b & 3];
}
uint8_t encodePatchKeyMode(double x)
{
    // Both decoders give the same four values, 1, 2/3, 1/3 and 0 for bytes 0 to 3, so one encoder
    // inverts both. A change to encodeVcoWave changes the key mode too.
    return encodeVcoWave(x);
}

// Keys 21 (A0) to 108 (C8).
double decodeSplitPoint(uint8_t b)
{
    // Keys outside the range are pulled to its ends first. Key 60 gives 39/87, about 0.448, and
    // encodeSplitPoint returns it to 60.
    return (std::min(std::max<int>(b, 21), 108) - 21) / 87.0;
}
uint8_t encodeSplitPoint(double x)
{
    if (!(x > 0))
        return 21;
    if (x >= 1)
        return 108;
    return static_cast<uint8_t>(87 * x + 21 + 0.5);
}

double decodeOctaveShift(uint8_t b)
{
    // Five steps, 0 to 4; larger bytes count as the last one.
    return std::min<int>(b, 4) / 4.0;
}
uint8_t encodeOctaveShift(double x)
{
    if (!(x > 0))
        return 0;
    if (x >= 1)
        return 4;
    return static_cast<uint8_t>(std::clamp(rounded(4, x), 0, 4));
}
double decodeAssignMode(uint8_t b) { return decodeOctaveShift(b); }
uint8_t encodeAssignMode(double x) { return encodeOctaveShift(x); }

// One wire byte. encode must undo decode for the bytes the unit uses, or a received sound changes
// when it is sent back. A row with index -1 has null functions, so readers test the row before
// calling them.
struct FieldSpec {
    int32_t index; // plug-in parameter, -1 for a byte without one
    double (*decode)(uint8_t);
    uint8_t (*encode)(double);
};

// Row number = IPR parameter byte = APR value position. Tone A indexes; tone B adds 49.
constexpr FieldSpec kToneSpecs[] = {
    {50, n100, en100},                                   //  0 LFO Rate
    {52, n100, en100},                                   //  1 LFO Delay
    {51, decodeLfoWave, encodeLfoWave},                  //  2 LFO Wave
    {53, n100, en100},                                   //  3 VCO Mod LFO
    {54, n100, en100},                                   //  4 VCO Mod ENV1
    {55, n100, en100},                                   //  5 Pulse Width
    {56, n100, en100},                                   //  6 PWM Amount
    {57, decodePwmSrc, encodePwmSrc},                    //  7 PWM Source
    {58, decodePolarity, encodePolarity},                //  8 PWM Polarity
    {18, n100, en100},                                   //  9 VCO Key Follow
    {19, decodeVcoKeyFollowSel, encodeVcoKeyFollowSel},  // 10 VCO Key Follow Sel
    {59, n100, en100},                                   // 11 Cross Mod
    {60, n100, en100},                                   // 12 Cross Mod ENV1
    {61, decodePolarity, encodePolarity},                // 13 Cross Mod Polarity
    {20, decodeVcoMod, encodeVcoMod},                    // 14 VCO1 Mod
    {21, decodeVCO1Range, encodeVCO1Range},              // 15 VCO1 Range
    {22, decodeVcoWave, encodeVcoWave},                  // 16 VCO1 Wave
    {62, decodeVcoSync, encodeVcoSync},                  // 17 VCO Sync
    {23, decodeVcoMod, encodeVcoMod},                    // 18 VCO2 Mod
    {24, decodeVCO2Range, encodeVCO2Range},              // 19 VCO2 Range
    {26, n100, en100},                                   // 20 VCO2 Fine
    {25, decodeVcoWave, encodeVcoWave},                  // 21 VCO2 Wave
    {27, n100, en100},                                   // 22 VCO Mix
    {28, n100, en100},                                   // 23 HPF Cutoff
    {29, n100, en100},                                   // 24 VCF Cutoff
    {30, n100, en100},                                   // 25 VCF Resonance
    {31, decodeVcfEnvSelect, encodeVcfEnvSelect},        // 26 VCF Env Select
    {32, decodePolarity, encodePolarity},                // 27 VCF Env Polarity
    {33, n100, en100},                                   // 28 VCF Env Amount
    {34, n100, en100},                                   // 29 VCF LFO Amount
    {35, n100, en100},                                   // 30 VCF Key Follow
    {36, n100, en100},                                   // 31 VCA Level
    {37, n100, en100},                                   // 32 VCA LFO Amount
    {63, n100, en100},                                   // 33 Dynamics Time
    {64, n100, en100},                                   // 34 Dynamics Level
    {65, decodeOnOffInverted, encodeOnOffInverted},      // 35 ENV Reset
    {43, decodeOnOffInverted, encodeOnOffInverted},      // 36 ENV1 Dynamics
    {38, n100, en100},                                   // 37 ENV1 Attack
    {39, n100, en100},                                   // 38 ENV1 Decay
    {40, n100, en100},                                   // 39 ENV1 Sustain
    {41, n100, en100},                                   // 40 ENV1 Release
    {42, n100, en100},                                   // 41 ENV1 Key Follow
    {49, decodeOnOffInverted, encodeOnOffInverted},      // 42 ENV2 Dynamics
    {44, n100, en100},                                   // 43 ENV2 Attack
    {45, n100, en100},                                   // 44 ENV2 Decay
    {46, n100, en100},                                   // 45 ENV2 Sustain
    {47, n100, en100},                                   // 46 ENV2 Release
    {48, n100, en100},                                   // 47 ENV2 Key Follow
};
// A row added or dropped would move every row behind it to another wire byte; the count check
// stops that at build time. Two rows swapped would still pass.
static_assert(std::size(kToneSpecs) == kToneValueCount);

// Upper-group indexes; the lower group moves 6..16 by 164 and shares 3, 4 and 5.
constexpr FieldSpec kPatchSpecs[] = {
    {3, decodePatchKeyMode, encodePatchKeyMode},         //  0 Key Mode
    {4, decodeSplitPoint, encodeSplitPoint},             //  1 Split Point
    {5, n100, en100},                                    //  2 Balance
    {-1, nullptr, nullptr},                              //  3 unused: sent as 00
    {6, decodeOctaveShift, encodeOctaveShift},           //  4 Octave Shift
    {7, decodeAssignMode, encodeAssignMode},             //  5 Assign Mode
    {8, n100, en100},                                    //  6 Unison Detune
    {9, decodeHoldMode, encodeHoldMode},                 //  7 Hold
    {10, n100, en100},                                   //  8 Portamento
    {11, decodeBendSens, encodeBendSens},                //  9 Bend Range
    {12, decodeVCOBend, encodeVCOBend},                  // 10 VCO1 Bend
    {13, decodeVCOBend, encodeVCOBend},                  // 11 VCO2 Bend
    {14, n100, en100},                                   // 12 AT Sens
    {16, decodeAfterTouchMode, encodeAfterTouchMode},    // 13 AT Mode
    {15, n100, en100},                                   // 14 LFO2 Rate
};
// The unused row 3 must stay for the same reason: without it, rows 4 to 14 would answer to the
// wrong bytes.
static_assert(std::size(kPatchSpecs) == kPatchValueCount);

// Parameters the unit's own tables do not carry (IPR level 0x40, group 0x01).
constexpr int32_t kOrluneExtSpecs[] = {1, 2, 0, 168, 169}; // Tune, Dynamics Sens, Master, Patch Volume, Stereo
// The position in this list is the parameter byte, and each of these values travels on the plain
// 0..100 scale.
static_assert(std::size(kOrluneExtSpecs) == kExtensionValueCount);

int lowerPatchIndex(int index)
{
    // Upper parameter 6 becomes 170 and 16 becomes 180, the range buildParamIPR takes for the
    // lower group.
    return (index >= 6 && index <= 16) ? index + kLowerPatchOffset : index;
}

void appendEntry(IPRDecodeResult& r, int index, double value, uint8_t byte)
{
    // Entries beyond the capacity are dropped without an error.
    if (r.count >= kMaxDecodedEntries)
        return;
    r.entries[static_cast<size_t>(r.count)] = {index, value, byte};
    ++r.count;
}

// Adds one decoded value; bytes the tables do not map are skipped without error.
void appendDecoded(IPRDecodeResult& r, uint8_t level, uint8_t group, uint8_t b, uint8_t v)
{
    if (level == kLevelPatch) {
        // The range test must come first, since it guards the table access behind it; the index
        // test keeps the null decode of row 3 from being called.
        if (b >= kPatchValueCount || kPatchSpecs[b].index < 0)
            return;
        const FieldSpec& spec = kPatchSpecs[b];
        const int index = group == kGroupLower ? lowerPatchIndex(spec.index) : spec.index;
        appendEntry(r, index, spec.decode(v), v);
    } else if (level == kLevelTone) {
        if (b >= kToneValueCount)
            return;
        const FieldSpec& spec = kToneSpecs[b];
        // Tone byte 0 of the lower group gives 50 + 49 = 99, the same control of tone B.
        appendEntry(r, spec.index + (group == kGroupLower ? kToneBOffset : 0), spec.decode(v), v);
    } else if (level == kLevelExtension) {
        if (b >= kExtensionValueCount)
            return;
        // The group makes no difference here: these parameters have no lower twin.
        appendEntry(r, kOrluneExtSpecs[b], n100(v), v);
    }
}

// Starts from a fresh result, so entries decoded before the bad byte are not handed out.
IPRDecodeResult failed(const char* error)
{
    IPRDecodeResult r;
    r.error = error;
    return r;
}

// Keeps the opcode, and the unit and format if they were read already, so the caller can still
// tell which message was damaged and from which unit. Checksum and data are cleared because a DAT
// may fail halfway through copying.
FileMessageDecodeResult failedFile(FileMessageDecodeResult r, const char* error)
{
    r.ok = false;
    r.error = error;
    r.checksum = 0;
    r.data.fill(0);
    return r;
}

bool isFileOpcode(uint8_t op)
{
    return op == kOpWsf || op == kOpRqf || op == kOpDat || op == kOpAck || op == kOpEof
           || op == kOpErr || op == kOpRjc;
}

bool writable(const uint8_t* out, int cap, int size)
{
    return out != nullptr && cap >= size;
}

uint8_t unitByte(int unit)
{
    // A unit above 15 wraps instead of failing: 17 is sent as 1.
    return static_cast<uint8_t>(unit & 0x0F);
}

// Searches by parameter because the rows are ordered by wire byte: parameter 52 is found in row 1.
// When nothing matches, paramByte keeps the caller's value.
const FieldSpec* toneSpecFor(int toneAIndex, int& paramByte)
{
    for (int b = 0; b < kToneValueCount; ++b) {
        if (kToneSpecs[b].index == toneAIndex && kToneSpecs[b].encode != nullptr) {
            paramByte = b;
            return &kToneSpecs[b];
        }
    }
    return nullptr;
}

const FieldSpec* patchSpecFor(int upperIndex, int& paramByte)
{
    for (int b = 0; b < kPatchValueCount; ++b) {
        // The test for encode keeps a search for -1 from finding the unused row.
        if (kPatchSpecs[b].index == upperIndex && kPatchSpecs[b].encode != nullptr) {
            paramByte = b;
            return &kPatchSpecs[b];
        }
    }
    return nullptr;
}

// RQF and WSF have the same layout and differ only in the opcode; the 0x00 before the terminator
// is the checksum byte decodeFileMessage insists on.
int buildFileRequest(uint8_t opcode, int unit, uint8_t* out, int cap)
{
    if (!writable(out, cap, kFileRequestSize))
        return 0;
    const uint8_t frame[kFileRequestSize] = {kSysExStart, kRolandId, opcode, unitByte(unit), kFormatType,
                                             kFileName[0], kFileName[1], kFileName[2], kFileName[3],
                                             kFileName[4], kFileName[5], 0x00, kSysExEnd};
    std::copy(frame, frame + kFileRequestSize, out);
    return kFileRequestSize;
}

} // namespace

// Bytes that are not an IPR at all give a default result, while a recognised IPR with a bad part
// gives an error text. The smallest frame that passes has one pair and 10 bytes.
IPRDecodeResult decodeIPR(const uint8_t* bytes, int n)
{
    if (bytes == nullptr || n < 9 || bytes[0] != kSysExStart || bytes[1] != kRolandId || bytes[2] != kOpIpr)
        return {};
    if (bytes[3] >= 16)
        return failed("IPR: unit byte has high nibble set");
    if (bytes[4] != kFormatType)
        return failed("IPR: format type byte is not 0x20");
    if (bytes[n - 1] != kSysExEnd)
        return failed("IPR: missing F7 terminator");
    // Seven header bytes and the terminator make 8, so whole pairs keep the length even.
    if (n % 2 != 0)
        return failed("IPR: odd (param,value) payload length");
    const uint8_t level = bytes[5];
    const uint8_t group = bytes[6];
    if (group != kGroupUpper && group != kGroupLower)
        return failed("IPR: unknown group byte (want 0x01/0x02)");

    IPRDecodeResult r;
    // Pairs tile bytes 7 .. n-2 exactly (n is even); the terminator is never read as data.
    for (int p = 7; p + 1 < n - 1 && r.count < kMaxDecodedEntries; p += 2) {
        const uint8_t b = bytes[p];
        const uint8_t v = bytes[p + 1];
        // One bad byte in a later pair rejects the whole message, including the pairs before it.
        if (b >= 0x80 || v >= 0x80)
            return failed("IPR: data byte >= 0x80");
        if (level != kLevelTone && level != kLevelPatch && level != kLevelExtension)
            return failed("IPR: unknown level byte (want 0x20/0x30/0x40)");
        appendDecoded(r, level, group, b, v);
    }
    r.ok = true;
    return r;
}

// An APR carries values without parameter bytes: the position after the header says which
// parameter is meant. The count must therefore match exactly, or the values would land on the
// wrong parameters.
IPRDecodeResult decodeAPR(const uint8_t* bytes, int n)
{
    if (bytes == nullptr || n < 8 || bytes[0] != kSysExStart || bytes[1] != kRolandId || bytes[2] != kOpApr)
        return {};
    if (bytes[3] >= 16)
        return failed("APR: unit byte has high nibble set");
    if (bytes[4] != kFormatType)
        return failed("APR: format type byte is not 0x20");
    if (bytes[n - 1] != kSysExEnd)
        return failed("APR: missing F7 terminator");
    const uint8_t level = bytes[5];
    const uint8_t group = bytes[6];
    if (group != kGroupUpper && group != kGroupLower)
        return failed("APR: unknown group byte (want 0x01/0x02)");
    if (level != kLevelTone && level != kLevelPatch)
        return failed("APR: unknown level byte (want 0x20/0x30)");
    const int values = level == kLevelTone ? kToneValueCount : kPatchValueCount;
    // The 8 is the header of 7 and the terminator, so a tone frame has 56 bytes and a patch frame
    // 23.
    if (n - 8 != values)
        return failed("APR: value count mismatch (want 48 tone / 15 patch)");

    IPRDecodeResult r;
    for (int i = 0; i < values; ++i) {
        const uint8_t v = bytes[7 + i];
        if (v >= 0x80)
            return failed("APR: data byte >= 0x80");
        // The position stands in for the parameter byte, which lets both decoders share one
        // mapping.
        appendDecoded(r, level, group, static_cast<uint8_t>(i), v);
    }
    r.ok = true;
    return r;
}

// Bytes that are no bulk-dump message return the untouched result; a recognised message with a
// fault goes through failedFile. The fields are filled in wire order, so a failure keeps what was
// read up to that point.
FileMessageDecodeResult decodeFileMessage(const uint8_t* bytes, int n)
{
    FileMessageDecodeResult r;
    if (bytes == nullptr || n < kShortFrameSize || bytes[0] != kSysExStart || bytes[1] != kRolandId
        || bytes[n - 1] != kSysExEnd || !isFileOpcode(bytes[2]))
        return r;
    const uint8_t op = bytes[2];
    r.opcode = op;
    if (bytes[3] >= 16)
        return failedFile(r, "unit byte has high nibble set");
    r.unit = bytes[3];
    r.format = bytes[4];

    if (op == kOpDat) {
        // Five header bytes, 248 data bytes, the checksum and the terminator. The check must come
        // before the loop, which reads the full data size whatever n is.
        if (n != kDatSize)
            return failedFile(r, "DAT length != 255");
        if (r.format != kFormatType && r.format != kDatLegacyFormat)
            return failedFile(r, "DAT format type unsupported (want 0x20)");
        for (int i = 0; i < kDatDataSize; ++i) {
            const uint8_t v = bytes[5 + i];
            if (v >= 0x80)
                return failedFile(r, "DAT data byte >= 0x80");
            r.data[static_cast<size_t>(i)] = v;
        }
        const uint8_t checksum = bytes[5 + kDatDataSize];
        if (checksum >= 0x80)
            return failedFile(r, "DAT checksum byte >= 0x80");
        // The sum covers the data alone, so a damaged header byte does not show up here.
        if (checksum != datChecksum(r.data.data(), kDatDataSize))
            return failedFile(r, "DAT checksum mismatch");
        r.checksum = checksum;
        r.ok = true;
        return r;
    }

    if (r.format != kFormatType)
        return failedFile(r, "format type byte is not 0x20");
    if (op == kOpWsf || op == kOpRqf) {
        // Must precede the name and checksum tests, which read up to byte 11; a 6-byte frame has
        // passed the checks so far.
        if (n != kFileRequestSize)
            return failedFile(r, "WSF/RQF length != 13");
        if (!std::equal(kFileName, kFileName + 6, bytes + 5))
            return failedFile(r, "WSF/RQF file name != 'MKS-80'");
        if (bytes[11] != 0x00)
            return failedFile(r, "WSF/RQF checksum byte != 0x00");
    } else if (n != kShortFrameSize) {
        return failedFile(r, "ACK/EOF/ERR/RJC length != 6");
    }
    r.ok = true;
    return r;
}

// Gives the value that brings the data and the checksum together to a multiple of 128. For 0x40
// and 0x50 the sum is 144 and the result 112, and 144 + 112 = 256.
uint8_t datChecksum(const uint8_t* bytes, int n)
{
    if (bytes == nullptr || n < 1)
        return 0;
    unsigned sum = 0;
    for (int i = 0; i < n; ++i)
        sum += bytes[i];
    // Unsigned subtraction wraps by definition, so the low seven bits are right for any sum.
    return static_cast<uint8_t>((0u - sum) & 0x7Fu);
}

// Finds the table by the parameter's range, then the row by its index, and asks the getter only
// once an encoder is known. Unlike buildToneApr, it asks for paramIdx itself, so tone B needs no
// mapping by the caller.
int buildParamIPR(int paramIdx, int unit, ValueGetter getter, void* ctx, uint8_t* out, int cap)
{
    if (paramIdx < 0 || getter == nullptr || !writable(out, cap, kIprSingleSize))
        return 0;
    uint8_t level = 0;
    uint8_t group = kGroupUpper;
    int paramByte = -1;
    uint8_t (*encode)(double) = nullptr;

    // 17 to 65 is tone A and 66 to 114 tone B. Parameter 99 becomes 50, row 0, and goes out as
    // byte 0 of the lower group. 17 and 66 have no row and end in the return of 0 below.
    if (paramIdx >= 17 && paramIdx <= 114) {
        level = kLevelTone;
        group = paramIdx >= 66 ? kGroupLower : kGroupUpper;
        const int toneAIndex = group == kGroupLower ? paramIdx - kToneBOffset : paramIdx;
        if (const FieldSpec* spec = toneSpecFor(toneAIndex, paramByte))
            encode = spec->encode;
    } else if ((paramIdx >= 3 && paramIdx <= 16) || (paramIdx >= 170 && paramIdx <= 180)) {
        level = kLevelPatch;
        // Parameters 3, 4 and 5, which both groups share, are sent for the upper group only.
        group = paramIdx >= 170 ? kGroupLower : kGroupUpper;
        const int upperIndex = group == kGroupLower ? paramIdx - kLowerPatchOffset : paramIdx;
        if (const FieldSpec* spec = patchSpecFor(upperIndex, paramByte))
            encode = spec->encode;
    } else {
        for (int b = 0; b < kExtensionValueCount; ++b) {
            // Parameter 168 is found at position 3 and sent as byte 3; the group stays the upper
            // one.
            if (kOrluneExtSpecs[b] == paramIdx) {
                level = kLevelExtension;
                paramByte = b;
                encode = en100;
            }
        }
    }
    if (encode == nullptr)
        return 0;

    // The encoders give at most 108, so the mask changes nothing today; it keeps a new encoder
    // from putting a status byte inside the frame.
    const uint8_t value = encode(getter(paramIdx, ctx)) & 0x7F;
    const uint8_t frame[kIprSingleSize] = {kSysExStart, kRolandId, kOpIpr, unitByte(unit), kFormatType,
                                           level, group, static_cast<uint8_t>(paramByte), value, kSysExEnd};
    std::copy(frame, frame + kIprSingleSize, out);
    return kIprSingleSize;
}

int buildToneApr(int group, int unit, ValueGetter getter, void* ctx, uint8_t* out, int cap)
{
    if ((group != kGroupUpper && group != kGroupLower) || getter == nullptr
        || !writable(out, cap, kToneAprSize))
        return 0;
    const uint8_t header[7] = {kSysExStart, kRolandId, kOpApr, unitByte(unit), kFormatType, kLevelTone,
                               static_cast<uint8_t>(group)};
    std::copy(header, header + 7, out);
    // The getter is asked for tone A indexes; the caller maps group 0x02 to tone B.
    for (int b = 0; b < kToneValueCount; ++b) {
        const FieldSpec& spec = kToneSpecs[b];
        // Calls the getter once per row in wire order, so the values come out where decodeAPR
        // expects them.
        out[7 + b] = (spec.index >= 0 && spec.encode != nullptr) ? (spec.encode(getter(spec.index, ctx)) & 0x7F) : 0;
    }
    out[kToneAprSize - 1] = kSysExEnd;
    return kToneAprSize;
}

// Maps the lower group itself, unlike the tone builder, so the getter is asked for real parameter
// numbers in both groups. The shared parameters 3, 4 and 5 appear in both frames.
int buildPatchApr(int group, int unit, ValueGetter getter, void* ctx, uint8_t* out, int cap)
{
    if ((group != kGroupUpper && group != kGroupLower) || getter == nullptr
        || !writable(out, cap, kPatchAprSize))
        return 0;
    const uint8_t header[7] = {kSysExStart, kRolandId, kOpApr, unitByte(unit), kFormatType, kLevelPatch,
                               static_cast<uint8_t>(group)};
    std::copy(header, header + 7, out);
    for (int b = 0; b < kPatchValueCount; ++b) {
        const FieldSpec& spec = kPatchSpecs[b];
        // Row 3 has no parameter to ask for, but its byte must be sent to keep the later values in
        // place.
        if (spec.index < 0 || spec.encode == nullptr) {
            out[7 + b] = 0;
            continue;
        }
        const int index = group == kGroupLower ? lowerPatchIndex(spec.index) : spec.index;
        out[7 + b] = spec.encode(getter(index, ctx)) & 0x7F;
    }
    out[kPatchAprSize - 1] = kSysExEnd;
    return kPatchAprSize;
}

int buildPatchPgr(int unit, int program, uint8_t* out, int cap)
{
    if (!writable(out, cap, kPgrSize))
        return 0;
    const uint8_t frame[kPgrSize] = {kSysExStart, kRolandId, kOpPgr, unitByte(unit), kFormatType, kLevelPatch, 0x00,
                                     static_cast<uint8_t>(program & 0x7F), 0x00, kSysExEnd};
    std::copy(frame, frame + kPgrSize, out);
    return kPgrSize;
}

// Writes five complete frames back to back: program, both patches, both tones. The room for all of
// them is checked at the start, so a short buffer gets nothing rather than part of a sound.
int buildSound(int unit, ValueGetter getter, void* ctx, uint8_t* out, int cap)
{
    if (getter == nullptr || !writable(out, cap, kSoundBytes))
        return 0;
    // The tone builder asks for tone A indexes; tone B's parameters sit kToneBOffset on.
    struct ToneB {
        ValueGetter getter;
        void* ctx;
    } toneB{getter, ctx};
    // The lambda captures nothing, so its state travels through the context pointer. toneB is a
    // local, which is enough because buildToneApr calls the getter only before it returns.
    const ValueGetter toneBGetter = [](int paramIdx, void* c) {
        const auto* b = static_cast<const ToneB*>(c);
        return b->getter(paramIdx + kToneBOffset, b->ctx);
    };
    // Each builder returns its size, which places the next frame: at runs through 10, 33, 56, 112
    // and 168.
    int at = buildPatchPgr(unit, 0, out, cap);
    at += buildPatchApr(kGroupUpper, unit, getter, ctx, out + at, cap - at);
    at += buildPatchApr(kGroupLower, unit, getter, ctx, out + at, cap - at);
    at += buildToneApr(kGroupUpper, unit, getter, ctx, out + at, cap - at);
    // For row 0 the builder asks for 50, and the wrapper fetches 99 from the caller's getter.
    at += buildToneApr(kGroupLower, unit, toneBGetter, &toneB, out + at, cap - at);
    return at;
}

int buildRqf(int unit, uint8_t* out, int cap)
{
    return buildFileRequest(kOpRqf, unit, out, cap);
}

int buildWsf(int unit, uint8_t* out, int cap)
{
    return buildFileRequest(kOpWsf, unit, out, cap);
}

// An EOF has no file name and no checksum, just the header and the terminator.
int buildEof(int unit, uint8_t* out, int cap)
{
    if (!writable(out, cap, kShortFrameSize))
        return 0;
    const uint8_t frame[kShortFrameSize] = {kSysExStart, kRolandId, kOpEof, unitByte(unit), kFormatType, kSysExEnd};
    std::copy(frame, frame + kShortFrameSize, out);
    return kShortFrameSize;
}

} // namespace orl::mks80
