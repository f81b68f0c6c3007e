// The hardware link over the host's MIDI, through the VST3 process call. The
// instrument is made as the factory makes it and driven through its VST3
// interfaces; the test plays host with a simulated MKS-80 on the host's MIDI:
// SysEx the plug-in puts in a block's output events goes to the unit, and the
// unit's answers come back as input events of the next block. The pump runs
// when the test moves the 20 ms timer's manual clock, as in the instrument's
// own tests.
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "hardware/Mks80Sysex.h"
#include "platform/Base64.h"
#include "platform/ScriptedFileDialogs.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "tests/hardware/JackMks80.h"
#include "tests/hardware/JackServer.h"
#include "tests/hardware/LogCapture.h"
#include "tests/hardware/SimulatedMks80.h"
#include "tests/instrument/LearnFixture.h"
#include "tools/offline_host/HostClasses.h"

namespace {

namespace Vst = Steinberg::Vst;
namespace fs = std::filesystem;
namespace P = orl::params;
using orl::test::Bytes;
using orl::test::SimulatedMks80;
using Json = nlohmann::json;

constexpr int kBlockSize = 64;
constexpr std::uint64_t kTickMs = 20;

using orl::host::Query;

// The instrument's own sound as the four APR frames (patch upper, patch lower,
// tone A, tone B) that carry it to the unit.
std::vector<Bytes> AprFramesOf(Orlune& plug)
{
    struct Context {
        Orlune* plug;
        int offset;
    };
    const auto getter = [](int idx, void* context) {
        const auto* c = static_cast<const Context*>(context);
        return c->plug->GetParam(idx + c->offset)->GetNormalized();
    };
    Context patch{&plug, 0}, toneA{&plug, 0}, toneB{&plug, P::kLowerToneOffset};
    std::vector<Bytes> frames;
    uint8_t out[64];
    frames.emplace_back(out, out + orl::mks80::buildPatchApr(1, 0, getter, &patch, out, sizeof out));
    frames.emplace_back(out, out + orl::mks80::buildPatchApr(2, 0, getter, &patch, out, sizeof out));
    frames.emplace_back(out, out + orl::mks80::buildToneApr(1, 0, getter, &toneA, out, sizeof out));
    frames.emplace_back(out, out + orl::mks80::buildToneApr(2, 0, getter, &toneB, out, sizeof out));
    return frames;
}

Bytes ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class HostPathTest : public orl::test::LearnTest {
protected:
    void SetUp() override
    {
        orl::test::privateTestFolder(); // before the first log line: a log of this process's own
        orl::test::JackServer::quietJack();
        ::setenv("XDG_DOCUMENTS_DIR", (home.path() / "Documents").c_str(), 1);
        // As the factory makes it; the host then initializes and starts it.
        plug = orl::test::MakeOrlune();
        Steinberg::FUnknown* made = plugin::IPluginVST3::FinishConstruction(plug.get());
        component = Query<Vst::IComponent>(made);
        processor = Query<Vst::IAudioProcessor>(made);
        ASSERT_NE(component, nullptr);
        ASSERT_NE(processor, nullptr);
        ASSERT_EQ(component->initialize(&hostApp), Steinberg::kResultOk);
        for (auto type : {Vst::kAudio, Vst::kEvent})
            for (auto dir : {Vst::kInput, Vst::kOutput})
                for (Steinberg::int32 b = 0; b < component->getBusCount(type, dir); ++b)
                    component->activateBus(type, dir, b, true);
        Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, kBlockSize, 48000.0};
        ASSERT_EQ(processor->setupProcessing(setup), Steinberg::kResultOk);
        ASSERT_EQ(component->setActive(true), Steinberg::kResultOk);
        processor->setProcessing(true);
        plug->OpenWindow(nullptr);
        view()->FinishLoading();
        Tick();
        Clear();
    }
    void TearDown() override
    {
        if (processor) {
            processor->setProcessing(false);
            component->setActive(false);
            component->terminate();
            processor->release();
            component->release();
        }
        // The instrument itself goes with the fixture's pointer.
        orl::test::LearnTest::TearDown();
    }

    // One process call. The unit's answers since the last block are its input
    // events; the SysEx among its output events goes to the unit, whose answers
    // wait for the next block. With outputList false the host offers no output
    // event list. Returns the SysEx the plug-in put out.
    std::vector<Bytes> Block(bool outputList = true, const std::vector<std::pair<int, double>>& changes = {})
    {
        orl::host::EventList in, out;
        orl::host::ParameterChanges inChanges, outChanges;
        const std::vector<Bytes> answers = std::move(fromUnit);
        fromUnit.clear();
        for (const Bytes& frame : answers) {
            Vst::Event e{};
            e.type = Vst::Event::kDataEvent;
            e.data.type = Vst::DataEvent::kMidiSysEx;
            e.data.size = static_cast<Steinberg::uint32>(frame.size());
            e.data.bytes = frame.data();
            in.events.push_back(e);
        }
        for (const auto& [id, value] : changes) {
            Steinberg::int32 index = 0;
            if (auto* queue = inChanges.addParameterData(static_cast<Vst::ParamID>(id), index))
                queue->addPoint(0, value, index);
        }
        std::vector<float> left(kBlockSize), right(kBlockSize);
        float* channels[2] = {left.data(), right.data()};
        Vst::AudioBusBuffers bus{};
        bus.numChannels = 2;
        bus.channelBuffers32 = channels;
        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = kBlockSize;
        data.numOutputs = 1;
        data.outputs = &bus;
        data.inputParameterChanges = &inChanges;
        data.outputParameterChanges = &outChanges;
        data.inputEvents = &in;
        data.outputEvents = outputList ? &out : nullptr;
        EXPECT_EQ(processor->process(data), Steinberg::kResultOk);
        // The event's bytes are valid only until the call returns: copied now.
        std::vector<Bytes> sysex;
        for (const Vst::Event& e : out.events)
            if (e.type == Vst::Event::kDataEvent && e.data.type == Vst::DataEvent::kMidiSysEx)
                sysex.emplace_back(e.data.bytes, e.data.bytes + e.data.size);
        for (const Bytes& frame : sysex) {
            toUnit.push_back(frame);
            unit.receive(frame);
        }
        if (!sysex.empty()) blocksWithSysEx.push_back(sysex);
        return sysex;
    }
    // One pump tick on this thread.
    void Tick() { clock.Advance(kTickMs); }
    // Blocks and ticks in turn until done() or maxSteps steps.
    bool RunUntil(const std::function<bool()>& done, int maxSteps = 200)
    {
        for (int step = 0; step < maxSteps; ++step) {
            if (done()) return true;
            Block();
            unit.advance(static_cast<int64_t>(clock.NowMs()));
            Tick();
        }
        return done();
    }
    void PageAction(const Json& request)
    {
        const std::string text = request.dump();
        ASSERT_TRUE(plug->OnMessage(orl::kMsgPresetAction, 0, static_cast<int>(text.size()), text.data()));
    }
    // The page replies of one operation, in order.
    std::vector<Json> Replies(const std::string& operation)
    {
        std::vector<Json> out;
        for (const std::string& text : Messages(orl::kMsgActionResult)) {
            Json reply = Json::parse(text, nullptr, false);
            if (reply.is_object() && reply.value("operation", "") == operation) out.push_back(reply);
        }
        return out;
    }
    std::function<bool()> ReplyArrived(const std::string& operation)
    {
        return [this, operation] { return !Replies(operation).empty(); };
    }
    std::function<bool()> Quiet()
    {
        return [this] {
            orl::HardwareLink& link = plug->hardwareLink();
            return fromUnit.empty() && link.replyRing().Available() == 0 && link.hostOutbox().waiting() == 0 &&
                   plug->GetSysExFromEditorRing().Available() == 0;
        };
    }

    orl::host::HostApplication hostApp{"Orlune Hardware Host"};
    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    std::vector<Bytes> fromUnit;
    std::vector<Bytes> toUnit;
    std::vector<std::vector<Bytes>> blocksWithSysEx;
    SimulatedMks80 unit{[this](const Bytes& frame) { fromUnit.push_back(frame); }};
};

TEST_F(HostPathTest, CurrentSoundLeavesThroughTheProcessCallAndTheUnitHoldsIt)
{
    // A sound of the host's own making: every parameter the unit holds, through automation.
    std::vector<std::pair<int, double>> changes;
    for (int idx = 0; idx < SimulatedMks80::kParamCount; ++idx)
        changes.emplace_back(idx, std::fmod(0.21 + 0.377 * idx, 1.0));
    Block(true, changes);
    Tick();
    ASSERT_TRUE(toUnit.empty()) << "automation is not echoed to the unit";

    PageAction({{"operation", "dumpCurrentToMidi"}});
    ASSERT_TRUE(RunUntil(Quiet()));
    EXPECT_EQ(Replies("dumpCurrentToMidi"),
              std::vector<Json>({{{"operation", "dumpCurrentToMidi"}, {"status", "ok"}, {"sysexMessages", 5}}}));
    ASSERT_EQ(toUnit.size(), 5u) << "every frame arrives, once";
    EXPECT_EQ(toUnit[0][2], orl::mks80::kOpPgr);
    EXPECT_GE(blocksWithSysEx.size(), 2u) << "five frames do not fit the host's four-slot queue at once";
    EXPECT_EQ(unit.program(), 0);
    const std::vector<Bytes> expected = AprFramesOf(*plug);
    const std::vector<Bytes> image = unit.imageAsAprFrames();
    ASSERT_EQ(image.size(), expected.size());
    for (size_t i = 0; i < image.size(); ++i)
        EXPECT_EQ(orl::test::hex(image[i]), orl::test::hex(expected[i])) << "APR frame " << i;
}

// A dump file played into the unit: the unit's RQF starts it, each of its ACKs
// (an input event) lets the next frame out (an output event), then EOF.
TEST_F(HostPathTest, BulkDumpSendIsPacedByTheUnitsAcksAndEndsComplete)
{
    const std::vector<Bytes> dumpBlocks = orl::test::patternedBlocks(3, 5);
    const Bytes file = orl::test::datFile(0, dumpBlocks);
    PageAction({{"operation", "dumpMidFileStart"}, {"data", orl::Base64Encode(file.data(), file.size())}});
    EXPECT_TRUE(plug->hardwareLink().sender().armed());
    unit.requestDump();
    ASSERT_TRUE(RunUntil(ReplyArrived("dumpMidFileStart")));

    EXPECT_EQ(Replies("dumpMidFileStart"),
              std::vector<Json>({{{"operation", "dumpMidFileStart"}, {"status", "ok"}, {"datMessages", 3}}}));
    ASSERT_EQ(unit.receivedDumps().size(), 1u);
    EXPECT_EQ(unit.receivedDumps()[0], dumpBlocks);
    // One frame per answer: never two DATs (or a DAT and the EOF) in one block.
    for (const std::vector<Bytes>& sysex : blocksWithSysEx) EXPECT_EQ(sysex.size(), 1u);
    ASSERT_EQ(toUnit.size(), 4u);
    EXPECT_EQ(toUnit.back(), orl::test::shortFrame(orl::mks80::kOpEof, 0));
    EXPECT_FALSE(plug->hardwareLink().sender().sending());
}

// The unit's dump asked for with RQF, received WSF, DAT by DAT and EOF, each
// acknowledged through the next block, and saved as a MIDI file.
TEST_F(HostPathTest, BulkDumpReceivedFromTheUnitIsSavedAsAMidiFile)
{
    orl::platform::ScriptedFileDialogs dialogs;
    orl::platform::ScopedFileDialogs scoped(dialogs);
    unit.setMemory(orl::test::patternedBlocks(3));
    PageAction({{"operation", "requestMksBulkDump"}});
    ASSERT_TRUE(RunUntil(ReplyArrived("mksBulkDumpAvailable")));
    EXPECT_EQ(Replies("mksBulkDumpAvailable").back().value("datMessages", 0), 3);
    ASSERT_TRUE(RunUntil([&] { return unit.dumpsSent() == 1; })) << "the EOF's ACK reaches the unit";
    ASSERT_FALSE(toUnit.empty());
    EXPECT_EQ(toUnit.front()[2], orl::mks80::kOpRqf);
    // RQF, then an ACK for the WSF, each DAT and the EOF.
    EXPECT_EQ(toUnit.size(), 6u);

    const fs::path chosen = home.path() / "Dumps" / "Unit";
    dialogs.QueueChoice(chosen);
    PageAction({{"operation", "mksBulkDumpFormatChoice"}, {"choice", "mid"}});
    const std::vector<Json> saved = Replies("mksBulkDumpFormatChoice");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].value("status", ""), "ok");
    EXPECT_EQ(saved[0].value("filePath", ""), (home.path() / "Dumps" / "Unit.mid").string());
    EXPECT_EQ(orl::test::hex(ReadFile(home.path() / "Dumps" / "Unit.mid")),
              orl::test::hex(ReadFile(ORL_HARDWARE_TEST_DATA "/dump-3dat-unit0.mid")));
}

// The unit answers the second DAT with ERR: the transfer ends with the error
// reply counting the two acknowledged frames, and RJC goes back to the unit.
TEST_F(HostPathTest, AnErrFromTheUnitEndsTheSendWithTheErrorReply)
{
    const Bytes file = orl::test::datFile(0, orl::test::patternedBlocks(3));
    PageAction({{"operation", "dumpMidFileStart"}, {"data", orl::Base64Encode(file.data(), file.size())}});
    unit.replyAfterAcks(orl::mks80::kOpErr, 2);
    unit.requestDump();
    ASSERT_TRUE(RunUntil(ReplyArrived("dumpMidFileStart")));
    ASSERT_TRUE(RunUntil(Quiet()));

    EXPECT_EQ(Replies("dumpMidFileStart"),
              std::vector<Json>({{{"operation", "dumpMidFileStart"}, {"status", "error"},
                                  {"message", "The MKS-80 answered ERR to DAT 3 of 3 (it received that frame damaged); 2 acknowledged"}, {"datMessages", 2}}}));
    ASSERT_FALSE(toUnit.empty());
    EXPECT_EQ(toUnit.back(), orl::test::shortFrame(orl::mks80::kOpRjc, 0));
    EXPECT_TRUE(unit.receivedDumps().empty());
    EXPECT_FALSE(plug->hardwareLink().sender().sending());
}

// The direct output port opens while frames wait for a host that offered no
// output event list: those still in the hardware link's outbox leave through
// the port, oldest first and before anything newer; those the host's queue
// already took leave through the host. Every frame leaves once.
class HostPathAndDirectPortTest : public HostPathTest {
protected:
    // The server runs before the instrument makes its MIDI clients. Only one
    // test here has one: a process cannot start a second JACK server.
    void SetUp() override
    {
        orl::test::privateTestFolder();
        orl::test::JackServer::quietJack();
        server = std::make_unique<orl::test::JackServer>();
        ASSERT_TRUE(server->ready()) << server->output();
        HostPathTest::SetUp();
    }
    void TearDown() override
    {
        HostPathTest::TearDown();
        server.reset();
    }
    std::unique_ptr<orl::test::JackServer> server;
};

TEST_F(HostPathAndDirectPortTest, FramesWaitingForTheHostMoveToTheDirectPortInOrder)
{
    orl::test::JackMks80 direct("mks80-direct");
    ASSERT_EQ(plugin::IPluginAPIBase::kSysExRingSize, 4) << "the case this test is about";

    EXPECT_EQ(plug->hardwareLink().sendCurrentPatchAsApr(), 5);
    const Bytes reply = orl::test::shortFrame(orl::mks80::kOpAck, 0);
    plug->hardwareLink().sendFrame(reply.data(), static_cast<int>(reply.size()));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(Block(false).empty());
        Tick();
    }
    ASSERT_EQ(plug->hardwareLink().hostOutbox().waiting(), 2u) << "tone B and the ACK wait";

    orl::test::LogCapture log;
    const std::string select = Json({{"direction", "out"}, {"name", direct.inputPortName()}}).dump();
    ASSERT_TRUE(plug->OnMessage(orl::kMsgMidiPortSelect, 0, static_cast<int>(select.size()), select.data()));
    ASSERT_TRUE(plug->midiPorts().isOutputOpen());
    EXPECT_EQ(plug->hardwareLink().hostOutbox().waiting(), 0u);
    EXPECT_TRUE(log.contains("SendMks80Sysex: 2 frames waiting for the host sent through the direct port"));
    plug->SendParameterValueFromUI(P::kBalance, 0.25); // a live edit, newer than both

    const std::vector<Bytes> host = Block();
    ASSERT_EQ(host.size(), 4u) << "the frames the host's queue held";
    const std::vector<uint8_t> hostOps = {orl::mks80::kOpPgr, orl::mks80::kOpApr, orl::mks80::kOpApr,
                                          orl::mks80::kOpApr};
    for (size_t i = 0; i < host.size(); ++i) EXPECT_EQ(host[i][2], hostOps[i]) << i;
    EXPECT_EQ(host[3][6], 0x01) << "tone A";

    auto heard = [&] { return direct.with([](SimulatedMks80& u) { return u.heardFrames(); }); };
    for (int i = 0; i < 500 && heard().size() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::vector<Bytes> frames = heard();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0][2], orl::mks80::kOpApr);
    EXPECT_EQ(frames[0][6], 0x02) << "tone B first";
    EXPECT_EQ(frames[1], reply);
    EXPECT_EQ(frames[2][2], orl::mks80::kOpIpr) << "the live edit last";
    Tick();
    EXPECT_TRUE(Block().empty()) << "nothing left for the host";
}

} // namespace
