// The host state stream: the component's state and the controller's own,
// round trips, windows of larger streams, streams that answer their reads in
// their own ways, short and damaged states.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "public.sdk/source/common/memorystream.h"
#include "tests/vst3/BindingTestSupport.h"
#include "vst3/IPluginVST3State.h"

namespace orl::test {
namespace {
using namespace Steinberg;

// A host stream over bytes that records every seek, and answers its reads
// as the streams hosts hand over do.
class TestStream final : public IBStream {
public:
    explicit TestStream(std::vector<std::uint8_t> bytes, int64 start = 0) : data(std::move(bytes)), pos(start) {}

    enum class Answer {
        kOk,                    // every read, the one that finds the end with no bytes too
        kFalseWhenShort,        // a read shorter than asked (the SDK's FileStream at its end)
        kErrorWhenEmpty,        // a read that finds nothing left
        kFalseWhileDelivering,  // every read that delivers (some WaveLab versions)
        kClaimsMoreWhenFull,    // a read that fills the request says it read more
    };
    std::vector<std::uint8_t> data;
    int64 pos;
    Answer answer = Answer::kOk;
    int32 piece = INT32_MAX; // the most one read delivers
    std::vector<int64> seeks;
    int reads = 0;
    // Where each read implies the reader's buffer starts: the address it
    // asks the bytes to go to, less those delivered before.
    std::vector<std::uintptr_t> bufferStarts;
    int64 delivered = 0;

    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        ++reads;
        const int64 available = std::max<int64>(0, static_cast<int64>(data.size()) - pos);
        const int32 n = static_cast<int32>(std::min<int64>({numBytes, available, piece}));
        bufferStarts.push_back(reinterpret_cast<std::uintptr_t>(buffer) - static_cast<std::uintptr_t>(delivered));
        if (n > 0) std::memcpy(buffer, data.data() + pos, static_cast<std::size_t>(n));
        pos += n;
        delivered += n;
        const bool full = n == numBytes;
        if (numBytesRead) *numBytesRead = answer == Answer::kClaimsMoreWhenFull && full ? numBytes + 16 : n;
        switch (answer) {
        case Answer::kFalseWhenShort: return full ? kResultOk : kResultFalse;
        case Answer::kErrorWhenEmpty: return n == 0 ? kInternalError : kResultOk;
        case Answer::kFalseWhileDelivering: return n > 0 ? kResultFalse : kResultOk;
        default: return kResultOk;
        }
    }
    tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        if (pos > static_cast<int64>(data.size())) data.resize(static_cast<std::size_t>(pos));
        data.erase(data.begin() + pos, data.begin() + std::min<int64>(pos + numBytes, static_cast<int64>(data.size())));
        data.insert(data.begin() + pos, bytes, bytes + numBytes);
        pos += numBytes;
        if (numBytesWritten) *numBytesWritten = numBytes;
        return kResultOk;
    }
    tresult PLUGIN_API seek(int64 offset, int32 mode, int64* result) override
    {
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? pos : static_cast<int64>(data.size());
        seeks.push_back(base + offset);
        if (base + offset < 0) return kResultFalse;
        pos = base + offset;
        if (result) *result = pos;
        return kResultOk;
    }
    tresult PLUGIN_API tell(int64* result) override
    {
        if (result) *result = pos;
        return kResultOk;
    }
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

class StateTest : public BindingTest {
protected:
    void SetUp() override
    {
        Open();
        Start();
        // Distinct values, set as host automation.
        Block(16, {}, {{0, kFxGain, 0.75}, {0, kFxWave, 1.0}, {0, kFxVoices, 0.2}});
        saved = ComponentState();
        gain = probe->paramValue(kFxGain);
        wave = probe->paramValue(kFxWave);
        // Different values before every restore.
        Block(16, {}, {{0, kFxGain, 0.0}, {0, kFxWave, 0.0}, {0, kFxVoices, 1.0}});
        probe->clearRecords();
    }

    bool Restored() { return probe->paramValue(kFxGain) == gain && probe->paramValue(kFxWave) == wave; }

    std::vector<std::uint8_t> saved;
    double gain = 0.0;
    double wave = 0.0;
};

TEST_F(StateTest, ComponentStateIsThePlugInChunkAndTheBypassWord)
{
    // One double per parameter, then the bypass word.
    ASSERT_EQ(saved.size(), kFxNumParams * sizeof(double) + 4);
    double first = 0.0;
    std::memcpy(&first, saved.data(), sizeof(first));
    EXPECT_EQ(first, gain);
    EXPECT_EQ(std::vector<std::uint8_t>(saved.end() - 4, saved.end()), std::vector<std::uint8_t>(4, 0));

    TestStream stream(saved);
    EXPECT_EQ(host->component()->setState(&stream), kResultOk);
    EXPECT_TRUE(Restored());
    // The controller's parameters and the page follow the restored state.
    EXPECT_DOUBLE_EQ(host->controller()->getParamNormalized(kFxGain), 0.75 * 188 / 188);
    EXPECT_EQ(Records(kProbeRestoreState).size(), 1u);
    // Read back after a restore, the state is byte for byte the same.
    EXPECT_EQ(ComponentState(), saved);
}

TEST_F(StateTest, ControllerStateSlotsAreTheirOwn)
{
    TestStream controllerOut({});
    EXPECT_EQ(host->controller()->getState(&controllerOut), kResultOk);
    EXPECT_TRUE(controllerOut.data.empty());

    // The component's bytes handed to the controller's slots change nothing.
    TestStream toController(saved);
    EXPECT_EQ(host->controller()->setState(&toController), kResultOk);
    TestStream toComponentState(saved);
    EXPECT_EQ(host->controller()->setComponentState(&toComponentState), kResultOk);
    EXPECT_FALSE(Restored());
    EXPECT_TRUE(Records(kProbeRestoreState).empty());

    // The offline host's full save and restore: component then controller.
    std::vector<std::uint8_t> component, controller;
    Block(16, {}, {{0, kFxGain, 0.75}, {0, kFxWave, 1.0}, {0, kFxVoices, 0.2}});
    ASSERT_TRUE(host->saveState(component, controller));
    EXPECT_EQ(component, saved);
    Block(16, {}, {{0, kFxGain, 0.0}});
    ASSERT_TRUE(host->restoreState(component, controller));
    EXPECT_TRUE(Restored());
}

TEST_F(StateTest, StateInsideALargerStreamIsReadFromItsPositionOnly)
{
    std::vector<std::uint8_t> file = {'h', 'e', 'a', 'd', 'e', 'r', '!'};
    const int64 start = static_cast<int64>(file.size());
    file.insert(file.end(), saved.begin(), saved.end());
    const std::vector<std::uint8_t> trailer = {'c', 't', 'r', 'l', 0, 1, 2};
    file.insert(file.end(), trailer.begin(), trailer.end());

    TestStream stream(file, start);
    EXPECT_EQ(host->component()->setState(&stream), kResultOk);
    EXPECT_TRUE(Restored());
    // The stream is left just after our data, for whoever reads on.
    EXPECT_EQ(stream.pos, start + static_cast<int64>(saved.size()));
    for (int64 p : stream.seeks) EXPECT_GE(p, start);
    // Read in one call, no further than the largest state and its word (and
    // the one byte that tells the stream goes on).
    EXPECT_EQ(stream.reads, 1);

    // A stream of just the state: one call reads it, one more finds its end.
    TestStream exact(saved);
    EXPECT_EQ(host->component()->setState(&exact), kResultOk);
    EXPECT_EQ(exact.reads, 2);

    // Saving into a stream that already holds a header writes after it.
    TestStream out({'h', 'd', 'r'}, 3);
    EXPECT_EQ(host->component()->getState(&out), kResultOk);
    ASSERT_EQ(out.data.size(), 3 + saved.size());
    EXPECT_EQ(std::vector<std::uint8_t>(out.data.begin() + 3, out.data.end()), saved);
}

TEST_F(StateTest, ShortOrDamagedStatesAreRefused)
{
    struct Row {
        const char* what;
        std::size_t keep;
    };
    const Row rows[] = {{"empty", 0}, {"half the chunk", saved.size() / 2}, {"no bypass word", saved.size() - 4},
                        {"part of the bypass word", saved.size() - 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TestStream stream(std::vector<std::uint8_t>(saved.begin(), saved.begin() + static_cast<long>(row.keep)));
        EXPECT_EQ(host->component()->setState(&stream), kResultFalse);
        for (int64 p : stream.seeks) EXPECT_GE(p, 0);
        EXPECT_TRUE(Records(kProbeRestoreState).empty());
    }
    TestStream none({});
    EXPECT_NE(host->component()->setState(nullptr), kResultOk);
}

// The bytes a read delivers count whatever it answers, in every host; a read
// that delivers none ends the reading, and one that says it read more than
// it was asked for is taken as far as asked.
TEST_F(StateTest, EveryByteAReadDeliversCountsWhateverItAnswers)
{
    using Answer = TestStream::Answer;
    const std::vector<std::uint8_t> trailer = {'c', 't', 'r', 'l', 0, 1, 2};
    struct Row {
        const char* what;
        Answer answer;
        int32 piece;
        bool followed; // by bytes not ours, so that the reads fill their requests
    };
    const Row rows[] = {
        {"the end found with no bytes and kResultOk", Answer::kOk, INT32_MAX, false},
        {"a short last read answered kResultFalse", Answer::kFalseWhenShort, INT32_MAX, false},
        {"the end found with an error", Answer::kErrorWhenEmpty, INT32_MAX, false},
        {"every read that delivers answered kResultFalse", Answer::kFalseWhileDelivering, INT32_MAX, false},
        {"a few bytes a read, each answered kResultFalse", Answer::kFalseWhenShort, 5, false},
        {"a few bytes a read, the end found with an error", Answer::kErrorWhenEmpty, 5, false},
        {"a full read that says it read more", Answer::kClaimsMoreWhenFull, INT32_MAX, true},
    };
    for (const char* hostName : {"Fixture Host", "WaveLab 11"}) {
        Open("Fixture", hostName);
        Start();
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << hostName << ": " << row.what);
            Block(16, {}, {{0, kFxGain, 0.0}, {0, kFxWave, 0.0}});
            probe->clearRecords();
            std::vector<std::uint8_t> bytes = saved;
            if (row.followed) bytes.insert(bytes.end(), trailer.begin(), trailer.end());
            TestStream stream(bytes);
            stream.answer = row.answer;
            stream.piece = row.piece;
            EXPECT_EQ(host->component()->setState(&stream), kResultOk);
            EXPECT_TRUE(Restored());
            EXPECT_EQ(Records(kProbeRestoreState).size(), 1u);
            EXPECT_EQ(stream.pos, static_cast<int64>(saved.size())) << "left just after our data";
        }
    }

    // A stream that fails at once delivers nothing: refused, nothing changed.
    TestStream failing(saved);
    failing.answer = Answer::kErrorWhenEmpty;
    failing.piece = 0;
    Block(16, {}, {{0, kFxGain, 0.0}});
    probe->clearRecords();
    EXPECT_EQ(host->component()->setState(&failing), kResultFalse);
    EXPECT_EQ(failing.reads, 1);
    EXPECT_FALSE(Restored());
    EXPECT_TRUE(Records(kProbeRestoreState).empty());
}

// A large state that the stream hands over a few kilobytes a read is read
// whole, into a buffer that doubles when the reads have filled it: it moves a
// few times, not at every read, so that what the reading costs grows with the
// state's size alone.
TEST_F(StateTest, ALargeStateInSmallReadsIsReadWholeIntoABufferThatDoubles)
{
    constexpr int32 kBlockBytes = 1 << 20;
    constexpr int32 kPiece = 4096;
    probe->setStateBlock(kBlockBytes);
    Block(16, {}, {{0, kFxGain, 0.75}, {0, kFxWave, 1.0}});
    const std::vector<std::uint8_t> large = ComponentState();
    ASSERT_EQ(large.size(), saved.size() + sizeof(int32) + kBlockBytes);
    Block(16, {}, {{0, kFxGain, 0.0}, {0, kFxWave, 0.0}});
    probe->clearRecords();

    TestStream stream(large);
    stream.piece = kPiece;
    EXPECT_EQ(host->component()->setState(&stream), kResultOk);
    EXPECT_TRUE(Restored());
    EXPECT_TRUE(probe->stateBlockRestored());
    EXPECT_EQ(stream.pos, static_cast<int64>(large.size()));

    // From the first read's size to the whole state (and the byte that
    // would tell a longer stream), by doubling.
    const double firstRead = plugin::IPluginVST3State::kFirstReadBytes;
    const int doublings = static_cast<int>(std::ceil(std::log2(static_cast<double>(large.size() + 1) / firstRead)));
    int moves = 0;
    for (std::size_t i = 1; i < stream.bufferStarts.size(); ++i)
        moves += stream.bufferStarts[i] != stream.bufferStarts[i - 1] ? 1 : 0;
    EXPECT_LE(moves, doublings);
    EXPECT_LE(stream.reads, static_cast<int>(large.size() / kPiece) + doublings + 2);
}

TEST_F(StateTest, NothingToSaveIsAFailureThatWritesNothing)
{
    probe->setStateReadOnly(true);
    TestStream out({});
    EXPECT_EQ(host->component()->getState(&out), kResultFalse);
    EXPECT_TRUE(out.data.empty());
}

} // namespace
} // namespace orl::test
