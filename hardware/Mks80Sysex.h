#pragma once
// System-exclusive messages of a Roland MKS-80: the parameter messages IPR, APR and
// PGR, and the bulk-dump handshake WSF, RQF, DAT, ACK, EOF, ERR and RJC.
//
// Pure functions over byte spans. Builders write into the caller's buffer of stated
// capacity and return the byte count (0 for an invalid argument, nothing written);
// decoders fill a result record and never read outside [bytes, bytes + n).
// Parameters are the instrument's indexes with normalized values 0..1.
#include <array>
#include <cstdint>

namespace orl::mks80 {

// Frame bytes: start, manufacturer (Roland), end.
inline constexpr uint8_t kSysExStart = 0xF0;
inline constexpr uint8_t kRolandId = 0x41;
inline constexpr uint8_t kSysExEnd = 0xF7;
// Format type (byte 4) of every frame the builders write.
inline constexpr uint8_t kFormatType = 0x20;

// Opcodes (byte 2 of every frame).
inline constexpr uint8_t kOpPgr = 0x34;
inline constexpr uint8_t kOpApr = 0x35;
inline constexpr uint8_t kOpIpr = 0x36;
inline constexpr uint8_t kOpWsf = 0x40;
inline constexpr uint8_t kOpRqf = 0x41;
inline constexpr uint8_t kOpDat = 0x42;
inline constexpr uint8_t kOpAck = 0x43;
inline constexpr uint8_t kOpEof = 0x45;
inline constexpr uint8_t kOpErr = 0x4E;
inline constexpr uint8_t kOpRjc = 0x4F;

// Unit number: byte 3 of every frame, 0..15.
inline constexpr int kUnitByte = 3;
inline constexpr uint8_t kMaxUnit = 15;

// Level byte (byte 5 of IPR and APR) and group byte (byte 6).
inline constexpr uint8_t kLevelTone = 0x20;
inline constexpr uint8_t kLevelPatch = 0x30;
inline constexpr uint8_t kLevelExtension = 0x40;
inline constexpr uint8_t kGroupUpper = 0x01;
inline constexpr uint8_t kGroupLower = 0x02;

// Frame sizes the format fixes.
inline constexpr int kIprSingleSize = 10;
inline constexpr int kPgrSize = 10;
inline constexpr int kToneAprSize = 56;
inline constexpr int kPatchAprSize = 23;
inline constexpr int kFileRequestSize = 13; // WSF and RQF
inline constexpr int kShortFrameSize = 6;   // ACK, EOF, ERR, RJC
inline constexpr int kDatSize = 255;
inline constexpr int kDatDataSize = 248;
inline constexpr int kToneValueCount = 48;
inline constexpr int kPatchValueCount = 15;
inline constexpr int kExtensionValueCount = 5;
inline constexpr int kMaxDecodedEntries = 64;
static_assert(kDatSize == 5 + kDatDataSize + 2, "DAT = header, data, checksum, F7");
static_assert(kToneAprSize == 8 + kToneValueCount && kPatchAprSize == 8 + kPatchValueCount);

// Tone B parameters are the tone A index plus this; the lower patch group moves
// indexes 6..16 by kLowerPatchOffset.
inline constexpr int kToneBOffset = 49;
inline constexpr int kLowerPatchOffset = 164;

struct DecodedParam {
    int32_t paramIdx = -1;
    double value = 0.0;
    uint8_t byte = 0; // the value's data byte as the frame carries it
};

struct IPRDecodeResult {
    bool ok = false;
    int32_t count = 0;
    const char* error = nullptr; // static text; set only for a malformed message of this kind
    std::array<DecodedParam, kMaxDecodedEntries> entries{};
};

struct FileMessageDecodeResult {
    bool ok = false;
    uint8_t opcode = 0; // set once the frame is recognised as a bulk-dump message
    uint8_t unit = 0;   // set only when valid
    uint8_t format = 0;
    uint8_t checksum = 0; // DAT only
    const char* error = nullptr;
    std::array<uint8_t, kDatDataSize> data{}; // DAT only
};

// Returns the normalized value (0..1) of a parameter; ctx is passed through unchanged.
using ValueGetter = double (*)(int paramIdx, void* ctx);

IPRDecodeResult decodeIPR(const uint8_t* bytes, int n);
IPRDecodeResult decodeAPR(const uint8_t* bytes, int n);
FileMessageDecodeResult decodeFileMessage(const uint8_t* bytes, int n);

// Seven-bit two's complement of the sum: data plus checksum sum to a multiple of 128.
uint8_t datChecksum(const uint8_t* bytes, int n);

int buildParamIPR(int paramIdx, int unit, ValueGetter getter, void* ctx, uint8_t* out, int cap);
int buildToneApr(int group, int unit, ValueGetter getter, void* ctx, uint8_t* out, int cap);
int buildPatchApr(int group, int unit, ValueGetter getter, void* ctx, uint8_t* out, int cap);
int buildPatchPgr(int unit, int program, uint8_t* out, int cap);

// The whole sound as the unit takes it, frames one after another: PGR program 0, the
// patch APR of the upper and of the lower group, the tone APR of tone A and of tone B.
// The getter is asked for the instrument's own indexes, tone B's as 67..114. Returns
// kSoundBytes, or 0 (nothing written) when the getter or room is missing.
inline constexpr int kSoundFrameCount = 5;
inline constexpr int kSoundFrameSizes[kSoundFrameCount] = {kPgrSize, kPatchAprSize, kPatchAprSize, kToneAprSize,
                                                           kToneAprSize};
inline constexpr int kSoundBytes = kPgrSize + 2 * kPatchAprSize + 2 * kToneAprSize;
int buildSound(int unit, ValueGetter getter, void* ctx, uint8_t* out, int cap);
int buildRqf(int unit, uint8_t* out, int cap);
int buildWsf(int unit, uint8_t* out, int cap);
int buildEof(int unit, uint8_t* out, int cap);

} // namespace orl::mks80
