// The instrument's direct MIDI ports over a private JACK server: the ports a
// state load names are reopened by the pump, saved again, selected from the
// page, the unit's SysEx is read from the direct input, and a bulk dump the
// unit sends is received through the pump.
#include <RtMidi.h>
#include <jack/jack.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <thread>

#include <nlohmann/json.hpp>

#include "hardware/JackSharedClient.h"
#include "hardware/Mks80Sysex.h"
#include "instrument/StateChunk.h"
#include "tests/hardware/JackMks80.h"
#include "tests/hardware/JackServer.h"
#include "tests/hardware/LateJackUnit.h"
#include "tests/hardware/LogCapture.h"
#include "tests/instrument/LearnFixture.h"
#include "params/ParamIds.h"
#include "pluginterfaces/vst/ivstattributes.h"

namespace {

namespace P = orl::params;

using orl::test::LearnTest;

std::string FindPort(const std::vector<std::string>& names, const std::string& part)
{
    for (const std::string& n : names)
        if (n.find(part) != std::string::npos) return n;
    return {};
}

// What a host tells of the track an instance sits on: its name only. (The
// interface's destructor is not virtual: objects are released, not deleted.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class TrackInfo final : public Steinberg::Vst::IAttributeList {
public:
    explicit TrackInfo(std::u16string name) : mName(std::move(name)) {}
    Steinberg::tresult PLUGIN_API setInt(AttrID, Steinberg::int64) override { return Steinberg::kResultFalse; }
    Steinberg::tresult PLUGIN_API getInt(AttrID id, Steinberg::int64& value) override
    {
        if (std::strcmp(id, "channel name length") != 0) return Steinberg::kResultFalse;
        value = static_cast<Steinberg::int64>(mName.size());
        return Steinberg::kResultTrue;
    }
    Steinberg::tresult PLUGIN_API setFloat(AttrID, double) override { return Steinberg::kResultFalse; }
    Steinberg::tresult PLUGIN_API getFloat(AttrID, double&) override { return Steinberg::kResultFalse; }
    Steinberg::tresult PLUGIN_API setString(AttrID, const Steinberg::Vst::TChar*) override
    {
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API getString(AttrID id, Steinberg::Vst::TChar* out, Steinberg::uint32 bytes) override
    {
        if (std::strcmp(id, "channel name") != 0) return Steinberg::kResultFalse;
        const std::size_t units = std::min<std::size_t>(mName.size(), bytes / 2 - 1);
        std::memcpy(out, mName.data(), units * 2);
        out[units] = 0;
        return Steinberg::kResultTrue;
    }
    Steinberg::tresult PLUGIN_API setBinary(AttrID, const void*, Steinberg::uint32) override
    {
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API getBinary(AttrID, const void*&, Steinberg::uint32&) override
    {
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    std::u16string mName;
};
#pragma GCC diagnostic pop

class PortsTest : public LearnTest {
protected:
    // One server for the suite: JACK clears a stopped server's files once no
    // server runs, which a second server in the same process cannot survive.
    static void SetUpTestSuite()
    {
        orl::test::privateTestFolder();
        orl::test::JackServer::quietJack();
        server = std::make_unique<orl::test::JackServer>();
    }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(server->ready()) << server->output();
        MakeUnitPorts();
        LearnTest::SetUp();
        txName = FindPort(plug->midiPorts().inputPortNames(), "unit-tx");
        rxName = FindPort(plug->midiPorts().outputPortNames(), "unit-rx");
        ASSERT_FALSE(txName.empty());
        ASSERT_FALSE(rxName.empty());
    }
    void TearDown() override
    {
        LearnTest::TearDown();
        unitIn.reset();
        unitOut.reset();
    }
    // The test's own unit ports; made under the process's JACK client lock, as
    // they may come while the link's clients of a server gone are still held.
    void MakeUnitPorts()
    {
        const auto lock = orl::JackSharedClient::openLock();
        unitOut = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "unit-tx");
        unitOut->openVirtualPort("MKS-80");
        unitIn = std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, "unit-rx", 100);
        unitIn->ignoreTypes(false, true, true);
        unitIn->openVirtualPort("MKS-80");
    }
    // Clients of a server that went away are never called again: the unit
    // ports are kept, unused, until the process ends.
    void AbandonUnitPorts()
    {
        static auto* outs = new std::vector<std::unique_ptr<RtMidiOut>>; // reachable, never destroyed
        static auto* ins = new std::vector<std::unique_ptr<RtMidiIn>>;
        outs->push_back(std::move(unitOut));
        ins->push_back(std::move(unitIn));
    }
    // Pump ticks until done() or 10 s.
    template <typename Predicate>
    bool TickUntil(Predicate done)
    {
        for (int i = 0; i < 1000 && !done(); ++i) TickFor(std::chrono::milliseconds(10));
        return done();
    }
    // The page chooses both of the unit's ports, and they open.
    void ChooseUnitPorts(const orl::test::JackMks80& unit)
    {
        plug->HandleMidiPortSelect(R"({"direction":"in","name":")" + unit.outputPortName() + "\"}");
        plug->HandleMidiPortSelect(R"({"direction":"out","name":")" + unit.inputPortName() + "\"}");
        ASSERT_TRUE(plug->midiPorts().isInputOpen());
        ASSERT_TRUE(plug->midiPorts().isOutputOpen());
    }
    nlohmann::json LastReply()
    {
        const auto text = LastMessage(orl::kMsgActionResult);
        return text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
    }
    // "Send Current Sound" from the page, and its answer, which comes once the
    // direct output took the frames (or a refusal at once); null when none comes.
    nlohmann::json SendCurrentSound()
    {
        Clear();
        plug->HandlePresetAction(R"({"operation":"dumpCurrentToMidi"})");
        TickUntil([&] { return !Messages(orl::kMsgActionResult).empty(); });
        return LastReply();
    }
    plugin::IByteChunk StateNaming(const std::string& in, const std::string& out)
    {
        plugin::IByteChunk chunk;
        EXPECT_TRUE(plug->SerializeChunkV1Params(chunk));
        chunk.PutString("{}");
        chunk.PutString(in.c_str());
        chunk.PutString(out.c_str());
        chunk.PutString("");
        return chunk;
    }
    // The port names a save now writes.
    std::pair<std::string, std::string> SavedPorts()
    {
        plugin::IByteChunk saved;
        EXPECT_TRUE(plug->SerializeState(saved));
        const orl::state::StateChunkRead read = orl::state::ReadStateChunk(
            std::span<const uint8_t>(saved.Data(), static_cast<size_t>(saved.Size())), 0);
        return {read.inputPort.value_or("(no block)"), read.outputPort.value_or("(no block)")};
    }
    void Choose(const char* direction, const std::string& name)
    {
        plug->HandleMidiPortSelect(std::string(R"({"direction":")") + direction + R"(","name":")" + name + "\"}");
    }
    nlohmann::json PortList()
    {
        const auto text = LastMessage(orl::kMsgMidiPortList);
        return text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
    }
    // The list the pump sends once the listing off the main thread is done.
    nlohmann::json ListedPorts()
    {
        Clear();
        for (int i = 0; i < 500 && Messages(orl::kMsgMidiPortList).empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            plug->OnIdle();
        }
        return PortList();
    }
    // Pump ticks for a while of real time.
    void TickFor(std::chrono::milliseconds span)
    {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            plug->OnIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // JACK clients of the hardware link ("Orlune", and "Orlune-01".. for more).
    static int LinkClients()
    {
        jack_client_t* probe = jack_client_open("ports-probe", JackNoStartServer, nullptr);
        if (probe == nullptr) return -1;
        int count = 0;
        for (const char* name : {"Orlune", "Orlune-01", "Orlune-02", "Orlune-03"}) {
            if (char* uuid = jack_get_uuid_for_client_name(probe, name)) {
                ++count;
                jack_free(uuid);
            }
        }
        jack_client_close(probe);
        return count;
    }

    static inline std::unique_ptr<orl::test::JackServer> server;
    std::unique_ptr<RtMidiOut> unitOut;
    std::unique_ptr<RtMidiIn> unitIn;
    std::string txName, rxName;
};

TEST_F(PortsTest, StateLoadReopensItsPortsOnceAndSavesThemAgain)
{
    orl::test::LogCapture log;
    const plugin::IByteChunk chunk = StateNaming(txName, rxName);
    ASSERT_EQ(plug->UnserializeState(chunk, 0), chunk.Size());
    EXPECT_FALSE(plug->midiPorts().isInputOpen()) << "ports open at the next tick, not during the state call";
    Clear();
    plug->OnIdle();
    EXPECT_TRUE(plug->midiPorts().isInputOpen());
    EXPECT_TRUE(plug->midiPorts().isOutputOpen());
    EXPECT_TRUE(log.contains("MidiPortRestore: in='" + txName + "' -> open=1, out='" + rxName + "' -> open=1"));
    const nlohmann::json list = PortList();
    EXPECT_EQ(list["selectedIn"], txName);
    EXPECT_EQ(list["selectedOut"], rxName);
    EXPECT_FALSE(list.contains("openFailed"));
    Clear();
    plug->OnIdle();
    EXPECT_TRUE(Messages(orl::kMsgMidiPortList).empty()) << "once per load";

    // Saved with the ports open now, restored into a new instance.
    plugin::IByteChunk saved;
    ASSERT_TRUE(plug->SerializeState(saved));
    Build();
    ASSERT_EQ(plug->UnserializeState(saved, 0), saved.Size());
    EXPECT_EQ(plug->savedInputPortName(), txName);
    EXPECT_EQ(plug->savedOutputPortName(), rxName);
    plug->OnIdle();
    EXPECT_TRUE(plug->midiPorts().isInputOpen());

    // An empty input name closes that side and opens the other.
    const plugin::IByteChunk outOnly = StateNaming("", rxName);
    plug->UnserializeState(outOnly, 0);
    plug->OnIdle();
    EXPECT_FALSE(plug->midiPorts().isInputOpen());
    EXPECT_TRUE(plug->midiPorts().isOutputOpen());
}

// A host may save right after it loads a project, before the pump's tick has
// opened the ports the state names: the save names them all the same, as it
// does after the tick, until the user chooses another port or none on a side.
TEST_F(PortsTest, ASaveAnyTimeAfterALoadNamesItsPortsUntilTheUserChoosesOthers)
{
    using Names = std::pair<std::string, std::string>;
    // Another input open before the load, which the load closes.
    Choose("in", txName);
    ASSERT_TRUE(plug->midiPorts().isInputOpen());
    const plugin::IByteChunk outOnly = StateNaming("", rxName);
    ASSERT_EQ(plug->UnserializeState(outOnly, 0), outOnly.Size());
    EXPECT_EQ(SavedPorts(), (Names{"", rxName})) << "before the tick";
    plug->OnIdle();
    EXPECT_FALSE(plug->midiPorts().isInputOpen());
    EXPECT_TRUE(plug->midiPorts().isOutputOpen());
    EXPECT_EQ(SavedPorts(), (Names{"", rxName})) << "after the tick";

    // Both named; the user clears the input before the tick, which then
    // leaves that side as the user chose it.
    const plugin::IByteChunk both = StateNaming(txName, rxName);
    ASSERT_EQ(plug->UnserializeState(both, 0), both.Size());
    EXPECT_EQ(SavedPorts(), (Names{txName, rxName}));
    Choose("in", "");
    EXPECT_EQ(SavedPorts(), (Names{"", rxName}));
    plug->OnIdle();
    EXPECT_FALSE(plug->midiPorts().isInputOpen());
    EXPECT_TRUE(plug->midiPorts().isOutputOpen());
    EXPECT_EQ(SavedPorts(), (Names{"", rxName}));

    // After the tick: the user's choice of another port is saved, and so is none.
    ASSERT_EQ(plug->UnserializeState(both, 0), both.Size());
    plug->OnIdle();
    EXPECT_EQ(SavedPorts(), (Names{txName, rxName}));
    const std::string elsewhere = "studio-rx:MKS-80 1"; // not there: waited for
    Choose("out", elsewhere);
    EXPECT_EQ(SavedPorts(), (Names{txName, elsewhere}));
    Choose("in", "");
    Choose("out", "");
    EXPECT_EQ(SavedPorts(), (Names{"", ""}));
}

// A session opened away from the studio: the ports its state names are not
// there. They stay chosen (saved again, shown as not there) until they appear,
// and are opened then.
TEST_F(PortsTest, PortsAStateNamesStayChosenUntilTheyAppear)
{
    const std::string in = "studio-tx:MKS-80 1";
    const std::string out = "studio-rx:MKS-80 1";
    const plugin::IByteChunk chunk = StateNaming(in, out);
    ASSERT_EQ(plug->UnserializeState(chunk, 0), chunk.Size());
    plug->OnIdle();
    EXPECT_FALSE(plug->midiPorts().isInputOpen());
    EXPECT_EQ(PortList()["waitingIn"], in);
    EXPECT_EQ(PortList()["waitingOut"], out);
    plugin::IByteChunk saved;
    ASSERT_TRUE(plug->SerializeState(saved));
    Build();
    ASSERT_EQ(plug->UnserializeState(saved, 0), saved.Size());
    EXPECT_EQ(plug->savedInputPortName(), in) << "saved again as chosen";
    EXPECT_EQ(plug->savedOutputPortName(), out);
    plug->OnIdle();

    orl::test::JackMks80 unit("studio");
    EXPECT_TRUE(TickUntil([&] { return plug->midiPorts().isInputOpen() && plug->midiPorts().isOutputOpen(); }));
    EXPECT_EQ(plug->hardwareLink().openOutputName(), out);
}

// A port chosen that is not there yet (not listed, or its program not
// running yet) is kept and shown as chosen and not there, never as a port
// that failed to open; it is there once its connection holds.
TEST_F(PortsTest, PageSelectionKeepsAPortNotThereYetAndReportsNoFailure)
{
    Clear();
    plug->HandleMidiPortSelect(R"({"direction":"in","name":")" + txName + "\"}");
    EXPECT_TRUE(plug->midiPorts().isInputOpen());
    EXPECT_EQ(PortList()["selectedIn"], txName) << "at once, before the listing";
    const nlohmann::json list = ListedPorts();
    EXPECT_EQ(list["selectedIn"], txName);
    const nlohmann::json& inputs = list["inputs"];
    EXPECT_NE(std::find(inputs.begin(), inputs.end(), txName), inputs.end());

    Clear();
    plug->HandleMidiPortSelect(R"({"direction":"out","name":"no such port"})");
    EXPECT_FALSE(PortList().contains("openFailed")) << PortList();
    EXPECT_EQ(PortList()["selectedOut"], "");
    EXPECT_EQ(PortList()["waitingOut"], "no such port");

    orl::test::LateJackUnit unit("slow-mks80");
    ASSERT_TRUE(unit.ok());
    for (const auto& [direction, name] : {std::pair<std::string, std::string>{"in", unit.outputPortName()},
                                          std::pair<std::string, std::string>{"out", unit.inputPortName()}}) {
        Clear();
        plug->HandleMidiPortSelect(nlohmann::json({{"direction", direction}, {"name", name}}).dump());
        EXPECT_FALSE(PortList().contains("openFailed")) << PortList();
        EXPECT_EQ(PortList()[direction == "in" ? "waitingIn" : "waitingOut"], name);
    }
    ASSERT_TRUE(unit.activate());
    EXPECT_TRUE(TickUntil([&] { return plug->midiPorts().isInputOpen() && plug->midiPorts().isOutputOpen(); }));
    EXPECT_EQ(PortList()["selectedOut"], unit.inputPortName());
    EXPECT_EQ(PortList()["waitingOut"], "");

    for (const char* text : {R"({"direction":"sideways","name":"x"})", "not json", R"({"direction":"in","name":""})"}) {
        Clear();
        plug->HandleMidiPortSelect(text);
        ASSERT_EQ(Messages(orl::kMsgMidiPortList).size(), 1u) << text;
        EXPECT_FALSE(PortList().contains("openFailed")) << text;
    }
    EXPECT_FALSE(plug->midiPorts().isInputOpen());
}

TEST_F(PortsTest, UnitSysExArrivesThroughTheDirectInput)
{
    plug->HandleMidiPortSelect(R"({"direction":"in","name":")" + txName + "\"}");
    ASSERT_TRUE(plug->midiPorts().isInputOpen());
    ASSERT_TRUE(orl::test::JackServer::waitUntilConnectionRuns(txName));
    uint8_t ipr[10] = {};
    ASSERT_EQ(orl::mks80::buildParamIPR(5, 0, [](int, void*) { return 1.0; }, nullptr, ipr, sizeof(ipr)), 10);
    const double before = Normalized(P::kBalance);
    unitOut->sendMessage(ipr, sizeof(ipr));
    // While the direct input is open, the host's copy is not read.
    const uint8_t other[10] = {0xF0, 0x41, 0x36, 0x00, 0x20, 0x01, 0x00, 0x00, 0x00, 0xF7};
    plug->hostSysExRing().Push(plugin::SysExData(0, 10, other));
    for (int i = 0; i < 200 && Normalized(P::kBalance) == before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        plug->OnIdle();
    }
    EXPECT_NE(Normalized(P::kBalance), before);
    plugin::SysExData record;
    EXPECT_FALSE(plug->hostSysExRing().Pop(record));
}

// The page's listings (off the main thread) and the choices after them are
// the link's one client, made by the first listing and never closed and
// opened again; the list never offers the link's own ports (a connection to
// them would loop).
TEST_F(PortsTest, ListingAndChoosingAreTheLinksOneClient)
{
    // SetUp opened the editor (its state push) and listed the ports.
    EXPECT_EQ(LinkClients(), 1) << "the listing made the link's client";
    const orl::test::JackClientOpenings openings;
    ASSERT_TRUE(openings.ready());
    plug->SendMidiPortListToWeb("", ""); // the page's request, as message 210 makes it
    EXPECT_EQ(Messages(orl::kMsgMidiPortList).size(), 1u) << "the last lists at once";
    const nlohmann::json listed = ListedPorts();
    ASSERT_TRUE(listed.is_object());
    EXPECT_NE(std::find(listed["inputs"].begin(), listed["inputs"].end(), txName), listed["inputs"].end());

    // With both ports open, the link's own JACK ports exist, and are not offered.
    plug->HandleMidiPortSelect(R"({"direction":"in","name":")" + txName + "\"}");
    plug->HandleMidiPortSelect(R"({"direction":"out","name":")" + rxName + "\"}");
    ASSERT_TRUE(plug->midiPorts().isOutputOpen());
    const nlohmann::json open = ListedPorts();
    EXPECT_EQ(openings.names(), std::vector<std::string>{}) << "no client opened for a listing or a choice";
    EXPECT_EQ(LinkClients(), 1);
    for (const char* side : {"inputs", "outputs"}) {
        ASSERT_FALSE(open[side].empty()) << side;
        for (const auto& name : open[side]) EXPECT_NE(name.get<std::string>().rfind("Orlune", 0), 0u) << name;
    }
    EXPECT_EQ(open["selectedOut"], rxName);
}

// Two instances, one told its track by the host before its link's client
// is made: a patchbay tells their links apart by the track, and neither
// offers the other's ports.
TEST_F(PortsTest, TheLinkIsNamedAfterTheTrackTheHostGives)
{
    orl::test::PlugPtr other = orl::test::MakeOrlune();
    TrackInfo track(u"Bass: Sub");
    ASSERT_EQ(other->setChannelContextInfos(&track), Steinberg::kResultOk);
    for (Orlune* instance : {plug.get(), other.get()}) {
        instance->HandleMidiPortSelect(R"({"direction":"in","name":")" + txName + "\"}");
        instance->HandleMidiPortSelect(R"({"direction":"out","name":")" + rxName + "\"}");
        ASSERT_TRUE(instance->midiPorts().isInputOpen());
        ASSERT_TRUE(instance->midiPorts().isOutputOpen());
    }
    jack_client_t* probe = jack_client_open("ports-probe", JackNoStartServer, nullptr);
    ASSERT_NE(probe, nullptr);
    for (const char* port : {"Orlune (Bass  Sub):MKS-80 In", "Orlune (Bass  Sub):MKS-80 Out", "Orlune:MKS-80 In",
                             "Orlune:MKS-80 Out"})
        EXPECT_NE(jack_port_by_name(probe, port), nullptr) << port;
    jack_client_close(probe);
    for (Orlune* instance : {plug.get(), other.get()})
        for (const auto& names : {instance->midiPorts().inputPortNames(), instance->midiPorts().outputPortNames()})
            for (const std::string& name : names) EXPECT_NE(name.rfind("Orlune", 0), 0u) << name;
    other.reset();
}

// The unit's JACK client ends mid-transfer and a new one registers the same port
// names: the link closes the ports that went away, keeps their names (also in the
// saved state), reopens them when they return, and the next request works. Choosing
// the same port again also reopens it.
TEST_F(PortsTest, PortThatGoesAwayAndComesBackIsReopened)
{
    auto unit = std::make_unique<orl::test::JackMks80>("mks80-back");
    const std::string in = unit->outputPortName();
    const std::string out = unit->inputPortName();
    ChooseUnitPorts(*unit);
    const std::vector<orl::test::Bytes> blocks(2, orl::test::Bytes(orl::mks80::kDatDataSize, 0x21));
    const orl::HardwareLink& link = plug->hardwareLink();
    auto requestDump = [&] {
        unit->with([&](orl::test::SimulatedMks80& u) { u.setMemory(blocks); });
        Clear();
        plug->HandlePresetAction(R"({"operation":"requestMksBulkDump"})");
        for (int i = 0; i < 500 && !link.receiver().hasPendingDump(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            plug->OnIdle();
        }
        const bool got = link.receiver().hasPendingDump();
        plug->HandlePresetAction(R"({"operation":"mksBulkDumpFormatChoice","choice":"cancel"})");
        return got;
    };
    ASSERT_TRUE(orl::test::JackServer::waitUntilConnectionRuns(out));
    ASSERT_TRUE(requestDump());

    orl::test::LogCapture log;
    unit.reset();
    TickFor(std::chrono::milliseconds(400));
    EXPECT_FALSE(plug->midiPorts().isInputOpen());
    EXPECT_FALSE(plug->midiPorts().isOutputOpen());
    EXPECT_TRUE(log.contains("MidiPortIo[in]: '" + in + "' went away; reopened when it returns"));
    EXPECT_EQ(plug->hardwareLink().chosenInputName(), in);
    EXPECT_EQ(plug->hardwareLink().chosenOutputName(), out);
    EXPECT_EQ(PortList()["selectedIn"], "") << "the page is shown the port closed";

    unit = std::make_unique<orl::test::JackMks80>("mks80-back");
    for (int i = 0; i < 200 && !plug->midiPorts().isOutputOpen(); ++i) TickFor(std::chrono::milliseconds(10));
    EXPECT_TRUE(plug->midiPorts().isInputOpen());
    EXPECT_TRUE(plug->midiPorts().isOutputOpen());
    EXPECT_TRUE(log.contains("MidiPortIo[out]: '" + out + "' is back, reopened"));
    ASSERT_TRUE(orl::test::JackServer::waitUntilConnectionRuns(out));
    EXPECT_TRUE(requestDump()) << "the request after the return is answered";

    // Gone and back between two looks: the names never left the list, the
    // connections did. Choosing the same ports again brings them back.
    unit.reset();
    unit = std::make_unique<orl::test::JackMks80>("mks80-back");
    plug->HandleMidiPortSelect(R"({"direction":"in","name":")" + in + "\"}");
    plug->HandleMidiPortSelect(R"({"direction":"out","name":")" + out + "\"}");
    EXPECT_TRUE(log.contains("MidiPortIo[out]: closed '" + out + "'"));
    ASSERT_TRUE(orl::test::JackServer::waitUntilConnectionRuns(out));
    EXPECT_TRUE(requestDump());
}

// Users restart their JACK server with the link's ports chosen. While it is
// gone, the pump's looks, the page's listings and a send touch nothing of the
// clients it shut down, and a send says that it did not go; once it is back,
// the chosen ports come back by themselves: the unit hears the whole sound at
// the first try, and is heard.
TEST_F(PortsTest, TheLinkComesBackByItselfAfterTheServerRestarts)
{
    auto unit = std::make_unique<orl::test::JackMks80>("mks80-restart");
    const std::string in = unit->outputPortName();
    const std::string out = unit->inputPortName();
    ChooseUnitPorts(*unit);
    const auto heard = [&] { return unit->with([](orl::test::SimulatedMks80& u) { return u.heardFrames().size(); }); };
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal == SIGTERM ? "TERM" : "KILL");
        orl::test::JackMks80::abandon(std::move(unit));
        AbandonUnitPorts();
        server->kill(signal);
        // The MIDI panel open: the page asks for the ports on every look.
        EXPECT_TRUE(TickUntil([&] {
            plug->SendMidiPortListToWeb("", "");
            return !plug->midiPorts().isInputOpen() && !plug->midiPorts().isOutputOpen();
        }));
        TickFor(std::chrono::milliseconds(300));
        Clear();
        plug->HandlePresetAction(R"({"operation":"dumpCurrentToMidi"})");
        EXPECT_EQ(LastReply().value("status", ""), "error") << "nothing was sent";
        plug->SendMidiPortListToWeb("", "");
        EXPECT_EQ(PortList()["selectedOut"], "");
        EXPECT_EQ(PortList()["waitingOut"], out) << "still chosen, shown as not there";
        EXPECT_EQ(plug->hardwareLink().chosenInputName(), in);

        ASSERT_TRUE(server->restart()) << server->output();
        {
            const auto lock = orl::JackSharedClient::openLock();
            unit = std::make_unique<orl::test::JackMks80>("mks80-restart");
        }
        MakeUnitPorts();
        ASSERT_TRUE(TickUntil([&] { return plug->midiPorts().isInputOpen() && plug->midiPorts().isOutputOpen(); }))
            << "the chosen ports did not come back";
        EXPECT_EQ(SendCurrentSound().value("sysexMessages", 0), 5);
        EXPECT_TRUE(TickUntil([&] { return heard() == 5; })) << "the unit heard " << heard() << " frames";
        const double before = Normalized(P::kBalance);
        uint8_t ipr[10] = {};
        orl::mks80::buildParamIPR(
            P::kBalance, 0, [](int, void* was) { return *static_cast<double*>(was) > 0.5 ? 0.0 : 1.0; },
            const_cast<double*>(&before), ipr, sizeof(ipr));
        unit->sendRaw(orl::test::Bytes(ipr, ipr + sizeof ipr));
        EXPECT_TRUE(TickUntil([&] { return Normalized(P::kBalance) != before; })) << "the unit's frame was not taken";
    }
}

// A unit whose client is listed a moment before it is active refuses the
// link's connections. Until they hold, the ports show as not there, "Send
// Current Sound" and a dump request say so, and a parameter changed meanwhile
// waits; once the unit is active the pump connects by itself, the waiting
// change is the first thing the unit hears, and the sound and the unit's own
// frames pass. At the first choice, when the unit alone comes back, and after
// the server restarts.
TEST_F(PortsTest, AUnitActiveLateIsNotThereUntilItsConnectionsHold)
{
    auto unit = std::make_unique<orl::test::LateJackUnit>("late-mks80");
    ASSERT_TRUE(unit->ok());
    const std::string in = unit->outputPortName();
    const std::string out = unit->inputPortName();
    plug->HandleMidiPortSelect(R"({"direction":"in","name":")" + in + "\"}");
    plug->HandleMidiPortSelect(R"({"direction":"out","name":")" + out + "\"}");

    enum class Return { FirstChoice, UnitAlone, ServerRestart };
    for (const Return how : {Return::FirstChoice, Return::UnitAlone, Return::ServerRestart}) {
        SCOPED_TRACE(static_cast<int>(how));
        if (how != Return::FirstChoice) {
            if (how == Return::UnitAlone) {
                unit.reset();
            } else {
                orl::test::LateJackUnit::abandon(std::move(unit));
                AbandonUnitPorts();
                server->kill(SIGTERM);
            }
            ASSERT_TRUE(
                TickUntil([&] { return !plug->midiPorts().isInputOpen() && !plug->midiPorts().isOutputOpen(); }));
            if (how == Return::ServerRestart) {
                ASSERT_TRUE(server->restart()) << server->output();
                MakeUnitPorts();
            }
            unit = std::make_unique<orl::test::LateJackUnit>("late-mks80");
            ASSERT_TRUE(unit->ok());
        }
        TickFor(std::chrono::milliseconds(1500)); // the pump's looks, and its asks
        EXPECT_FALSE(plug->midiPorts().isInputOpen());
        EXPECT_FALSE(plug->midiPorts().isOutputOpen());
        plug->SendMidiPortListToWeb("", ""); // the panel, and its rescan
        EXPECT_EQ(PortList()["selectedOut"], "");
        EXPECT_EQ(PortList()["waitingOut"], out) << "shown as not there";
        EXPECT_EQ(PortList()["waitingIn"], in);
        for (const char* operation : {"dumpCurrentToMidi", "requestMksBulkDump"}) {
            Clear();
            plug->HandlePresetAction(nlohmann::json({{"operation", operation}}).dump());
            EXPECT_EQ(LastReply().value("status", ""), "error") << operation;
            EXPECT_NE(LastReply().value("message", "").find("is not there now"), std::string::npos) << LastReply();
        }
        const double balance = Normalized(P::kBalance) > 0.5 ? 0.1 : 0.9;
        plug->SendParameterValueFromUI(P::kBalance, balance);
        TickFor(std::chrono::milliseconds(100));
        ASSERT_TRUE(unit->heard().empty());

        ASSERT_TRUE(unit->activate());
        ASSERT_TRUE(TickUntil([&] { return plug->midiPorts().isInputOpen() && plug->midiPorts().isOutputOpen(); }))
            << "the connections were not asked for again";
        ASSERT_TRUE(TickUntil([&] { return !unit->heard().empty(); })) << "the change made meanwhile was lost";
        uint8_t ipr[10] = {};
        orl::mks80::buildParamIPR(P::kBalance, 0, [](int, void* value) { return *static_cast<double*>(value); },
                                  const_cast<double*>(&balance), ipr, sizeof(ipr));
        EXPECT_EQ(unit->heard().front(), orl::test::Bytes(ipr, ipr + sizeof ipr));
        EXPECT_EQ(SendCurrentSound().value("sysexMessages", 0), 5);
        EXPECT_TRUE(TickUntil([&] { return unit->heard().size() == 6; })) << "heard " << unit->heard().size();

        ASSERT_TRUE(orl::test::JackServer::waitUntilConnectionRuns(in));
        orl::mks80::buildParamIPR(
            P::kBalance, 0, [](int, void* was) { return *static_cast<double*>(was) > 0.5 ? 0.0 : 1.0; },
            const_cast<double*>(&balance), ipr, sizeof(ipr));
        unit->send(orl::test::Bytes(ipr, ipr + sizeof ipr));
        EXPECT_TRUE(TickUntil([&] { return std::abs(Normalized(P::kBalance) - balance) > 0.5; }))
            << "the unit's frame was not taken";
        TickFor(std::chrono::milliseconds(100));
        EXPECT_EQ(unit->heard().size(), 6u) << "the unit's own value went back to it";
    }
}

// "Send Current Sound" says "sent" only once the link's JACK client put the
// frames on its port. While its cycles stop (here the server stands still) the
// answer, after a bound, is that the port is not running, and those frames
// never reach the unit; the client is then made anew, and the next send is
// said and heard once.
TEST_F(PortsTest, SendCurrentSoundIsSentOnlyOnceThePortTookTheFrames)
{
    orl::test::JackMks80 unit("mks80-stall");
    ChooseUnitPorts(unit);
    ASSERT_TRUE(orl::test::JackServer::waitUntilConnectionRuns(unit.inputPortName()));
    const auto heard = [&] { return unit.with([](orl::test::SimulatedMks80& u) { return u.heardFrames().size(); }); };
    EXPECT_EQ(SendCurrentSound(), nlohmann::json({{"operation", "dumpCurrentToMidi"}, {"status", "ok"},
                                                  {"sysexMessages", 5}}));
    ASSERT_TRUE(TickUntil([&] { return heard() == 5; }));

    auto still = std::make_optional<orl::test::JackServer::StandStill>(*server);
    Clear();
    plug->HandlePresetAction(R"({"operation":"dumpCurrentToMidi"})");
    TickFor(std::chrono::milliseconds(500));
    EXPECT_TRUE(Messages(orl::kMsgActionResult).empty()) << "answered before the port took the frames";
    ASSERT_TRUE(TickUntil([&] { return !Messages(orl::kMsgActionResult).empty(); }));
    EXPECT_EQ(LastReply(), nlohmann::json({{"operation", "dumpCurrentToMidi"}, {"status", "error"},
                                           {"message", orl::HardwareLink::NotRunningText(unit.inputPortName())}}));
    ASSERT_TRUE(TickUntil([&] { return !plug->midiPorts().isOutputOpen(); })) << "the stalled client was kept";
    EXPECT_EQ(SendCurrentSound().value("message", ""), orl::HardwareLink::NotThereText("output", unit.inputPortName()));

    still.reset();
    ASSERT_TRUE(TickUntil([&] { return plug->midiPorts().isInputOpen() && plug->midiPorts().isOutputOpen(); }))
        << "the link was not made anew";
    ASSERT_TRUE(orl::test::JackServer::waitUntilConnectionRuns(unit.inputPortName()));
    EXPECT_EQ(SendCurrentSound().value("status", ""), "ok");
    EXPECT_TRUE(TickUntil([&] { return heard() == 10; })) << "heard " << heard();
    TickFor(std::chrono::milliseconds(300));
    EXPECT_EQ(heard(), 10u) << "the frames said not sent went out after all";
}

// Connections cut in a patchbay (a MIDI monitor put between, the unit taken
// off for a while) stay cut: the ports show as chosen and not there, a send
// says that they are not connected, and "Rescan Ports" connects them again.
TEST_F(PortsTest, ConnectionsCutInAPatchbayStayCutUntilTheRescan)
{
    orl::test::JackMks80 unit("mks80-cut");
    ChooseUnitPorts(unit);
    ASSERT_TRUE(orl::test::JackServer::waitUntilConnectionRuns(unit.inputPortName()));
    TickFor(std::chrono::milliseconds(300)); // the pump sees them hold
    jack_client_t* patchbay = jack_client_open("patchbay", JackNoStartServer, nullptr);
    ASSERT_NE(patchbay, nullptr);
    EXPECT_EQ(jack_disconnect(patchbay, "Orlune:MKS-80 Out", unit.inputPortName().c_str()), 0);
    EXPECT_EQ(jack_disconnect(patchbay, unit.outputPortName().c_str(), "Orlune:MKS-80 In"), 0);
    const auto heard = [&] { return unit.with([](orl::test::SimulatedMks80& u) { return u.heardFrames().size(); }); };

    TickFor(std::chrono::milliseconds(2500));
    EXPECT_FALSE(plug->midiPorts().isOutputOpen());
    EXPECT_EQ(jack_port_connected(jack_port_by_name(patchbay, "Orlune:MKS-80 Out")), 0) << "made again unasked";
    EXPECT_EQ(SendCurrentSound().value("message", ""),
              orl::HardwareLink::NotConnectedText("output", unit.inputPortName()));
    plug->hardwareLink().sendPortListToWeb("", "");
    EXPECT_EQ(PortList()["selectedOut"], "");
    EXPECT_EQ(PortList()["waitingOut"], unit.inputPortName()) << "still chosen, shown as not there";
    EXPECT_EQ(PortList()["waitingIn"], unit.outputPortName());
    EXPECT_EQ(heard(), 0u);

    plug->SendMidiPortListToWeb("", ""); // "Rescan Ports"
    EXPECT_TRUE(plug->midiPorts().isOutputOpen() && plug->midiPorts().isInputOpen());
    ASSERT_TRUE(orl::test::JackServer::waitUntilConnectionRuns(unit.inputPortName()));
    EXPECT_EQ(SendCurrentSound().value("sysexMessages", 0), 5);
    EXPECT_TRUE(TickUntil([&] { return heard() == 5; }));
    jack_client_close(patchbay);
}

// Here rather than in a suite of its own: one JACK server per process.
TEST_F(PortsTest, BulkDumpFromTheUnitIsReceivedThroughThePump)
{
    orl::test::JackMks80 unit("mks80-dump");
    ChooseUnitPorts(unit);
    std::vector<orl::test::Bytes> blocks;
    for (int b = 0; b < 3; ++b) blocks.emplace_back(orl::mks80::kDatDataSize, static_cast<uint8_t>(0x10 + b));
    unit.with([&](orl::test::SimulatedMks80& u) {
        u.setMemory(blocks);
        u.startDump();
    });
    const orl::HardwareLink& link = plug->hardwareLink();
    // The unit counts its dump as sent once the ACK of its EOF arrives, a tick later.
    auto dumpsSent = [&] { return unit.with([](orl::test::SimulatedMks80& u) { return u.dumpsSent(); }); };
    for (int i = 0; i < 500 && (!link.receiver().hasPendingDump() || dumpsSent() == 0); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        plug->OnIdle();
    }
    ASSERT_TRUE(link.receiver().hasPendingDump());
    EXPECT_FALSE(link.receiver().receiving());
    EXPECT_EQ(dumpsSent(), 1);
    const auto reply = LastMessage(orl::kMsgActionResult);
    ASSERT_TRUE(reply);
    const nlohmann::json result = nlohmann::json::parse(*reply, nullptr, false);
    EXPECT_EQ(result.value("operation", ""), "mksBulkDumpAvailable");
    EXPECT_EQ(result.value("status", ""), "ok");
    EXPECT_EQ(result.value("datMessages", 0), 3);
}

} // namespace
