#include "hardware/MidiPortIo.h"

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "hardware/JackSharedClient.h"
#include "hardware/Mks80Sysex.h"
#include "tests/hardware/FaultyMidi.h"
#include "tests/hardware/JackMks80.h"
#include "tests/hardware/JackServer.h"
#include "tests/hardware/LateJackUnit.h"
#include "tests/hardware/LogCapture.h"

namespace orl {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::hex;
using test::JackClientOpenings;
using test::JackMks80;
using test::JackServer;
using test::LogCapture;

template <typename Predicate>
bool waitFor(Predicate done, std::chrono::milliseconds limit = 10000ms)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The next message the port delivers, or nothing within the limit.
Bytes nextMessage(MidiPortIo& io, std::chrono::milliseconds limit = 10000ms)
{
    Bytes message;
    waitFor([&] { return io.poll(message); }, limit);
    return message;
}

bool contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

int indexOf(const std::vector<std::string>& names, const std::string& name)
{
    const auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

std::unique_ptr<MidiPortIo> jackPortIo()
{
    return std::make_unique<MidiPortIo>(MidiPortIo::linkFor(RtMidi::UNIX_JACK));
}

// A plain JACK client with MIDI output ports of chosen names (MidiPortIo's input side lists them).
class JackOutputPorts {
public:
    explicit JackOutputPorts(const char* client)
    {
        jack_status_t status{};
        // Never activated: its ports are listed all the same, and a client that takes
        // no part in the graph cannot hold up the server's cycle.
        client_ = jack_client_open(client, JackNoStartServer, &status);
    }
    ~JackOutputPorts()
    {
        if (client_ != nullptr)
            jack_client_close(client_);
    }
    // Full name of the new port, or "" when JACK refused it.
    std::string add(const std::string& port)
    {
        if (client_ == nullptr)
            return {};
        jack_port_t* p = jack_port_register(client_, port.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        return p == nullptr ? std::string() : std::string(jack_port_name(p));
    }

private:
    jack_client_t* client_ = nullptr;
};

double soundValue(int idx, void*)
{
    return ((idx * 29) % 101) / 100.0;
}

class MidiPortIoOverJack : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::privateTestFolder();
        ASSERT_TRUE(server_.ready()) << "jackd did not start (is jackd2 installed?):\n" << server_.output();
        peer_ = std::make_unique<JackMks80>();
        io_ = jackPortIo();
    }

    void openBoth()
    {
        ASSERT_TRUE(io_->openInputByName(peer_->outputPortName()));
        ASSERT_TRUE(io_->openOutputByName(peer_->inputPortName()));
    }

    JackServer server_;
    std::unique_ptr<JackMks80> peer_;
    std::unique_ptr<MidiPortIo> io_;
};

TEST_F(MidiPortIoOverJack, OpensByExactNameAndCarriesSysexBothWays)
{
    EXPECT_TRUE(contains(io_->inputPortNames(), peer_->outputPortName()));
    EXPECT_TRUE(contains(io_->outputPortNames(), peer_->inputPortName()));

    LogCapture log;
    const int inIndex = indexOf(io_->inputPortNames(), peer_->outputPortName());
    openBoth();
    EXPECT_TRUE(io_->isInputOpen());
    EXPECT_TRUE(io_->isOutputOpen());
    EXPECT_EQ(io_->openInputName(), peer_->outputPortName());
    EXPECT_EQ(io_->openOutputName(), peer_->inputPortName());
    EXPECT_EQ(DirectMidiOpenInputName(), peer_->outputPortName());
    EXPECT_EQ(DirectMidiOpenOutputName(), peer_->inputPortName());
    EXPECT_TRUE(log.contains("MidiPortIo[in]: opened '" + peer_->outputPortName() + "' (port "
                             + std::to_string(inIndex) + ")"));

    // Instrument to unit: a whole sound and a live edit, byte for byte.
    std::vector<Bytes> frames;
    Bytes buffer(64);
    frames.emplace_back(buffer.begin(), buffer.begin() + mks80::buildPatchPgr(0, 0, buffer.data(), 64));
    for (int group : {1, 2})
        frames.emplace_back(buffer.begin(),
                            buffer.begin() + mks80::buildPatchApr(group, 0, soundValue, nullptr, buffer.data(), 64));
    for (int group : {1, 2})
        frames.emplace_back(buffer.begin(),
                            buffer.begin() + mks80::buildToneApr(group, 0, soundValue, nullptr, buffer.data(), 64));
    frames.emplace_back(buffer.begin(),
                        buffer.begin() + mks80::buildParamIPR(29, 0, soundValue, nullptr, buffer.data(), 64));
    for (const Bytes& frame : frames)
        ASSERT_TRUE(io_->send(frame.data(), frame.size()));
    ASSERT_TRUE(waitFor([&] { return peer_->with([](auto& unit) { return unit.parameterFrames(); }) == 6; }));
    const auto heard = peer_->with([](auto& unit) { return unit.heardFrames(); });
    ASSERT_EQ(heard.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(hex(heard[i]), hex(frames[i]));
    EXPECT_EQ(peer_->with([](auto& unit) { return unit.imageValue(29); }), soundValue(29, nullptr));

    // Unit to instrument: the unit's dump after an RQF, 255-byte frames each answered with ACK.
    Bytes rqf(13);
    mks80::buildRqf(0, rqf.data(), 13);
    ASSERT_TRUE(io_->send(rqf.data(), rqf.size()));
    std::vector<uint8_t> opcodes;
    std::vector<Bytes> dats;
    for (;;) {
        const Bytes frame = nextMessage(*io_);
        ASSERT_FALSE(frame.empty()) << "the unit went quiet after " << opcodes.size() << " frames";
        const auto r = mks80::decodeFileMessage(frame.data(), static_cast<int>(frame.size()));
        ASSERT_TRUE(r.ok) << hex(frame);
        opcodes.push_back(r.opcode);
        if (r.opcode == mks80::kOpDat)
            dats.push_back(frame);
        const Bytes ack = test::shortFrame(mks80::kOpAck, r.unit);
        ASSERT_TRUE(io_->send(ack.data(), ack.size()));
        if (r.opcode == mks80::kOpEof)
            break;
    }
    EXPECT_EQ(opcodes, (std::vector<uint8_t>{0x40, 0x42, 0x42, 0x42, 0x42, 0x45}));
    const auto sent = peer_->with([](auto& unit) { return unit.sentFrames(); });
    ASSERT_EQ(sent.size(), 6u);
    for (size_t i = 0; i < dats.size(); ++i)
        EXPECT_EQ(hex(dats[i]), hex(sent[i + 1]));
    EXPECT_TRUE(waitFor([&] { return peer_->with([](auto& unit) { return unit.dumpsSent(); }) == 1; }));
}

// Every JACK client is woken on every cycle: the link's two directions are one
// client, so choosing both ports costs one client's idle time, not two (the
// test above carries frames both ways through it).
TEST_F(MidiPortIoOverJack, BothDirectionsAreOneJackClientAndEachInstanceHasItsOwn)
{
    openBoth();
    jack_status_t status{};
    jack_client_t* observer = jack_client_open("observer", JackNoStartServer, &status);
    ASSERT_NE(observer, nullptr);
    std::vector<std::string> linkClients;
    for (const std::string& peerPort : {peer_->outputPortName(), peer_->inputPortName()}) {
        const char** connected = jack_port_get_all_connections(observer, jack_port_by_name(observer, peerPort.c_str()));
        ASSERT_NE(connected, nullptr) << peerPort << " is connected to nothing";
        for (const char** p = connected; *p != nullptr; ++p) {
            const std::string name = *p;
            linkClients.push_back(name.substr(0, name.find(':')));
        }
        jack_free(connected);
    }
    EXPECT_EQ(linkClients, (std::vector<std::string>{MidiPortIo::kClientName, MidiPortIo::kClientName}));
    // No second client of ours, with ports or without.
    EXPECT_EQ(jack_get_uuid_for_client_name(observer, "Orlune-01"), nullptr);

    // A second instance's link is a client of its own, "Orlune-01", with
    // ports of its own; neither link offers the other's ports nor its own.
    const auto second = jackPortIo();
    ASSERT_TRUE(second->openInputByName(peer_->outputPortName()));
    // Our ports are named from our side: an input and an output of ours.
    const std::string ownInput = std::string(":") + MidiPortIo::kOwnInputPortName;
    const std::string ownOutput = std::string(":") + MidiPortIo::kOwnOutputPortName;
    for (const std::string& port : {"Orlune-01" + ownInput, "Orlune" + ownInput, "Orlune" + ownOutput}) {
        const jack_port_t* p = jack_port_by_name(observer, port.c_str());
        ASSERT_NE(p, nullptr) << port;
        const bool input = port.find(ownInput) != std::string::npos;
        EXPECT_EQ((jack_port_flags(p) & JackPortIsInput) != 0, input) << port;
    }
    for (MidiPortIo* link : {io_.get(), second.get()}) {
        for (const std::string& name : link->inputPortNames())
            EXPECT_FALSE(name.rfind("Orlune", 0) == 0) << name;
    }
    jack_client_close(observer);
}

// Each client opened is a process thread libjack may give up on and start all
// the same; the link lists and opens through its one client and opens no other.
TEST_F(MidiPortIoOverJack, ListingAndOpeningOpenNoClientButTheLinksOwn)
{
    // The process's first link side of each direction opens one RtMidi client, once.
    io_->inputPortNames();
    io_->outputPortNames();
    const JackClientOpenings openings;
    ASSERT_TRUE(openings.ready());
    for (int round = 0; round < 5; ++round) {
        EXPECT_TRUE(contains(io_->inputPortNames(), peer_->outputPortName()));
        EXPECT_TRUE(contains(io_->outputPortNames(), peer_->inputPortName()));
        openBoth();
        io_->closeInput();
        io_->closeOutput();
    }
    const auto second = jackPortIo();
    ASSERT_TRUE(second->openInputByName(peer_->outputPortName()));
    // The link's own client, made by the first listing, stays with no port chosen.
    EXPECT_EQ(openings.names(), std::vector<std::string>{"Orlune-01"});
}

// libjack can leave a client opened just after another of the process closed
// waiting for cycles that never come: a listing (the page's, on its own
// thread) and the choices after it are one client, opened once and kept, also
// while no port is chosen; a second instance's is another.
TEST_F(MidiPortIoOverJack, ListingAndChoosingAreOneClientOpenedOnce)
{
    // The process's first link side of each direction opens one RtMidi
    // client, once: it is opened here, on a link of another name.
    const auto label = std::make_shared<LinkClientLabel>();
    label->set("first");
    MidiPortIo(MidiPortIo::linkFor(RtMidi::UNIX_JACK, label)).inputPortNames();
    MidiPortIo(MidiPortIo::linkFor(RtMidi::UNIX_JACK, label)).outputPortNames();
    const JackClientOpenings openings;
    ASSERT_TRUE(openings.ready());
    std::thread([&] { MidiPortIo::listInputPorts(io_->inputFactory()); }).join();
    EXPECT_TRUE(contains(io_->outputPortNames(), peer_->inputPortName()));
    // A unit whose program starts after the listing.
    JackMks80 later("later", "MKS-80 2");
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(io_->openInputByName(later.outputPortName()));
        ASSERT_TRUE(io_->openOutputByName(later.inputPortName()));
        io_->closeInput();
        io_->closeOutput();
        std::thread([&] { MidiPortIo::listOutputPorts(io_->outputFactory()); }).join();
    }
    openBoth();
    const auto second = jackPortIo();
    EXPECT_TRUE(contains(second->inputPortNames(), peer_->outputPortName()));
    std::vector<std::string> links;
    for (const std::string& name : openings.names())
        if (IsLinkClientName(name)) links.push_back(name);
    EXPECT_EQ(links, (std::vector<std::string>{"Orlune", "Orlune-01"}));
}

// The link's client whose cycles stop (here its server stands still) is not
// running: what it was handed never counts as taken, it is dropped after
// JackSharedClient::kStallLimit as after a server loss (the ports stay
// chosen), what it held never leaves, and once the server runs it is made
// anew and the ports come back on it.
TEST_F(MidiPortIoOverJack, AClientWhoseCyclesStopIsNotRunningAndMadeAnew)
{
    openBoth();
    ASSERT_TRUE(JackServer::waitUntilConnectionRuns(peer_->inputPortName()));
    const auto heard = [&] { return peer_->with([](auto& unit) { return unit.parameterFrames(); }); };
    Bytes frame(10);
    mks80::buildParamIPR(78, 0, soundValue, nullptr, frame.data(), 10);
    MidiPortIo::SendMark from = io_->sendMark();
    ASSERT_TRUE(io_->send(frame.data(), frame.size()));
    MidiPortIo::SendMark to = io_->sendMark();
    ASSERT_TRUE(waitFor([&] { return io_->delivery(from, to) == MidiPortIo::Delivery::Taken; }));
    ASSERT_TRUE(waitFor([&] { return heard() == 1; }));

    LogCapture log;
    auto still = std::make_optional<JackServer::StandStill>(server_);
    from = io_->sendMark();
    ASSERT_TRUE(io_->send(frame.data(), frame.size())) << "handed on: nothing knows yet";
    to = io_->sendMark();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitFor([&] {
        io_->watchPorts();
        EXPECT_NE(io_->delivery(from, to), MidiPortIo::Delivery::Taken);
        return !io_->isOutputOpen() && !io_->isInputOpen();
    }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, JackSharedClient::kStallLimit);
    EXPECT_EQ(io_->delivery(from, to), MidiPortIo::Delivery::Lost);
    EXPECT_FALSE(io_->send(frame.data(), frame.size()));
    EXPECT_EQ(io_->chosenInputName(), peer_->outputPortName());
    EXPECT_EQ(io_->chosenOutputName(), peer_->inputPortName());
    EXPECT_TRUE(log.contains("MidiPortIo[out]: the JACK client of '" + peer_->inputPortName() +
                             "' stopped running; reopened on a new one once its server runs"));

    still.reset();
    const JackClientOpenings openings;
    ASSERT_TRUE(openings.ready());
    ASSERT_TRUE(waitFor([&] {
        io_->watchPorts();
        return io_->isInputOpen() && io_->isOutputOpen();
    })) << "the ports did not come back";
    EXPECT_EQ(openings.names(), std::vector<std::string>{"Orlune-01"}) << "made anew before the old one closed";
    from = io_->sendMark();
    ASSERT_TRUE(io_->send(frame.data(), frame.size()));
    to = io_->sendMark();
    EXPECT_TRUE(waitFor([&] { return io_->delivery(from, to) == MidiPortIo::Delivery::Taken; }));
    EXPECT_TRUE(waitFor([&] { return heard() == 2; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(heard(), 2) << "what the stalled client held went out after all";
    peer_->with([](auto& unit) {
        unit.requestDump();
        return 0;
    });
    EXPECT_EQ(nextMessage(*io_).size(), 13u) << "the unit's RQF arrives";
}

// A client of our own in the middle of the connections (a patchbay's user)
// removes them: they stay removed while the ports stay (a MIDI monitor put
// between, a unit taken off for a while), the ports stay chosen and are not
// there; a rescan or a new choice makes them again.
TEST_F(MidiPortIoOverJack, ConnectionsCutInAPatchbayStayCutUntilARescanOrAChoice)
{
    openBoth();
    const std::string ownOut = std::string(MidiPortIo::kClientName) + ":" + MidiPortIo::kOwnOutputPortName;
    const std::string ownIn = std::string(MidiPortIo::kClientName) + ":" + MidiPortIo::kOwnInputPortName;
    ASSERT_TRUE(JackServer::waitUntilConnectionRuns(peer_->inputPortName()));
    jack_client_t* patchbay = JackSharedClient::openClient("patchbay", JackNoStartServer, nullptr);
    ASSERT_NE(patchbay, nullptr);
    const auto heard = [&] { return peer_->with([](auto& unit) { return unit.parameterFrames(); }); };
    Bytes frame(10);
    mks80::buildParamIPR(78, 0, soundValue, nullptr, frame.data(), 10);

    enum class Again { Rescan, Choice };
    for (const Again again : {Again::Rescan, Again::Choice}) {
        SCOPED_TRACE(again == Again::Rescan ? "rescan" : "choice");
        ASSERT_EQ(jack_disconnect(patchbay, ownOut.c_str(), peer_->inputPortName().c_str()), 0);
        ASSERT_EQ(jack_disconnect(patchbay, peer_->outputPortName().c_str(), ownIn.c_str()), 0);
        const auto end = std::chrono::steady_clock::now() + 2500ms;
        while (std::chrono::steady_clock::now() < end) {
            io_->watchPorts();
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_FALSE(io_->isOutputOpen());
        EXPECT_FALSE(io_->isInputOpen());
        EXPECT_TRUE(io_->isOutputCut());
        EXPECT_TRUE(io_->isInputCut());
        EXPECT_EQ(jack_port_connected(jack_port_by_name(patchbay, ownOut.c_str())), 0) << "made again unasked";
        EXPECT_EQ(io_->chosenOutputName(), peer_->inputPortName());
        EXPECT_EQ(io_->chosenInputName(), peer_->outputPortName());
        const int before = heard();
        EXPECT_FALSE(io_->send(frame.data(), frame.size()));

        if (again == Again::Rescan) {
            io_->rescanPorts();
        } else {
            io_->openOutputByName(peer_->inputPortName());
            io_->openInputByName(peer_->outputPortName());
        }
        EXPECT_TRUE(io_->isOutputOpen() && io_->isInputOpen());
        EXPECT_FALSE(io_->isOutputCut() || io_->isInputCut());
        ASSERT_TRUE(JackServer::waitUntilConnectionRuns(peer_->inputPortName()));
        ASSERT_TRUE(io_->send(frame.data(), frame.size()));
        EXPECT_TRUE(waitFor([&] { return heard() == before + 1; }));
        peer_->sendRaw({0x90, 60, 100});
        EXPECT_EQ(hex(nextMessage(*io_)), "90 3C 64");
    }
    jack_client_close(patchbay);
}

// A connection lost with its peer port is asked for again, whether the peer's
// program ended and started again or only left the graph for a while, and
// even when it was back before the link looked.
TEST_F(MidiPortIoOverJack, APeerPortThatWentAndCameBackIsConnectedAgain)
{
    Bytes frame(10);
    mks80::buildParamIPR(78, 0, soundValue, nullptr, frame.data(), 10);
    auto unit = std::make_unique<test::LateJackUnit>("going-unit");
    ASSERT_TRUE(unit->ok());
    ASSERT_TRUE(unit->activate());
    const std::string unitIn = unit->inputPortName();
    const std::string unitOut = unit->outputPortName();
    ASSERT_TRUE(io_->openOutputByName(unitIn));
    ASSERT_TRUE(io_->openInputByName(unitOut));
    ASSERT_TRUE(waitFor([&] { return io_->isOutputOpen() && io_->isInputOpen(); }));

    enum class Back { Restarted, Reactivated };
    for (const Back back : {Back::Restarted, Back::Reactivated}) {
        SCOPED_TRACE(back == Back::Restarted ? "restarted" : "reactivated");
        ASSERT_TRUE(JackServer::waitUntilConnectionRuns(unitIn));
        io_->watchPorts(); // seen holding
        if (back == Back::Restarted) {
            unit.reset();
            unit = std::make_unique<test::LateJackUnit>("going-unit");
            ASSERT_TRUE(unit->ok());
            ASSERT_EQ(unit->inputPortName(), unitIn);
        } else {
            ASSERT_TRUE(unit->deactivate());
        }
        ASSERT_TRUE(unit->activate());
        ASSERT_TRUE(waitFor([&] {
            io_->watchPorts();
            return io_->isOutputOpen() && io_->isInputOpen();
        })) << "the connections were not asked for again";
        EXPECT_FALSE(io_->isOutputCut());
        ASSERT_TRUE(JackServer::waitUntilConnectionRuns(unitIn));
        const size_t before = unit->heard().size();
        ASSERT_TRUE(io_->send(frame.data(), frame.size()));
        EXPECT_TRUE(waitFor([&] { return unit->heard().size() == before + 1; }, 5000ms));
        ASSERT_TRUE(JackServer::waitUntilConnectionRuns(unitOut));
        unit->send(frame);
        EXPECT_EQ(nextMessage(*io_), frame) << "the unit's frame arrives";
    }
}

TEST_F(MidiPortIoOverJack, PollDropsClockAndActiveSensingButKeepsOtherMessages)
{
    openBoth();
    peer_->sendRaw({0xF8});
    peer_->sendRaw({0xFE});
    peer_->sendRaw({0x90, 60, 100});
    EXPECT_EQ(hex(nextMessage(*io_)), "90 3C 64");
    Bytes none;
    EXPECT_FALSE(io_->poll(none));
    EXPECT_TRUE(none.empty());
}

TEST_F(MidiPortIoOverJack, SameNameKeepsThePortAndCloseEmptiesTheNames)
{
    openBoth();
    LogCapture log;
    EXPECT_TRUE(io_->openInputByName(peer_->outputPortName()));
    EXPECT_TRUE(log.linesStartingWith("MidiPortIo[in]").empty()) << "no close and no open for the same name";

    io_->closeInput();
    io_->closeOutput();
    EXPECT_FALSE(io_->isInputOpen());
    EXPECT_FALSE(io_->isOutputOpen());
    EXPECT_EQ(io_->openInputName(), "");
    EXPECT_EQ(DirectMidiOpenInputName(), "");
    EXPECT_EQ(DirectMidiOpenOutputName(), "");
    EXPECT_TRUE(log.contains("MidiPortIo[in]: closed '" + peer_->outputPortName() + "'"));
    EXPECT_TRUE(log.contains("MidiPortIo[out]: closed '" + peer_->inputPortName() + "'"));

    const Bytes note = {0x90, 60, 1};
    EXPECT_FALSE(io_->send(note.data(), note.size()));
    Bytes message;
    EXPECT_FALSE(io_->poll(message));

    // Closing again, and an empty name, say nothing.
    LogCapture quiet;
    io_->closeInput();
    EXPECT_FALSE(io_->openOutputByName(""));
    EXPECT_TRUE(quiet.linesStartingWith("MidiPortIo").empty());

    // An empty name closes an open port.
    openBoth();
    EXPECT_FALSE(io_->openInputByName(""));
    EXPECT_FALSE(io_->isInputOpen());
    EXPECT_EQ(DirectMidiOpenInputName(), "");
}

TEST_F(MidiPortIoOverJack, FindsPortsByBaseNameOnlyWhenTheMatchIsUnique)
{
    JackOutputPorts desk("desk");
    const std::string one = desk.add("Interface 1");
    const std::string two = desk.add("Interface 2");
    JackOutputPorts solo("solo");
    const std::string soloPort = solo.add("Desk Port 2");
    ASSERT_EQ(soloPort, "solo:Desk Port 2");

    // These clients are never active, so the ports match and are opened,
    // but not connected: an open says that the port is not there yet.
    LogCapture log;
    EXPECT_FALSE(io_->openInputByName(one)) << "exact name";
    EXPECT_EQ(io_->openInputName(), "desk:Interface 1");
    EXPECT_EQ(io_->chosenInputName(), "desk:Interface 1");

    EXPECT_FALSE(io_->openInputByName("desk:Interface 3")) << "two ports share the base name";
    EXPECT_TRUE(log.contains("MidiPortIo[in]: open 'desk:Interface 3' FAILED (port not found)"));
    EXPECT_FALSE(io_->isInputOpen()) << "a failed open leaves the input closed";
    EXPECT_EQ(DirectMidiOpenInputName(), "");

    EXPECT_FALSE(io_->openInputByName("solo:Desk Port 5"));
    const int index = indexOf(io_->inputPortNames(), soloPort);
    EXPECT_TRUE(log.contains("MidiPortIo: 'solo:Desk Port 5' not found, matched by base name -> port "
                             + std::to_string(index)));
    EXPECT_EQ(io_->openInputName(), "solo:Desk Port 2");
    EXPECT_EQ(DirectMidiOpenInputName(), "solo:Desk Port 2");

    // Only blank-and-digits is a suffix.
    for (const char* name : {"solo:Desk Port 12a", "solo:Desk Port ", "solo:Desk Port 2 x"})
        EXPECT_FALSE(io_->openInputByName(name)) << name;
    EXPECT_EQ(two, "desk:Interface 2");
}

TEST_F(MidiPortIoOverJack, OpenNamesAreOneValuePerProcess)
{
    JackMks80 second("other", "MKS-80 2");
    auto another = jackPortIo();

    ASSERT_TRUE(io_->openInputByName(peer_->outputPortName()));
    EXPECT_EQ(DirectMidiOpenInputName(), peer_->outputPortName());
    ASSERT_TRUE(another->openInputByName(second.outputPortName()));
    EXPECT_EQ(DirectMidiOpenInputName(), second.outputPortName()) << "the last open wins";

    io_->closeInput();
    EXPECT_EQ(DirectMidiOpenInputName(), "") << "any close empties the name";
    EXPECT_TRUE(another->isInputOpen());
    EXPECT_EQ(another->openInputName(), second.outputPortName());

    ASSERT_TRUE(another->openOutputByName(second.inputPortName()));
    EXPECT_FALSE(io_->openOutputByName("nowhere:port"));
    EXPECT_EQ(DirectMidiOpenOutputName(), "") << "a failed open empties it too";
    EXPECT_TRUE(another->isOutputOpen());
}

TEST_F(MidiPortIoOverJack, AVanishedPortFailsToReopenAndComesBack)
{
    openBoth();
    const std::string unitOut = peer_->outputPortName();
    const std::string unitIn = peer_->inputPortName();
    peer_.reset();

    ASSERT_TRUE(waitFor([&] { return !contains(io_->inputPortNames(), unitOut); }));
    // The connection went with the port: a send says that it did not go, and polls find nothing.
    const Bytes note = {0x90, 60, 1};
    EXPECT_FALSE(io_->send(note.data(), note.size()));
    Bytes message;
    EXPECT_FALSE(io_->poll(message));

    LogCapture log;
    io_->closeInput();
    EXPECT_FALSE(io_->openInputByName(unitOut));
    EXPECT_TRUE(log.contains("MidiPortIo[in]: open '" + unitOut + "' FAILED (port not found)"));
    EXPECT_EQ(io_->openInputName(), "");

    // The device returns under the same names: opening by name connects again.
    peer_ = std::make_unique<JackMks80>();
    ASSERT_TRUE(io_->openInputByName(unitOut));
    io_->closeOutput();
    ASSERT_TRUE(io_->openOutputByName(unitIn));
    Bytes frame(10);
    mks80::buildParamIPR(78, 0, soundValue, nullptr, frame.data(), 10);
    // A freshly started client may miss what arrives in the cycles before its
    // connections settle (seen on a loaded machine), so send until it hears one.
    const auto heard = [&] { return peer_->with([](auto& unit) { return unit.parameterFrames(); }); };
    for (int attempt = 0; attempt < 10 && heard() == 0; ++attempt) {
        ASSERT_TRUE(io_->send(frame.data(), frame.size()));
        waitFor([&] { return heard() > 0; }, 1000ms);
    }
    EXPECT_GE(heard(), 1);
    peer_->with([](auto& unit) {
        unit.requestDump();
        return 0;
    });
    EXPECT_EQ(nextMessage(*io_).size(), 13u) << "the unit's RQF arrives";
}

// A unit made while the link's clients may be dead: its clients' opens are
// the process's, made under its lock.
std::unique_ptr<JackMks80> newUnit()
{
    const auto lock = JackSharedClient::openLock();
    return std::make_unique<JackMks80>();
}

// Users restart their JACK server (another rate, another interface, a server
// that died): while it is gone nothing reaches libjack through the clients it
// shut down (a listing on another thread included), a send says it did not
// go, and the chosen ports stay chosen; when it returns they come back by name
// on a fresh client and carry frames both ways at once.
TEST_F(MidiPortIoOverJack, ChosenPortsComeBackByThemselvesAfterTheServerRestarts)
{
    openBoth();
    const std::string unitOut = peer_->outputPortName();
    const std::string unitIn = peer_->inputPortName();
    // Stopped and joined however the test ends, a failed assertion included.
    std::jthread lister([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            MidiPortIo::listInputPorts(io_->inputFactory());
            std::this_thread::sleep_for(5ms);
        }
    });
    Bytes frame(10);
    mks80::buildParamIPR(78, 0, soundValue, nullptr, frame.data(), 10);
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal == SIGTERM ? "TERM" : "KILL");
        JackMks80::abandon(std::move(peer_));
        server_.kill(signal);
        EXPECT_TRUE(waitFor([&] {
            io_->watchPorts();
            return !io_->isInputOpen() && !io_->isOutputOpen();
        }));
        EXPECT_FALSE(io_->send(frame.data(), frame.size()));
        EXPECT_TRUE(io_->inputPortNames().empty());
        EXPECT_EQ(io_->chosenInputName(), unitOut);
        EXPECT_EQ(io_->chosenOutputName(), unitIn);

        ASSERT_TRUE(server_.restart()) << server_.output();
        peer_ = newUnit();
        ASSERT_TRUE(waitFor([&] {
            io_->watchPorts();
            return io_->isInputOpen() && io_->isOutputOpen();
        })) << "the chosen ports did not come back";
        EXPECT_EQ(io_->openOutputName(), unitIn);
        const auto heard = [&] { return peer_->with([](auto& unit) { return unit.parameterFrames(); }); };
        ASSERT_TRUE(io_->send(frame.data(), frame.size()));
        EXPECT_TRUE(waitFor([&] { return heard() == 1; }, 5000ms)) << "the first frame after the return was lost";
        peer_->with([](auto& unit) {
            unit.requestDump();
            return 0;
        });
        EXPECT_EQ(nextMessage(*io_).size(), 13u) << "the unit's RQF arrives";
    }
}

// A unit whose client is listed a moment before it is active (a program that
// starts slowly, an interface bridge coming up) refuses the link's connections:
// the chosen ports are not there and a send says so, until the connections
// are asked for again and hold. At the first choice (by the ports' own look),
// when the unit alone comes back (a rescan connects at once), and after the
// server restarts; the first frame each way after the connection is heard.
TEST_F(MidiPortIoOverJack, ConnectionsAUnitRefusedAreAskedForUntilTheyHold)
{
    Bytes frame(10);
    mks80::buildParamIPR(78, 0, soundValue, nullptr, frame.data(), 10);
    auto unit = std::make_unique<test::LateJackUnit>("late-unit");
    ASSERT_TRUE(unit->ok());
    const std::string unitOut = unit->outputPortName();
    const std::string unitIn = unit->inputPortName();
    LogCapture log;
    EXPECT_FALSE(io_->openInputByName(unitOut)) << "listed, but not there";
    EXPECT_FALSE(io_->openOutputByName(unitIn));
    EXPECT_TRUE(log.contains("MidiPortIo: JACK did not connect 'Orlune:MKS-80 Out' to '" + unitIn +
                             "'; asked again until it holds"));

    enum class Return { FirstChoice, UnitAlone, ServerRestart };
    for (const Return how : {Return::FirstChoice, Return::UnitAlone, Return::ServerRestart}) {
        SCOPED_TRACE(static_cast<int>(how));
        if (how != Return::FirstChoice) {
            if (how == Return::UnitAlone) {
                unit.reset();
            } else {
                test::LateJackUnit::abandon(std::move(unit));
                JackMks80::abandon(std::move(peer_));
                server_.kill(SIGTERM);
            }
            ASSERT_TRUE(waitFor([&] {
                io_->watchPorts();
                return !io_->isInputOpen() && !io_->isOutputOpen();
            }));
            if (how == Return::ServerRestart) {
                ASSERT_TRUE(server_.restart()) << server_.output();
            }
            unit = std::make_unique<test::LateJackUnit>("late-unit");
            ASSERT_TRUE(unit->ok());
            ASSERT_EQ(unit->outputPortName(), unitOut);
        }
        // Its ports are listed and looked at, never connected while it is not active.
        const auto end = std::chrono::steady_clock::now() + 1500ms;
        while (std::chrono::steady_clock::now() < end) {
            io_->watchPorts();
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(contains(io_->outputPortNames(), unitIn));
        EXPECT_FALSE(io_->isInputOpen());
        EXPECT_FALSE(io_->isOutputOpen());
        EXPECT_FALSE(io_->send(frame.data(), frame.size())) << "a send to a port not connected did not go";
        EXPECT_EQ(io_->chosenInputName(), unitOut);
        EXPECT_EQ(io_->chosenOutputName(), unitIn);

        ASSERT_TRUE(unit->activate());
        if (how == Return::UnitAlone) {
            io_->rescanPorts();
            EXPECT_TRUE(io_->isInputOpen() && io_->isOutputOpen()) << "the rescan connected both";
        }
        ASSERT_TRUE(waitFor([&] {
            io_->watchPorts();
            return io_->isInputOpen() && io_->isOutputOpen();
        })) << "the connections were not asked for again";
        ASSERT_TRUE(io_->send(frame.data(), frame.size()));
        EXPECT_TRUE(waitFor([&] { return !unit->heard().empty(); }, 5000ms))
            << "the first frame after the connection was lost";
        EXPECT_EQ(unit->heard(), std::vector<Bytes>{frame});
        ASSERT_TRUE(JackServer::waitUntilConnectionRuns(unitOut));
        unit->send(frame);
        EXPECT_EQ(nextMessage(*io_), frame) << "the unit's frame arrives";
    }
}

// The process's open sockets, by descriptor.
std::set<int> openSockets()
{
    std::set<int> sockets;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string().rfind("socket:", 0) == 0)
            sockets.insert(std::stoi(entry.path().filename().string()));
    }
    return sockets;
}

// Once one client of the process has learnt that its server went away (here:
// one whose sockets to the server are shut), libjack frees every client of the
// process at the next open, before it reaches the server, and tells none of
// them: the link's client is freed before its own notice comes (the server is
// held still meanwhile, then killed). The link never calls through it again:
// its ports come back on a fresh client of the next server and carry frames
// both ways.
TEST_F(MidiPortIoOverJack, AClientFreedAtAnotherOpenIsNeverCalledAgain)
{
    openBoth();
    const std::set<int> before = openSockets();
    jack_client_t* first = jack_client_open("orl-first-to-learn", JackNoStartServer, nullptr);
    ASSERT_NE(first, nullptr);
    static std::atomic<bool> learnt{false};
    jack_on_info_shutdown(first, [](jack_status_t, const char*, void*) { learnt = true; }, nullptr);
    server_.suspend();
    for (const int socket : openSockets()) {
        if (before.count(socket) == 0)
            ::shutdown(socket, SHUT_RDWR);
    }
    const bool firstLearnt = waitFor([] { return learnt.load(); });
    JackMks80::abandon(std::move(peer_)); // its clients are freed at the next open too
    const unsigned losses = JackSharedClient::serverLosses();
    // The open frees the clients, then waits for the server, which never answers.
    std::thread opener([] {
        try {
            JackMks80::abandon(newUnit());
        } catch (const RtMidiError&) {
        }
    });
    const bool linkLearnt = waitFor([&] { return JackSharedClient::serverLosses() > losses; });
    // A server held still by a client that libjack freed under it would wait for
    // that client's cycles: this one goes, and the next serves.
    server_.kill(SIGKILL);
    opener.join();
    ASSERT_TRUE(firstLearnt);
    ASSERT_TRUE(linkLearnt) << "the link's client was freed unseen";
    ASSERT_TRUE(server_.restart()) << server_.output();
    peer_ = newUnit();

    ASSERT_TRUE(waitFor([&] {
        io_->watchPorts();
        return io_->isInputOpen() && io_->isOutputOpen();
    })) << "the ports did not come back";
    Bytes frame(10);
    mks80::buildParamIPR(78, 0, soundValue, nullptr, frame.data(), 10);
    ASSERT_TRUE(io_->send(frame.data(), frame.size()));
    EXPECT_TRUE(waitFor([&] { return peer_->with([](auto& unit) { return unit.parameterFrames(); }) == 1; }));
    peer_->with([](auto& unit) {
        unit.requestDump();
        return 0;
    });
    EXPECT_EQ(nextMessage(*io_).size(), 13u) << "the unit's RQF arrives";
}

TEST_F(MidiPortIoOverJack, TheDefaultUsesJackWhenNoAlsaSequencerOpens)
{
    struct stat info {};
    if (::stat("/dev/snd/seq", &info) == 0)
        GTEST_SKIP() << "this machine has an ALSA sequencer";
    LogCapture log;
    MidiPortIo io;
    EXPECT_TRUE(io.openInputByName(peer_->outputPortName()));
    EXPECT_FALSE(io.outputPortNames().empty());
    EXPECT_EQ(log.linesStartingWith("MidiPortIo: RtMidiIn: ALSA sequencer unavailable (").size(), 1u);
    EXPECT_EQ(log.linesStartingWith("MidiPortIo: RtMidiOut: ALSA sequencer unavailable (").size(), 1u);
    EXPECT_TRUE(log.linesStartingWith("MidiPortIo: RtMidiIn creation FAILED").empty());
}

TEST(MidiPortIoWithoutServer, BothSidesStayUnavailableAndNothingCrashes)
{
    test::privateTestFolder();
    JackServer::quietJack();
    JackServer::selectMissingServer();
    LogCapture log;
    {
        auto io = jackPortIo();
        EXPECT_TRUE(io->inputPortNames().empty());
        EXPECT_TRUE(io->outputPortNames().empty());
        EXPECT_TRUE(log.contains("MidiPortIo: RtMidiIn creation FAILED: no JACK server is running"));
        EXPECT_TRUE(log.contains("MidiPortIo: RtMidiOut creation FAILED: no JACK server is running"));
        EXPECT_FALSE(io->openInputByName("mks80-tx:MKS-80 1"));
        EXPECT_FALSE(io->openOutputByName("mks80-rx:MKS-80 1"));
        const Bytes note = {0x90, 60, 1};
        EXPECT_FALSE(io->send(note.data(), note.size()));
        Bytes message;
        EXPECT_FALSE(io->poll(message));
        EXPECT_FALSE(io->isInputOpen());
    }
    EXPECT_TRUE(log.contains("MidiPortIo[in]: open 'mks80-tx:MKS-80 1' skipped (RtMidiIn unavailable)"));
    EXPECT_TRUE(log.contains("MidiPortIo[out]: open 'mks80-rx:MKS-80 1' skipped (RtMidiOut unavailable)"));
    EXPECT_EQ(DirectMidiOpenInputName(), "");

    // The desktop default: no ALSA sequencer here either, so the same.
    struct stat info {};
    if (::stat("/dev/snd/seq", &info) != 0) {
        LogCapture fallback;
        MidiPortIo io;
        EXPECT_TRUE(io.inputPortNames().empty());
        EXPECT_EQ(fallback.linesStartingWith("MidiPortIo: RtMidiIn creation FAILED").size(), 1u);
        EXPECT_FALSE(io.openOutputByName("x"));
    }
}

// Failures that no JACK server produces, through replaced RtMidi back ends.
class MidiPortIoFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::privateTestFolder();
        JackServer::quietJack();
        JackServer::selectMissingServer();
    }

    std::unique_ptr<MidiPortIo> faultyIo()
    {
        return std::make_unique<MidiPortIo>([this] { return std::make_unique<test::FaultyInput>(inPlan); },
                                            [this] { return std::make_unique<test::FaultyOutput>(outPlan); });
    }

    test::FaultPlan inPlan;
    test::FaultPlan outPlan;
};

TEST_F(MidiPortIoFaults, FailedCreationLeavesThatSideUnavailable)
{
    LogCapture log;
    MidiPortIo io([]() -> std::unique_ptr<RtMidiIn> { throw RtMidiError("no driver", RtMidiError::DRIVER_ERROR); },
                  []() -> std::unique_ptr<RtMidiOut> { throw 42; });
    EXPECT_TRUE(io.inputPortNames().empty());
    EXPECT_TRUE(io.outputPortNames().empty());
    EXPECT_TRUE(log.contains("MidiPortIo: RtMidiIn creation FAILED: no driver"));
    EXPECT_TRUE(log.contains("MidiPortIo: RtMidiOut creation FAILED (unknown exception)"));
    EXPECT_FALSE(io.openInputByName("Faulty Port 1"));
    EXPECT_FALSE(io.openOutputByName("Faulty Port 1"));
    EXPECT_TRUE(log.contains("MidiPortIo[in]: open 'Faulty Port 1' skipped (RtMidiIn unavailable)"));
    EXPECT_TRUE(log.contains("MidiPortIo[out]: open 'Faulty Port 1' skipped (RtMidiOut unavailable)"));
    const Bytes note = {0x90, 60, 1};
    EXPECT_FALSE(io.send(note.data(), note.size()));
    Bytes message = {1, 2, 3};
    EXPECT_FALSE(io.poll(message));
    EXPECT_TRUE(message.empty());
    io.closeInput();
    io.closeOutput();
}

// An instance whose ports are never chosen must not reach ALSA or JACK: a
// wedged JACK server would hang it, and both print to the host's stderr.
TEST_F(MidiPortIoFaults, NoMidiClientIsMadeUntilASideIsListedOrOpenedAndListingKeepsNone)
{
    int inputsMade = 0;
    int outputsMade = 0;
    LogCapture log;
    {
        MidiPortIo io(
            [&] {
                ++inputsMade;
                return std::make_unique<test::FaultyInput>(inPlan);
            },
            [&] {
                ++outputsMade;
                return std::make_unique<test::FaultyOutput>(outPlan);
            });
        const Bytes note = {0x90, 60, 1};
        Bytes message;
        EXPECT_FALSE(io.isInputOpen());
        EXPECT_FALSE(io.isOutputOpen());
        EXPECT_FALSE(io.send(note.data(), note.size()));
        EXPECT_FALSE(io.poll(message));
        EXPECT_FALSE(io.openInputByName(""));
        EXPECT_FALSE(io.openOutputByName(""));
        io.closeInput();
        io.closeOutput();
        EXPECT_EQ(inputsMade + outputsMade, 0);

        EXPECT_TRUE(io.openOutputByName("Faulty Port 1"));
        EXPECT_EQ(outputsMade, 1);
        EXPECT_EQ(inputsMade, 0);
        // A side with no object lists through one made for the listing alone.
        EXPECT_FALSE(io.inputPortNames().empty());
        EXPECT_FALSE(io.inputPortNames().empty());
        EXPECT_EQ(inputsMade, 2);
        EXPECT_TRUE(io.openInputByName("Faulty Port 1"));
        EXPECT_EQ(inputsMade, 3);
        io.inputPortNames();
        io.outputPortNames();
        EXPECT_EQ(outputsMade, 1) << "a side with its object lists through it";
        EXPECT_EQ(inputsMade, 3);
    }
    MidiPortIo untouched;
    EXPECT_TRUE(log.linesStartingWith("MidiPortIo: ").empty());
}

TEST_F(MidiPortIoFaults, SendAndPollFailuresAreLoggedOncePerOpening)
{
    const struct {
        bool unknown;
        const char* sendLine;
        const char* pollLine;
    } rows[] = {
        {false, "MidiPortIo[out]: send FAILED on 'Faulty Port 1': device gone (further errors suppressed)",
         "MidiPortIo[in]: poll FAILED on 'Faulty Port 1': input queue broken (further errors suppressed)"},
        {true, "MidiPortIo[out]: send FAILED on 'Faulty Port 1' (unknown exception, suppressed)",
         "MidiPortIo[in]: poll FAILED on 'Faulty Port 1' (unknown exception, suppressed)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.sendLine);
        outPlan = inPlan = test::FaultPlan{};
        outPlan.throwOnSend = true;
        inPlan.throwOnPoll = true;
        outPlan.unknownExceptions = inPlan.unknownExceptions = row.unknown;
        auto io = faultyIo();
        ASSERT_TRUE(io->openOutputByName("Faulty Port 1"));
        ASSERT_TRUE(io->openInputByName("Faulty Port 1"));

        LogCapture log;
        const Bytes frame = {0xF0, 0x41, 0x43, 0x00, 0x20, 0xF7};
        Bytes message;
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(io->send(frame.data(), frame.size()));
            EXPECT_FALSE(io->poll(message));
            EXPECT_TRUE(message.empty());
        }
        EXPECT_EQ(log.linesStartingWith("MidiPortIo[out]: send FAILED").size(), 1u);
        EXPECT_TRUE(log.contains(row.sendLine));
        EXPECT_EQ(log.linesStartingWith("MidiPortIo[in]: poll FAILED").size(), 1u);
        EXPECT_TRUE(log.contains(row.pollLine));

        // Opening again re-arms the message.
        io->closeOutput();
        ASSERT_TRUE(io->openOutputByName("Faulty Port 1"));
        EXPECT_FALSE(io->send(frame.data(), frame.size()));
        EXPECT_EQ(log.linesStartingWith("MidiPortIo[out]: send FAILED").size(), 2u);

        // Nothing is sent when there is nothing to send.
        outPlan.throwOnSend = false;
        EXPECT_FALSE(io->send(frame.data(), 0));
        EXPECT_FALSE(io->send(nullptr, 6));
        EXPECT_TRUE(io->send(frame.data(), frame.size()));
        EXPECT_EQ(outPlan.sent, 1);
    }
}

TEST_F(MidiPortIoFaults, OpenCloseAndListingFailuresBecomeLogLines)
{
    auto io = faultyIo();
    ASSERT_TRUE(io->openOutputByName("Faulty Port 1"));
    outPlan.throwOnClose = true;
    LogCapture log;
    io->closeOutput();
    EXPECT_TRUE(log.contains("MidiPortIo[out]: close 'Faulty Port 1' FAILED: closing failed (handle may leak!)"));
    EXPECT_EQ(io->openOutputName(), "");
    EXPECT_EQ(DirectMidiOpenOutputName(), "");
    outPlan.unknownExceptions = true;
    io->closeOutput();
    EXPECT_TRUE(log.contains("MidiPortIo[out]: close '' FAILED (unknown exception, handle may leak!)"))
        << "the port stayed open; the name was already gone";
    outPlan.throwOnClose = false;
    outPlan.unknownExceptions = false;

    outPlan.refuseOpen = true;
    EXPECT_FALSE(io->openOutputByName("Faulty Port 1"));
    EXPECT_TRUE(log.contains(
        "MidiPortIo[out]: open 'Faulty Port 1' FAILED: port is busy (port busy? held by DAW/other app?)"));
    EXPECT_FALSE(io->isOutputOpen());
    EXPECT_EQ(DirectMidiOpenOutputName(), "");

    inPlan.throwOnOpen = true;
    EXPECT_FALSE(io->openInputByName("Faulty Port 1"));
    EXPECT_TRUE(log.contains("MidiPortIo[in]: open 'Faulty Port 1' FAILED (unknown exception)"));
    EXPECT_EQ(io->openInputName(), "");

    inPlan.throwOnList = true;
    EXPECT_TRUE(io->inputPortNames().empty());
    EXPECT_FALSE(io->openInputByName("Faulty Port 1"));
    EXPECT_TRUE(log.contains("MidiPortIo[in]: open 'Faulty Port 1' FAILED: listing failed (port busy? held by "
                             "DAW/other app?)"));
}

TEST_F(MidiPortIoFaults, AlsaNamesMatchAcrossANewSequencerAddress)
{
    inPlan.api = RtMidi::LINUX_ALSA;
    inPlan.ports = {"Midi Through:Midi Through Port-0 14:0", "UM-ONE:UM-ONE MIDI 1 24:0", "Desk:Desk MIDI 1 28:0",
                    "Desk:Desk MIDI 2 28:1"};
    auto io = faultyIo();
    LogCapture log;

    // Plugged in again: same device and port, new client number.
    EXPECT_TRUE(io->openInputByName("UM-ONE:UM-ONE MIDI 1 20:0"));
    EXPECT_EQ(io->openInputName(), "UM-ONE:UM-ONE MIDI 1 24:0");
    EXPECT_TRUE(log.contains("MidiPortIo: 'UM-ONE:UM-ONE MIDI 1 20:0' not found, matched without ALSA address -> port 1"));

    EXPECT_TRUE(io->openInputByName("Desk:Desk MIDI 2 16:1"));
    EXPECT_EQ(io->openInputName(), "Desk:Desk MIDI 2 28:1") << "the port number still tells the two apart";

    // A port that is gone falls back to the base name only when that is unambiguous.
    EXPECT_FALSE(io->openInputByName("Desk:Desk MIDI 3 16:2"));
    EXPECT_TRUE(io->openInputByName("UM-ONE:UM-ONE MIDI 2 20:1"));
    EXPECT_EQ(io->openInputName(), "UM-ONE:UM-ONE MIDI 1 24:0");
    EXPECT_TRUE(log.contains("MidiPortIo: 'UM-ONE:UM-ONE MIDI 2 20:1' not found, matched by base name -> port 1"));

    // JACK names keep a numeric tail as written.
    inPlan.api = RtMidi::UNIX_JACK;
    auto jackNamed = faultyIo();
    EXPECT_FALSE(jackNamed->openInputByName("UM-ONE:UM-ONE MIDI 1 20:0"));
}

} // namespace
} // namespace orl
