// The state chunk's blocks as bytes: round trip, every truncation, damaged
// lengths, and the extension JSON.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "instrument/StateChunk.h"

namespace {

using namespace orl::state;

StateChunkContents SampleContents()
{
    StateChunkContents c;
    for (int i = 0; i < kParamBlockValues; ++i)
        c.paramValues[static_cast<std::size_t>(i)] = i * 0.25 - 3.0;
    c.uiState = R"({"expandedTones":true})";
    c.inputPort = "MKS-80 In";
    c.outputPort = "MKS-80 Out";
    c.extension = R"({"params":{},"v":2})";
    return c;
}

std::vector<std::uint8_t> Bytes(const plugin::IByteChunk& chunk)
{
    return std::vector<std::uint8_t>(chunk.Data(), chunk.Data() + chunk.Size());
}

void PutInt(std::vector<std::uint8_t>& bytes, std::int32_t n)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(&n);
    bytes.insert(bytes.end(), p, p + 4);
}

TEST(StateChunkCodec, RoundTripOfEveryBlock)
{
    const StateChunkContents in = SampleContents();
    plugin::IByteChunk chunk;
    ASSERT_TRUE(WriteStateChunk(chunk, in));
    const std::vector<std::uint8_t> bytes = Bytes(chunk);
    const StateChunkRead out = ReadStateChunk(bytes, 0);
    EXPECT_EQ(out.end, static_cast<int>(bytes.size()));
    EXPECT_TRUE(out.paramBlockComplete);
    EXPECT_EQ(out.paramValuesRead, kParamBlockValues);
    EXPECT_EQ(out.paramValues, in.paramValues);
    EXPECT_EQ(out.uiState, in.uiState);
    EXPECT_EQ(out.inputPort, in.inputPort);
    EXPECT_EQ(out.outputPort, in.outputPort);
    EXPECT_EQ(out.extension, in.extension);
    EXPECT_EQ(ParamIndexOfBlockValue(orl::params::kLowerPatchLast), orl::params::kLowerPatchLast);
    EXPECT_EQ(ParamIndexOfBlockValue(orl::params::kLowerPatchLast + 1), orl::params::kCcMapBase);
}

TEST(StateChunkCodec, ReadsFromAStartPositionAndRefusesANegativeOne)
{
    plugin::IByteChunk chunk;
    const double junk = 99.0;
    chunk.Put(&junk);
    ASSERT_TRUE(WriteStateChunk(chunk, SampleContents()));
    const std::vector<std::uint8_t> bytes = Bytes(chunk);
    const StateChunkRead read = ReadStateChunk(bytes, 8);
    EXPECT_EQ(read.end, static_cast<int>(bytes.size()));
    EXPECT_EQ(read.paramValues[0], -3.0);
    const StateChunkRead negative = ReadStateChunk(bytes, -5);
    EXPECT_EQ(negative.end, -5);
    EXPECT_EQ(negative.paramValuesRead, 0);
    EXPECT_FALSE(negative.uiState);
}

// Every prefix reads without leaving the bytes (the sanitizers watch), never
// ends past the prefix, and keeps exactly the complete blocks.
TEST(StateChunkCodec, TruncationSweepOverEveryPrefix)
{
    const StateChunkContents in = SampleContents();
    plugin::IByteChunk chunk;
    ASSERT_TRUE(WriteStateChunk(chunk, in));
    const std::vector<std::uint8_t> full = Bytes(chunk);
    const int uiEnd = kParamBlockBytes + 4 + static_cast<int>(in.uiState.size());
    const int inEnd = uiEnd + 4 + static_cast<int>(in.inputPort.size());
    const int outEnd = inEnd + 4 + static_cast<int>(in.outputPort.size());
    for (int size = 0; size <= static_cast<int>(full.size()); ++size) {
        // A copy of exactly this size, so that a read past it is caught.
        const std::vector<std::uint8_t> prefix(full.begin(), full.begin() + size);
        const StateChunkRead read = ReadStateChunk(prefix, 0);
        if (size < kParamBlockBytes) {
            ASSERT_EQ(read.end, -1) << size;
            ASSERT_EQ(read.paramValuesRead, size / 8) << size;
            ASSERT_FALSE(read.uiState) << size;
            continue;
        }
        ASSERT_LE(read.end, size);
        ASSERT_EQ(read.uiState.has_value(), size >= uiEnd) << size;
        ASSERT_EQ(read.inputPort.has_value(), size >= inEnd) << size;
        ASSERT_EQ(read.outputPort.has_value(), size >= outEnd) << size;
        ASSERT_EQ(read.extension.has_value(), size == static_cast<int>(full.size())) << size;
        const int expectedEnd = size == static_cast<int>(full.size()) ? size
            : size >= outEnd ? outEnd : size >= inEnd ? inEnd : size >= uiEnd ? uiEnd : kParamBlockBytes;
        ASSERT_EQ(read.end, expectedEnd) << size;
    }
}

TEST(StateChunkCodec, DamagedLengthsEndTheReadingWhereTheyStand)
{
    const struct {
        const char* name;
        std::int32_t length;
        int tailBytes; // bytes present after the length field
    } cases[] = {
        {"negative length", -1, 16},
        {"most negative length", INT_MIN, 16},
        {"end past the chunk by one", 17, 16},
        {"end that overflows 32 bits", INT_MAX, 16},
        {"end that wraps to an earlier position", INT_MAX - 3, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes(kParamBlockBytes, 0);
        PutInt(bytes, c.length);
        bytes.resize(bytes.size() + static_cast<std::size_t>(c.tailBytes), 'x');
        const StateChunkRead read = ReadStateChunk(bytes, 0);
        EXPECT_EQ(read.end, kParamBlockBytes);
        EXPECT_TRUE(read.paramBlockComplete);
        EXPECT_FALSE(read.uiState);
        EXPECT_FALSE(read.extension);
        const ChunkString s = ReadChunkString(bytes, kParamBlockBytes);
        EXPECT_EQ(s.status, ChunkString::Status::Damaged);
        EXPECT_EQ(s.end, kParamBlockBytes);
    }

    // A damaged extension keeps the blocks before it.
    plugin::IByteChunk chunk;
    StateChunkContents in = SampleContents();
    in.extension.clear();
    ASSERT_TRUE(WriteStateChunk(chunk, in));
    std::vector<std::uint8_t> bytes = Bytes(chunk);
    const int extAt = static_cast<int>(bytes.size()) - 4;
    const std::int32_t damaged = 1000;
    std::memcpy(bytes.data() + extAt, &damaged, 4);
    const StateChunkRead read = ReadStateChunk(bytes, 0);
    EXPECT_EQ(read.outputPort, "MKS-80 Out");
    EXPECT_FALSE(read.extension);
    EXPECT_EQ(read.end, extAt);
}

TEST(StateChunkCodec, TextsStopAtTheirFirstZeroByte)
{
    StateChunkContents in = SampleContents();
    in.uiState = std::string("ab\0cd", 5);
    plugin::IByteChunk chunk;
    ASSERT_TRUE(WriteStateChunk(chunk, in));
    const std::vector<std::uint8_t> bytes = Bytes(chunk);
    std::int32_t n = 0;
    std::memcpy(&n, bytes.data() + kParamBlockBytes, 4);
    EXPECT_EQ(n, 2); // written only up to the zero byte

    std::vector<std::uint8_t> raw(kParamBlockBytes, 0);
    PutInt(raw, 5);
    for (char ch : std::string("ab\0cd", 5))
        raw.push_back(static_cast<std::uint8_t>(ch));
    const StateChunkRead read = ReadStateChunk(raw, 0);
    EXPECT_EQ(read.uiState, "ab");
    EXPECT_EQ(read.end, kParamBlockBytes + 9); // the whole block is passed
}

TEST(StateChunkExtension, WrittenTextIsCompactAndSorted)
{
    const std::array<double, kNumExtParams> normalized{1.0, 0.5, 0.0, 0.25, 0.0, 0.0, 0.0, 0.75};
    std::array<double, kNumExtParams> cc;
    cc.fill(-1.0);
    EXPECT_EQ(BuildChunkExtJson(normalized, cc, {-1, -1}),
              R"({"params":{"lower.lfo1.sync":0.0,"lower.lfo1.syncDiv":0.25,"patch.lfo2Sync":0.0,)"
              R"("patch.lfo2SyncDiv":0.0,"patch.lower.lfo2Sync":0.0,"patch.lower.lfo2SyncDiv":0.75,)"
              R"("upper.lfo1.sync":1.0,"upper.lfo1.syncDiv":0.5},"v":2})");
    cc[0] = 12.0;
    cc[1] = 127.4;
    cc[2] = 127.6; // rounds to 128: not a control change
    const std::string text = BuildChunkExtJson(normalized, cc, {5, -1});
    EXPECT_NE(text.find(R"("ccActions":{"patchPrev":5})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("ccMap":{"upper.lfo1.sync":12,"upper.lfo1.syncDiv":127})"), std::string::npos) << text;

    const ChunkExtension back = ParseChunkExtJson(&text);
    EXPECT_EQ(back.normalized[0], 1.0);
    EXPECT_EQ(back.normalized[7], 0.75);
    EXPECT_EQ(back.ccMap, (std::array<int, 8>{12, 127, -1, -1, -1, -1, -1, -1}));
    EXPECT_EQ(back.actionCcs, (std::array<int, 2>{5, -1}));
}

TEST(StateChunkExtension, ReaderFallsBackKeyByKey)
{
    // clamped, refused and unreadable are what the reader's log line reports.
    const struct {
        const char* text;
        std::optional<double> upperSync; // "upper.lfo1.sync" normalized, nothing: default
        int upperSyncCc;
        std::array<int, 2> actions;
        int clamped;
        int refused;
        bool unreadable;
    } cases[] = {
        {R"({"params":{"upper.lfo1.sync":1.7}})", 1.0, -1, {-1, -1}, 1, 0, false},
        {R"({"params":{"upper.lfo1.sync":-0.5}})", 0.0, -1, {-1, -1}, 1, 0, false},
        {R"({"params":{"upper.lfo1.sync":1}})", 1.0, -1, {-1, -1}, 0, 0, false},
        {R"({"params":{"upper.lfo1.sync":"1"}})", std::nullopt, -1, {-1, -1}, 0, 1, false},
        {R"({"params":{"upper.lfo1.sync":1e999}})", std::nullopt, -1, {-1, -1}, 0, 0, true}, // no JSON number
        {R"({"params":[0.5]})", std::nullopt, -1, {-1, -1}, 0, 0, false},
        {R"({"ccMap":{"upper.lfo1.sync":12.0}})", std::nullopt, -1, {-1, -1}, 0, 1, false},
        {R"({"ccMap":{"upper.lfo1.sync":12}})", std::nullopt, 12, {-1, -1}, 0, 0, false},
        {R"({"ccMap":{"upper.lfo1.sync":127}})", std::nullopt, 127, {-1, -1}, 0, 0, false},
        {R"({"ccMap":{"upper.lfo1.sync":128}})", std::nullopt, -1, {-1, -1}, 0, 1, false},
        {R"({"ccMap":{"upper.lfo1.sync":4294967308}})", std::nullopt, -1, {-1, -1}, 0, 1, false},
        {R"({"ccActions":{"patchPrev":125,"patchNext":119}})", std::nullopt, -1, {-1, 119}, 0, 1, false},
        {R"({"ccActions":{"patchPrev":4294967298,"patchNext":2.0}})", std::nullopt, -1, {-1, -1}, 0, 2, false},
        {R"({"ccActions":{"patchPrev":0}})", std::nullopt, -1, {0, -1}, 0, 0, false},
        {"not json", std::nullopt, -1, {-1, -1}, 0, 0, true},
        {"[1,2]", std::nullopt, -1, {-1, -1}, 0, 0, true},
        {"", std::nullopt, -1, {-1, -1}, 0, 0, true},
    };
    for (const auto& c : cases) {
        const std::string text = c.text;
        const ChunkExtension ext = ParseChunkExtJson(&text);
        EXPECT_EQ(ext.normalized[0], c.upperSync) << c.text;
        EXPECT_EQ(ext.ccMap[0], c.upperSyncCc) << c.text;
        EXPECT_EQ(ext.actionCcs, c.actions) << c.text;
        EXPECT_EQ(ext.clamped, c.clamped) << c.text;
        EXPECT_EQ(ext.refused, c.refused) << c.text;
        EXPECT_EQ(ext.unreadable, c.unreadable) << c.text;
        for (int i = 1; i < kNumExtParams; ++i)
            EXPECT_FALSE(ext.normalized[static_cast<std::size_t>(i)]) << c.text;
    }
    const ChunkExtension none = ParseChunkExtJson(nullptr);
    EXPECT_FALSE(none.normalized[0]);
    EXPECT_EQ(none.actionCcs, (std::array<int, 2>{-1, -1}));
}

} // namespace
