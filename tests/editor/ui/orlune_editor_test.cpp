// The instrument's editor with the real UI helper under a private X server:
// the page comes through the instrument's own load path (this test program
// sits in a bundle whose resources hold the test page), gets the initial
// state push in its fixed order, and talks to the instrument both ways.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "framework/Logger.h"
#include "platform/Base64.h"
#include "platform/FileDialogs.h"
#include "platform/ScriptedFileDialogs.h"
#include "platform/MainThread.h"
#include "params/ParamIds.h"
#include "tests/editor/ui/EditorTestSupport.h"
#include "tests/instrument/InstrumentFixture.h"

namespace orl::test {
namespace {

// Whether pid is a process of this one's, running or ended and not waited
// for (a zombie); its state letter in state.
bool IsChildOfOurs(int pid, char& state)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    int parent = 0;
    state = 0;
    return close != std::string::npos && std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
           parent == ::getpid();
}

class OrluneEditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!xvfb.Problem().empty())
            GTEST_SKIP() << xvfb.Problem();
        window = std::make_unique<HostWindow>(Orlune::kDefaultEditorWidth, Orlune::kDefaultEditorHeight);
        ASSERT_TRUE(window->Ok());
        plug = MakeOrlune();
        Remote(*plug).SetFdWatcher(&loop);
        // The plug-in's main-thread timer (not started in this test) pumps too.
        loop.tick = [this] { Remote(*plug).Pump(); };
    }
    void TearDown() override
    {
        loop.tick = nullptr;
        if (plug) {
            platform::MainThreadScope mainThread;
            plug->CloseWindow();
        }
        plug.reset();
    }

    // Opens the editor and waits for the push to end (its last message, 219).
    void OpenEditor()
    {
        {
            platform::MainThreadScope mainThread;
            plug->OpenWindow(window->AsParent());
        }
        ASSERT_TRUE(loop.RunUntil(
            [&] {
                const nlohmann::json calls = CallsNow();
                return !calls.empty() && calls.back()[0] == "SAMFD" && calls.back()[1] == 219;
            },
            30000))
            << "no initial push";
    }

    nlohmann::json CallsNow()
    {
        if (!Remote(*plug).IsOpen() || Remote(*plug).IsLoading())
            return nlohmann::json::array();
        return PageCalls(*plug, loop);
    }

    static std::string LogText()
    {
        std::ifstream in(orl::Logger::instance().path());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    XvfbDisplay xvfb;
    TempHome home;
    ScopedRemoteWebViews remote;
    std::unique_ptr<HostWindow> window;
    TestRunLoop loop;
    PlugPtr plug;
};

TEST_F(OrluneEditorTest, InitialPushComesInItsFixedOrderWithItsSizes)
{
    OpenEditor();
    const nlohmann::json calls = PageCalls(*plug, loop);
    // 1. The parameter list, then every normalized value in index order.
    ASSERT_GE(calls.size(), 1u + Orlune::kNumParams);
    EXPECT_EQ(calls[0][0], "SAMFD");
    EXPECT_EQ(calls[0][1], -1);
    EXPECT_GT(calls[0][3].get<int>(), 10000) << "the parameter list";
    for (int i = 0; i < Orlune::kNumParams; ++i) {
        const nlohmann::json& call = calls[static_cast<size_t>(1 + i)];
        ASSERT_EQ(call[0], "SPVFD") << i;
        EXPECT_EQ(call[1], i);
        EXPECT_NEAR(call[2].get<double>(), plug->GetParam(i)->GetNormalized(), 1e-6) << i;
    }
    // 2 to 9 (a fresh instance: no UI state, no browser state): tags and byte
    // counts.
    struct Expected {
        int tag;
        int bytes; // -1: any
    };
    const std::vector<Expected> rest = {{211, 5}, {207, 4536}, {204, -1}, {205, -1}, {208, -1}, {219, -1}};
    ASSERT_EQ(calls.size(), 1u + Orlune::kNumParams + rest.size());
    for (size_t k = 0; k < rest.size(); ++k) {
        const nlohmann::json& call = calls[1 + Orlune::kNumParams + k];
        EXPECT_EQ(call[0], "SAMFD");
        EXPECT_EQ(call[1], rest[k].tag) << k;
        if (rest[k].bytes >= 0) {
            EXPECT_EQ(call[3], rest[k].bytes) << rest[k].tag;
        }
    }
    EXPECT_EQ(calls[1 + Orlune::kNumParams][4], "synth");
    // 10. The viewport probe's answer reaches the log.
    ASSERT_TRUE(loop.RunUntil([&] { return LogText().find("Viewport: {\"iw\":") != std::string::npos; }, 30000));
    const std::string log = LogText();
    EXPECT_NE(log.find("\"rootKids\":2"), std::string::npos);
    EXPECT_NE(log.find("\"err\":null"), std::string::npos);
    EXPECT_NE(log.find("LoadIndexHtml[Release/linux]: LoadFile (file URL)"), std::string::npos);
}

TEST_F(OrluneEditorTest, PageMovesAParameterAndParameterChangesReachThePage)
{
    OpenEditor();
    constexpr int kParam = orl::params::kPatchVolume; // continuous
    plugin::IParam* param = plug->GetParam(kParam);
    const double target = param->GetNormalized() > 0.5 ? 0.25 : 0.75;
    plug->EvaluateJavaScript(
        ("IPluginSendMsg({msg: 'SPVFUI', paramIdx: " + std::to_string(kParam) + ", value: " + std::to_string(target) +
         "});")
            .c_str());
    ASSERT_TRUE(loop.RunUntil([&] { return std::abs(param->GetNormalized() - target) < 0.02; }, 30000))
        << "the page's change never reached the parameter: " << param->GetNormalized() << " " << target;

    plug->EvaluateJavaScript("__calls = [];");
    plug->SendParameterValueFromDelegate(kParam, 0.5, true);
    const nlohmann::json calls = PageCalls(*plug, loop);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], nlohmann::json::parse("[\"SPVFD\", 168, 0.5]"));
}

TEST_F(OrluneEditorTest, AHelperKilledMidSessionLeavesTheInstrumentWorkingAndTheNextOpenWorks)
{
    OpenEditor();
    const int pid = Remote(*plug).HelperPid();
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(loop.RunUntil([&] { return !Remote(*plug).IsOpen(); }, 30000));
    plug->SendParameterValueFromDelegate(3, 0.5, true); // nowhere to go: dropped
    {
        platform::MainThreadScope mainThread;
        plug->CloseWindow();
    }
    OpenEditor();
    EXPECT_TRUE(Remote(*plug).IsOpen());
}

// An instance deleted with its editor open leaves nothing to pump its
// helper: the helper is still waited for, whether it ends when told to or
// hangs (here stopped, so it is killed after its grace), and no zombie of it
// stays in the host until the host quits.
TEST_F(OrluneEditorTest, ADeletedInstancesHelperIsWaitedForWhetherItEndsOrHangs)
{
    for (const bool hangs : {false, true}) {
        SCOPED_TRACE(hangs ? "hangs" : "ends");
        if (!plug) {
            plug = MakeOrlune();
            Remote(*plug).SetFdWatcher(&loop);
            loop.tick = [this] { Remote(*plug).Pump(); };
        }
        OpenEditor();
        const int pid = Remote(*plug).HelperPid();
        ASSERT_GT(pid, 0);
        if (hangs) {
            ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        }
        loop.tick = nullptr;
        plug.reset();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        char state = 0;
        while (IsChildOfOurs(pid, state) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(IsChildOfOurs(pid, state)) << "the helper " << pid << " is left in state " << state;
    }
}

TEST_F(OrluneEditorTest, AMidiMapDialogStillOpenLeavesTheHostLoopRunningAndItsAnswerReachesThePage)
{
    OpenEditor();
    const auto mapReplies = [&] {
        int count = 0;
        for (const nlohmann::json& call : PageCalls(*plug, loop))
            count += call[0] == "SAMFD" && call[1] == 220;
        return count;
    };
    for (const char* op : {R"({"op":"save"})", R"({"op":"load"})"}) {
        SCOPED_TRACE(op);
        plug->EvaluateJavaScript("__calls = [];");
        const std::string request = op;
        {
            platform::MainThreadScope mainThread;
            plug->HandleMidiLearnMessage(request.data(), static_cast<int>(request.size()));
        }
        ASSERT_EQ(platform::OpenFileDialogCount(), 1) << "the request returned while its dialog is up";

        int ticks = 0;
        loop.tick = [&] {
            ++ticks;
            Remote(*plug).Pump();
        };
        loop.RunUntil([] { return false; }, 1000);
        EXPECT_GE(ticks, 30) << "the host's own timer kept firing";
        EXPECT_EQ(mapReplies(), 0) << "answered before the dialog closed";

        // The user closes the dialog (here: its process ends): the page hears of it.
        const std::vector<int> pids = platform::OpenFileDialogPids();
        ASSERT_EQ(pids.size(), 1u);
        ASSERT_EQ(::kill(pids[0], SIGTERM), 0);
        ASSERT_TRUE(loop.RunUntil([&] { return mapReplies() == 1; }, 10000));
        EXPECT_EQ(platform::OpenFileDialogCount(), 0);
    }
}

// Two instances in one host, each with its editor open: a Save As from each
// page asks for a dialog of that editor's own, above its own window.
TEST_F(OrluneEditorTest, EachEditorsPageAsksForADialogOfItsOwn)
{
    HostWindow secondWindow(Orlune::kDefaultEditorWidth, Orlune::kDefaultEditorHeight);
    ASSERT_TRUE(secondWindow.Ok());
    PlugPtr second = MakeOrlune();
    Remote(*second).SetFdWatcher(&loop);
    loop.tick = [&] {
        Remote(*plug).Pump();
        Remote(*second).Pump();
    };
    OpenEditor();
    {
        platform::MainThreadScope mainThread;
        second->OpenWindow(secondWindow.AsParent());
    }
    ASSERT_TRUE(loop.RunUntil([&] { return Remote(*second).IsOpen() && !Remote(*second).IsLoading(); }, 30000));

    platform::ScriptedFileDialogs dialogs;
    platform::ScopedFileDialogs scope(dialogs);
    dialogs.HoldStarted(true);
    const std::string save = R"({"operation":"savePatch"})";
    const std::string script = "IPluginSendMsg({msg: 'SAMFUI', msgTag: " + std::to_string(kMsgPresetAction) +
                               ", ctrlTag: -1, data: '" +
                               Base64Encode(reinterpret_cast<const uint8_t*>(save.data()), save.size()) + "'});";
    plug->EvaluateJavaScript(script.c_str());
    ASSERT_TRUE(loop.RunUntil([&] { return dialogs.Requests().size() == 1; }, 30000));
    second->EvaluateJavaScript(script.c_str());
    ASSERT_TRUE(loop.RunUntil([&] { return dialogs.Requests().size() == 2; }, 30000));
    EXPECT_EQ(dialogs.Requests()[0].parentWindow, window->Id());
    EXPECT_EQ(dialogs.Requests()[1].parentWindow, secondWindow.Id());
    dialogs.HoldStarted(false);
    EXPECT_EQ(dialogs.AnswerHeld(), 2); // both cancelled

    loop.tick = [this] { Remote(*plug).Pump(); };
    platform::MainThreadScope mainThread;
    second->CloseWindow();
}

} // namespace
} // namespace orl::test
