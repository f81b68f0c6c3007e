// The main-thread pump: rings drained in their order, automation shown once
// per parameter, learn captures, the unit's parameter messages from the host
// input, and the meters' decay and decibel mapping.
#include <cmath>

#include "hardware/Mks80Sysex.h"
#include "tests/instrument/LearnFixture.h"
#include "params/ParamIds.h"

namespace {

namespace P = orl::params;

using orl::test::LearnTest;

class PumpTest : public LearnTest {
protected:
    static plugin::ParamIdxValue Rec(int idx, double value)
    {
        plugin::ParamIdxValue r;
        r.idx = idx;
        r.value = value;
        return r;
    }
    double Meter(int tag)
    {
        for (const auto& [t, v] : Calls("SCVFD"))
            if (t == tag) return v;
        return NAN;
    }
};

TEST_F(PumpTest, HardwareChangesThenBendRangeAreAppliedAndShownInOrder)
{
    plug->hardwareParamRing().Push(Rec(P::kBalance, 0.2));
    plug->hardwareParamRing().Push(Rec(P::kBalance, 0.4));
    plug->hardwareParamRing().Push(Rec(P::kNumParams, 0.9)); // out of range: skipped
    plug->bendRangeRing().Push(Rec(P::kBalance, 0.7));
    plug->OnIdle();
    const auto shown = Calls("SPVFD");
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0], std::make_pair(int{P::kBalance}, 0.2));
    EXPECT_EQ(shown[1], std::make_pair(int{P::kBalance}, 0.4));
    EXPECT_EQ(shown[2], std::make_pair(int{P::kBalance}, 0.7));
    EXPECT_NEAR(Normalized(P::kBalance), 0.7, 1e-9);
    EXPECT_FALSE(plug->hardwareEchoSuppressed()) << "lowered again after the drain";
}

TEST_F(PumpTest, AutomationIsShownOncePerParameterWithTheLastValue)
{
    // As the audio thread does: the parameter is written, then the record queued.
    for (const auto& r : {Rec(P::kDynamicsSens, 0.1), Rec(P::kMasterTune, 0.3), Rec(P::kDynamicsSens, 0.5), Rec(P::kCcMapBase, 0.4), Rec(-1, 0.2), Rec(P::kMasterTune, 0.6)}) {
        if (r.idx >= 0 && r.idx < P::kNumInstrumentParams) plug->GetParam(r.idx)->SetNormalized(r.value);
        plug->ccAutomationRing().Push(r);
    }
    plug->OnIdle();
    // The knob at what each parameter keeps, and its value record, as for a host's change.
    const auto shown = Calls("SPVFD");
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], std::make_pair(int{P::kMasterTune}, Normalized(P::kMasterTune)));
    EXPECT_EQ(shown[1], std::make_pair(int{P::kDynamicsSens}, Normalized(P::kDynamicsSens)));
    EXPECT_NEAR(Normalized(P::kMasterTune), 0.6, 0.01);
    EXPECT_EQ(Messages(orl::kMsgParamValues).size(), 2u);
    Clear();
    plug->OnIdle();
    EXPECT_TRUE(Calls("SPVFD").empty());
}

TEST_F(PumpTest, LearnCapturesThatMatchNoOpenLearnChangeNothing)
{
    Learn(R"({"op":"setActive","active":true})");
    Learn(R"({"op":"selectTarget","paramIdx":17})"); // refused: target stays none
    Clear();
    for (const auto& c : {orl::MidiLearnCapture{P::kToneReserved, 10}, orl::MidiLearnCapture{P::kToneReserved + P::kLowerToneOffset, 10},
                          orl::MidiLearnCapture{P::kBalance, 128}})
        plug->learnCaptureRing().Push(c);
    plug->OnIdle();
    EXPECT_TRUE(Messages(orl::kMsgMidiLearnState).empty());
    for (int p : {int{P::kBalance}, int{P::kToneReserved}, P::kToneReserved + P::kLowerToneOffset}) EXPECT_EQ(Value(P::ccMapParam(p)), -1.0) << p;

    Learn(R"({"op":"selectTarget","paramIdx":5})");
    plug->learnCaptureRing().Push(orl::MidiLearnCapture{P::kBalance, 128}); // no control change: not used
    plug->learnCaptureRing().Push(orl::MidiLearnCapture{P::kBalance, 127}); // 120..127 are stored, unbound at run time
    plug->OnIdle();
    EXPECT_EQ(Value(P::ccMapParam(P::kBalance)), 127.0);
    EXPECT_EQ(plug->learnTarget(), -1);
}

TEST_F(PumpTest, UnitParameterMessagesFromTheHostInputBecomeParameterChanges)
{
    // An IPR for Balance (5) as the unit sends it, through the host's input.
    uint8_t ipr[16] = {};
    const int n = orl::mks80::buildParamIPR(P::kBalance, 0, [](int, void*) { return 0.75; }, nullptr, ipr, sizeof(ipr));
    ASSERT_EQ(n, 10);
    const orl::mks80::IPRDecodeResult expected = orl::mks80::decodeIPR(ipr, n);
    ASSERT_TRUE(expected.ok);
    plug->ProcessSysEx(plugin::ISysEx(0, ipr, n));
    const uint8_t notSysEx[8] = {0x90, 60, 100, 0, 0, 0, 0, 0};
    plug->hostSysExRing().Push(plugin::SysExData(0, 8, notSysEx)); // skipped
    plug->OnIdle();
    EXPECT_NEAR(Normalized(P::kBalance), expected.entries[0].value, 1e-9);
    const auto shown = Calls("SPVFD");
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0].first, P::kBalance);

    // A damaged DAT is answered with ERR only while a dump is asked for; the
    // reply leaves at the same tick. Outside a transfer it is a stray frame.
    std::vector<uint8_t> dat(orl::mks80::kDatSize, 0);
    dat[0] = 0xF0;
    dat[1] = 0x41;
    dat[2] = orl::mks80::kOpDat;
    dat[3] = 0;
    dat[4] = 0x20;
    dat[orl::mks80::kDatSize - 2] = 0x7F; // wrong checksum
    dat[orl::mks80::kDatSize - 1] = 0xF7;
    plug->HandleDirectSysEx(plugin::ISysEx(0, dat.data(), static_cast<int>(dat.size())));
    uint16_t reply = 0;
    EXPECT_FALSE(plug->replyRing().Pop(reply));
    plug->HandlePresetAction(R"({"operation":"requestMksBulkDump"})");
    plug->HandleDirectSysEx(plugin::ISysEx(0, dat.data(), static_cast<int>(dat.size())));
    ASSERT_TRUE(plug->replyRing().Pop(reply));
    EXPECT_EQ(reply & 0xFF, orl::mks80::kOpErr);
}

TEST_F(PumpTest, MetersDecayAndMapToDecibels)
{
    plug->OnIdle();
    EXPECT_NEAR(Meter(orl::kMeterPeakLeft), -60.0, 1e-6);
    EXPECT_NEAR(Meter(orl::kMeterPeakRight), -60.0, 1e-6);
    EXPECT_NEAR(Meter(orl::kMeterPitchBend), 0.5, 1e-6);   // pitch bend centred
    EXPECT_NEAR(Meter(orl::kMeterMidiVolume), 1.0, 1e-6);   // CC 7 level
    EXPECT_NEAR(Meter(orl::kMeterTempo), 0.12, 1e-6);  // 120 BPM / 1000

    // A note raises the peaks; each tick shows them 0.93 times lower.
    Midi(0x90, 60, 127);
    std::vector<double> l(4800), r(4800);
    double* outs[2] = {l.data(), r.data()};
    plug->ProcessBlock(nullptr, outs, 4800);
    const float peak = plug->peakLeft();
    ASSERT_GT(peak, 0.0f);
    Clear();
    plug->OnIdle();
    EXPECT_NEAR(Meter(orl::kMeterPeakLeft), 20.0 * std::log10(peak), 1e-5);
    Clear();
    plug->OnIdle();
    EXPECT_NEAR(Meter(orl::kMeterPeakLeft), 20.0 * std::log10(peak * 0.93f), 1e-5);
}

} // namespace
