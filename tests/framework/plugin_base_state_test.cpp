// The plug-in and API bases: identity, host identification, versions, the
// default state layout, preset slots and files, the rings between editor and
// processor, and the timer's forwarding.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/MainThreadTimer.h"
#include "tests/framework/TestPluginFixture.h"

namespace {

using namespace orl::test;

// The process id keeps test runs in parallel from sharing a file. Within one process the same name
// gives the same path, so tests use different names and remove their files themselves.
std::string TempFile(const char* name)
{
    return (std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "-" + name)).string();
}

TEST(PluginBase, ConstructionTakesTheConfiguration)
{
    plugin::Config config = MakeTestConfig();
    // The configuration holds a bare pointer to this text, so the string has to live until the
    // plug-in is constructed.
    const std::string longName(300, 'n');
    config.pluginName = longName.c_str();
    config.plugMinWidth = 900;
    config.plugMaxWidth = 500;
    TestPlugin plug(config);
    EXPECT_EQ(std::strlen(plug.GetPluginName()), 128u);
    EXPECT_STREQ(plug.GetProductName(), "Fixture Product");
    // The limits were given the wrong way round, 900 as minimum and 500 as maximum. Construction
    // swaps them, so the minimum never exceeds the maximum.
    EXPECT_EQ(plug.GetMinWidth(), 500);
    EXPECT_EQ(plug.GetMaxWidth(), 900);
    EXPECT_EQ(plug.GetEditorWidth(), 1180);
    // Before SetHost runs, the host is marked as uninitialized. That differs from unknown, the
    // result of a lookup without a match.
    EXPECT_EQ(plug.GetHost(), plugin::kHostUninit);
    EXPECT_STREQ(plug.GetBundleID(), "com.example.fixture");
    EXPECT_EQ(plug.NParams(), kNumTestParams);
    EXPECT_EQ(plug.GetParamGroups().NGroups(), 0);
}

TEST(PluginBase, HostNamesAreFoundInTableOrder)
{
    // A table entry matches anywhere in the host's name, whatever the case, and the first match
    // wins. "WaveLab Elements 11" also contains "WaveLab", so the longer entry has to stand before
    // the shorter one.
    struct Case {
        const char* name;
        plugin::EHostId id;
    } cases[] = {
        {"REAPER", plugin::kHostReaper},
        {"WaveLab Elements 11", plugin::kHostWaveLabElements},
        {"WaveLab Pro", plugin::kHostWaveLab},
        {"Ableton Live 11", plugin::kHostAbletonLive},
        {"Deliverer", plugin::kHostAbletonLive}, // "live" inside a longer word
        {"Ardour", plugin::kHostArdour},
        {"Mixbus32C", plugin::kHostMixbus},
        {"Bitwig Studio", plugin::kHostBitwig},
        {"standalone", plugin::kHostStandalone},
        {"www browser", plugin::kHostWWW},
        {"", plugin::kHostUnknown},
        {"Some Host", plugin::kHostUnknown},
    };
    for (const Case& c : cases) {
        TestPlugin plug;
        plug.SetHost(c.name, 0x00070003);
        EXPECT_EQ(plug.GetHost(), c.id) << c.name;
        EXPECT_EQ(plug.hostIdentifiedAt, c.id) << "OnHostIdentified runs after the id is stored";
        EXPECT_STREQ(plug.GetHostName(), c.name);
        // The version packs major, minor and patch as 16, 8 and 8 bits. The decimal form is major
        // * 10000 + minor * 100 + patch, so 0x00070003 reads as 7.0.3 and gives 70003.
        EXPECT_EQ(plug.GetHostVersion(true), 70003);
    }
}

TEST(PluginBase, HostNameOfAnyLengthIsStoredSafely)
{
    // The lengths lie on both sides of the search limit and far beyond it.
    for (size_t length : {255u, 256u, 257u, 1000u, 100000u}) {
        std::string name(length, 'x');
        TestPlugin plug;
        plug.SetHost(name.c_str(), 0);
        EXPECT_EQ(plug.GetHost(), plugin::kHostUnknown);
        EXPECT_EQ(std::strlen(plug.GetHostName()), length); // stored unchanged
        // Only the first 255 bytes are searched.
        name.replace(length - 6, 6, "ardour");
        // The host's name now ends in "ardour". At length 255 the word ends on the last byte
        // searched; at 256 its final letter falls outside, so nothing matches.
        EXPECT_EQ(plugin::IPluginAPIBase::LookUpHost(name.c_str()),
                  length <= 255 ? plugin::kHostArdour : plugin::kHostUnknown);
    }
    EXPECT_EQ(plugin::IPluginAPIBase::LookUpHost(nullptr), plugin::kHostUnknown);
}

TEST(PluginBase, VersionsAndNames)
{
    TestPlugin plug;
    // 0x17 is 23, so the version is 1.0.23 and its decimal form is 10000 + 23.
    EXPECT_EQ(plug.GetPluginVersion(false), 0x00010017);
    EXPECT_EQ(plug.GetPluginVersion(true), 10023);
    WDL_String text;
    plug.GetPluginVersionStr(text);
    EXPECT_STREQ(text.Get(), "v1.0.23");
    EXPECT_STREQ(plug.GetAPIStr(), "VST3");
    EXPECT_STREQ(plug.GetArchStr(), "x86-64");
    plug.GetBuildInfoStr(text, "Dec 14 2026", "06:30:12");
    // The time is cut to hours and minutes, and the text ends in a space.
    EXPECT_STREQ(text.Get(), "v1.0.23 VST3 (x86-64), built on Dec 14 2026 at 06:30 ");

    // mAPI is set from a derived class, which lets one fixture take on other API ids.
    struct APIPlug : TestPlugin {
        void SetAPI(plugin::EAPI api) { mAPI = api; }
    } other;
    other.SetAPI(plugin::kAPIAPP);
    EXPECT_STREQ(other.GetAPIStr(), "APP");
    other.SetAPI(static_cast<plugin::EAPI>(9));
    // An id without a name gives an empty string, not null.
    EXPECT_STREQ(other.GetAPIStr(), "");
}

TEST(PluginBase, DefaultStateRoundTripAndShortChunks)
{
    TestPlugin plug;
    plug.GetParam(kGain)->Set(-6.5);
    plug.GetParam(kCutoff)->Set(440.0);
    plug.GetParam(kWave)->Set(3);
    plugin::IByteChunk chunk;
    ASSERT_TRUE(plug.SerializeState(chunk));
    // The default layout is one 8-byte double per parameter in index order, with nothing in front
    // or behind.
    EXPECT_EQ(chunk.Size(), kNumTestParams * 8);

    TestPlugin other;
    // The result is the position after the last byte read, so a caller can go on reading its own
    // data from there.
    EXPECT_EQ(other.UnserializeState(chunk, 0), kNumTestParams * 8);
    for (int i = 0; i < kNumTestParams; ++i)
        EXPECT_EQ(other.GetParam(i)->Value(), plug.GetParam(i)->Value()) << i;

    // From position 8 only the first five parameters fit.
    TestPlugin shortRead;
    // Starting 8 bytes late, each parameter reads its successor's value. Five are taken before the
    // sixth finds no bytes, so a result of -1 does not mean that nothing has changed.
    EXPECT_EQ(shortRead.UnserializeState(chunk, 8), -1);
    EXPECT_EQ(shortRead.GetParam(kGain)->Value(), 24.0); // took the cutoff's 440, clamped
    EXPECT_EQ(shortRead.GetParam(kDrive)->Value(), 0.25);                      // untouched
    // The reset is reported even after a failed read, because some values may already be new.
    EXPECT_EQ(shortRead.resets.back(), plugin::kPresetRecall);

    TestPlugin negative;
    // A negative position fails before any value is taken, yet the reset still runs once.
    EXPECT_EQ(negative.UnserializeState(chunk, -1), -1);
    EXPECT_EQ(negative.GetParam(kGain)->Value(), 0.0);
    ASSERT_EQ(negative.resets.size(), 1u);
    EXPECT_EQ(negative.resets[0], plugin::kPresetRecall);

    plugin::IByteChunk empty;
    TestPlugin fromEmpty;
    EXPECT_EQ(fromEmpty.UnserializeState(empty, 0), -1);

    // Where a read would stop, found without taking anything: the default
    // layout has no earlier one, and is the most a state holds.
    EXPECT_EQ(plug.MaxStateBytes(), kNumTestParams * 8);
    TestPlugin looked;
    const struct {
        int start;
        int end;
    } extents[] = {{0, kNumTestParams * 8}, {8, -1}, {-1, -1}};
    // With six parameters a complete state ends at 48. From 8 only 40 bytes remain, so no end is
    // found.
    for (const auto& e : extents) {
        const plugin::IPluginBase::StateExtent extent = looked.ReadStateExtent(chunk, e.start);
        EXPECT_EQ(extent.end, e.end) << e.start;
        EXPECT_FALSE(extent.earlierLayout) << e.start;
    }
    // Unlike UnserializeState, looking for the end neither sets a parameter nor reports a reset.
    EXPECT_EQ(looked.GetParam(kGain)->Value(), 0.0);
    EXPECT_TRUE(looked.resets.empty());
}

TEST(PluginBase, PresetSlots)
{
    TestPlugin plug;
    // An unused slot is called "empty", while an index outside the slots gives an empty text. This
    // plug-in has one slot, so index 1 is already outside.
    EXPECT_STREQ(plug.GetPresetName(0), "empty");
    EXPECT_STREQ(plug.GetPresetName(1), "");
    EXPECT_STREQ(plug.GetPresetName(-1), "");
    EXPECT_FALSE(plug.RestorePreset(1));

    plug.GetParam(kVoices)->Set(5);
    // Restoring an unused slot fills it instead of failing: it takes the current values and a
    // generated name. From then on the same call brings those values back.
    EXPECT_TRUE(plug.RestorePreset(0)); // stores the current state
    EXPECT_STREQ(plug.GetPresetName(0), "user preset 1");
    plug.GetParam(kVoices)->Set(12);
    plug.View().ClearScripts();
    EXPECT_TRUE(plug.RestorePreset("user preset 1")); // now restores it
    EXPECT_EQ(plug.GetParam(kVoices)->Value(), 5.0);
    EXPECT_FALSE(plug.RestorePreset(""));
    EXPECT_FALSE(plug.RestorePreset("nope"));

    TestPlugin three(MakeTestConfig("0-2", 3));
    EXPECT_TRUE(three.RestorePreset(2));
    EXPECT_TRUE(three.RestorePreset(0));
    // The number in a generated name counts the slots filled so far and is not the slot's index.
    // Slot 2 was filled first, so it is number 1.
    EXPECT_STREQ(three.GetPresetName(2), "user preset 1");
    EXPECT_STREQ(three.GetPresetName(0), "user preset 2");
    EXPECT_EQ(three.GetCurrentPresetIdx(), 0);
}

TEST(PluginBase, PresetHelpers)
{
    TestPlugin plug(MakeTestConfig("0-2", 4));
    // Values are given in parameter index order, one for every parameter.
    plug.MakePreset("all", -10.0, 500.0, 4.0, 2.0, 0.0, 0.5);
    // The count of pairs comes first, then index and value by turns.
    plug.MakePresetFromNamedParams("named", 2, static_cast<int>(kVoices), 16.0, static_cast<int>(kWave), 1.0);
    // A null name becomes "Empty". That slot counts as filled, unlike the last one, which keeps
    // the lowercase "empty" of an unused slot.
    plug.MakeDefaultPreset(nullptr, 1);
    EXPECT_STREQ(plug.GetPresetName(0), "all");
    EXPECT_STREQ(plug.GetPresetName(1), "named");
    EXPECT_STREQ(plug.GetPresetName(2), "Empty");
    EXPECT_STREQ(plug.GetPresetName(3), "empty");

    ASSERT_TRUE(plug.RestorePreset(0));
    EXPECT_EQ(plug.GetParam(kGain)->Value(), -10.0);
    EXPECT_EQ(plug.GetParam(kCutoff)->Value(), 500.0);
    ASSERT_TRUE(plug.RestorePreset(1));
    EXPECT_EQ(plug.GetParam(kVoices)->Value(), 16.0);
    EXPECT_EQ(plug.GetParam(kWave)->Value(), 1.0);
    EXPECT_EQ(plug.GetParam(kGain)->Value(), 0.0); // not named: as it was when the preset was made

    // The presets travel as one chunk; a damaged one is refused.
    plugin::IByteChunk bank;
    ASSERT_TRUE(plug.SerializePresets(bank));
    TestPlugin copy(MakeTestConfig("0-2", 4));
    // The bank was read to its very end, since the returned position equals its size.
    EXPECT_EQ(copy.UnserializePresets(bank, 0), bank.Size());
    EXPECT_STREQ(copy.GetPresetName(1), "named");
    plugin::IByteChunk cut;
    cut.PutBytes(bank.Data(), bank.Size() - 3);
    EXPECT_EQ(copy.UnserializePresets(cut, 0), -1);

    plug.PruneUninitializedPresets();
    // Only the slot that was never filled goes. The one named "Empty" holds a state and stays.
    EXPECT_EQ(plug.NPresets(), 3);

    // A blob is the base64 of a state chunk.
    TestPlugin blob(MakeTestConfig("0-2", 2));
    blob.GetParam(kDrive)->Set(0.75);
    const std::string file = TempFile("blob.txt");
    // A leftover from an earlier run is removed, so the text read back can come only from this
    // dump.
    std::remove(file.c_str());
    blob.DumpPresetBlob(file.c_str());
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    char name[64], data[512];
    int size = 0;
    // The dump is a call written as source text. The field widths 63 and 511 leave one byte in
    // each buffer for the terminator, and a result of 3 means that name, data and size were all
    // found.
    ASSERT_EQ(std::sscanf(text.str().c_str(), "MakePresetFromBlob(\"%63[^\"]\", \"%511[^\"]\", %d);", name, data, &size),
              3)
        << text.str();
    TestPlugin fromBlob(MakeTestConfig("0-2", 1));
    fromBlob.MakePresetFromBlob("blob", data, size);
    ASSERT_TRUE(fromBlob.RestorePreset(0));
    EXPECT_EQ(fromBlob.GetParam(kDrive)->Value(), 0.75);
    TestPlugin badBlob(MakeTestConfig("0-2", 1));
    // "@" is not a base64 character, so nothing decodes and the slot stays unused.
    badBlob.MakePresetFromBlob("bad", "@@@@", 3);
    EXPECT_STREQ(badBlob.GetPresetName(0), "empty");
    std::remove(file.c_str());
}

TEST(PluginBase, ParameterHelpers)
{
    struct Plain : TestPlugin {
        Plain() : TestPlugin(MakeTestConfig())
        {
            // Registers parameters 0 to 2. The third argument is the number that goes into the
            // first name, so index 0 becomes "Osc 1".
            InitParamRange(0, 2, 1, "Osc %d", 0.5, 0., 1., 0.1, "", 0, "osc");
            // Copies parameters 0 and 1 to 3 and 4, changing "Osc" to "Sub" in the names and
            // putting the copies into a group of their own.
            CloneParamRange(0, 1, 3, "Osc", "Sub", "sub");
        }
    } plug;
    EXPECT_STREQ(plug.GetParam(0)->GetName(), "Osc 1");
    EXPECT_STREQ(plug.GetParam(2)->GetName(), "Osc 3");
    EXPECT_STREQ(plug.GetParam(3)->GetName(), "Sub 1");
    EXPECT_STREQ(plug.GetParam(4)->GetGroup(), "sub");

    plug.GetParam(0)->Set(0.9);
    plug.GetParam(1)->Set(0.1);
    // The groups are paired by position, not by name: 0 goes to 3 and 1 to 4. The third "osc"
    // parameter has no partner in "sub".
    plug.CopyParamValues("osc", "sub");
    EXPECT_EQ(plug.GetParam(3)->Value(), 0.9);
    EXPECT_EQ(plug.GetParam(4)->Value(), 0.1);
    // The indexed form takes source, destination and count, so this copies parameter 0 alone to 4.
    plug.CopyParamValues(0, 4, 1);
    EXPECT_EQ(plug.GetParam(4)->Value(), 0.9);

    int visited = 0;
    plug.ForParamInGroup("osc", [&visited](int, plugin::IParam&) { ++visited; });
    EXPECT_EQ(visited, 3);
    plug.DefaultParamValues("sub");
    EXPECT_EQ(plug.GetParam(3)->Value(), 0.5);
    plug.RandomiseParamValues(0, 2);
    // Random values cannot be predicted, so only the range is checked.
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(plug.GetParam(i)->Value(), 0.0);
        EXPECT_LE(plug.GetParam(i)->Value(), 1.0);
    }
    plug.DefaultParamValues();
    EXPECT_EQ(plug.GetParam(0)->Value(), 0.5);
}

TEST(PluginBase, VSTPresetAndBankFilesRoundTrip)
{
    const std::string fxp = TempFile("p.fxp");
    const std::string fxb = TempFile("b.fxb");
    TestPlugin plug(MakeTestConfig("0-2", 2));
    plug.GetParam(kGain)->Set(-12.0);
    plug.GetParam(kVoices)->Set(3);
    ASSERT_TRUE(plug.SavePresetAsFXP(fxp.c_str()));
    // Both slots are still unused, so these calls store the current values in them. The bank then
    // holds two filled presets.
    ASSERT_TRUE(plug.RestorePreset(0));
    ASSERT_TRUE(plug.RestorePreset(1));
    ASSERT_TRUE(plug.SaveBankAsFXB(fxb.c_str()));

    TestPlugin other(MakeTestConfig("0-2", 2));
    ASSERT_TRUE(other.LoadPresetFromFXP(fxp.c_str()));
    // Without chunks the file holds values as 4-byte floats, so the gain comes back close to -12
    // but not always to the last bit. The whole number of voices is exact because it is rounded to
    // its step.
    EXPECT_NEAR(other.GetParam(kGain)->Value(), -12.0, 1e-4);
    EXPECT_EQ(other.GetParam(kVoices)->Value(), 3.0);
    TestPlugin bank(MakeTestConfig("0-2", 2));
    ASSERT_TRUE(bank.LoadBankFromFXB(fxb.c_str()));
    EXPECT_STREQ(bank.GetPresetName(1), "user preset 2");
    EXPECT_EQ(bank.GetParam(kVoices)->Value(), 3.0);

    // A parameter count beyond what the file holds is refused, not allocated.
    {
        // The inner scope closes the stream, so the changed bytes are on disk before the file is
        // loaded again.
        std::fstream patch(fxp, std::ios::in | std::ios::out | std::ios::binary);
        patch.seekp(24);
        // The count is stored with its highest byte first, which makes these four bytes
        // 2147483647.
        const char huge[4] = {0x7f, char(0xff), char(0xff), char(0xff)};
        patch.write(huge, 4);
    }
    EXPECT_FALSE(other.LoadPresetFromFXP(fxp.c_str()));

    // Cut files, a missing file and another plug-in's file are refused.
    std::filesystem::resize_file(fxp, 40);
    EXPECT_FALSE(other.LoadPresetFromFXP(fxp.c_str()));
    std::filesystem::resize_file(fxb, 200);
    EXPECT_FALSE(bank.LoadBankFromFXB(fxb.c_str()));
    EXPECT_FALSE(other.LoadPresetFromFXP("/nonexistent/x.fxp"));
    plugin::Config foreign = MakeTestConfig();
    // The file written next is well formed and differs in the plug-in's id, which alone is enough
    // to refuse it.
    foreign.uniqueID = 1234;
    TestPlugin stranger(foreign);
    ASSERT_TRUE(stranger.SavePresetAsFXP(fxp.c_str()));
    EXPECT_FALSE(other.LoadPresetFromFXP(fxp.c_str()));
    std::remove(fxp.c_str());
    std::remove(fxb.c_str());
}

TEST(PluginBase, ChunkPluginsWriteTheirStateIntoPresetAndBankFiles)
{
    const std::string fxp = TempFile("c.fxp");
    const std::string fxb = TempFile("c.fxb");
    plugin::Config config = MakeTestConfig("0-2", 2);
    // With this set, preset and bank files carry the serialized state instead of a list of floats.
    config.plugDoesChunks = true;
    TestPlugin plug(config);
    plug.GetParam(kCutoff)->Set(1234.0);
    ASSERT_TRUE(plug.SavePresetAsFXP(fxp.c_str()));
    // Only slot 1 is filled, so the bank also has to carry the fact that slot 0 is unused.
    ASSERT_TRUE(plug.RestorePreset(1));
    ASSERT_TRUE(plug.SaveBankAsFXB(fxb.c_str()));

    TestPlugin other(config);
    ASSERT_TRUE(other.LoadPresetFromFXP(fxp.c_str()));
    EXPECT_EQ(other.GetParam(kCutoff)->Value(), 1234.0); // the chunk is exact, not a float
    TestPlugin bank(config);
    ASSERT_TRUE(bank.LoadBankFromFXB(fxb.c_str()));
    EXPECT_STREQ(bank.GetPresetName(1), "user preset 1");
    EXPECT_STREQ(bank.GetPresetName(0), "empty");

    // A bank of the other kind would not read back into these slots.
    TestPlugin plain(MakeTestConfig("0-2", 2));
    // Both plug-ins share the same id and number of slots. The difference in chunk support alone
    // makes the load fail.
    EXPECT_FALSE(plain.LoadBankFromFXB(fxb.c_str()));
    std::remove(fxp.c_str());
    std::remove(fxb.c_str());
}

TEST(PluginAPIBase, SysExFromTheEditorTravelsOnlyInRecordsOf512Bytes)
{
    TestPlugin plug;
    std::vector<uint8_t> bytes(600, 0x42);
    bytes.front() = 0xF0;
    auto& ring = plug.GetSysExFromEditorRing();
    // A message that cannot fit a record is dropped whole, never cut: 600 and 513 bytes are too
    // long. A negative size and a null pointer are dropped as well.
    plug.SendSysexMsgFromUI(plugin::ISysEx(0, bytes.data(), 600));
    plug.SendSysexMsgFromUI(plugin::ISysEx(0, bytes.data(), 513));
    plug.SendSysexMsgFromUI(plugin::ISysEx(0, bytes.data(), -1));
    plug.SendSysexMsgFromUI(plugin::ISysEx(0, nullptr, 10));
    EXPECT_EQ(ring.Available(), 0u);

    plug.SendSysexMsgFromUI(plugin::ISysEx(7, bytes.data(), 512));
    for (int i = 0; i < 4; ++i)
        plug.SendSysexMsgFromUI(plugin::ISysEx(i, bytes.data(), 10));
    EXPECT_EQ(ring.Available(), 4u); // the fifth met a full ring
    plugin::SysExData data;
    // Records leave in the order they came, so the first one out is the full 512-byte message with
    // offset 7. What the full ring refused did not overwrite it.
    ASSERT_TRUE(ring.Pop(data));
    EXPECT_EQ(data.mOffset, 7);
    EXPECT_EQ(data.mSize, 512);
    EXPECT_EQ(data.mData[0], 0xF0);
    EXPECT_EQ(data.mData[511], 0x42);
}

TEST(PluginAPIBase, EditorRequestsAndHostDefaults)
{
    TestPlugin plug;
    // With the last argument false the request succeeds without reaching the host; with true it is
    // recorded as a resize.
    EXPECT_TRUE(plug.EditorResizeFromUI(1000, 700, false));
    EXPECT_TRUE(plug.resizes.empty());
    EXPECT_TRUE(plug.EditorResizeFromUI(1000, 700, true));
    EXPECT_EQ(plug.resizes.size(), 1u);

    const unsigned char payload[3] = {1, 2, 3};
    plug.SendArbitraryMsgFromUI(205, 4, 3, payload);
    ASSERT_EQ(plug.messages.size(), 1u);
    EXPECT_EQ(plug.messages[0].ctrlTag, 4);

    plug.DirtyParametersFromUI();
    ASSERT_EQ(plug.hostEdits.size(), static_cast<size_t>(kNumTestParams));
    // The host is given normalized values: drive's 0.25 lies at 0.5 on its curve.
    EXPECT_DOUBLE_EQ(plug.hostEdits[kDrive].normalized, 0.5);

    std::vector<int> important;
    plug.OnHostRequestingImportantParameters(3, important);
    // The first parameters count as the important ones. When the host asks for as many as there
    // are, no choice is left to make and the list stays empty.
    EXPECT_EQ(important, (std::vector<int>{0, 1, 2}));
    important.clear();
    plug.OnHostRequestingImportantParameters(kNumTestParams, important);
    EXPECT_TRUE(important.empty());
    EXPECT_TRUE(plug.OnHostRequestingSupportedViewConfiguration(0, 0));
    EXPECT_FALSE(plug.OnHostRequestingSupportedViewConfiguration(10, 0));
    char text[8] = "x";
    EXPECT_FALSE(plug.GetMidiNoteText(60, text));
    // The buffer is emptied even when there is no name for the note, so old text cannot be taken
    // for an answer.
    EXPECT_STREQ(text, "");

    std::vector<double> values;
    for (int i = 0; i < kNumTestParams; ++i)
        values.push_back(plug.GetParam(i)->Value());
    // One foreign value goes in front. The start position counts doubles, not bytes, so 1 skips
    // it, while 0 compares 99 with the gain and fails.
    values.insert(values.begin(), 99.0);
    EXPECT_TRUE(plug.CompareState(reinterpret_cast<const uint8_t*>(values.data()), 1));
    EXPECT_FALSE(plug.CompareState(reinterpret_cast<const uint8_t*>(values.data()), 0));

    plug.SendParameterValueFromAPI(kWave, 1.0, true);
    plugin::ParamIdxValue record;
    ASSERT_TRUE(plug.GetParamRing().Pop(record));
    EXPECT_EQ(record.idx, kWave);
    // The value arrived normalized, but the ring carries plain values: 1.0 on a range of 0..3 is
    // 3.
    EXPECT_EQ(record.value, 3.0);
}

TEST(PluginAPIBase, TimerForwardsProcessorMidiAndSysExThenIdles)
{
    // Declared before the plug-in, so the clock is destroyed after it and outlives its timer.
    orl::platform::ManualClock clock;
    TestPlugin plug;
    plug.OpenEditorAndLoadPage();
    // Loading the page leaves scripts behind. They are cleared so that the counts below see only
    // what the timer sends.
    plug.View().ClearScripts();
    plug.CreateTimer();
    ASSERT_NE(plug.GetTimer(), nullptr);

    plug.GetMidiMsgFromProcessorRing().Push(plugin::IMidiMsg(0, 0xB0, 7, 99));
    const uint8_t sysex[4] = {0xF0, 1, 2, 0xF7};
    plug.GetSysExFromProcessorRing().Push(plugin::SysExData(0, 4, sysex));
    // A new timer is due at once, so advancing by zero runs its first tick. That tick empties both
    // rings towards the editor and then idles. The status byte 0xB0 appears in the script as 176.
    clock.Advance(0);
    EXPECT_EQ(plug.idleTicks, 1);
    ASSERT_EQ(plug.View().Scripts().size(), 1u);
    EXPECT_EQ(plug.View().Scripts()[0], "SMMFD(176, 7, 99)");
    EXPECT_EQ(plug.sysexToUI, std::vector<int>{4});

    clock.Advance(100);
    // At one tick every 20 ms, 100 ms add five to the first.
    EXPECT_EQ(plug.idleTicks, 6);
    plug.CreateTimer(); // replaces the old one
    clock.Advance(20);
    // The new timer ticks at once and again after 20 ms, giving 6 + 2. Had the old one kept
    // running, its own tick would make it 9.
    EXPECT_EQ(plug.idleTicks, 8);
}

} // namespace
