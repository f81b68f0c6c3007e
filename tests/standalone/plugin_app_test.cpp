// The standalone plug-in base: block processing with device and editor MIDI,
// the main window's resize, and the ports memory file of the effects build.
#include <gtest/gtest.h>

#include "platform/MainThreadTimer.h"
#include "standalone/IPluginAPPHost.h"
#include "standalone/StandaloneMidiPrefs.h"
#include "tests/standalone/PassThroughPlug.h"
#include "tests/support/AllocationCounter.h"
#include "tests/standalone/StandaloneEnv.h"

namespace {

namespace fs = std::filesystem;
using orl::test::PassThroughPlug;
using plugin::IMidiMsg;
using plugin::SysExData;

// A window that remembers where it was put.
class FakeWindow : public plugin::IAppWindow {
public:
    // The frame is fixed at 2 pixels across and 30 down, so the starting outer size of 902 x 230
    // gives a client area of 900 x 200.
    plugin::AppWindowRect ClientRect() const override { return {0, 0, mOuter.width - 2, mOuter.height - 30}; }
    plugin::AppWindowRect OuterRect() const override { return mOuter; }
    void SetOuterRect(const plugin::AppWindowRect& rect) override
    {
        mOuter = rect;
        // Counts calls, not changes of position, so a test can tell a resize that was skipped from
        // one that set the same rectangle again.
        ++mMoves;
    }
    plugin::AppWindowRect mOuter{100, 50, 902, 230};
    int mMoves = 0;
};

// The constructor body runs after all members are built, so the host is initialised with the
// manual clock and the private config folder already in place. The block size of 64 matches the
// arrays the tests pass to AppProcess.
class StandalonePluginBase : public ::testing::Test {
protected:
    StandalonePluginBase()
    {
        mHost.SetNoIO(true);
        mHost.Init();
        mHost.GetPlug()->SetBlockSize(64);
    }
    // The cast is unchecked; it holds because mHost is built with MakePassThrough.
    PassThroughPlug& plug() { return static_cast<PassThroughPlug&>(*mHost.GetPlug()); }

    orl::platform::ManualClock mClock; // ticks only when the test says so
    fs::path mConfig = orl::test::freshFolder("plugin-config");
    orl::test::ScopedEnv mXdg{"XDG_CONFIG_HOME", mConfig.c_str()};
    // Declared last on purpose to keep: members are built in order and destroyed in reverse, so
    // the host lives entirely inside the lifetime of the clock and the environment override.
    plugin::IPluginAPPHost mHost{orl::test::MakePassThrough};
};

TEST_F(StandalonePluginBase, ABlockProcessesDeviceMidiOnceForTheEditorAndEditorMidiNotBack)
{
    plug().GetDeviceMidiRing().Push(IMidiMsg(0, 0x90, 60, 100));
    plug().GetMidiMsgFromEditorRing().Push(IMidiMsg(0, 0xB0, 1, 2));
    const uint8_t bytes[] = {0xF0, 0x41, 0xF7};
    plug().GetDeviceSysExRing().Push(SysExData(0, 3, bytes));

    double in[2][64];
    double out[2][64] = {};
    // A ramp, negated on the right, shows shifted samples as well as swapped channels; a constant
    // would hide both.
    for (int i = 0; i < 64; ++i) {
        in[0][i] = i;
        in[1][i] = -i;
    }
    double* inputs[] = {in[0], in[1]};
    double* outputs[] = {out[0], out[1]};
    plug().AppProcess(inputs, outputs, 64);

    ASSERT_EQ(plug().MidiCount(), 2);
    EXPECT_EQ(plug().Midi(0).mStatus, 0x90); // device MIDI first
    EXPECT_EQ(plug().Midi(1).mStatus, 0xB0);
    EXPECT_EQ(plug().mSysExCount.load(), 1);
    EXPECT_EQ(plug().mSysExSizes.load(), 3);
    IMidiMsg echoed;
    // Only the device note may be here. The popped message is kept and pushed again below to give
    // the tick something to drain.
    ASSERT_TRUE(plug().GetMidiMsgFromProcessorRing().Pop(echoed));
    EXPECT_EQ(echoed.mStatus, 0x90);
    EXPECT_FALSE(plug().GetMidiMsgFromProcessorRing().Pop(echoed)); // the editor's own is not echoed
    SysExData record;
    EXPECT_TRUE(plug().GetSysExFromProcessorRing().Pop(record));
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(out[0][i], i);
        ASSERT_EQ(out[1][i], -i);
    }

    // The 20 ms tick hands everything queued for the editor on.
    plug().GetParamRing().Push({0, 0.25});
    plug().GetMidiMsgFromProcessorRing().Push(echoed);
    // One full interval makes the tick due; with the manual clock nothing drains the rings before
    // this.
    mClock.Advance(plugin::IPluginAPIBase::kTimerIntervalMs);
    EXPECT_EQ(plug().GetParamRing().Available(), 0u);
    EXPECT_EQ(plug().GetMidiMsgFromProcessorRing().Available(), 0u);

    // A stream without inputs processes silence, never a stale input buffer.
    plug().AppProcess(nullptr, outputs, 64);
    // out still holds the ramp of the first block, so zeros here prove that this call wrote the
    // buffer.
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(out[0][i], 0.0);
}

TEST_F(StandalonePluginBase, TheDeviceCallbackPathAllocatesNothing)
{
    // The host's callback as the device thread runs it: staging, blocks, MIDI and SysEx.
    plugin::AudioBlockCutter cutter;
    // 96 frames is not a multiple of the fixture's block size of 64, so the calls do not line up
    // with whole blocks.
    cutter.prepare(&plug(), 2, 2, 96);
    std::vector<double> input(2 * 96, 0.25);
    std::vector<double> output(2 * 96);
    const uint8_t bytes[] = {0xF0, 0x41, 0xF7};
    // Counting starts after prepare and the vectors, which may allocate; everything from here to
    // the count must not.
    orl::test::AllocationScope scope;
    for (int b = 0; b < 20; ++b) {
        plug().GetDeviceMidiRing().Push(IMidiMsg(0, 0x90, 60, 100));
        plug().GetDeviceSysExRing().Push(SysExData(0, 3, bytes));
        cutter.process(output.data(), input.data(), 96);
    }
    // The fade-out and the call after it are inside the counted scope too.
    cutter.requestFadeOut();
    cutter.process(output.data(), input.data(), 96);
    cutter.process(output.data(), input.data(), 96);
    EXPECT_EQ(scope.count(), 0u);
    // One note per loop pass, 20 in all, shows that the zero above was not reached by processing
    // nothing.
    EXPECT_EQ(plug().MidiCount(), 20);
}

TEST_F(StandalonePluginBase, EditorResizeKeepsTheWindowsTopLeftCorner)
{
    EXPECT_FALSE(plug().EditorResize(900, 220)); // no window yet
    FakeWindow window;
    mHost.SetMainWindow(&window);
    // Equal to the fake's client area, 902 - 2 by 230 - 30, so the window must not be touched.
    EXPECT_FALSE(plug().EditorResize(900, 200)); // the current size
    EXPECT_EQ(window.mMoves, 0);
    EXPECT_TRUE(plug().EditorResize(1000, 300));
    EXPECT_EQ(window.mMoves, 1);
    EXPECT_EQ(window.mOuter.x, 100);
    EXPECT_EQ(window.mOuter.y, 50);
    EXPECT_EQ(window.mOuter.width, 1002); // the frame's 2 and 30 pixels kept
    EXPECT_EQ(window.mOuter.height, 330);
    EXPECT_EQ(plug().GetEditorWidth(), 1000);
    EXPECT_EQ(plug().GetEditorHeight(), 300);
}

TEST_F(StandalonePluginBase, WithoutAnOutputPortNothingIsSent)
{
    EXPECT_FALSE(plug().SendMidiMsg(IMidiMsg(0, 0x90, 1, 1)));
    const uint8_t bytes[] = {0xF0, 0xF7};
    EXPECT_FALSE(plug().SendSysEx(plugin::ISysEx(0, bytes, 2)));
    EXPECT_STREQ(plug().GetAPIStr(), "APP");
}

TEST(StandaloneMidiPorts, RememberedPortsRoundTripAndDamagedFilesReadAsNothing)
{
    const fs::path folder = orl::test::freshFolder("ports");
    orl::test::ScopedEnv xdg("XDG_CONFIG_HOME", folder.c_str());
    // The path follows XDG_CONFIG_HOME, so the override has to be set before this call.
    const fs::path path = orl::standalone::StandaloneMidiStatePath();
    EXPECT_EQ(path, folder / "Orlune" / "standalone-midi.json");

    orl::standalone::StandaloneMidiPorts ports;
    EXPECT_FALSE(orl::standalone::LoadStandaloneMidiPorts(path, ports)); // no file yet
    ASSERT_TRUE(orl::standalone::SaveStandaloneMidiPorts(path, {"MKS-80 in", ""}));
    // The exact text is compared, so a change of indentation, key order or final newline fails
    // here. An empty port is written out, not dropped.
    EXPECT_EQ(orl::test::readFile(path), "{\n  \"in\": \"MKS-80 in\",\n  \"out\": \"\"\n}\n");
    ASSERT_TRUE(orl::standalone::LoadStandaloneMidiPorts(path, ports));
    EXPECT_EQ(ports.in, "MKS-80 in");
    EXPECT_EQ(ports.out, "");

    // Text that is valid JSON but no object fails like broken JSON. A value of the wrong type
    // costs only its own key: 5 reads as an empty name while "x" is kept.
    const struct {
        const char* text;
        bool loads;
    } cases[] = {{"[1, 2]", false}, {"{not json", false}, {"{\"in\": 5, \"out\": \"x\"}", true}};
    for (const auto& c : cases) {
        orl::test::writeFile(path, c.text);
        // Filled beforehand so that an empty name after loading proves the old one was
        // overwritten.
        orl::standalone::StandaloneMidiPorts read{"old", "old"};
        EXPECT_EQ(orl::standalone::LoadStandaloneMidiPorts(path, read), c.loads) << c.text;
        if (c.loads) {
            EXPECT_EQ(read.in, "");
            EXPECT_EQ(read.out, "x");
        }
    }
}

} // namespace
