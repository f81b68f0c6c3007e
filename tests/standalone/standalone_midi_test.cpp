// The standalone host's MIDI: merged inputs from JACK MIDI ports of the test's
// own, the virtual ports, the output port, and what the callback queues.
#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "hardware/MidiPortIo.h"
#include "platform/MainThreadTimer.h"
#include "standalone/IPluginAPPHost.h"
#include "standalone/MidiInputList.h"
#include "tests/hardware/JackServer.h"
#include "tests/standalone/JackMidiFeeder.h"
#include "tests/standalone/PassThroughPlug.h"
#include "tests/standalone/StandaloneEnv.h"

namespace {

namespace fs = std::filesystem;
using orl::test::PassThroughPlug;
using plugin::IMidiMsg;
using plugin::IPluginAPPHost;
using plugin::SysExData;
using Bytes = std::vector<unsigned char>;

using Feeder = orl::test::JackMidiFeeder;

// Pops what the host's callback queued (the test stands in for the audio thread).
template <typename T>
std::vector<T> drain(plugin::IPluginQueue<T>& ring, size_t wanted)
{
    std::vector<T> items;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    T item;
    while (items.size() < wanted && std::chrono::steady_clock::now() < deadline) {
        if (ring.Pop(item))
            items.push_back(item);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return items;
}

class StandaloneJackMidi : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mServer.ready()) << mServer.output();
        fs::create_directories(mConfig / "Orlune-FX");
    }

    // A host with no audio device: MIDI only.
    std::unique_ptr<IPluginAPPHost> startHost(const std::string& midiIn, const std::string& midiOut,
                                              bool plugSendsMidi = false)
    {
        orl::test::writeFile(mConfig / "Orlune-FX" / "settings.ini",
                             "[audio]\ndriver=9\n[midi]\nindev=" + midiIn + "\noutdev=" + midiOut + "\n");
        auto host = std::make_unique<IPluginAPPHost>([plugSendsMidi](const plugin::InstanceInfo& info) {
            return std::make_unique<PassThroughPlug>(info, plugSendsMidi);
        });
        EXPECT_TRUE(host->Init());
        return host;
    }

    orl::test::JackServer mServer;
    fs::path mConfig = orl::test::freshFolder("midi-config");
    orl::test::ScopedEnv mXdg{"XDG_CONFIG_HOME", mConfig.c_str()};
    // The test stands in for the program's main thread: the host's timer
    // ticks only when told, never beside the test's own calls.
    orl::platform::ManualClock mClock;
};

TEST_F(StandaloneJackMidi, InputsFromTwoPortsAreMergedAndAPortThatDisappearsCostsOnlyItself)
{
    Feeder a("orl-feed-a");
    auto b = std::make_unique<Feeder>("orl-feed-b");
    auto host = startHost(a.name + "\t\t" + b->name, "off");
    EXPECT_EQ(host->OpenMergedInputNames(), (std::vector<std::string>{a.name, b->name}));
    auto& plug = static_cast<PassThroughPlug&>(*host->GetPlug());

    ASSERT_TRUE(a.waitUntilRead());
    ASSERT_TRUE(b->waitUntilRead());
    a.send({0x90, 60, 100});
    b->send({0xB3, 7, 64});
    b->send({0xC0, 5}); // two bytes: the third reads 0
    const auto midi = drain(plug.GetDeviceMidiRing(), 3);
    ASSERT_EQ(midi.size(), 3u);
    int notes = 0;
    int controls = 0;
    for (const IMidiMsg& msg : midi) {
        EXPECT_EQ(msg.mOffset, 0);
        if (msg.mStatus == 0x90 && msg.mData1 == 60 && msg.mData2 == 100)
            ++notes;
        if (msg.mStatus == 0xB3 && msg.mData1 == 7 && msg.mData2 == 64)
            ++controls;
        if (msg.mStatus == 0xC0) {
            EXPECT_EQ(msg.mData2, 0);
        }
    }
    EXPECT_EQ(notes, 1);
    EXPECT_EQ(controls, 1);

    a.send({0xF0, 0x41, 0x32, 0x00, 0x01, 0xF7});
    const auto sysex = drain(plug.GetDeviceSysExRing(), 1);
    ASSERT_EQ(sysex.size(), 1u);
    EXPECT_EQ(sysex[0].mSize, 6);
    EXPECT_EQ(sysex[0].mData[1], 0x41);

    // Port B goes away with its client.
    b.reset();
    a.send({0x80, 60, 0});
    ASSERT_EQ(drain(plug.GetDeviceMidiRing(), 1).size(), 1u);
    host->ProbeMidiIO();
    const auto& names = host->MidiInputNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), a.name), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "orl-feed-b:out"), 0);
    // Applying the stored pair again keeps A, skips B, and reports success for A.
    EXPECT_TRUE(host->SelectMIDIDevice(plugin::kInput, a.name + "\torl-feed-b:out"));
    EXPECT_EQ(host->OpenMergedInputNames(), std::vector<std::string>{a.name});
    ASSERT_TRUE(a.waitUntilRead());
    a.send({0x90, 61, 1});
    EXPECT_EQ(drain(plug.GetDeviceMidiRing(), 1).size(), 1u);

    // When B returns, applying the pair again opens it afresh.
    b = std::make_unique<Feeder>("orl-feed-b");
    EXPECT_TRUE(host->SelectMIDIDevice(plugin::kInput, a.name + "\t" + b->name));
    EXPECT_EQ(host->OpenMergedInputNames(), (std::vector<std::string>{a.name, b->name}));
    ASSERT_TRUE(b->waitUntilRead());
    b->send({0x92, 62, 2});
    const auto back = drain(plug.GetDeviceMidiRing(), 1);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].mStatus, 0x92);
}

// The MKS-80 link's own ports are no MIDI device of the program: taking its
// input from them, or sending to them, would make a loop.
TEST_F(StandaloneJackMidi, TheLinksOwnPortsAreNotOffered)
{
    Feeder unit("orl-unit");
    RtMidiIn unitIn(RtMidi::UNIX_JACK, "orl-unit-rx");
    unitIn.openVirtualPort("in");
    orl::MidiPortIo link(orl::MidiPortIo::linkFor(RtMidi::UNIX_JACK));
    ASSERT_TRUE(link.openInputByName(unit.name));
    ASSERT_TRUE(link.openOutputByName("orl-unit-rx:in"));
    auto host = startHost("off", "off");
    for (const auto* names : {&host->MidiInputNames(), &host->MidiOutputNames()}) {
        EXPECT_EQ(std::count_if(names->begin(), names->end(), orl::IsOwnLinkPort), 0);
    }
    const auto& inputs = host->MidiInputNames();
    EXPECT_EQ(std::count(inputs.begin(), inputs.end(), unit.name), 1) << "other ports stay";
    const auto& outputs = host->MidiOutputNames();
    EXPECT_EQ(std::count(outputs.begin(), outputs.end(), "orl-unit-rx:in"), 1);
}

TEST_F(StandaloneJackMidi, SelectionsOpenAndCloseOnlyWhatChanges)
{
    Feeder a("orl-feed-a");
    Feeder b("orl-feed-b");
    auto host = startHost("off", "off");
    std::vector<std::string> opened;

    host->SelectMIDIInputs({a.name, b.name}, &opened);
    EXPECT_EQ(opened, (std::vector<std::string>{a.name, b.name}));
    host->SelectMIDIInputs({plugin::kMidiVirtualInput, b.name}, &opened);
    EXPECT_EQ(opened, (std::vector<std::string>{plugin::kMidiVirtualInput, b.name}));
    EXPECT_TRUE(host->VirtualInputOpen());
    EXPECT_EQ(host->OpenMergedInputNames(), std::vector<std::string>{b.name});

    // Something sent to the virtual port arrives.
    RtMidiOut toVirtual(RtMidi::UNIX_JACK, "orl-to-virtual");
    unsigned port = 0;
    while (port < toVirtual.getPortCount() && toVirtual.getPortName(port).find(":To Orlune-FX") == std::string::npos)
        ++port;
    ASSERT_LT(port, toVirtual.getPortCount());
    const std::string virtualName = toVirtual.getPortName(port);
    toVirtual.openPort(port);
    ASSERT_TRUE(orl::test::JackServer::waitUntilConnectionRuns(virtualName));
    Bytes note = {0x91, 64, 90};
    toVirtual.sendMessage(&note);
    auto& plug = static_cast<PassThroughPlug&>(*host->GetPlug());
    const auto midi = drain(plug.GetDeviceMidiRing(), 1);
    ASSERT_EQ(midi.size(), 1u);
    EXPECT_EQ(midi[0].mStatus, 0x91);

    // "all inputs (merged)" takes every port there is, without the virtual one.
    EXPECT_TRUE(host->SelectMIDIDevice(plugin::kInput, plugin::kMidiAllInputs));
    EXPECT_FALSE(host->VirtualInputOpen());
    const auto all = host->OpenMergedInputNames();
    EXPECT_NE(std::find(all.begin(), all.end(), a.name), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), b.name), all.end());

    // "off" and "" close everything; "" is stored as "off".
    host->State().mMidiInDev = "";
    EXPECT_TRUE(host->SelectMIDIDevice(plugin::kInput, ""));
    EXPECT_TRUE(host->OpenMergedInputNames().empty());
    EXPECT_EQ(host->State().mMidiInDev, "off");
    EXPECT_NE(orl::test::readFile(host->SettingsPath()).find("[midi]\nindev=off\n"), std::string::npos);
}

// Each JACK client opened is a process thread libjack may give up on and start
// all the same: listing ports and resolving names open none, only a port's own
// object does.
TEST_F(StandaloneJackMidi, ListingPortsOpensNoClient)
{
    Feeder a("orl-feed-a");
    auto host = startHost("off", "off");
    const orl::test::JackClientOpenings openings;
    ASSERT_TRUE(openings.ready());
    for (int round = 0; round < 3; ++round) {
        host->ProbeMidiIO();
        const auto& inputs = host->MidiInputNames();
        EXPECT_NE(std::find(inputs.begin(), inputs.end(), a.name), inputs.end());
        EXPECT_GE(host->GetMIDIPortNumber(plugin::kInput, a.name), 2);
        EXPECT_EQ(host->GetMIDIPortNumber(plugin::kInput, "orl-no-such:port"), -1);
    }
    EXPECT_TRUE(openings.names().empty()) << openings.names().front();

    std::vector<std::string> opened;
    host->SelectMIDIInputs({a.name}, &opened);
    host->SelectMIDIInputs({a.name}, &opened);
    EXPECT_EQ(opened, std::vector<std::string>{a.name});
    EXPECT_EQ(openings.names().size(), 1u); // the port's own object
}

TEST_F(StandaloneJackMidi, OutputPortNamesResolveAndTheEffectsBuildSendsNothing)
{
    RtMidiIn sink(RtMidi::UNIX_JACK, "orl-sink");
    sink.openVirtualPort("in");
    sink.ignoreTypes(false, false, false);

    // A settings file without a [midi] section names no port: the output becomes "off".
    orl::test::writeFile(mConfig / "Orlune-FX" / "settings.ini", "[audio]\ndriver=9\n");
    IPluginAPPHost plain(orl::test::MakePassThrough);
    ASSERT_TRUE(plain.Init());
    EXPECT_EQ(plain.State().mMidiInDev, "no input"); // an unknown single input stays stored
    EXPECT_EQ(plain.State().mMidiOutDev, "off");
    EXPECT_EQ(plain.GetMIDIPortNumber(plugin::kOutput, "off"), 0);
    EXPECT_EQ(plain.GetMIDIPortNumber(plugin::kOutput, plugin::kMidiVirtualOutput), 1);
    EXPECT_EQ(plain.GetMIDIPortNumber(plugin::kInput, plugin::kMidiVirtualInput), 1);
    EXPECT_EQ(plain.GetMIDIPortNumber(plugin::kOutput, "nothing"), -1);
    EXPECT_GE(plain.GetMIDIPortNumber(plugin::kOutput, "orl-sink:in"), 2);

    // The effects configuration declares no MIDI output: an open port receives nothing.
    ASSERT_TRUE(plain.SelectMIDIDevice(plugin::kOutput, "orl-sink:in"));
    EXPECT_FALSE(plain.GetPlug()->SendMidiMsg(IMidiMsg(0, 0x90, 60, 100)));

    // A configuration with MIDI output sends three bytes at once, and SysEx whole.
    auto host = startHost("off", "orl-sink:in", true);
    ASSERT_TRUE(orl::test::JackServer::waitUntilConnectionRuns("orl-sink:in"));
    ASSERT_TRUE(host->GetPlug()->SendMidiMsg(IMidiMsg(0, 0xC2, 5, 0)));
    const uint8_t bytes[] = {0xF0, 0x41, 0x10, 0xF7};
    ASSERT_TRUE(host->GetPlug()->SendSysEx(plugin::ISysEx(0, bytes, 4)));
    EXPECT_FALSE(host->GetPlug()->SendSysEx(plugin::ISysEx(0, bytes, 0)));
    Bytes received;
    std::vector<Bytes> messages;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (messages.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        sink.getMessage(&received);
        if (received.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        else
            messages.push_back(received);
    }
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], (Bytes{0xC2, 5, 0}));
    EXPECT_EQ(messages[1], (Bytes{0xF0, 0x41, 0x10, 0xF7}));
}

TEST(StandaloneMidiCallback, QueuesShortMessagesAndSysExAndDropsWhatDoesNotFit)
{
    const fs::path config = orl::test::freshFolder("callback-config");
    orl::test::ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
    IPluginAPPHost host(orl::test::MakePassThrough);
    host.SetNoIO(true);
    ASSERT_TRUE(host.Init());
    auto& plug = *host.GetPlug();
    auto deliver = [&](Bytes bytes) { IPluginAPPHost::MIDICallback(0.0, &bytes, &host); };

    for (int i = 0; i < 33; ++i)
        deliver({0x90, static_cast<unsigned char>(i), 1});
    EXPECT_EQ(plug.GetDeviceMidiRing().Available(), 32u); // the 33rd is dropped
    deliver({});
    deliver({0x01, 0x02, 0x03, 0x04}); // four bytes travel as SysEx, whatever they are
    deliver(Bytes(512, 0x42));
    deliver(Bytes(513, 0x42)); // too long
    for (int i = 0; i < 3; ++i)
        deliver({0xF0, 0x7E, 0x00, 0xF7});
    EXPECT_EQ(plug.GetDeviceSysExRing().Available(), 4u); // capacity 4: the last is dropped
    SysExData record;
    ASSERT_TRUE(plug.GetDeviceSysExRing().Pop(record));
    EXPECT_EQ(record.mSize, 4);
    EXPECT_EQ(record.mData[3], 0x04);
    ASSERT_TRUE(plug.GetDeviceSysExRing().Pop(record));
    EXPECT_EQ(record.mSize, 512);
}

TEST(StandaloneMidiInputList, ParsesAndEncodesTheSelectionForms)
{
    struct Case {
        const char* text;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"", {}},
        {"off", {}},
        {"port A", {"port A"}},
        {"port A\t", {"port A"}},
        {"port A\t\tport B", {"port A", "port B"}},
        {"virtual input\tport A", {"virtual input", "port A"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plugin::ParseMidiInputList(c.text), c.names) << c.text;
    EXPECT_TRUE(plugin::ParseMidiInputList(nullptr).empty());
    EXPECT_EQ(plugin::EncodeMidiInputList({}), "off");
    EXPECT_EQ(plugin::EncodeMidiInputList({"virtual input", "port A"}), "virtual input\tport A");
}

} // namespace

namespace {

// Two MIDI threads deliver at once while the audio thread drains: the callback's
// mutex keeps the ring's single-producer rule, and each port's order survives.
TEST(StandaloneMidiCallbackConcurrent, TwoPortsDeliverWhileTheAudioThreadDrains)
{
    const fs::path config = orl::test::freshFolder("concurrent-config");
    orl::test::ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
    IPluginAPPHost host(orl::test::MakePassThrough);
    host.SetNoIO(true);
    ASSERT_TRUE(host.Init());
    auto& ring = host.GetPlug()->GetDeviceMidiRing();
    constexpr int kPerPort = 2000;

    std::atomic<bool> done{false};
    std::vector<IMidiMsg> received;
    std::thread audio([&] {
        IMidiMsg msg;
        while (!done.load() || ring.Available() > 0) {
            while (ring.Pop(msg))
                received.push_back(msg);
            std::this_thread::yield();
        }
    });
    auto port = [&](unsigned char status) {
        for (int i = 0; i < kPerPort; ++i) {
            Bytes bytes = {status, static_cast<unsigned char>(i & 0x7F), static_cast<unsigned char>(i >> 7)};
            IPluginAPPHost::MIDICallback(0.0, &bytes, &host);
            if (i % 16 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    };
    std::thread first(port, 0x90);
    std::thread second(port, 0x91);
    first.join();
    second.join();
    done = true;
    audio.join();

    // A full ring drops; what arrives is in order per port.
    int last[2] = {-1, -1};
    for (const IMidiMsg& msg : received) {
        const int index = msg.mData1 | (msg.mData2 << 7);
        int& previous = last[msg.mStatus & 1];
        ASSERT_GT(index, previous);
        previous = index;
    }
    EXPECT_GT(received.size(), 0u);
    EXPECT_LE(received.size(), static_cast<size_t>(2 * kPerPort));
}

} // namespace
