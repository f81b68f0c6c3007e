// The MKS-80 actions of the effects page, answered by Orlune-FX's plug-in:
// over a private JACK server to the simulated unit through the hardware
// link's own ports ("Send Current Sound", "Receive Bulk Dump...", "Send Dump
// File..."), and the actions this build cannot take, answered with an error
// the page shows.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "hardware/Mks80DumpFile.h"
#include "hardware/Mks80Sysex.h"
#include "platform/Base64.h"
#include "platform/ScriptedFileDialogs.h"
#include "tests/hardware/JackMks80.h"
#include "tests/hardware/JackServer.h"
#include "tests/hardware/LateJackUnit.h"
#include "tests/hardware/Mks80TestBytes.h"
#include "tests/standalone/OrluneFxFixture.h"
#include "tests/support/PageScripts.h"

namespace {

namespace fs = std::filesystem;
namespace P = orl::params;
using Json = nlohmann::json;
using orl::test::Bytes;
using orl::test::SimulatedMks80;

constexpr const char* kNoLibrary = "Orlune-FX has no patch library; open the Orlune instrument for patches.";
constexpr const char* kNoOutput = "Choose the MKS-80's output port in the MIDI panel first.";
constexpr const char* kNoInput = "Choose the MKS-80's input port in the MIDI panel first.";

// A chosen port that is away, as the refusal and the status line say it.
std::string NotThere(const char* direction, const std::string& name)
{
    return std::string("The MIDI ") + direction + " \"" + name +
           "\" is not there now; it is opened again when it returns.";
}
std::string UnitPortsAway(const std::string& output, const std::string& input)
{
    if (!output.empty() && !input.empty())
        return "The MKS-80's MIDI output \"" + output + "\" and input \"" + input +
               "\" are not there now; they are opened again when they return.";
    return std::string("The MKS-80's MIDI ") + (output.empty() ? "input \"" + input : "output \"" + output) +
           "\" is not there now; it is opened again when it returns.";
}

// The effects build with its page open, dialogs scripted and its documents in a folder of the test's own.
class FxPageActions : public orl::test::OrluneFxFixture {
protected:
    FxPageActions()
    {
        fs::create_directories(mDocuments / "Orlune");
        plug().OpenWindow(nullptr);
        mView = dynamic_cast<plugin::HeadlessWebView*>(plug().GetPlatformPart());
        EXPECT_TRUE(mView != nullptr && mView->FinishLoading());
    }
    ~FxPageActions() override { plug().CloseWindow(); }

    void Action(const Json& request) { plug().HandlePresetAction(request.dump()); }
    void SetNormalized(int paramIdx, double value)
    {
        plug().GetParam(paramIdx)->SetNormalized(value);
        plug().OnParamChange(paramIdx);
    }
    std::vector<Json> Replies(const std::string& operation) const
    {
        std::vector<Json> found;
        for (const std::string& text : orl::test::DecodedPageMessages(mView->Scripts(), orl::kMsgActionResult)) {
            Json reply = Json::parse(text, nullptr, false);
            if (reply.value("operation", "") == operation) found.push_back(reply);
        }
        return found;
    }
    void ChoosePort(const char* direction, const std::string& name)
    {
        plug().HandleMidiPortSelect(Json({{"direction", direction}, {"name", name}}).dump());
    }
    // The status line's notices as the page was sent them, oldest first.
    std::vector<Json> Notices(const std::string& key) const
    {
        std::vector<Json> found;
        for (const std::string& text : orl::test::DecodedPageMessages(mView->Scripts(), orl::kMsgStatusNotice)) {
            Json notice = Json::parse(text, nullptr, false);
            if (notice.value("key", "") == key) found.push_back(notice);
        }
        return found;
    }
    std::string Notice(const std::string& key) { return plug().statusNotices().text(key); }
    // The program's 20 ms pump, in real time, until done() (or 10 s).
    template <typename F>
    bool PumpUntil(F done)
    {
        for (int i = 0; i < 1000 && !done(); ++i) {
            mClock.Advance(plugin::IPluginAPIBase::kTimerIntervalMs);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }
    // The program's 20 ms pump, in real time, until a reply for operation has come (or 10 s).
    Json PumpUntilReply(const std::string& operation)
    {
        for (int i = 0; i < 1000 && Replies(operation).empty(); ++i) {
            mClock.Advance(plugin::IPluginAPIBase::kTimerIntervalMs);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::vector<Json> replies = Replies(operation);
        return replies.empty() ? Json() : replies.back();
    }

    fs::path mDocuments = mConfig / "Documents";
    orl::test::ScopedEnv mDocumentsEnv{"XDG_DOCUMENTS_DIR", mDocuments.c_str()};
    orl::platform::ScriptedFileDialogs mDialogs;
    orl::platform::ScopedFileDialogs mScopedDialogs{mDialogs};
    plugin::HeadlessWebView* mView = nullptr;
};

// ---- what this build cannot do, answered on the page ----

TEST_F(FxPageActions, ActionsWithoutTheirPortOrNeedingTheLibraryAnswerWithAnErrorAndSendNothing)
{
    const struct {
        Json request;
        const char* operation;
        const char* message;
    } rows[] = {
        {{{"operation", "dumpCurrentToMidi"}}, "dumpCurrentToMidi", kNoOutput},
        {{{"operation", "requestMksBulkDump"}}, "requestMksBulkDump", kNoOutput},
        {{{"operation", "dumpMidFileStart"}, {"data", "8EE0"}}, "dumpMidFileStart", kNoOutput},
        {{{"operation", "savePatch"}}, "savePatch", kNoLibrary},
        {{{"operation", "importMksDump"}}, "importMksDump", kNoLibrary},
        {{{"operation", "bulkImportComplete"}, {"patchFolderPath", "/tmp"}}, "bulkImportComplete", kNoLibrary},
        {{{"operation", "mksBulkDumpFormatChoice"}, {"choice", "patchTone"}}, "mksBulkDumpFormatChoice", kNoLibrary},
        {{{"operation", 7}}, "unknown", kNoLibrary},
    };
    for (const auto& row : rows) {
        Action(row.request);
        const std::vector<Json> replies = Replies(row.operation);
        ASSERT_EQ(replies.size(), 1u) << row.request;
        EXPECT_EQ(replies[0], Json({{"operation", row.operation}, {"status", "error"}, {"message", row.message}}));
    }
    mClock.Advance(plugin::IPluginAPIBase::kTimerIntervalMs);
    EXPECT_FALSE(plug().hardwareLink().receiver().receiving()) << "no request went out";
    EXPECT_FALSE(plug().hardwareLink().sender().armed());
    EXPECT_TRUE(mDialogs.Requests().empty());

    // Saving the sound shown as a MIDI file needs no port: its dialog starts in the library's folder.
    const Bytes file = {0xF0, 0x41, 0x35, 0x00, 0xF7};
    mDialogs.QueueChoice(mDocuments / "Sound.mid");
    Action({{"operation", "exportCurrentAsMid"}, {"data", orl::Base64Encode(file.data(), file.size())},
            {"defaultName", "Sound"}});
    EXPECT_EQ(Replies("exportCurrentAsMid").back(),
              Json({{"operation", "exportCurrentAsMid"}, {"status", "ok"},
                    {"filePath", (mDocuments / "Sound.mid").string()}}));
    EXPECT_EQ(orl::test::readFileBytes(mDocuments / "Sound.mid"), file);
    ASSERT_EQ(mDialogs.Requests().size(), 1u);
    EXPECT_EQ(mDialogs.Requests()[0].startFolder, mDocuments / "Orlune");
}

// Ports chosen that are not there (no JACK server or sequencer offers them
// here): a send says so, not that none is chosen, and outside the MIDI panel
// the status line names them, in the stopped stream's notice while that
// stands; a refusal is held under their notice and goes with it.
class FxAbsentPorts : public FxPageActions {
protected:
    orl::test::ScopedEnv mNoJack{"JACK_DEFAULT_SERVER", "orl-fx-absent-none"};
};

TEST_F(FxAbsentPorts, ASendSaysThePortIsNotThereAndTheStatusLineNamesTheAbsentPortsUntilTheyAreNoLongerWaitedFor)
{
    ChoosePort("out", "mks80:in");
    ChoosePort("in", "mks80:out");
    ASSERT_EQ(plug().hardwareLink().absentOutputName(), "mks80:in");
    ASSERT_FALSE(plug().hardwareLink().midiPorts().isInputOpen());
    const std::string both = UnitPortsAway("mks80:in", "mks80:out");
    EXPECT_EQ(Notice(OrluneFx::kLinkNoticeKey), both);
    ASSERT_FALSE(Notices(OrluneFx::kLinkNoticeKey).empty());
    EXPECT_EQ(Notices(OrluneFx::kLinkNoticeKey).back(),
              Json({{"key", OrluneFx::kLinkNoticeKey}, {"text", both}, {"kind", "error"}}));

    for (const Json& request : {Json({{"operation", "dumpCurrentToMidi"}}), Json({{"operation", "requestMksBulkDump"}}),
                                Json({{"operation", "dumpMidFileStart"}, {"data", "8EE0"}})}) {
        Action(request);
        const std::string operation = request["operation"];
        ASSERT_EQ(Replies(operation).size(), 1u) << operation;
        EXPECT_EQ(Replies(operation)[0], Json({{"operation", operation}, {"status", "error"},
                                               {"message", NotThere("output", "mks80:in")},
                                               {"notice", OrluneFx::kLinkNoticeKey}}));
    }
    mClock.Advance(plugin::IPluginAPIBase::kTimerIntervalMs);
    EXPECT_FALSE(plug().hardwareLink().receiver().receiving()) << "no request went out";
    EXPECT_FALSE(plug().hardwareLink().sender().armed());

    // The stream stops: its notice, the one thing the line shows, names the
    // MKS-80's ports too, in its first words.
    plug().SetStatusNotice(plugin::IPluginAPPHost::kAudioNoticeKey, mHost.StoppedStreamNotice(),
                           plugin::NoticeKind::Error);
    EXPECT_EQ(Notice(plugin::IPluginAPPHost::kAudioNoticeKey),
              "The audio device stopped: no sound and no MKS-80 until the input \"system\", the output \"system\" "
              "and the MKS-80's output \"mks80:in\" and input \"mks80:out\" are back; they are opened again then.");
    EXPECT_EQ(Notice(OrluneFx::kLinkNoticeKey), "");
    // It runs again while the unit is still away: the ports have their notice back.
    plug().SetStatusNotice(plugin::IPluginAPPHost::kAudioNoticeKey, "", plugin::NoticeKind::Error);
    EXPECT_EQ(Notice(plugin::IPluginAPPHost::kAudioNoticeKey), "");
    EXPECT_EQ(Notice(OrluneFx::kLinkNoticeKey), both);

    // One port no longer chosen: the other is named alone. None: the notice
    // goes, and with it on the page what was held under it.
    ChoosePort("out", "");
    EXPECT_EQ(Notice(OrluneFx::kLinkNoticeKey), UnitPortsAway("", "mks80:out"));
    ChoosePort("in", "");
    EXPECT_EQ(Notice(OrluneFx::kLinkNoticeKey), "");
    EXPECT_EQ(Notices(OrluneFx::kLinkNoticeKey).back(),
              Json({{"key", OrluneFx::kLinkNoticeKey}, {"text", ""}, {"kind", "info"}}));
    Action({{"operation", "dumpCurrentToMidi"}});
    EXPECT_EQ(Replies("dumpCurrentToMidi").back(),
              Json({{"operation", "dumpCurrentToMidi"}, {"status", "error"}, {"message", kNoOutput}}))
        << "with no port chosen, the user is asked to choose one";
}

// ---- the unit over JACK ----

class FxUnitOverJack : public FxPageActions {
protected:
    // One server for the suite: a second server in the same process does not survive the first's clean-up.
    static void SetUpTestSuite()
    {
        orl::test::JackServer::quietJack();
        server = std::make_unique<orl::test::JackServer>();
    }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override
    {
        std::error_code ec;
        if (fs::exists("/dev/snd/seq", ec))
            GTEST_SKIP() << "the hardware link's ports are the ALSA sequencer's here, not JACK's";
        ASSERT_TRUE(server->ready()) << server->output();
        mUnit = std::make_unique<orl::test::JackMks80>("fx-mks80");
        plug().HandleMidiPortSelect(Json({{"direction", "in"}, {"name", mUnit->outputPortName()}}).dump());
        plug().HandleMidiPortSelect(Json({{"direction", "out"}, {"name", mUnit->inputPortName()}}).dump());
        ASSERT_TRUE(plug().hardwareLink().midiPorts().isInputOpen());
        ASSERT_TRUE(plug().hardwareLink().midiPorts().isOutputOpen());
        ASSERT_TRUE(orl::test::JackServer::waitUntilConnectionRuns(mUnit->inputPortName()));
        ASSERT_TRUE(orl::test::JackServer::waitUntilConnectionRuns(mUnit->outputPortName()));
    }
    void TearDown() override { mUnit.reset(); }

    template <typename F>
    auto Unit(F f)
    {
        return mUnit->with(f);
    }
    // Pumps until the unit says done (or 10 s).
    template <typename F>
    bool PumpUntilUnit(F done)
    {
        for (int i = 0; i < 1000; ++i) {
            if (Unit(done)) return true;
            mClock.Advance(plugin::IPluginAPIBase::kTimerIntervalMs);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    static inline std::unique_ptr<orl::test::JackServer> server;
    std::unique_ptr<orl::test::JackMks80> mUnit;
};

TEST_F(FxUnitOverJack, SendCurrentSoundGivesTheUnitTheSoundOfTheParameters)
{
    const int toneA = P::kUpperToneBase + 13;
    const int toneB = toneA + P::kLowerToneOffset;
    SetNormalized(toneA, 0.25);
    SetNormalized(toneB, 0.75);
    SetNormalized(5, 0.5); // a patch value
    const size_t before = Unit([](SimulatedMks80& u) { return u.heardFrames().size(); });
    Action({{"operation", "dumpCurrentToMidi"}});
    ASSERT_TRUE(PumpUntilUnit([&](SimulatedMks80&) { return !Replies("dumpCurrentToMidi").empty(); }));
    EXPECT_EQ(Replies("dumpCurrentToMidi").back(),
              Json({{"operation", "dumpCurrentToMidi"}, {"status", "ok"}, {"sysexMessages", 5}}));
    ASSERT_TRUE(PumpUntilUnit([&](SimulatedMks80& u) { return u.heardFrames().size() >= before + 5; }));
    const std::vector<Bytes> heard = Unit([](SimulatedMks80& u) { return u.heardFrames(); });
    std::vector<size_t> sizes;
    for (size_t i = before; i < heard.size(); ++i) sizes.push_back(heard[i].size());
    EXPECT_EQ(sizes, (std::vector<size_t>{10, 23, 23, 56, 56})) << "the program change, then the four APR frames";
    EXPECT_EQ(Unit([](SimulatedMks80& u) { return u.program(); }), 0);
    for (int index : {toneA, toneB, 5, toneB + 10}) {
        const double heardValue = Unit([&](SimulatedMks80& u) { return u.imageValue(index); });
        EXPECT_NEAR(heardValue, plug().GetParam(index)->GetNormalized(), 1.0 / 100) << "parameter " << index;
    }
}

TEST_F(FxUnitOverJack, ReceiveBulkDumpSavesTheUnitsMemoryAsItsMidiFile)
{
    Unit([](SimulatedMks80& u) { u.setMemory(orl::test::patternedBlocks(3)); });
    Action({{"operation", "requestMksBulkDump"}});
    const Json available = PumpUntilReply("mksBulkDumpAvailable");
    EXPECT_EQ(available, Json::parse(R"({"operation":"mksBulkDumpAvailable","status":"ok","datMessages":3,
                                         "sourceName":"MKS-80 MIDI dump"})"));

    mDialogs.QueueChoice(mDocuments / "Backup.syx");
    Action({{"operation", "mksBulkDumpFormatChoice"}, {"choice", "mid"}});
    const fs::path saved = mDocuments / "Backup.mid";
    EXPECT_EQ(PumpUntilReply("mksBulkDumpFormatChoice"),
              Json({{"operation", "mksBulkDumpFormatChoice"}, {"status", "ok"}, {"filePath", saved.string()},
                    {"datMessages", 3}}));
    // The hardware tests' file of the same three blocks.
    const fs::path goldenPath = fs::path(ORL_TEST_DATA_DIR).parent_path().parent_path() / "hardware" / "data" /
                                "dump-3dat-unit0.mid";
    std::ifstream golden(goldenPath, std::ios::binary);
    ASSERT_TRUE(golden.good());
    EXPECT_EQ(orl::test::readFileBytes(saved),
              Bytes((std::istreambuf_iterator<char>(golden)), std::istreambuf_iterator<char>()));
}

TEST_F(FxUnitOverJack, SendDumpFileHandsEveryBlockToTheUnit)
{
    const std::vector<Bytes> blocks = orl::test::patternedBlocks(3, 4);
    const Bytes file = orl::test::datFile(0, blocks);
    const fs::path path = mDocuments / "Strings.syx";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
    mDialogs.QueueChoice(path);
    Action({{"operation", "loadMksMidForDump"}});
    const Json loaded = Replies("loadMksMidForDump").back();
    ASSERT_EQ(loaded.value("status", ""), "ok") << loaded;
    EXPECT_EQ(loaded.value("sourceName", ""), "Strings.syx");

    // The page hands the file's frames back; the unit's user starts its bulk load.
    Action({{"operation", "dumpMidFileStart"}, {"data", loaded["data"]}});
    Unit([](SimulatedMks80& u) { u.requestDump(); });
    EXPECT_EQ(PumpUntilReply("dumpMidFileStart"),
              Json({{"operation", "dumpMidFileStart"}, {"status", "ok"}, {"datMessages", 3}}));
    const auto received = Unit([](SimulatedMks80& u) { return u.receivedDumps(); });
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], blocks);
}

// The unit goes away and comes back while the server runs; its input port
// alone away: a send that needs the port says it is not there, and the
// status line names it until it is back.
TEST_F(FxUnitOverJack, AUnitThatIsAwayIsNamedAndWhatWasRefusedGoesWhenItIsBack)
{
    const std::string output = mUnit->inputPortName();
    const std::string input = mUnit->outputPortName();
    // The input chosen is not there, the output is open.
    ChoosePort("in", "fx-nowhere:out");
    EXPECT_EQ(Notice(OrluneFx::kLinkNoticeKey), UnitPortsAway("", "fx-nowhere:out"));
    Action({{"operation", "requestMksBulkDump"}});
    EXPECT_EQ(Replies("requestMksBulkDump").back(),
              Json({{"operation", "requestMksBulkDump"}, {"status", "error"},
                    {"message", NotThere("input", "fx-nowhere:out")}, {"notice", OrluneFx::kLinkNoticeKey}}));
    ChoosePort("in", input);
    ASSERT_TRUE(plug().hardwareLink().midiPorts().isInputOpen());
    EXPECT_EQ(Notice(OrluneFx::kLinkNoticeKey), "");

    // The whole unit goes.
    mUnit.reset();
    ASSERT_TRUE(PumpUntil([&] { return Notice(OrluneFx::kLinkNoticeKey) == UnitPortsAway(output, input); }))
        << Notice(OrluneFx::kLinkNoticeKey);
    Action({{"operation", "dumpCurrentToMidi"}});
    EXPECT_EQ(Replies("dumpCurrentToMidi").back(),
              Json({{"operation", "dumpCurrentToMidi"}, {"status", "error"}, {"message", NotThere("output", output)},
                    {"notice", OrluneFx::kLinkNoticeKey}}));

    // Back: the ports open, the notice and what the page held under it go.
    mUnit = std::make_unique<orl::test::JackMks80>("fx-mks80");
    ASSERT_TRUE(PumpUntil([&] {
        return plug().hardwareLink().midiPorts().isOutputOpen() && plug().hardwareLink().midiPorts().isInputOpen();
    }));
    EXPECT_EQ(Notice(OrluneFx::kLinkNoticeKey), "");
    EXPECT_EQ(Notices(OrluneFx::kLinkNoticeKey).back(),
              Json({{"key", OrluneFx::kLinkNoticeKey}, {"text", ""}, {"kind", "info"}}));
}

// A unit whose client is listed a moment before it is active refuses the
// link's connections: until they hold, "Send Current Sound" and a dump request
// answer with an error and the unit hears nothing; once it is active the pump
// connects by itself and the sound and the unit's frames pass. At the first
// choice, when the unit alone comes back, and after the server restarts.
TEST_F(FxUnitOverJack, AUnitActiveLateIsNotThereUntilItsConnectionsHold)
{
    const auto pumpFor = [&](int ms) {
        for (int t = 0; t < ms; t += plugin::IPluginAPIBase::kTimerIntervalMs) {
            mClock.Advance(plugin::IPluginAPIBase::kTimerIntervalMs);
            std::this_thread::sleep_for(std::chrono::milliseconds(plugin::IPluginAPIBase::kTimerIntervalMs));
        }
    };
    const auto pumpUntil = [&](auto done) {
        for (int i = 0; i < 500 && !done(); ++i) pumpFor(plugin::IPluginAPIBase::kTimerIntervalMs);
        return done();
    };
    orl::MidiPortIo& ports = plug().hardwareLink().midiPorts();
    auto unit = std::make_unique<orl::test::LateJackUnit>("fx-late-mks80");
    ASSERT_TRUE(unit->ok());
    const std::string in = unit->outputPortName();
    const std::string out = unit->inputPortName();
    plug().HandleMidiPortSelect(Json({{"direction", "in"}, {"name", in}}).dump());
    plug().HandleMidiPortSelect(Json({{"direction", "out"}, {"name", out}}).dump());

    enum class Return { FirstChoice, UnitAlone, ServerRestart };
    for (const Return how : {Return::FirstChoice, Return::UnitAlone, Return::ServerRestart}) {
        SCOPED_TRACE(static_cast<int>(how));
        if (how != Return::FirstChoice) {
            if (how == Return::UnitAlone) {
                unit.reset();
            } else {
                orl::test::LateJackUnit::abandon(std::move(unit));
                orl::test::JackMks80::abandon(std::move(mUnit));
                server->kill(SIGTERM);
            }
            ASSERT_TRUE(pumpUntil([&] { return !ports.isInputOpen() && !ports.isOutputOpen(); }));
            if (how == Return::ServerRestart) {
                ASSERT_TRUE(server->restart()) << server->output();
            }
            unit = std::make_unique<orl::test::LateJackUnit>("fx-late-mks80");
            ASSERT_TRUE(unit->ok());
        }
        pumpFor(1500); // the pump's looks, and its asks
        EXPECT_FALSE(ports.isInputOpen());
        EXPECT_FALSE(ports.isOutputOpen());
        for (const char* operation : {"dumpCurrentToMidi", "requestMksBulkDump"}) {
            const size_t before = Replies(operation).size();
            Action({{"operation", operation}});
            ASSERT_EQ(Replies(operation).size(), before + 1) << operation;
            EXPECT_EQ(Replies(operation).back().value("status", ""), "error") << Replies(operation).back();
        }
        pumpFor(100);
        EXPECT_TRUE(unit->heard().empty()) << "nothing went out";

        ASSERT_TRUE(unit->activate());
        ASSERT_TRUE(pumpUntil([&] { return ports.isInputOpen() && ports.isOutputOpen(); }))
            << "the connections were not asked for again";
        const size_t replies = Replies("dumpCurrentToMidi").size();
        Action({{"operation", "dumpCurrentToMidi"}});
        ASSERT_TRUE(pumpUntil([&] { return Replies("dumpCurrentToMidi").size() > replies; }));
        EXPECT_EQ(Replies("dumpCurrentToMidi").back(),
                  Json({{"operation", "dumpCurrentToMidi"}, {"status", "ok"}, {"sysexMessages", 5}}));
        EXPECT_TRUE(pumpUntil([&] { return unit->heard().size() == 5; })) << "heard " << unit->heard().size();

        ASSERT_TRUE(orl::test::JackServer::waitUntilConnectionRuns(in));
        const double balance = plug().GetParam(P::kBalance)->GetNormalized();
        uint8_t ipr[orl::mks80::kIprSingleSize] = {};
        orl::mks80::buildParamIPR(
            P::kBalance, 0, [](int, void* was) { return *static_cast<double*>(was) > 0.5 ? 0.0 : 1.0; },
            const_cast<double*>(&balance), ipr, sizeof ipr);
        unit->send(Bytes(ipr, ipr + sizeof ipr));
        const auto taken = [&] { return std::abs(plug().GetParam(P::kBalance)->GetNormalized() - balance) >= 0.5; };
        EXPECT_TRUE(pumpUntil(taken)) << "the unit's frame was not taken";
    }
}

} // namespace
