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

// The texts of blocks 2..5 of contents, in order.
std::array<std::string, kNumStringBlocks> Texts(const StateChunkContents& c)
{
    return {c.uiState, c.inputPort, c.outputPort, c.extension};
}

std::array<std::optional<std::string>, kNumStringBlocks> Texts(const StateChunkRead& r)
{
    return {r.uiState, r.inputPort, r.outputPort, r.extension};
}

// Every prefix reads without leaving the bytes (the sanitizers watch). One
// that ends between blocks is an earlier layout: its whole blocks are read and
// the later ones are absent. One that ends inside a block (in its length or
// its text) is cut: its block is named with what of it is there, and the read
// ends at -1.
TEST(StateChunkCodec, TruncationSweepOverEveryPrefix)
{
    const StateChunkContents in = SampleContents();
    plugin::IByteChunk chunk;
    ASSERT_TRUE(WriteStateChunk(chunk, in));
    const std::vector<std::uint8_t> full = Bytes(chunk);
    const std::array<std::string, kNumStringBlocks> texts = Texts(in);
    std::array<int, kNumStringBlocks + 1> starts{}; // of blocks 2..5, then the end
    starts[0] = kParamBlockBytes;
    for (int b = 1; b <= kNumStringBlocks; ++b)
        starts[b] = starts[b - 1] + 4 + static_cast<int>(texts[b - 1].size());
    int layouts = 0;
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
        ASSERT_TRUE(read.paramBlockComplete) << size;
        ASSERT_EQ(read.damage.block, 0) << size;
        const auto got = Texts(read);
        int whole = 0; // string blocks wholly inside the prefix
        while (whole < kNumStringBlocks && starts[whole + 1] <= size)
            ++whole;
        for (int b = 0; b < whole; ++b)
            ASSERT_EQ(got[b], texts[b]) << size;
        for (int b = whole; b < kNumStringBlocks; ++b)
            ASSERT_FALSE(got[b]) << size << " block " << b + 2;
        if (size == (whole == 0 ? kParamBlockBytes : starts[whole])) {
            ++layouts;
            ASSERT_EQ(read.cut.block, 0) << size;
            ASSERT_EQ(read.lastBlock, whole + 1) << size;
            ASSERT_EQ(read.end, size) << size;
            continue;
        }
        const int there = size - starts[whole];
        ASSERT_EQ(read.cut.block, whole + 2) << size;
        ASSERT_EQ(read.cut.at, starts[whole]) << size;
        ASSERT_EQ(read.cut.bytesThere, there) << size;
        ASSERT_EQ(read.cut.blockBytes, there < 4 ? 0 : 4 + static_cast<int>(texts[whole].size())) << size;
        ASSERT_EQ(read.lastBlock, 0) << size;
        ASSERT_EQ(read.end, -1) << size;
    }
    EXPECT_EQ(layouts, 5);
}

// A damaged length is named, and its text and the blocks after it are found
// by the layout: in any block, with any damage (negative, above what a block
// holds, or past the end with blocks after it), with empty texts too (ports
// closed, no UI state yet).
TEST(StateChunkCodec, DamagedLengthKeepsTheBlocksTheLayoutFinds)
{
    StateChunkContents closedPorts = SampleContents();
    closedPorts.uiState.clear();
    closedPorts.inputPort.clear();
    closedPorts.outputPort.clear();
    StateChunkContents longTexts = SampleContents();
    longTexts.uiState = std::string(300, 'u'); // a length with a non-zero second byte
    longTexts.outputPort = std::string(70000, 'o'); // and with a non-zero third byte
    for (const StateChunkContents& in : {SampleContents(), closedPorts, longTexts}) {
        plugin::IByteChunk chunk;
        ASSERT_TRUE(WriteStateChunk(chunk, in));
        const std::vector<std::uint8_t> written = Bytes(chunk);
        const int size = static_cast<int>(written.size());
        const std::array<std::string, kNumStringBlocks> texts = Texts(in);
        int at = kParamBlockBytes;
        for (int block = 2; block <= 5; ++block) {
            const std::string& text = texts[static_cast<std::size_t>(block - 2)];
            std::vector<std::int32_t> lengths = {-1, INT_MIN, INT_MAX, INT_MAX - 3, kMaxBlockTextBytes + 1};
            // Past the end by a byte: damage, not a cut, as the blocks after it are found.
            if (block < 5)
                lengths.push_back(size - at - 4 + 1);
            for (const std::int32_t length : lengths) {
                SCOPED_TRACE(testing::Message() << "block " << block << " length " << length << " text of "
                                                << text.size());
                std::vector<std::uint8_t> bytes = written;
                std::memcpy(bytes.data() + at, &length, 4);
                const StateChunkRead read = ReadStateChunk(bytes, 0);
                EXPECT_EQ(read.damage.block, block);
                EXPECT_EQ(read.damage.at, at);
                EXPECT_EQ(read.damage.length, length);
                EXPECT_TRUE(read.damage.recovered);
                EXPECT_EQ(read.damage.laterBlocksFound, 5 - block);
                EXPECT_EQ(read.damage.textBytes, static_cast<int>(text.size()));
                EXPECT_EQ(read.end, size);
                const auto got = Texts(read);
                for (int b = 0; b < kNumStringBlocks; ++b)
                    EXPECT_EQ(got[b], texts[b]) << "block " << b + 2;
            }
            at += 4 + static_cast<int>(text.size());
        }
    }
}

// Where no candidate leads whole to the chunk's end, the damaged block and
// the later ones take their defaults, the earlier ones stay, and the reading
// ends before the damaged length.
TEST(StateChunkCodec, DamagedLengthWithoutALayoutToFollow)
{
    const struct {
        const char* name;
        std::vector<std::uint8_t> after; // bytes after the damaged UI-state length
    } cases[] = {
        {"a later block longer than the rest", {'{', '}', 5, 0, 0, 0, 'a', 'b'}},
        {"bytes after the last block", {'{', '}', 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, '{', '}', 1, 0, 0, 0}},
        {"a later length field cut short", {'{', '}', 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes(kParamBlockBytes, 0);
        PutInt(bytes, INT_MAX);
        bytes.insert(bytes.end(), c.after.begin(), c.after.end());
        const StateChunkRead read = ReadStateChunk(bytes, 0);
        EXPECT_TRUE(read.paramBlockComplete);
        EXPECT_EQ(read.damage.block, 2);
        EXPECT_FALSE(read.damage.recovered);
        EXPECT_FALSE(read.uiState);
        EXPECT_FALSE(read.inputPort);
        EXPECT_FALSE(read.extension);
        EXPECT_EQ(read.end, kParamBlockBytes);
        const ChunkString s = ReadChunkString(bytes, kParamBlockBytes);
        EXPECT_EQ(s.status, ChunkString::Status::Damaged);
        EXPECT_EQ(s.end, kParamBlockBytes);
    }

    // A damaged extension followed by foreign bytes keeps the blocks before it.
    plugin::IByteChunk chunk;
    ASSERT_TRUE(WriteStateChunk(chunk, SampleContents()));
    std::vector<std::uint8_t> bytes = Bytes(chunk);
    const int extAt = static_cast<int>(bytes.size() - SampleContents().extension.size()) - 4;
    PutInt(bytes, 0);
    const std::int32_t damaged = -1000;
    std::memcpy(bytes.data() + extAt, &damaged, 4);
    const StateChunkRead read = ReadStateChunk(bytes, 0);
    EXPECT_EQ(read.outputPort, "MKS-80 Out");
    EXPECT_FALSE(read.extension);
    EXPECT_EQ(read.damage.block, 5);
    EXPECT_EQ(read.damage.at, extAt);
    EXPECT_FALSE(read.damage.recovered);
    EXPECT_EQ(read.end, extAt);

    // A length a writer gives whose text runs past the end, with nothing after
    // it to follow, cannot be told from a state cut inside that block.
    const std::int32_t tooLong = 1000;
    std::memcpy(bytes.data() + extAt, &tooLong, 4);
    const StateChunkRead cut = ReadStateChunk(bytes, 0);
    EXPECT_EQ(cut.damage.block, 0);
    EXPECT_EQ(cut.cut.block, 5);
    EXPECT_EQ(cut.cut.at, extAt);
    EXPECT_EQ(cut.cut.blockBytes, 1004);
    EXPECT_EQ(cut.end, -1);

    // A last word of 1 (or a damaged one) with nothing after it, as the
    // binding's bypass word after an earlier layout, ends the reading there
    // without damage; a larger length there is a block cut after its length.
    for (const std::int32_t word : {1, -7, 2, 40}) {
        SCOPED_TRACE(word);
        std::vector<std::uint8_t> v1(kParamBlockBytes, 0);
        PutInt(v1, word);
        const StateChunkRead earlier = ReadStateChunk(v1, 0);
        EXPECT_EQ(earlier.damage.block, 0);
        EXPECT_FALSE(earlier.uiState);
        const bool layout = word < 2;
        EXPECT_EQ(earlier.lastBlock, layout ? 1 : 0);
        EXPECT_EQ(earlier.cut.block, layout ? 0 : 2);
        EXPECT_EQ(earlier.end, layout ? kParamBlockBytes : -1);
    }
    EXPECT_STREQ(ChunkBlockName(2), "UI state");
    EXPECT_STREQ(ChunkBlockName(5), "extension");
}

// A length above what a block holds is damage: the reader takes no text
// longer than that, even one that is there whole (a UI state of 32 MB once
// held the host's thread for seconds), and looks no further for its end.
TEST(StateChunkCodec, NoTextLongerThanABlockHoldsIsTaken)
{
    for (const int uiBytes : {kMaxBlockTextBytes, kMaxBlockTextBytes + 1, 3 * kMaxBlockTextBytes}) {
        SCOPED_TRACE(uiBytes);
        StateChunkContents in = SampleContents();
        in.uiState = std::string(static_cast<std::size_t>(uiBytes), 'u');
        plugin::IByteChunk chunk;
        ASSERT_TRUE(WriteStateChunk(chunk, in));
        const StateChunkRead read = ReadStateChunk(Bytes(chunk), 0);
        if (uiBytes <= kMaxBlockTextBytes) {
            EXPECT_EQ(read.uiState, in.uiState);
            EXPECT_EQ(read.extension, in.extension);
            EXPECT_EQ(read.damage.block, 0);
            continue;
        }
        EXPECT_EQ(read.damage.block, 2);
        EXPECT_EQ(read.damage.length, uiBytes);
        EXPECT_FALSE(read.damage.recovered);
        EXPECT_FALSE(read.uiState);
        EXPECT_FALSE(read.extension);
        EXPECT_EQ(read.end, kParamBlockBytes);
    }
    EXPECT_EQ(kMaxStateChunkBytes, kParamBlockBytes + 4 * (4 + kMaxBlockTextBytes));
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

// The faults a reader kept, one per value: "member/key=value" and what was wrong.
std::string FaultsOf(const ChunkExtension& ext)
{
    std::string out;
    for (const orl::state::ExtValueFault& f : ext.faults) {
        if (!out.empty()) out += "; ";
        out += std::string(f.member) + "/" + f.key + "=" + f.value +
               (f.wrongType ? " wrong type" : " outside " + std::to_string(f.lo) + ".." + std::to_string(f.hi));
    }
    return out;
}

TEST(StateChunkExtension, ReaderFallsBackKeyByKey)
{
    // clamped, refused, unreadable and the faults are what the reader's log lines report.
    const struct {
        const char* text;
        std::optional<double> upperSync; // "upper.lfo1.sync" normalized, nothing: default
        int upperSyncCc;
        std::array<int, 2> actions;
        int clamped;
        int refused;
        bool unreadable;
        const char* faults;
    } cases[] = {
        {R"({"params":{"upper.lfo1.sync":1.7}})", 1.0, -1, {-1, -1}, 1, 0, false,
         "params/upper.lfo1.sync=1.7 outside 0..1"},
        {R"({"params":{"upper.lfo1.sync":-0.5}})", 0.0, -1, {-1, -1}, 1, 0, false,
         "params/upper.lfo1.sync=-0.5 outside 0..1"},
        {R"({"params":{"upper.lfo1.sync":1}})", 1.0, -1, {-1, -1}, 0, 0, false, ""},
        {R"({"params":{"upper.lfo1.sync":"1"}})", std::nullopt, -1, {-1, -1}, 0, 1, false,
         R"(params/upper.lfo1.sync="1" wrong type)"},
        {R"({"params":{"upper.lfo1.sync":1e999}})", std::nullopt, -1, {-1, -1}, 0, 0, true, ""}, // no JSON number
        {R"({"params":[0.5]})", std::nullopt, -1, {-1, -1}, 0, 0, false, ""},
        {R"({"ccMap":{"upper.lfo1.sync":12.0}})", std::nullopt, -1, {-1, -1}, 0, 1, false,
         "ccMap/upper.lfo1.sync=12.0 wrong type"},
        {R"({"ccMap":{"upper.lfo1.sync":12}})", std::nullopt, 12, {-1, -1}, 0, 0, false, ""},
        {R"({"ccMap":{"upper.lfo1.sync":127}})", std::nullopt, 127, {-1, -1}, 0, 0, false, ""},
        {R"({"ccMap":{"upper.lfo1.sync":128}})", std::nullopt, -1, {-1, -1}, 0, 1, false,
         "ccMap/upper.lfo1.sync=128 outside 0..127"},
        {R"({"ccMap":{"upper.lfo1.sync":4294967308}})", std::nullopt, -1, {-1, -1}, 0, 1, false,
         "ccMap/upper.lfo1.sync=4294967308 outside 0..127"},
        {R"({"ccMap":{"upper.lfo1.sync":18446744073709551615}})", std::nullopt, -1, {-1, -1}, 0, 1, false,
         "ccMap/upper.lfo1.sync=18446744073709551615 outside 0..127"},
        {R"({"ccMap":{"lower.lfo1.sync":[1,2]}})", std::nullopt, -1, {-1, -1}, 0, 1, false,
         "ccMap/lower.lfo1.sync=[1,2] wrong type"},
        {R"({"ccActions":{"patchPrev":125,"patchNext":119}})", std::nullopt, -1, {-1, 119}, 0, 1, false,
         "ccActions/patchPrev=125 outside 0..119"},
        {R"({"ccActions":{"patchPrev":4294967298,"patchNext":2.0}})", std::nullopt, -1, {-1, -1}, 0, 2, false,
         "ccActions/patchPrev=4294967298 outside 0..119; ccActions/patchNext=2.0 wrong type"},
        {R"({"ccActions":{"patchPrev":0}})", std::nullopt, -1, {0, -1}, 0, 0, false, ""},
        // A long value is cut in the log, in ASCII.
        {R"({"params":{"lower.lfo1.sync":"étude for a very long value that goes on and on"}})", std::nullopt,
         -1, {-1, -1}, 0, 1, false, R"(params/lower.lfo1.sync="\u00e9tude for a very long value that g... wrong type)"},
        {"not json", std::nullopt, -1, {-1, -1}, 0, 0, true, ""},
        {"[1,2]", std::nullopt, -1, {-1, -1}, 0, 0, true, ""},
        {"", std::nullopt, -1, {-1, -1}, 0, 0, true, ""},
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
        EXPECT_EQ(FaultsOf(ext), c.faults) << c.text;
        for (int i = 1; i < kNumExtParams; ++i)
            EXPECT_FALSE(ext.normalized[static_cast<std::size_t>(i)]) << c.text;
    }
    const ChunkExtension none = ParseChunkExtJson(nullptr);
    EXPECT_FALSE(none.normalized[0]);
    EXPECT_EQ(none.actionCcs, (std::array<int, 2>{-1, -1}));
}

} // namespace
