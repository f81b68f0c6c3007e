// The Preferences dialog driven without a window: what it lists, how choices
// change the settings and devices, the MIDI input check list, OK and Cancel.
#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>

#include "hardware/MidiPortIo.h"
#include "platform/MainThreadTimer.h"
#include "standalone/IPluginAPPHost.h"
#include "standalone/MidiInputList.h"
#include "standalone/PreferencesModel.h"
#include "tests/hardware/JackServer.h"
#include "tests/standalone/JackMidiFeeder.h"
#include "tests/standalone/FakeAudioDevice.h"
#include "tests/standalone/PassThroughPlug.h"
#include "tests/standalone/StandaloneEnv.h"

namespace {

namespace fs = std::filesystem;
using orl::standalone::AudioDeviceInfo;
using orl::test::FakeAudioDevice;
using plugin::PreferencesModel;
using Items = std::vector<std::string>;

// One device records and the other plays, so a pair must be combined from both. Their rates
// overlap at 48000 and 96000 only: 44100 belongs to the input alone and must not be offered. The
// lists show the part after the colon with its leading space, so "Maker: Mic" appears as " Mic".
std::vector<AudioDeviceInfo> studioDevices()
{
    return {
        {"Maker: Mic", 4, 0, true, false, {44100, 48000, 96000}},
        {"Maker: Speakers", 0, 8, false, true, {48000, 96000}},
    };
}

// Every test here starts with a host that has read a stored settings file and tried to open the
// fake device with it. The members are declared in the order they depend on each other: the
// folder, the variable that points to it, then the host.
class PreferencesAudio : public ::testing::Test {
protected:
    // The file must be on disk and the device maker set before Init, which reads the settings;
    // otherwise the host would start on defaults.
    PreferencesAudio()
    {
        fs::create_directories(mConfig / "Orlune-FX");
        // The space after "indev=" and "outdev=" is part of the device name. Without it the stored
        // names would not equal the listed " Mic" and " Speakers".
        orl::test::writeFile(mConfig / "Orlune-FX" / "settings.ini",
                             "[audio]\ndriver=0\nindev= Mic\noutdev= Speakers\nbuffer=512\nsr=48000\n"
                             "[midi]\nindev=off\noutdev=off\n");
        mHost.SetAudioDeviceMaker([this](orl::standalone::AudioApi) {
            auto device = std::make_unique<FakeAudioDevice>(studioDevices());
            // The pointer is taken before ownership passes to the host. Each call of the maker
            // replaces it, so mDevice refers to the device made last.
            mDevice = device.get();
            return device;
        });
        mHost.SetMessageBox([this](const std::string& text, const std::string&) { mMessages.push_back(text); });
        mHost.Init();
        // Opens the stored devices now, so the tests count later openings against one that has
        // already happened.
        mHost.TryToChangeAudio();
    }

    fs::path mConfig = orl::test::freshFolder("prefs-audio");
    orl::test::ScopedEnv mXdg{"XDG_CONFIG_HOME", mConfig.c_str()};
    orl::test::ScopedEnv mNoJack{"JACK_DEFAULT_SERVER", "orl-none"}; // MIDI finds nothing
    plugin::IPluginAPPHost mHost{orl::test::MakePassThrough};
    // Not owned: the host holds the device, so this is valid only as long as the host keeps it.
    FakeAudioDevice* mDevice = nullptr;
    Items mMessages;
};

TEST_F(PreferencesAudio, OpeningListsTheDevicesAndSelectsTheStoredSettings)
{
    PreferencesModel prefs(mHost);
    prefs.Open();
    EXPECT_EQ(prefs.List(plugin::kPrefDriver)->items, (Items{"JACK", "PulseAudio", "ALSA"}));
    EXPECT_EQ(prefs.List(plugin::kPrefDriver)->selected, 0);
    EXPECT_EQ(prefs.List(plugin::kPrefAudioInput)->items, Items{" Mic"});
    EXPECT_EQ(prefs.List(plugin::kPrefAudioOutput)->items, Items{" Speakers"});
    EXPECT_EQ(prefs.List(plugin::kPrefBufferSize)->items.size(), plugin::kBufferSizeOptions.size());
    EXPECT_EQ(*prefs.List(plugin::kPrefBufferSize)->selectedText(), "512");
    // Rates of the input device that the output device also has.
    EXPECT_EQ(prefs.List(plugin::kPrefSampleRate)->items, (Items{"48000", "96000"}));
    // The rate stored in the file, which is row 0 here because 44100 was left out of the list.
    EXPECT_EQ(*prefs.List(plugin::kPrefSampleRate)->selectedText(), "48000");
    // A left channel always has a right neighbour.
    EXPECT_EQ(prefs.List(plugin::kPrefInputLeft)->items, (Items{"1", "2", "3"}));
    EXPECT_EQ(prefs.List(plugin::kPrefInputRight)->items, (Items{"1", "2", "3", "4"}));
    // Eight output channels give seven possible left channels, 1 to 7, since channel 8 has no
    // right neighbour.
    EXPECT_EQ(prefs.List(plugin::kPrefOutputLeft)->items.size(), 7u);
    // Rows count from 0 and channels from 1, so row 1 is channel 2. The file has no "out2" key, so
    // this comes from the fallback.
    EXPECT_EQ(prefs.List(plugin::kPrefOutputRight)->selected, 1);
    // This identifier has no list, and List answers with null, so a caller must check before using
    // the result for an arbitrary identifier.
    EXPECT_EQ(prefs.List(plugin::kPrefConfig), nullptr);
    EXPECT_EQ(mHost.TempState(), mHost.State());
}

TEST_F(PreferencesAudio, TheRightChannelAlwaysFollowsTheLeft)
{
    PreferencesModel prefs(mHost);
    prefs.Open();
    // Row 2 is channel 3. The right channel becomes 4, which is row 3 of its own list.
    prefs.Select(plugin::kPrefInputLeft, 2);
    EXPECT_EQ(mHost.State().mAudioInChanL, 3);
    EXPECT_EQ(mHost.State().mAudioInChanR, 4);
    EXPECT_EQ(prefs.List(plugin::kPrefInputRight)->selected, 3);
    prefs.Select(plugin::kPrefInputRight, 0); // has no effect
    EXPECT_EQ(mHost.State().mAudioInChanR, 4);
    // The refused choice is undone in the list too, so the dialog never shows a channel the state
    // does not hold.
    EXPECT_EQ(prefs.List(plugin::kPrefInputRight)->selected, 3);
    prefs.Select(plugin::kPrefOutputLeft, 5);
    EXPECT_EQ(mHost.State().mAudioOutChanL, 6);
    EXPECT_EQ(mHost.State().mAudioOutChanR, 7);
    // Row 7 would be channel 8, but the left channel is 6, so the selection returns to row 6,
    // channel 7.
    prefs.Select(plugin::kPrefOutputRight, 7);
    EXPECT_EQ(prefs.List(plugin::kPrefOutputRight)->selected, 6);
}

// Choices change only the host's state. The device is opened again once, at OK, however many audio
// settings were changed.
TEST_F(PreferencesAudio, OkAppliesChangedAudioAndWritesTheFile)
{
    PreferencesModel prefs(mHost);
    prefs.Open();
    // A baseline, because the fixture has already opened the device.
    const int opensBefore = mDevice->opened;
    prefs.Select(plugin::kPrefBufferSize, 2); // "96"
    prefs.Select(plugin::kPrefSampleRate, 1); // 96000
    EXPECT_EQ(mDevice->opened, opensBefore);  // not before OK or Apply
    EXPECT_EQ(prefs.OK(), plugin::kPrefOK);
    EXPECT_EQ(mDevice->opened, opensBefore + 1);
    EXPECT_EQ(mDevice->lastRequest.bufferFrames, 96u);
    EXPECT_EQ(mDevice->lastRequest.sampleRate, 96000u);
    // After OK the state the device runs on has caught up with the edited one.
    EXPECT_EQ(mHost.ActiveState(), mHost.State());
    const std::string file = orl::test::readFile(mHost.SettingsPath());
    // One search covers both keys, because the writer puts "sr" directly after "buffer".
    EXPECT_NE(file.find("buffer=96\nsr=96000\n"), std::string::npos) << file;

    // Nothing changed: OK opens nothing.
    prefs.Open();
    EXPECT_EQ(prefs.OK(), plugin::kPrefOK);
    EXPECT_EQ(mDevice->opened, opensBefore + 1);
}

// Apply has already opened the device with the new buffer when Cancel comes, so Cancel must
// restore the state and also open the device again with the old values.
TEST_F(PreferencesAudio, CancelRestoresTheSettingsOfTheMomentTheDialogOpened)
{
    PreferencesModel prefs(mHost);
    prefs.Open();
    // A copy, not a reference: State() gives access to the live record, which the lines below
    // change.
    const plugin::AppState opened = mHost.State();
    prefs.Select(plugin::kPrefBufferSize, 0);
    prefs.Select(plugin::kPrefMidiInChannel, 3); // no MIDI here: an empty list ignores it
    // Written straight into the state, since the empty MIDI lists offer no way to choose it.
    // Cancel has to bring this field back as well.
    mHost.State().mMidiOutChan = 4;
    prefs.Apply();
    EXPECT_EQ(mDevice->lastRequest.bufferFrames, 32u);
    EXPECT_EQ(prefs.Cancel(), plugin::kPrefCancel);
    EXPECT_EQ(mHost.State(), opened);
    ASSERT_NE(mDevice, nullptr);
    EXPECT_EQ(mDevice->lastRequest.bufferFrames, 512u); // re-opened as before
    EXPECT_TRUE(mDevice->isStreamRunning());
}

// The maker returns the same two devices for any driver, so the names alone would not show a
// reset. Moving the output to channels 4 and 5 first makes the return to 1 and 2 visible.
TEST_F(PreferencesAudio, ChangingTheDriverTakesItsFirstDevices)
{
    PreferencesModel prefs(mHost);
    prefs.Open();
    prefs.Select(plugin::kPrefOutputLeft, 3);
    prefs.Select(plugin::kPrefDriver, 2);
    EXPECT_EQ(mHost.State().mAudioDriverType, 2);
    EXPECT_EQ(mHost.State().mAudioInDev, " Mic");
    EXPECT_EQ(mHost.State().mAudioOutDev, " Speakers");
    EXPECT_EQ(mHost.State().mAudioOutChanL, 1);
    EXPECT_EQ(mHost.State().mAudioOutChanR, 2);
    EXPECT_EQ(prefs.List(plugin::kPrefDriver)->selected, 2);
}

using Feeder = orl::test::JackMidiFeeder;

// Runs against a real JACK server with two feeder ports. The server is declared first and the host
// after the feeders, so on destruction the host goes before the ports and the server it uses.
class PreferencesMidi : public ::testing::Test {
protected:
    // The host is built here and not as a member initialiser because the settings file must exist
    // first, and because a fatal assertion cannot be used in a constructor.
    void SetUp() override
    {
        ASSERT_TRUE(mServer.ready()) << mServer.output();
        fs::create_directories(mConfig / "Orlune-FX");
        // The first test relies on both MIDI names: the input entry checks all real ports, and the
        // output entry matches no port.
        orl::test::writeFile(mConfig / "Orlune-FX" / "settings.ini",
                             "[audio]\ndriver=9\n[midi]\nindev=all inputs (merged)\noutdev=gone\n");
        mHost = std::make_unique<plugin::IPluginAPPHost>(orl::test::MakePassThrough);
        mHost->SetMessageBox([this](const std::string& text, const std::string& title) {
            mMessages.push_back(text);
            EXPECT_EQ(title, "Orlune-FX");
        });
        ASSERT_TRUE(mHost->Init());
    }
    // The name is reached by reference and outlives a test, so it is cleared for the tests that
    // follow.
    void TearDown() override { orl::DirectMidiOpenInputName().clear(); }

    // Gives the index of the row with this exact name, or -1 when there is none. Callers must
    // check for -1 before converting the result to an unsigned index.
    int row(const PreferencesModel& prefs, const std::string& name) const
    {
        const auto& rows = prefs.MidiInputRows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].name == name)
                return static_cast<int>(i);
        return -1;
    }

    orl::test::JackServer mServer;
    fs::path mConfig = orl::test::freshFolder("prefs-midi");
    orl::test::ScopedEnv mXdg{"XDG_CONFIG_HOME", mConfig.c_str()};
    Feeder mA{"orl-feed-a"};
    // Held by pointer so that a test can make this port disappear while mA stays.
    std::unique_ptr<Feeder> mB = std::make_unique<Feeder>("orl-feed-b");
    // The test stands in for the program's main thread: the host's timer
    // ticks only when told, never beside the test's own calls.
    orl::platform::ManualClock mClock;
    std::unique_ptr<plugin::IPluginAPPHost> mHost;
    Items mMessages;
};

TEST_F(PreferencesMidi, TheCheckListAppliesAtOnceAndStoresWhatReallyOpened)
{
    PreferencesModel prefs(*mHost);
    prefs.Open();
    const auto& rows = prefs.MidiInputRows();
    // The virtual input and the two feeders. The check asks for at least three, so further ports
    // on the server do no harm.
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, plugin::kMidiVirtualInput);
    // The merged entry covers real ports only; the virtual input has to be checked by itself.
    EXPECT_FALSE(rows[0].checked);
    for (size_t i = 1; i < rows.size(); ++i)
        EXPECT_TRUE(rows[i].checked) << rows[i].name; // "all inputs (merged)"
    // The stored output named no port: "off", written back.
    EXPECT_EQ(*prefs.List(plugin::kPrefMidiOutput)->selectedText(), "off");
    EXPECT_EQ(mHost->State().mMidiOutDev, "off");
    // One row for "all" and one for each of the 16 MIDI channels.
    EXPECT_EQ(prefs.List(plugin::kPrefMidiInChannel)->items.size(), 17u);
    EXPECT_EQ(prefs.List(plugin::kPrefMidiInChannel)->items.front(), "all");

    // The first click rewrites the selection as the list of ports now open.
    prefs.ToggleMidiInput(0);
    EXPECT_TRUE(mHost->VirtualInputOpen());
    const Items stored = plugin::ParseMidiInputList(mHost->State().mMidiInDev.c_str());
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.front(), plugin::kMidiVirtualInput);
    EXPECT_NE(std::find(stored.begin(), stored.end(), mA.name), stored.end());
    // The tab after the name shows that another port follows it in the list. The file already
    // holds it although neither OK nor Apply was called.
    EXPECT_NE(orl::test::readFile(mHost->SettingsPath()).find("indev=virtual input\t"), std::string::npos);
    prefs.ToggleMidiInput(0);
    EXPECT_FALSE(mHost->VirtualInputOpen());
    EXPECT_TRUE(mMessages.empty());
}

// Both cases click a port that has just vanished. Only the name held by the hardware link differs,
// and that decides which message appears.
TEST_F(PreferencesMidi, APortThatDoesNotOpenIsUncheckedWithTheMessageThatFits)
{
    struct Case {
        bool heldByHardwareLink;
        const char* message;
    };
    const Case cases[] = {{false, plugin::kMidiPortFailedMessage}, {true, plugin::kMidiPortHeldMessage}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heldByHardwareLink);
        mB.reset(); // JACK client names are unique: the old one goes first
        mB = std::make_unique<Feeder>("orl-feed-b");
        mHost->State().mMidiInDev = mA.name;
        // The fixture's merged entry would have mB checked from the start. Selecting mA alone, in
        // the state and in the host, leaves mB's row unchecked for the click.
        mHost->SelectMIDIDevice(plugin::kInput, mA.name);
        PreferencesModel prefs(*mHost);
        prefs.Open();
        const int b = row(prefs, mB->name);
        ASSERT_GE(b, 0);
        ASSERT_FALSE(prefs.MidiInputRows()[static_cast<size_t>(b)].checked);
        // Must come before mB is reset, because it reads the name from mB.
        orl::DirectMidiOpenInputName() = c.heldByHardwareLink ? mB->name : "";
        mB.reset(); // the port goes before the click
        // Drops anything reported so far, so the comparison below sees exactly the one message of
        // this click.
        mMessages.clear();
        prefs.ToggleMidiInput(b);
        EXPECT_FALSE(prefs.MidiInputRows()[static_cast<size_t>(b)].checked);
        EXPECT_EQ(mMessages, Items{c.message});
        // The port that failed is not added to the stored selection, which still names mA alone.
        EXPECT_EQ(mHost->State().mMidiInDev, mA.name);
    }
}

TEST_F(PreferencesMidi, AnOutputPortThatIsGoneIsStoredAsOff)
{
    // A virtual input of another JACK client is a place to send to, so the host lists it among its
    // outputs, named "client:port".
    RtMidiIn sink(RtMidi::UNIX_JACK, "orl-sink");
    sink.openVirtualPort("in");
    PreferencesModel prefs(*mHost);
    prefs.Open();
    const Items& outputs = prefs.List(plugin::kPrefMidiOutput)->items;
    const auto it = std::find(outputs.begin(), outputs.end(), "orl-sink:in");
    ASSERT_NE(it, outputs.end());
    // Kept so that the same row can be chosen again after its port has gone.
    const int index = static_cast<int>(it - outputs.begin());
    prefs.Select(plugin::kPrefMidiOutput, index);
    EXPECT_EQ(mHost->State().mMidiOutDev, "orl-sink:in");
    EXPECT_TRUE(mMessages.empty());

    // Chosen after the port went: no port of that name, so the output is off.
    sink.closePort();
    prefs.Select(plugin::kPrefMidiOutput, index);
    EXPECT_EQ(mHost->State().mMidiOutDev, "off");
    EXPECT_NE(orl::test::readFile(mHost->SettingsPath()).find("outdev=off\n"), std::string::npos);

    // In this list the row equals the stored channel number, so row 16 stores 16. The audio
    // channel lists differ: there row 2 stores 3.
    prefs.Select(plugin::kPrefMidiOutChannel, 16);
    EXPECT_EQ(mHost->State().mMidiOutChan, 16);
}

} // namespace
