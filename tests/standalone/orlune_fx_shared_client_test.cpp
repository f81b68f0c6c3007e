// Orlune-FX on JACK is one client: its audio stream and both directions of its
// MKS-80 link put their ports on "Orlune-FX", whichever of them comes first,
// and each outlives the other's closing and reopening. Every JACK client is
// woken on every cycle, so a second one would double the program's idle cost.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <rtmidi/RtMidi.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "hardware/JackSharedClient.h"
#include "hardware/MidiPortIo.h"
#include "hardware/Mks80Sysex.h"
#include "instrument/OrluneFx.h"
#include "instrument/PageMessages.h"
#include "platform/HeadlessWebView.h"
#include "platform/MainThreadTimer.h"
#include "standalone/IPluginAPPHost.h"
#include "standalone/MakePlug.h"
#include "tests/hardware/JackServer.h"
#include "tests/standalone/JackMidiFeeder.h"
#include "tests/hardware/Mks80TestBytes.h"
#include "tests/standalone/StandaloneEnv.h"
#include "tests/support/PageScripts.h"

namespace {

namespace fs = std::filesystem;
using plugin::IPluginAPPHost;
using Bytes = std::vector<unsigned char>;

constexpr const char* kClient = IPluginAPPHost::kAudioClientName;
// The status line's words for the stand-in unit's ports while they are away,
// alone and in the notice of a server that stopped.
constexpr const char* kUnitAway = "The MKS-80's MIDI output \"orl-unit-rx:in\" and input \"orl-unit:out\" are not "
                                  "there now; they are opened again when they return.";
constexpr const char* kServerAndUnitAway =
    "The JACK server stopped: no sound and no MKS-80 until the input \"system\", the output \"system\" and the "
    "MKS-80's output \"orl-unit-rx:in\" and input \"orl-unit:out\" are back; they are opened again then.";

// A client of the test's own that looks at the graph.
class GraphProbe {
public:
    GraphProbe() { mClient = jack_client_open("orl-graph-probe", JackNoStartServer, nullptr); }
    ~GraphProbe()
    {
        if (mClient != nullptr)
            jack_client_close(mClient);
    }
    bool ok() const { return mClient != nullptr; }

    std::vector<std::string> ports(const std::string& pattern, const char* type = nullptr) const
    {
        std::vector<std::string> names;
        if (const char** found = jack_get_ports(mClient, pattern.c_str(), type, 0)) {
            for (const char** p = found; *p != nullptr; ++p)
                names.emplace_back(*p);
            jack_free(found);
        }
        return names;
    }
    bool clientExists(const char* name) const
    {
        char* uuid = jack_get_uuid_for_client_name(mClient, name);
        if (uuid != nullptr)
            jack_free(uuid);
        return uuid != nullptr;
    }
    // The clients that hold ports, but the test's own.
    std::set<std::string> clientsWithPorts() const
    {
        std::set<std::string> clients;
        for (const std::string& port : ports(".*"))
            clients.insert(port.substr(0, port.find(':')));
        return clients;
    }
    bool connected(const std::string& port) const
    {
        jack_port_t* handle = jack_port_by_name(mClient, port.c_str());
        return handle != nullptr && jack_port_connected(handle) > 0;
    }

private:
    jack_client_t* mClient = nullptr;
};

// An MKS-80 stand-in: the link reads "orl-unit:out" and writes "orl-unit-rx:in".
struct Unit {
    Unit() : rx(RtMidi::UNIX_JACK, "orl-unit-rx")
    {
        rx.openVirtualPort("in");
        rx.ignoreTypes(false, true, true);
    }
    orl::test::JackMidiFeeder tx{"orl-unit"};
    RtMidiIn rx;
    std::string rxName = "orl-unit-rx:in";
};

Bytes receivedBy(RtMidiIn& in)
{
    Bytes message;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (message.empty() && std::chrono::steady_clock::now() < deadline) {
        in.getMessage(&message);
        if (message.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return message;
}

Bytes polledFrom(orl::MidiPortIo& link)
{
    Bytes message;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!link.poll(message) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return message;
}

class OrluneFxSharedJackClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mServer.ready()) << mServer.output();
        ASSERT_TRUE(mProbe->ok());
        fs::create_directories(mConfig / "Orlune-FX");
        orl::test::writeFile(mConfig / "Orlune-FX" / "settings.ini",
                             "[audio]\ndriver=0\nindev=system\noutdev=system\nbuffer=256\nsr=48000\n"
                             "[midi]\nindev=off\noutdev=off\n");
    }

    orl::MidiPortIo& link() { return static_cast<OrluneFx&>(*mHost->GetPlug()).hardwareLink().midiPorts(); }

    // The link's ports open and carrying a message each way, and the audio
    // stream on the same client as it should be (running or not).
    void expectOneClient(bool audioRuns, const char* when)
    {
        SCOPED_TRACE(when);
        EXPECT_EQ(mProbe->clientsWithPorts(), (std::set<std::string>{"system", "orl-unit", "orl-unit-rx", kClient}));
        for (const char* other : {orl::MidiPortIo::kClientName, "Orlune-01", "Orlune-FX-01"})
            EXPECT_FALSE(mProbe->clientExists(other)) << other;
        EXPECT_EQ(mProbe->ports(std::string("^") + kClient + ":", JACK_DEFAULT_MIDI_TYPE).size(), 2u);
        EXPECT_EQ(mProbe->ports(std::string("^") + kClient + ":", JACK_DEFAULT_AUDIO_TYPE).size(),
                  audioRuns ? 4u : 0u);
        EXPECT_EQ(mHost->GetAudioDevice() != nullptr && mHost->GetAudioDevice()->isStreamRunning(), audioRuns);
        // A connection shows in the graph from the cycle after it was made.
        if (audioRuns) {
            EXPECT_TRUE(orl::test::JackServer::waitUntilConnectionRuns(std::string(kClient) + ":outport 0"));
        }

        ASSERT_TRUE(link().isInputOpen());
        ASSERT_TRUE(link().isOutputOpen());
        ASSERT_TRUE(mUnit->tx.waitUntilRead());
        mUnit->tx.send({0xF0, 0x41, 0x01, 0xF7});
        EXPECT_EQ(polledFrom(link()), (Bytes{0xF0, 0x41, 0x01, 0xF7}));
        ASSERT_TRUE(orl::test::JackServer::waitUntilConnectionRuns(mUnit->rxName));
        const Bytes note = {0x90, 60, 100};
        ASSERT_TRUE(link().send(note.data(), note.size()));
        EXPECT_EQ(receivedBy(mUnit->rx), note);
    }

    // Clients of a server that went away are never called again: kept, unused,
    // until the process ends.
    void AbandonClients()
    {
        static auto* probes = new std::vector<std::unique_ptr<GraphProbe>>; // reachable, never destroyed
        static auto* units = new std::vector<std::unique_ptr<Unit>>;
        probes->push_back(std::move(mProbe));
        units->push_back(std::move(mUnit));
    }
    // Made under the process's JACK client lock: the program may still hold
    // clients of the server that went away.
    void MakeClients()
    {
        const auto lock = orl::JackSharedClient::openLock();
        mProbe = std::make_unique<GraphProbe>();
        mUnit = std::make_unique<Unit>();
    }
    // The program's 20 ms ticks, in real time, until done() or 10 s.
    template <typename Predicate>
    bool TickUntil(Predicate done)
    {
        for (int i = 0; i < 500 && !done(); ++i) {
            mClock.Advance(20);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    }

    orl::test::JackServer mServer;
    std::unique_ptr<GraphProbe> mProbe = std::make_unique<GraphProbe>();
    std::unique_ptr<Unit> mUnit = std::make_unique<Unit>();
    fs::path mConfig = orl::test::freshFolder("fx-shared-client");
    orl::test::ScopedEnv mXdg{"XDG_CONFIG_HOME", mConfig.c_str()};
    orl::platform::ManualClock mClock; // the plug-in's tick would take the link's input
    std::unique_ptr<IPluginAPPHost> mHost = std::make_unique<IPluginAPPHost>(plugin::MakePlug);
};

TEST_F(OrluneFxSharedJackClient, TheLinkOpenedFirstIsJoinedByTheAudioAndOutlivesItsRestarts)
{
    ASSERT_TRUE(mHost->Init());
    ASSERT_TRUE(link().openInputByName(mUnit->tx.name));
    ASSERT_TRUE(link().openOutputByName(mUnit->rxName));
    expectOneClient(false, "the link alone");

    ASSERT_TRUE(mHost->TryToChangeAudio());
    expectOneClient(true, "the audio joined");

    mHost->CloseAudio();
    expectOneClient(false, "the audio closed");
    ASSERT_TRUE(mHost->TryToChangeAudio());
    expectOneClient(true, "the audio reopened");

    // Another driver type and back: the JACK device itself goes and comes.
    mHost->State().mAudioDriverType = 2;
    mHost->TryToChangeAudioDriverType();
    mHost->State().mAudioDriverType = 0;
    ASSERT_TRUE(mHost->TryToChangeAudioDriverType());
    ASSERT_TRUE(mHost->TryToChangeAudio());
    expectOneClient(true, "after a driver switch");

    // The preferences and the link's own list offer none of the link's ports.
    mHost->ProbeMidiIO();
    const std::vector<std::string> lists[] = {mHost->MidiInputNames(), mHost->MidiOutputNames(),
                                              link().inputPortNames(), link().outputPortNames()};
    for (const auto& names : lists) {
        EXPECT_EQ(std::count_if(names.begin(), names.end(),
                                [](const std::string& n) { return n.rfind(std::string(kClient) + ":", 0) == 0; }),
                  0);
    }
    const auto inputs = link().inputPortNames();
    EXPECT_NE(std::find(inputs.begin(), inputs.end(), mUnit->tx.name), inputs.end()) << "other ports stay";
}

TEST_F(OrluneFxSharedJackClient, TheAudioOpenedFirstIsJoinedByTheLinkAndOutlivesIt)
{
    ASSERT_TRUE(mHost->Init());
    ASSERT_TRUE(mHost->TryToChangeAudio());
    ASSERT_TRUE(link().openInputByName(mUnit->tx.name));
    ASSERT_TRUE(link().openOutputByName(mUnit->rxName));
    expectOneClient(true, "the link joined");

    link().closeInput();
    link().closeOutput();
    EXPECT_TRUE(mProbe->ports(std::string("^") + kClient + ":", JACK_DEFAULT_MIDI_TYPE).empty());
    const uint32_t before = mHost->ProcessedSamples();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (mHost->ProcessedSamples() == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(mHost->ProcessedSamples(), before) << "the stream stopped with the link";
    EXPECT_TRUE(mProbe->connected(std::string(kClient) + ":outport 0"));

    // The program gone, the client goes with its last user.
    mHost.reset();
    EXPECT_FALSE(mProbe->clientExists(kClient));
}

// Users restart their JACK server (another rate, another interface): the
// program says so in its window, touches nothing of the clients the server
// shut down (the Preferences' listings and the link's looks included), and
// plays again by itself when it returns, its link reopened on the same client.
TEST_F(OrluneFxSharedJackClient, TheAudioAndTheLinkComeBackByThemselvesAfterTheServerRestarts)
{
    ASSERT_TRUE(mHost->Init());
    ASSERT_TRUE(mHost->TryToChangeAudio());
    auto& fx = static_cast<OrluneFx&>(*mHost->GetPlug());
    fx.HandleMidiPortSelect(R"({"direction":"in","name":")" + mUnit->tx.name + "\"}");
    fx.HandleMidiPortSelect(R"({"direction":"out","name":")" + mUnit->rxName + "\"}");
    expectOneClient(true, "before the restarts");
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal == SIGTERM ? "TERM" : "KILL");
        AbandonClients();
        mServer.kill(signal);
        EXPECT_TRUE(TickUntil([&] {
            return !mHost->GetAudioDevice()->isStreamRunning() && !link().isInputOpen() && !link().isOutputOpen();
        }));
        for (int i = 0; i < 60; ++i) { // a second of looks at a server that is away
            mClock.Advance(20);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        mHost->ProbeMidiIO(); // the Preferences' listings
        EXPECT_NE(mHost->AudioProblem().find("The JACK server stopped"), std::string::npos) << mHost->AudioProblem();
        EXPECT_EQ(fx.statusNotices().text(IPluginAPPHost::kAudioNoticeKey), kServerAndUnitAway)
            << "the window's status line says it, the MKS-80's ports included";
        EXPECT_EQ(mHost->AudioProblem(), mHost->StoppedStreamNotice()) << "the Preferences' status, the audio's own";
        EXPECT_NE(mHost->AudioStatus().find("\"system\""), std::string::npos) << "names the devices it waits for";
        EXPECT_EQ(mHost->State().mAudioOutDev, "system") << "the stored devices stay";

        ASSERT_TRUE(mServer.restart()) << mServer.output();
        MakeClients();
        ASSERT_TRUE(TickUntil([&] {
            return mHost->GetAudioDevice()->isStreamRunning() && link().isInputOpen() && link().isOutputOpen();
        })) << mHost->AudioStatus();
        EXPECT_TRUE(mHost->AudioProblem().empty());
        EXPECT_EQ(fx.statusNotices().text(IPluginAPPHost::kAudioNoticeKey), "") << "the notice goes with the fault";
        EXPECT_EQ(fx.statusNotices().text(OrluneFx::kLinkNoticeKey), "");
        expectOneClient(true, "after the restart");
    }
}

// The server comes back but the unit does not (it is switched off, or its
// interface is not up yet): the status line still names its ports, outside
// the MIDI panel, until they are back.
TEST_F(OrluneFxSharedJackClient, AfterTheServerReturnsTheStatusLineNamesTheUnitsPortsUntilTheyAreBack)
{
    ASSERT_TRUE(mHost->Init());
    ASSERT_TRUE(mHost->TryToChangeAudio());
    auto& fx = static_cast<OrluneFx&>(*mHost->GetPlug());
    fx.HandleMidiPortSelect(R"({"direction":"in","name":")" + mUnit->tx.name + "\"}");
    fx.HandleMidiPortSelect(R"({"direction":"out","name":")" + mUnit->rxName + "\"}");
    expectOneClient(true, "before the stop");
    AbandonClients();
    mServer.kill(SIGTERM);
    ASSERT_TRUE(TickUntil([&] {
        return fx.statusNotices().text(IPluginAPPHost::kAudioNoticeKey) == kServerAndUnitAway;
    })) << fx.statusNotices().text(IPluginAPPHost::kAudioNoticeKey);

    ASSERT_TRUE(mServer.restart()) << mServer.output();
    {
        const auto lock = orl::JackSharedClient::openLock();
        mProbe = std::make_unique<GraphProbe>();
    }
    ASSERT_TRUE(TickUntil([&] { return mHost->GetAudioDevice()->isStreamRunning(); })) << mHost->AudioStatus();
    EXPECT_TRUE(TickUntil([&] { return fx.statusNotices().text(IPluginAPPHost::kAudioNoticeKey).empty(); }));
    EXPECT_EQ(fx.statusNotices().text(OrluneFx::kLinkNoticeKey), kUnitAway) << "the unit is not back";

    mUnit = std::make_unique<Unit>();
    ASSERT_TRUE(TickUntil([&] { return link().isInputOpen() && link().isOutputOpen(); }));
    EXPECT_EQ(fx.statusNotices().text(OrluneFx::kLinkNoticeKey), "");
    expectOneClient(true, "the unit back");
}

// A bulk dump the unit is sending when its road goes ends at once and says
// what went: its port, or the JACK server. Not after the unit's time-out,
// blaming the unit.
TEST_F(OrluneFxSharedJackClient, ABulkDumpCutOffSaysWhatStoppedIt)
{
    ASSERT_TRUE(mHost->Init());
    auto& fx = static_cast<OrluneFx&>(*mHost->GetPlug());
    fx.OpenWindow(nullptr);
    auto* view = dynamic_cast<plugin::HeadlessWebView*>(fx.GetPlatformPart());
    ASSERT_TRUE(view != nullptr && view->FinishLoading());
    const auto failures = [&] {
        std::vector<std::string> found;
        for (const std::string& text : orl::test::DecodedPageMessages(view->Scripts(), orl::kMsgActionResult)) {
            const nlohmann::json reply = nlohmann::json::parse(text, nullptr, false);
            if (reply.value("operation", "") == "requestMksBulkDump" && reply.value("status", "") == "error")
                found.push_back(reply.value("message", ""));
        }
        return found;
    };
    const auto startDump = [&](orl::test::JackMidiFeeder& unit, int blocks) {
        fx.HandleMidiPortSelect(R"({"direction":"in","name":")" + unit.name + "\"}");
        fx.HandleMidiPortSelect(R"({"direction":"out","name":")" + mUnit->rxName + "\"}");
        ASSERT_TRUE(link().isInputOpen());
        ASSERT_TRUE(unit.waitUntilRead());
        uint8_t wsf[orl::mks80::kFileRequestSize];
        const int size = orl::mks80::buildWsf(0, wsf, sizeof wsf);
        unit.send(Bytes(wsf, wsf + size));
        for (const Bytes& block : orl::test::patternedBlocks(blocks))
            unit.send(orl::test::datFrame(0, block));
        ASSERT_TRUE(TickUntil([&] { return fx.hardwareLink().receiver().datCount() == blocks; }));
    };

    // The port the unit sends on goes, the server stays.
    auto sender = std::make_unique<orl::test::JackMidiFeeder>("orl-sender");
    startDump(*sender, 2);
    sender.reset();
    ASSERT_TRUE(TickUntil([&] { return !failures().empty(); }));
    EXPECT_EQ(failures(), std::vector<std::string>{"The MIDI input \"orl-sender:out\" went away mid-dump, after 2 "
                                                   "blocks; what came was discarded"});
    EXPECT_FALSE(fx.hardwareLink().receiver().receiving());

    // The server stops.
    startDump(mUnit->tx, 1);
    AbandonClients();
    mServer.kill(SIGTERM);
    ASSERT_TRUE(TickUntil([&] { return failures().size() == 2; }));
    EXPECT_EQ(failures().back(), "The JACK server stopped mid-dump, after 1 block; what came was discarded");
    EXPECT_FALSE(fx.hardwareLink().receiver().receiving());
    fx.CloseWindow();
}

} // namespace
