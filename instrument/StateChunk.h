#pragma once
// The instrument's part of the host state chunk, as codecs over bytes:
//   1 parameter block   362 float64: parameters 0..180, then 189..369
//   2 UI state          int32 n + n bytes
//   3 MIDI input port   int32 n + n bytes
//   4 MIDI output port  int32 n + n bytes
//   5 extension         int32 n + n bytes, JSON with parameters 181..188 and
//                       their bindings, and the navigation actions
// Earlier layouts end after block 1, 2, 3 or 4. Reading is done here, in one
// place, field by field with bounds checked before every read, never outside
// the bytes. Bytes that end exactly after a block end an earlier layout: every
// later block counts as absent. Bytes that end inside a block (part of its
// length, or a length whose text runs past the end) are a state cut short
// (ChunkCut), which the caller refuses. A block whose length is damaged (no
// length a writer gives, see kMaxBlockTextBytes) is looked for by the layout
// instead (see ChunkDamage); so is one whose text runs past the end, which
// counts as damage rather than a cut only when blocks after it are found.
// When that fails, the damaged block and every later one count as absent. A
// length of 1 or a damaged one that is the chunk's last word, with nothing
// after it, ends the reading without damage: an earlier layout may be
// followed by the binding's bypass word.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framework/IByteChunk.h"
#include "params/ParamIds.h"

namespace orl::state {

inline constexpr int kParamBlockValues = 362;
inline constexpr int kParamBlockBytes = kParamBlockValues * 8;
static_assert(kParamBlockBytes == 2896);
inline constexpr int kNumExtParams = 8;

// Parameter index of value i of block 1: the extension's parameters are left out.
constexpr int ParamIndexOfBlockValue(int i)
{
    return i <= params::kLowerPatchLast ? i : i + kNumExtParams;
}
static_assert(params::kLowerPatchLast + 1 == params::kUpperLfo1Sync &&
              params::kUpperLfo1Sync + kNumExtParams == params::kCcMapBase);
static_assert(ParamIndexOfBlockValue(kParamBlockValues - 1) == 369);

struct ChunkExtParam {
    int paramIdx;
    const char* key;
};
// The parameters that travel in the extension, in this order.
inline constexpr std::array<ChunkExtParam, kNumExtParams> kChunkExtParamIds = {{
    {params::kUpperLfo1Sync, "upper.lfo1.sync"},
    {params::kUpperLfo1SyncDiv, "upper.lfo1.syncDiv"},
    {params::kLowerLfo1Sync, "lower.lfo1.sync"},
    {params::kLowerLfo1SyncDiv, "lower.lfo1.syncDiv"},
    {params::kLfo2Sync, "patch.lfo2Sync"},
    {params::kLfo2SyncDiv, "patch.lfo2SyncDiv"},
    {params::kLowerLfo2Sync, "patch.lower.lfo2Sync"},
    {params::kLowerLfo2SyncDiv, "patch.lower.lfo2SyncDiv"},
}};

// What a writer puts into the chunk.
struct StateChunkContents {
    std::array<double, kParamBlockValues> paramValues{}; // plain values, block order
    std::string uiState;    // cut at its first zero byte when written
    std::string inputPort;  // empty when the port is closed
    std::string outputPort;
    std::string extension;
};

// The most bytes the text of a string block holds. No state written reaches
// it by far: the UI state is the page's few fields (the tone view, and the
// names and library paths of the patch and its tones: a few KB at most), a
// port name is under 256 bytes, the extension under 1 KB. A longer length is
// damage, and a reader never takes more than this into one text.
inline constexpr int kMaxBlockTextBytes = 1 << 20;
inline constexpr int kNumStringBlocks = 4;
// The most bytes a state chunk holds.
inline constexpr int kMaxStateChunkBytes = kParamBlockBytes + kNumStringBlocks * (4 + kMaxBlockTextBytes);

// Appends blocks 1 to 5. False when the chunk cannot grow for block 1 (what
// was appended stays). A text is written up to its first zero byte; the
// caller keeps each one within kMaxBlockTextBytes.
bool WriteStateChunk(plugin::IByteChunk& chunk, const StateChunkContents& contents);

// One string block at pos: present with its text and end; absent (no byte at
// pos); cut (the bytes end inside its length field, or its text runs past
// them); damaged (a negative length, or one above kMaxBlockTextBytes). The
// text is cut at its first zero byte.
struct ChunkString {
    enum class Status { Absent, Cut, Damaged, Present };
    Status status = Status::Absent;
    std::string text;
    int end = 0; // position after the block; pos unless present
};
ChunkString ReadChunkString(std::span<const std::uint8_t> bytes, int pos);

// The string blocks after block 1 are blocks 2..5, in chunk order.
// "UI state", "MIDI input port", "MIDI output port", "extension" for block
// 2..5; "" for any other number.
const char* ChunkBlockName(int block);

// A block whose length field is damaged. Texts hold no zero byte (the writer
// cuts them at the first one) and a real length is below 2^24, so the first
// zero byte after the damaged field lies in the next block's length field, at
// most three bytes into it; the block ends at the one candidate there from
// which the later blocks read, whole, up to the chunk's end. A text found so
// that is longer than kMaxBlockTextBytes is not taken: nothing is recovered.
struct ChunkDamage {
    int block = 0;          // 2..5; 0 when no length was damaged
    int at = 0;             // position of its length field
    std::int32_t length = 0; // what the field held
    bool recovered = false; // its text and the blocks after it were found
    // When recovered: how many blocks after it were found (the later ones
    // take their defaults), and the bytes of its own text. With none found
    // after it, its text is the rest of the chunk.
    int laterBlocksFound = 0;
    int textBytes = 0;
};

// Bytes that end inside a later block: the state was cut short there (or,
// what the bytes cannot tell apart, the block's length was damaged with
// nothing after it to follow).
struct ChunkCut {
    int block = 0;     // 2..5; 0 when the bytes end between blocks
    int at = 0;        // position of its length field
    int bytesThere = 0; // the bytes of the block the chunk holds (length field included)
    int blockBytes = 0; // the block's whole size by its length; 0 when the length itself is cut
};

// Everything a reader found. Block 1 values are raw (the caller rounds,
// clamps and replaces non-finite values); a later block is present only when
// every block before it was, or was recovered after a damaged length.
struct StateChunkRead {
    int paramValuesRead = 0; // 0..362; values beyond it were not in the chunk
    std::array<double, kParamBlockValues> paramValues{};
    bool paramBlockComplete = false;
    std::optional<std::string> uiState;
    std::optional<std::string> inputPort;
    std::optional<std::string> outputPort;
    std::optional<std::string> extension;
    ChunkDamage damage;
    ChunkCut cut;
    // The last block read whole, 1..5, when the reading ended between blocks
    // without damage: below 5, an earlier layout. 0 otherwise.
    int lastBlock = 0;
    // After the last block read; -1 when block 1 is incomplete or the bytes
    // end inside a later block (cut: what was found before it is kept in the
    // fields above, for the caller's log only); startPos itself when that is
    // negative (nothing is read then). After a damaged length whose blocks
    // were recovered, the chunk's end; when they were not, the position of
    // the damaged length.
    int end = -1;
};
StateChunkRead ReadStateChunk(std::span<const std::uint8_t> bytes, int startPos);

// How a member of the extension's object was found.
enum class ExtMember { Object, Missing, NotObject };

// A value in the extension that could not be taken as it stood, for the
// reader's log line: where it was, what it held and what was wrong with it.
struct ExtValueFault {
    const char* member = "";  // "params", "ccMap" or "ccActions"
    const char* key = "";     // its key inside that member
    std::string value;        // the value as JSON text, cut when long
    bool wrongType = false;   // not a number ("params") or not an integer; else outside lo..hi
    std::int64_t lo = 0, hi = 0;
};

// The extension's content after reading: per parameter the normalized value
// to take (nothing: the parameter's default) and its binding (-1 or 0..127);
// both navigation actions (-1 or 0..119).
struct ChunkExtension {
    std::array<std::optional<double>, kNumExtParams> normalized{};
    std::array<int, kNumExtParams> ccMap{-1, -1, -1, -1, -1, -1, -1, -1};
    std::array<int, 2> actionCcs{-1, -1};
    // What a damaged text held, for the reader's log lines.
    bool unreadable = false; // a text was given but is no JSON object
    int clamped = 0;         // "params" numbers outside 0..1
    int refused = 0;         // members present with a value of the wrong kind or range
    std::vector<ExtValueFault> faults; // each clamped or refused value, in reading order
    // Whole members: "params" is always written, so a missing one is damage
    // too (every value takes its default); "ccMap" and "ccActions" are left
    // out when empty, so only one that is no object is.
    ExtMember paramsMember = ExtMember::Missing;
    int paramsAbsent = 0; // values missing from a "params" object
    ExtMember ccMapMember = ExtMember::Missing;
    ExtMember ccActionsMember = ExtMember::Missing;
};

// Reads an extension text without exceptions; a missing text, a parse
// failure or a non-object is an empty extension, and every member of the
// wrong kind falls back key by key. A value in "params" is clamped to 0..1;
// one that is not a number takes the default. What was clamped or refused is
// counted and kept as a fault.
ChunkExtension ParseChunkExtJson(const std::string* text);

// The extension text, compact with sorted keys: "params" (the 8 normalized
// values), "ccMap" (map values that round to 0..127), "ccActions" (action
// control changes 0..127) and "v" 2; empty "ccMap"/"ccActions" are left out.
// ccMapValues are the plain values of parameters 370..377.
std::string BuildChunkExtJson(const std::array<double, kNumExtParams>& normalized,
                              const std::array<double, kNumExtParams>& ccMapValues, std::array<int, 2> actionCcs);

} // namespace orl::state
