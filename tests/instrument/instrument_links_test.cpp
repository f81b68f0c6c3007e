// What the instrument sends out when the page changes a parameter (the MKS-80
// echo over the host's MIDI), and how it follows the rack's arpeggiator.
#include <vector>

#include "tests/instrument/InstrumentFixture.h"
#include "params/ParamIds.h"

namespace orl::test {

namespace P = orl::params;
namespace {

std::vector<uint8_t> PopFrame(Orlune& plug)
{
    plugin::SysExData record;
    if (!plug.GetSysExFromEditorRing().Pop(record)) return {};
    return {record.mData, record.mData + record.mSize};
}

TEST_F(InstrumentTest, PageChangeEchoesOneFrameToTheUnit)
{
    // 70 is VCO1 Range of tone B: level 20, group 02 (tone B), parameter 0F.
    plug->GetParam(P::kVco1Range + P::kLowerToneOffset)->Set(3.0);
    plug->OnParamChangeUI(P::kVco1Range + P::kLowerToneOffset, plugin::kUI);
    const std::vector<uint8_t> frame = PopFrame(*plug);
    ASSERT_EQ(frame.size(), 10u);
    const std::vector<uint8_t> head = {0xF0, 0x41, 0x36, 0x00, 0x20, 0x20, 0x02, 0x0F};
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 8), head);
    EXPECT_EQ(frame[9], 0xF7);

    // No counterpart on the unit: nothing.
    plug->OnParamChangeUI(P::kOversampling, plugin::kUI);
    plug->OnParamChangeUI(P::ccMapParam(P::kSplitPoint), plugin::kUI);
    EXPECT_TRUE(PopFrame(*plug).empty());
    // Values that came from the unit are not echoed back.
    plug->setHardwareEchoSuppressed(true);
    plug->OnParamChangeUI(P::kVco1Range + P::kLowerToneOffset, plugin::kUI);
    EXPECT_TRUE(PopFrame(*plug).empty());
    plug->setHardwareEchoSuppressed(false);

    // Without a direct port the host's path takes frames below 512 bytes only.
    std::vector<uint8_t> big(512, 0x10);
    big[0] = 0xF0;
    plug->SendMks80Sysex(big.data(), 512);
    EXPECT_TRUE(PopFrame(*plug).empty());
    plug->SendMks80Sysex(big.data(), 511);
    EXPECT_EQ(PopFrame(*plug).size(), 511u);
    plug->SendMks80Sysex(nullptr, 10);
    plug->SendMks80Sysex(big.data(), 0);
    EXPECT_TRUE(PopFrame(*plug).empty());
}

TEST_F(InstrumentTest, ArpeggiatorInAndOutOfTheRack)
{
    Midi(0, 0x90, 48, 100);
    Render(64);
    ASSERT_TRUE(plug->upperEngine().isNoteGated(48));

    // Inserting an arpeggiator silences both tones; keys then go to it.
    Set(P::fxTypeParam(0), 12.0);
    Apply();
    Render(64);
    EXPECT_FALSE(plug->upperEngine().isNoteGated(48));
    Midi(0, 0x90, 60, 100);
    Midi(0, 0x90, 64, 100);
    int sounding = 0;
    for (int i = 0; i < 200 && sounding == 0; ++i) {
        Render(256);
        sounding = plug->arpLedgerCount();
    }
    ASSERT_GT(sounding, 0);

    // Taking it out ends every note it started.
    Set(P::fxTypeParam(0), 0.0);
    Apply();
    Render(64);
    EXPECT_EQ(plug->arpLedgerCount(), 0);
    EXPECT_EQ(plug->upperEngine().gatedVoiceCount(), 0);
    EXPECT_EQ(plug->lowerEngine().gatedVoiceCount(), 0);
}

} // namespace
} // namespace orl::test
