// The host state stream: the component's state and the controller's own,
// round trips, windows of larger streams, short and damaged states.
#include <cstring>

#include "public.sdk/source/common/memorystream.h"
#include "tests/vst3/BindingTestSupport.h"

namespace orl::test {
namespace {
using namespace Steinberg;

// A host stream over bytes that records every seek and can report errors on
// reads that still deliver bytes (as some WaveLab versions do).
class TestStream final : public IBStream {
public:
    explicit TestStream(std::vector<std::uint8_t> bytes, int64 start = 0) : data(std::move(bytes)), pos(start) {}

    std::vector<std::uint8_t> data;
    int64 pos;
    bool errorWhileDelivering = false;
    std::vector<int64> seeks;
    int reads = 0;

    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        ++reads;
        const int64 available = std::max<int64>(0, static_cast<int64>(data.size()) - pos);
        const int32 n = static_cast<int32>(std::min<int64>(numBytes, available));
        if (n > 0) std::memcpy(buffer, data.data() + pos, static_cast<std::size_t>(n));
        pos += n;
        if (numBytesRead) *numBytesRead = n;
        return errorWhileDelivering && n > 0 ? kResultFalse : kResultOk;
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

TEST_F(StateTest, OnlyWaveLabReadsOnThroughStreamErrors)
{
    TestStream elsewhere(saved);
    elsewhere.errorWhileDelivering = true;
    EXPECT_EQ(host->component()->setState(&elsewhere), kResultFalse);
    EXPECT_FALSE(Restored());

    Open("Fixture", "WaveLab 11");
    TestStream wavelab(saved);
    wavelab.errorWhileDelivering = true;
    EXPECT_EQ(host->component()->setState(&wavelab), kResultOk);
    EXPECT_TRUE(Restored());

    // "WaveLab Elements" is a host of its own without that tolerance.
    Open("Fixture", "WaveLab Elements 11");
    TestStream elements(saved);
    elements.errorWhileDelivering = true;
    EXPECT_EQ(host->component()->setState(&elements), kResultFalse);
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
