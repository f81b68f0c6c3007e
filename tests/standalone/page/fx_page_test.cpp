// Orlune-FX's page as its window shows it: the real page in the UI helper
// and WebKitGTK, in a 900 x 200 window under a private X server, the
// hardware link's ports on a private JACK server. What the MKS-80 buttons
// did must be on the screen, not only in the page, in sentences the user
// reads whole; what stood for a passing state (learn, a wait for the unit)
// goes with it; and the rack must fit the window whole.
#include <gtest/gtest.h>

#include <RtMidi.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "instrument/OrluneFx.h"
#include "params/ParamIds.h"
#include "platform/MainThread.h"
#include "platform/MainThreadTimer.h"
#include "standalone/IPluginAPPHost.h"
#include "standalone/MakePlug.h"
#include "tests/editor/ui/EditorTestSupport.h"
#include "tests/hardware/JackMks80.h"
#include "tests/hardware/JackServer.h"
#include "tests/standalone/StandaloneEnv.h"

namespace {

namespace P = orl::params;
using orl::test::JackServer;

std::string Quoted(const std::string& text)
{
    return nlohmann::json(text).dump();
}

// In the page: whether the element is drawn whole inside the window and is
// what the user sees at its middle (nothing covers it).
constexpr const char* kShownWhole =
    "const shownWhole = (el) => {"
    "  if (!el) return false;"
    "  const r = el.getBoundingClientRect();"
    "  if (r.width < 1 || r.height < 1 || r.left < 0 || r.top < 0 ||"
    "      r.right > window.innerWidth || r.bottom > window.innerHeight) return false;"
    "  for (let e = el; e; e = e.parentElement) {"
    "    const s = getComputedStyle(e);"
    "    if (s.display === 'none' || s.visibility === 'hidden' || s.opacity === '0') return false;"
    "  }"
    "  const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
    "  return top === el || el.contains(top);"
    "};";

class FxPage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        JackServer::quietJack();
        server = std::make_unique<JackServer>();
    }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override
    {
        if (!xvfb.Problem().empty())
            GTEST_SKIP() << xvfb.Problem();
        ASSERT_TRUE(server->ready()) << server->output();
        window = std::make_unique<orl::test::HostWindow>(OrluneFx::kEditorWidth, OrluneFx::kEditorHeight);
        ASSERT_TRUE(window->Ok());
        host = std::make_unique<plugin::IPluginAPPHost>(plugin::MakePlug);
        host->SetNoIO(true);
        ASSERT_TRUE(host->Init());
        Remote().SetFdWatcher(&loop);
        // The program's 20 ms tick: the pump, then the helper.
        loop.tick = [this] { clock.Advance(plugin::IPluginAPIBase::kTimerIntervalMs); };
    }
    void TearDown() override
    {
        loop.tick = nullptr;
        if (host) {
            orl::platform::MainThreadScope mainThread;
            plug().CloseWindow();
        }
        host.reset();
    }

    OrluneFx& plug() { return static_cast<OrluneFx&>(*host->GetPlug()); }
    orl::editor::RemoteWebView& Remote() { return orl::test::Remote(plug()); }

    void OpenEditor()
    {
        {
            orl::platform::MainThreadScope mainThread;
            plug().OpenWindow(window->AsParent());
        }
        ASSERT_TRUE(WaitPage("performance.getEntriesByName('orl-drawn').length > 0", 30000))
            << "the page never drew the program's state";
        ASSERT_EQ(Page("return document.body.classList.contains('fx');"), "true");
    }

    // The text of the script's value in the page; "" while the page is not there.
    std::string Page(const std::string& script)
    {
        if (!Remote().IsOpen() || Remote().IsLoading())
            return {};
        const std::string wrapped = "String((() => { " + std::string(kShownWhole) + script + " })())";
        return orl::test::PageText(plug(), loop, wrapped.c_str());
    }
    bool WaitPage(const std::string& condition, int timeoutMs = 20000)
    {
        return loop.RunUntil([&] { return Page("return !!(" + condition + ");") == "true"; }, timeoutMs);
    }
    void Do(const std::string& script) { ASSERT_EQ(Page(script + "; return 'done';"), "done") << script; }

    std::string StatusText() { return Page("return document.getElementById('status-text').textContent;"); }
    // Chooses a port in the MIDI panel's list, once the list shows it.
    void ChoosePort(const char* select, const std::string& name)
    {
        const std::string list = "document.getElementById('" + std::string(select) + "')";
        ASSERT_TRUE(WaitPage("[..." + list + ".options].some((o) => o.value === " + Quoted(name) + ")"))
            << name << " is not offered";
        Do("const s = " + list + "; s.value = " + Quoted(name) + "; s.dispatchEvent(new Event('change'))");
    }

    // Waits until the status line says something containing part, and tells
    // whether it is on the screen whole (its text not cut to nothing).
    void ExpectStatusShown(const std::string& part)
    {
        ASSERT_TRUE(WaitPage("document.getElementById('status-text').textContent.includes(" + Quoted(part) + ")"))
            << "the status line never said " << part << "; it says "
            << Page("return document.getElementById('status-text').textContent;");
        EXPECT_EQ(Page("return shownWhole(document.getElementById('status-text'));"), "true")
            << "the status line says it, but the window does not show it";
        // At least the first words are readable: the text box is not collapsed.
        EXPECT_EQ(Page("const t = document.getElementById('status-text');"
                       "return t.clientWidth >= 200 && t.clientHeight >= 10;"),
                  "true");
    }

    static inline std::unique_ptr<JackServer> server;
    orl::test::XvfbDisplay xvfb;
    orl::platform::ManualClock clock; // the program's tick runs only from the loop
    std::filesystem::path config = orl::test::freshFolder("fx-page");
    orl::test::ScopedEnv xdg{"XDG_CONFIG_HOME", config.c_str()};
    orl::test::ScopedEnv home{"HOME", config.c_str()};
    orl::test::ScopedRemoteWebViews remote;
    std::unique_ptr<orl::test::HostWindow> window;
    orl::test::TestRunLoop loop;
    std::unique_ptr<plugin::IPluginAPPHost> host;
};

TEST_F(FxPage, TheMks80ButtonsRefusalAndResultAreShownInTheWindow)
{
    RtMidiIn unit(RtMidi::UNIX_JACK, "unit-rx");
    unit.openVirtualPort("MKS-80");
    OpenEditor();

    // No ports chosen: the refusal is in the window, over the open MIDI panel.
    Do("document.getElementById('btn-midi').click()");
    Do("document.getElementById('btn-dump-current').click()");
    ExpectStatusShown("output port");

    // The unit's port chosen in the panel: the send's result is in the window.
    std::string unitPort;
    for (const std::string& name : plug().hardwareLink().midiPorts().outputPortNames())
        if (name.find("unit-rx") != std::string::npos) unitPort = name;
    ASSERT_FALSE(unitPort.empty());
    ASSERT_TRUE(WaitPage("[...document.getElementById('port-out').options].some((o) => o.value === " +
                         Quoted(unitPort) + ")"));
    Do("const s = document.getElementById('port-out'); s.value = " + Quoted(unitPort) +
       "; s.dispatchEvent(new Event('change'))");
    ASSERT_TRUE(loop.RunUntil([&] { return plug().hardwareLink().midiPorts().isOutputOpen(); }, 20000));
    Do("document.getElementById('btn-dump-current').click()");
    ExpectStatusShown("Sent the current sound to the MKS-80");

    // A MIDI learn prompt, the page's own, likewise.
    Do("document.getElementById('btn-learn').click()");
    ExpectStatusShown("MIDI learn");
    EXPECT_EQ(Page("return window.__orlFirstError;"), "null");
}

// A message longer than the status line's two lines: the line shows its
// start and "More…", which shows the whole text in the window; a notice the
// program holds comes back once what covered it goes, until the user closes it.
TEST_F(FxPage, ALongMessageIsReadWholeAndANoticeStaysUntilClosed)
{
    OpenEditor();
    const std::string notice =
        "The JACK server stopped, and with it the sound of the effects rack. Start the server again, then choose "
        "its devices in File > Preferences; the rack, its knobs and the MIDI ports are kept as they are, and the "
        "sound comes back as soon as the stream runs again on the devices of " + std::string(40, 'x') + ".";
    {
        orl::platform::MainThreadScope mainThread;
        plug().SetStatusNotice("audio", notice, plugin::NoticeKind::Error);
    }
    ASSERT_TRUE(WaitPage("document.getElementById('status-text').textContent === " + Quoted(notice)))
        << "the status line says " << StatusText();
    EXPECT_EQ(Page("return document.getElementById('status').className;"), "error");
    EXPECT_EQ(Page("return shownWhole(document.getElementById('status-more'));"), "true")
        << "a message cut short offers the rest";
    Do("document.getElementById('status-more').click()");
    ASSERT_TRUE(WaitPage("!document.getElementById('dialog').hidden"));
    EXPECT_EQ(Page("return document.getElementById('dialog-text').textContent;"), notice);
    EXPECT_EQ(Page("const box = document.querySelector('#dialog .box');"
                   "return shownWhole(document.getElementById('dialog-text')) &&"
                   " box.scrollHeight <= box.clientHeight + 1;"),
              "true")
        << "the whole text is on the screen";
    Do("document.querySelector('#dialog-buttons button').click()");
    ASSERT_TRUE(WaitPage("document.getElementById('dialog').hidden"));

    // Learn's prompt covers the notice while Learn is on, and goes with it.
    Do("document.getElementById('btn-learn').click()");
    ExpectStatusShown("MIDI learn: click a control.");
    Do("document.getElementById('btn-learn').click()");
    ASSERT_TRUE(WaitPage("document.getElementById('status-text').textContent === " + Quoted(notice)))
        << "after Learn the status line says " << StatusText();

    // Closed by the user: gone, and a short message has nothing more to show.
    Do("document.getElementById('status-clear').click()");
    EXPECT_EQ(StatusText(), "");
    {
        orl::platform::MainThreadScope mainThread;
        plug().SetStatusNotice("audio", "Audio runs again.", plugin::NoticeKind::Info);
    }
    ExpectStatusShown("Audio runs again.");
    EXPECT_EQ(Page("return document.getElementById('status-more').hidden;"), "true");
    EXPECT_EQ(Page("return window.__orlFirstError;"), "null");
}

// A notice read whole through "More…" whose cause ends meanwhile (the JACK
// server back, the MKS-80's ports with it) takes the dialog along: nothing
// stands over the panel with words that are no longer true.
TEST_F(FxPage, AMessageReadWholeGoesWithItsCause)
{
    OpenEditor();
    const std::string notice =
        "The JACK server stopped, and with it the sound of the effects rack and the MKS-80's output \"mks80:in\" "
        "and input \"mks80:out\". Start the server again; the rack, its knobs and the MIDI ports are kept as they "
        "are, and all of it comes back as soon as the stream runs again on " + std::string(60, 'x') + ".";
    {
        orl::platform::MainThreadScope mainThread;
        plug().SetStatusNotice("audio", notice, plugin::NoticeKind::Error);
    }
    ASSERT_TRUE(WaitPage("document.getElementById('status-text').textContent === " + Quoted(notice)));
    Do("document.getElementById('status-more').click()");
    ASSERT_TRUE(WaitPage("!document.getElementById('dialog').hidden"));
    EXPECT_EQ(Page("return document.getElementById('dialog-text').textContent;"), notice);
    {
        orl::platform::MainThreadScope mainThread;
        plug().SetStatusNotice("audio", "", plugin::NoticeKind::Error);
    }
    EXPECT_TRUE(WaitPage("document.getElementById('dialog').hidden"))
        << "the dialog still says " << Page("return document.getElementById('dialog-text').textContent;");
    EXPECT_EQ(Page("return shownWhole(document.getElementById('btn-midi'));"), "true") << "the panel is reachable";
    EXPECT_EQ(Page("return window.__orlFirstError;"), "null");
}

// Receiving a bulk dump: a refusal reads as a sentence naming what did not
// happen; with the unit's ports chosen, the wait for the unit ends when its
// dump arrives, so the dialog that asks what to do with it stands alone.
TEST_F(FxPage, TheWaitForABulkDumpEndsWithItsAnswer)
{
    orl::test::JackMks80 unit("fx-unit");
    std::vector<orl::test::Bytes> blocks;
    for (int b = 0; b < 3; ++b) blocks.emplace_back(orl::mks80::kDatDataSize, static_cast<uint8_t>(0x10 + b));
    unit.with([&](orl::test::SimulatedMks80& u) { u.setMemory(blocks); });
    OpenEditor();
    Do("document.getElementById('btn-midi').click()");

    Do("document.getElementById('btn-request-dump').click()");
    ExpectStatusShown("No bulk dump was received from the MKS-80. Choose the MKS-80's output port in the MIDI "
                      "panel first.");
    EXPECT_EQ(StatusText().find("requestMksBulkDump"), std::string::npos);
    Do("document.getElementById('status-clear').click()");
    EXPECT_EQ(StatusText(), "") << "the refused request's wait does not come back";

    ChoosePort("port-out", unit.inputPortName());
    ChoosePort("port-in", unit.outputPortName());
    ASSERT_TRUE(loop.RunUntil(
        [&] {
            return plug().hardwareLink().midiPorts().isOutputOpen() && plug().hardwareLink().midiPorts().isInputOpen();
        },
        20000));
    ASSERT_TRUE(JackServer::waitUntilConnectionRuns(unit.inputPortName()));
    Do("document.getElementById('btn-request-dump').click()");
    ASSERT_TRUE(WaitPage("!document.getElementById('dialog').hidden", 20000)) << "no dump came";
    EXPECT_NE(Page("return document.getElementById('dialog-text').textContent;").find("(3 blocks)"),
              std::string::npos);
    EXPECT_EQ(StatusText().find("Waiting"), std::string::npos) << "the wait stays behind the dialog: " << StatusText();
    Do("[...document.querySelectorAll('#dialog-buttons button')].find((b) => b.textContent === 'Discard').click()");
    ASSERT_TRUE(WaitPage("document.getElementById('dialog').hidden"));
    EXPECT_EQ(StatusText().find("Waiting"), std::string::npos) << StatusText();
}

// The unit goes away while the server runs: outside the MIDI panel the
// status line names its ports; a send says that its port is not there (as the
// panel's menu does), in red, and that goes once the unit is back.
TEST_F(FxPage, AUnitThatIsAwayIsNamedInTheWindowAndTheRefusalGoesWhenItIsBack)
{
    auto unit = std::make_unique<orl::test::JackMks80>("fx-away");
    const std::string output = unit->inputPortName();
    const std::string input = unit->outputPortName();
    const auto bothOpen = [&] {
        return plug().hardwareLink().midiPorts().isOutputOpen() && plug().hardwareLink().midiPorts().isInputOpen();
    };
    OpenEditor();
    Do("document.getElementById('btn-midi').click()");
    ChoosePort("port-out", output);
    ChoosePort("port-in", input);
    ASSERT_TRUE(loop.RunUntil(bothOpen, 20000));

    unit.reset();
    ASSERT_TRUE(WaitPage("document.getElementById('port-out').selectedOptions[0]?.textContent === " +
                         Quoted(output + " (not present)")))
        << "the menu shows " << Page("return document.getElementById('port-out').selectedOptions[0]?.textContent;");
    ExpectStatusShown("The MKS-80's MIDI output \"" + output + "\" and input \"" + input +
                      "\" are not there now; they are opened again when they return.");
    Do("document.getElementById('btn-midi').click()");
    ExpectStatusShown("The MKS-80's MIDI output"); // the panel closed, the line still says it

    Do("document.getElementById('btn-midi').click()");
    Do("document.getElementById('btn-dump-current').click()");
    const std::string refusal = "The current sound was not sent to the MKS-80. The MIDI output \"" + output +
                                "\" is not there now; it is opened again when it returns.";
    ExpectStatusShown(refusal);
    EXPECT_EQ(Page("return document.getElementById('status').className;"), "error");

    unit = std::make_unique<orl::test::JackMks80>("fx-away");
    ASSERT_TRUE(loop.RunUntil(bothOpen, 20000));
    EXPECT_TRUE(WaitPage("document.getElementById('status-text').textContent === ''"))
        << "the status line still says " << StatusText();
    EXPECT_EQ(Page("return document.getElementById('port-out').value;"), output);
    EXPECT_EQ(Page("return window.__orlFirstError;"), "null");
}

TEST_F(FxPage, TheRackFitsTheWindowWithEveryMenuWhole)
{
    // Five slots, a Delay last, whose time-mode menu is the widest text of a slot.
    for (int s = 0; s < P::kFxSlotCount; ++s) {
        plug().GetParam(P::fxTypeParam(s))->Set(static_cast<double>(orl::dsp::EffectType::Delay));
        plug().OnParamChange(P::fxTypeParam(s));
    }
    OpenEditor();
    EXPECT_EQ(Page("return document.documentElement.scrollWidth <= window.innerWidth &&"
                   " document.documentElement.scrollHeight <= window.innerHeight;"),
              "true")
        << "the page is " << Page("return document.documentElement.scrollWidth;") << " px wide in a window of "
        << Page("return window.innerWidth;");
    // Laid out for its fixed window: no scroll bar, and no room kept for one.
    EXPECT_EQ(Page("return document.querySelectorAll('.scrollbar:not([hidden])').length + ' ' +"
                   " document.querySelectorAll('.scrolls-x, .scrolls-y').length;"),
              "0 0");
    const std::string slots = "[...document.querySelectorAll('#rack .slot')]";
    EXPECT_EQ(Page("return " + slots + ".length;"), "5");
    EXPECT_EQ(Page("return " + slots + ".every((s) => s.getBoundingClientRect().right <= window.innerWidth);"),
              "true")
        << "a slot's right border is outside the window";
    // Every menu of the rack shows its chosen item whole: the text's width fits the room beside the arrow.
    EXPECT_EQ(Page("const ctx = document.createElement('canvas').getContext('2d');"
                   "return [...document.querySelectorAll('#rack select')].map((s) => {"
                   "  const st = getComputedStyle(s); ctx.font = st.font;"
                   "  const room = s.clientWidth - parseFloat(st.paddingLeft) - parseFloat(st.paddingRight);"
                   "  const text = s.selectedIndex >= 0 ? s.options[s.selectedIndex].text : '';"
                   "  const width = ctx.measureText(text).width;"
                   "  return width > room + 0.5 ? `${text} (${width.toFixed(1)} px in ${room.toFixed(1)})` : '';"
                   "}).filter((cut) => cut).join(', ');"),
              "");
}

} // namespace
