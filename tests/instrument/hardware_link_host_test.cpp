// The hardware link over the host road (no direct port open): a whole-sound
// send reaches the unit complete and in order through the host's 4-slot SysEx
// queue, live edits keep the unit's memory equal to the instrument's sound, and
// the unit's own values are not sent back to it.
#include <cmath>
#include <vector>

#include "hardware/Mks80Sysex.h"
#include "tests/hardware/SimulatedMks80.h"
#include "tests/instrument/InstrumentFixture.h"

namespace {

using orl::test::Bytes;
using orl::test::SimulatedMks80;

class HostRoadTest : public orl::test::InstrumentTest {
protected:
    // One processing block's worth: the audio thread takes what the queue holds.
    std::vector<Bytes> TakeHostFrames()
    {
        std::vector<Bytes> frames;
        plugin::SysExData record;
        while (plug->GetSysExFromEditorRing().Pop(record))
            frames.emplace_back(record.mData, record.mData + record.mSize);
        return frames;
    }
    // Blocks and pump ticks in turn until nothing waits any more.
    std::vector<Bytes> DeliverAll(int maxTicks = 10)
    {
        std::vector<Bytes> frames;
        for (int tick = 0; tick < maxTicks; ++tick) {
            for (Bytes& frame : TakeHostFrames()) frames.push_back(std::move(frame));
            if (plug->hardwareLink().hostOutbox().waiting() == 0 && plug->GetSysExFromEditorRing().Available() == 0)
                break;
            plug->OnIdle();
        }
        return frames;
    }
};

TEST_F(HostRoadTest, WholeSoundArrivesCompleteAndInOrderThroughTheFourSlotQueue)
{
    ASSERT_FALSE(plug->midiPorts().isOutputOpen());
    ASSERT_EQ(plugin::IPluginAPIBase::kSysExRingSize, 4) << "the case this test is about";
    EXPECT_EQ(plug->hardwareLink().sendCurrentPatchAsApr(), 5);
    EXPECT_EQ(plug->hardwareLink().hostOutbox().waiting(), 1u) << "the fifth frame waits for room";
    const std::vector<Bytes> frames = DeliverAll();
    ASSERT_EQ(frames.size(), 5u);
    const std::vector<size_t> sizes = {10, 23, 23, 56, 56};
    const std::vector<uint8_t> ops = {orl::mks80::kOpPgr, orl::mks80::kOpApr, orl::mks80::kOpApr, orl::mks80::kOpApr,
                                      orl::mks80::kOpApr};
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].size(), sizes[i]) << i;
        EXPECT_EQ(frames[i][2], ops[i]) << i;
    }
    // Patch upper, patch lower, tone A, tone B.
    const std::vector<uint8_t> groups = {0x01, 0x02, 0x01, 0x02};
    const std::vector<uint8_t> levels = {0x30, 0x30, 0x20, 0x20};
    for (size_t i = 1; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i][5], levels[i - 1]) << i;
        EXPECT_EQ(frames[i][6], groups[i - 1]) << i;
    }
}

TEST_F(HostRoadTest, LiveEditsKeepTheUnitsMemoryEqualToTheInstrumentsSound)
{
    SimulatedMks80 unit([](const Bytes&) {});
    plug->hardwareLink().sendCurrentPatchAsApr();
    for (const Bytes& frame : DeliverAll()) unit.receive(frame);

    // Every parameter the unit holds, each to a value of its own, as the page would.
    for (int idx = 0; idx < SimulatedMks80::kParamCount; ++idx) {
        const double normalized = std::fmod(0.137 + 0.618 * idx, 1.0);
        plug->SendParameterValueFromUI(idx, normalized);
        for (const Bytes& frame : DeliverAll()) unit.receive(frame);
    }
    EXPECT_GT(unit.parameterFrames(), 5);

    plug->hardwareLink().sendCurrentPatchAsApr();
    std::vector<Bytes> expected = DeliverAll();
    ASSERT_EQ(expected.size(), 5u);
    expected.erase(expected.begin()); // the program change
    const std::vector<Bytes> image = unit.imageAsAprFrames();
    ASSERT_EQ(image.size(), expected.size());
    for (size_t i = 0; i < image.size(); ++i) EXPECT_EQ(image[i], expected[i]) << "APR frame " << i;
}

// The unit sends a whole tone (its edit of about fifty parameters); a host
// that keeps its values as floats pushes every one of them back (as Ardour
// does when it saves the session): the unit is sent none of its own values.
// A value the instrument chose afterwards goes out, and so does the unit's old
// value when the instrument returns to it.
TEST_F(HostRoadTest, TheUnitsOwnValuesAreNotSentBackToIt)
{
    const auto unitValue = [](int toneAIndex, void*) { return std::fmod(0.21 + 0.377 * toneAIndex, 1.0); };
    uint8_t apr[orl::mks80::kToneAprSize] = {};
    ASSERT_EQ(orl::mks80::buildToneApr(orl::mks80::kGroupUpper, 0, unitValue, nullptr, apr, sizeof apr),
              orl::mks80::kToneAprSize);
    const std::vector<double> before = [&] {
        std::vector<double> values;
        for (int idx = 0; idx < orl::params::kNumParams; ++idx) values.push_back(plug->GetParam(idx)->GetNormalized());
        return values;
    }();
    plug->hardwareLink().pushHostSysEx(plugin::ISysEx(0, apr, sizeof apr));
    plug->OnIdle();
    std::vector<int> changed;
    for (int idx = 0; idx < orl::params::kNumParams; ++idx)
        if (plug->GetParam(idx)->GetNormalized() != before[static_cast<size_t>(idx)]) changed.push_back(idx);
    ASSERT_GT(changed.size(), 30u) << "the unit's tone was taken";
    EXPECT_TRUE(DeliverAll().empty()) << "taking the unit's values echoes nothing";

    const auto hostPushesBack = [&](int idx, double value) {
        plug->GetParam(idx)->SetNormalized(static_cast<float>(value));
        plug->OnParamChangeUI(idx, plugin::kHost);
    };
    for (const int idx : changed) hostPushesBack(idx, plug->GetParam(idx)->GetNormalized());
    EXPECT_TRUE(DeliverAll().empty()) << "the host's push sent the unit its own values";

    const int idx = changed.front();
    const double unitsOwn = plug->GetParam(idx)->GetNormalized();
    hostPushesBack(idx, unitsOwn > 0.5 ? 0.0 : 1.0);
    hostPushesBack(idx, unitsOwn);
    const std::vector<Bytes> frames = DeliverAll();
    ASSERT_EQ(frames.size(), 2u) << "another value, then the unit's own again";
    uint8_t expected[orl::mks80::kIprSingleSize] = {};
    orl::mks80::buildParamIPR(idx, 0, [](int, void* value) { return *static_cast<double*>(value); },
                              const_cast<double*>(&unitsOwn), expected, sizeof expected);
    EXPECT_EQ(frames[1], Bytes(expected, expected + sizeof expected));
}

} // namespace
