// The shipped editor page in the real WebKitGTK web view under a private X
// server, opened through the instrument's own load path (this test program
// sits in a bundle whose resources hold the real page): it loads cleanly, has
// a control for every automatable parameter, a knob drag reaches the host as
// one edit, host changes move the controls, the patch browser lists and loads
// a library, and MIDI learn and port selection go round between the page and
// the instrument. The page is driven by DOM events dispatched in it and read
// back through scripts whose text results come back from the helper.
#include <gtest/gtest.h>

#include <RtMidi.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "instrument/OrlunePatchTarget.h"
#include "params/ParamIds.h"
#include "library/PatchDocument.h"
#include "platform/MainThread.h"
#include "platform/ScriptedFileDialogs.h"
#include "tests/editor/ui/EditorTestSupport.h"
#include "tests/hardware/JackServer.h"
#include "tests/instrument/InstrumentFixture.h"
#include "tools/offline_host/HostClasses.h"

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace orl::test {
namespace {

namespace P = orl::params;
using Edit = host::RecordingComponentHandler::Edit;

// Effect type whose eight knobs all show (the reverb), as a normalized value
// of the slot's type parameter (16 types).
constexpr double kAllKnobsType = 10.0 / 15.0;

class PageEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!xvfb.Problem().empty())
            GTEST_SKIP() << xvfb.Problem();
        window = std::make_unique<HostWindow>(Orlune::kDefaultEditorWidth, Orlune::kDefaultEditorHeight);
        ASSERT_TRUE(window->Ok());
        plug = MakeOrlune();
        plug->SetSampleRate(48000.0);
        plug->OnReset();
        ASSERT_EQ(plug->initialize(nullptr), Steinberg::kResultOk);
        ASSERT_EQ(plug->setComponentHandler(&handler), Steinberg::kResultOk);
        Remote(*plug).SetFdWatcher(&loop);
        // The host's run loop reads the helper; the plug-in's 20 ms pump runs
        // as its timer would (meters, learn captures).
        loop.tick = [this] {
            Remote(*plug).Pump();
            plug->OnIdle();
        };
    }
    void TearDown() override
    {
        loop.tick = nullptr;
        if (plug) {
            {
                platform::MainThreadScope mainThread;
                plug->CloseWindow();
            }
            plug->setComponentHandler(nullptr);
        }
        plug.reset();
    }

    // Opens the editor and waits until the page has drawn its first push.
    void OpenEditor()
    {
        {
            platform::MainThreadScope mainThread;
            plug->OpenWindow(window->AsParent());
        }
        ASSERT_TRUE(WaitPage("performance.getEntriesByName('orl-drawn').length > 0", 30000))
            << "the page never drew the instrument's state";
    }

    // The text a script's value gives in the page; "" while the page is not
    // there (scripts are dropped while it loads).
    std::string Page(const std::string& script)
    {
        if (!Remote(*plug).IsOpen() || Remote(*plug).IsLoading())
            return {};
        return PageText(*plug, loop, ("String((() => { " + script + " })())").c_str());
    }
    bool WaitPage(const std::string& condition, int timeoutMs = 20000)
    {
        return loop.RunUntil([&] { return Page("return !!(" + condition + ");") == "true"; }, timeoutMs);
    }
    // Runs script in the page (and waits until it ran).
    void Do(const std::string& script) { ASSERT_EQ(Page(script + "; return 'done';"), "done") << script; }
    bool WaitFor(const std::function<bool()>& done) { return loop.RunUntil(done, 20000); }

    // Host side: a parameter change from automation or the host's own control.
    void HostSets(int index, double normalized)
    {
        ASSERT_EQ(plug->setParamNormalized(static_cast<Steinberg::Vst::ParamID>(index), normalized),
                  Steinberg::kResultOk);
    }

    // What the host recorded for one parameter, as "b", "p", "e" letters.
    std::string EditKinds(int index) const
    {
        std::string kinds;
        for (const Edit& e : handler.edits)
            if (e.id == static_cast<Steinberg::Vst::ParamID>(index)) kinds.push_back(e.kind);
        return kinds;
    }

    XvfbDisplay xvfb;
    TempHome home;
    ScopedRemoteWebViews remote;
    std::unique_ptr<HostWindow> window;
    TestRunLoop loop;
    host::RecordingComponentHandler handler;
    PlugPtr plug;
};

// The page's control of a kind ("knob", "toggle", "menu") for a parameter,
// or a part of it, as a script expression.
std::string Control(const char* kind, int index, const char* part = "")
{
    return std::string("document.querySelector('.ctl.") + kind + "[data-idx=\"" + std::to_string(index) + "\"]" +
           part + "')";
}

// Pointer events as a mouse makes them on a knob's face, in one script.
std::string KnobDragScript(int index, const std::vector<int>& moves)
{
    std::string script = "const face = " + Control("knob", index, " svg.face") +
                         "; const r = face.getBoundingClientRect();"
                         "const x = r.left + r.width / 2, y = r.top + r.height / 2;"
                         "const ev = (type, dy) => face.dispatchEvent(new PointerEvent(type, {pointerId: 1, "
                         "pointerType: 'mouse', isPrimary: true, button: 0, buttons: type === 'pointerup' ? 0 : 1, "
                         "clientX: x, clientY: y + dy, bubbles: true, cancelable: true}));"
                         "ev('pointerdown', 0);";
    for (int dy : moves) script += "ev('pointermove', " + std::to_string(dy) + ");";
    script += "ev('pointerup', " + std::to_string(moves.empty() ? 0 : moves.back()) + ")";
    return script;
}

std::string Quoted(const std::string& text)
{
    return nlohmann::json(text).dump();
}

TEST_F(PageEndToEndTest, LoadsCleanlyShowsEveryAutomatableParameterAndFollowsTheHost)
{
    OpenEditor();
    EXPECT_EQ(Page("return window.__orlFirstError;"), "null");
    EXPECT_EQ(Page("return document.getElementById('status-text').textContent;"), "")
        << "the page still waits for the instrument";
    // At the default size no cell of the key and assign table runs into the
    // next one.
    EXPECT_EQ(Page("return JSON.stringify([...document.querySelectorAll('#keyassign th, #keyassign td')]"
                   ".filter((c) => c.scrollWidth > c.clientWidth).map((c) => c.textContent));"),
              "[]");

    // Every slot shows the effect whose knobs all show, set from the host.
    for (int slot = 0; slot < P::kFxSlotCount; ++slot) HostSets(P::fxTypeParam(slot), kAllKnobsType);
    ASSERT_TRUE(WaitPage("[...document.querySelectorAll('#rack .slot')].every((s) => s.dataset.type === '10')"));

    std::set<int> automatable;
    for (int i = 0; i < Orlune::kNumParams; ++i)
        if (plug->GetParam(i)->GetCanAutomate()) automatable.insert(i);
    const nlohmann::json shown = nlohmann::json::parse(
        Page("return JSON.stringify([...document.querySelectorAll('#root .ctl[data-idx]')]"
             ".map((n) => Number(n.dataset.idx)));"),
        nullptr, false);
    ASSERT_TRUE(shown.is_array());
    const std::set<int> shownSet(shown.begin(), shown.end());
    EXPECT_EQ(shownSet, automatable);

    // Every menu and switch of a choice shows the item texts the instrument
    // registered; the effect bypass switches name what is heard instead.
    const nlohmann::json items = nlohmann::json::parse(
        Page("return JSON.stringify(Object.fromEntries([...document.querySelectorAll("
             "'#root .ctl.menu[data-idx], #root .ctl.toggle[data-idx]')].map((n) => [n.dataset.idx, "
             "[...n.querySelectorAll('option, .seg')].map((o) => o.textContent)])));"),
        nullptr, false);
    ASSERT_TRUE(items.is_object());
    int choices = 0;
    for (const int i : automatable) {
        const plugin::IParam& p = *plug->GetParam(i);
        const bool bypass = i >= P::fxBypassParam(0) && i <= P::fxBypassParam(P::kFxSlotCount - 1);
        if (p.Type() != plugin::IParam::kTypeEnum || bypass) continue;
        ++choices;
        nlohmann::json texts = nlohmann::json::array();
        for (int k = 0; k < p.NDisplayTexts(); ++k) texts.push_back(p.GetDisplayTextAtIdx(k));
        EXPECT_EQ(items.value(std::to_string(i), nlohmann::json()), texts) << i << " " << p.GetName();
    }
    EXPECT_EQ(choices, 64);

    // A host change moves the knob's pointer and its value text.
    HostSets(P::kPatchVolume, 0.3);
    const std::string knob = Control("knob", P::kPatchVolume);
    EXPECT_TRUE(WaitPage(knob + ".querySelector('.pointer').getAttribute('transform') === 'rotate(-54.0 20 20)'"));
    const std::string before = Page("return " + knob + ".getAttribute('aria-valuetext');");
    HostSets(P::kPatchVolume, 0.9);
    EXPECT_TRUE(WaitPage(knob + ".querySelector('.pointer').getAttribute('transform') === 'rotate(108.0 20 20)'"));
    EXPECT_TRUE(WaitPage(knob + ".getAttribute('aria-valuetext') !== " + Quoted(before)));
    // A switch and a menu follow too.
    const std::string typeMenu = Control("menu", P::fxTypeParam(0), " select");
    HostSets(P::fxTypeParam(0), 4.0 / 15.0);
    EXPECT_TRUE(WaitPage(typeMenu + ".selectedIndex === 4"));
    EXPECT_TRUE(handler.edits.empty()) << "host changes are not echoed back to the host";
}

// What the user sees while the editor comes, when it opens and when its
// helper is started again: the notice, then the page, and never WebKit's
// plain white view in between (before the page has drawn its first frame).
TEST_F(PageEndToEndTest, FromTheNoticeToThePageTheWindowIsNeverPlainWhite)
{
    // Read as often as the loop turns, from the notice on until the page has
    // shown for a while (the white lasted 0.3 to 1.5 s after the notice went).
    struct Seen {
        int notice = 0;
        int white = 0;
        int page = 0;
        bool lastIsPage = false;
        std::string order; // w (white), n (notice), p (page), in the order seen
    };
    constexpr auto kWatchAfterNotice = std::chrono::milliseconds(2000);
    auto watch = [&](Seen& seen) {
        std::chrono::steady_clock::time_point noticeGone{};
        return loop.RunUntil(
            [&] {
                // A part away from the notice's centred text, read quickly.
                const std::vector<uint32_t> pixels = window->Pixels(Orlune::kDefaultEditorWidth * 3 / 4,
                                                                    Orlune::kDefaultEditorHeight * 3 / 4, 160, 120);
                const auto white = std::count(pixels.begin(), pixels.end(), 0xffffffu);
                const bool plainWhite = !pixels.empty() && white > static_cast<std::ptrdiff_t>(pixels.size() / 2);
                // The notice's colour, its text drawn or still on its way.
                const auto background = std::count(pixels.begin(), pixels.end(), editor::EditorNotice::kBackground);
                const bool notice = !pixels.empty() && background > static_cast<std::ptrdiff_t>(pixels.size() * 9 / 10);
                if (seen.order.empty() && !notice)
                    return false; // the host's own window, before the editor is in it
                seen.white += plainWhite;
                seen.notice += notice;
                seen.page += !plainWhite && !notice;
                seen.lastIsPage = !plainWhite && !notice;
                const char look = plainWhite ? 'w' : (notice ? 'n' : 'p');
                if (seen.order.empty() || seen.order.back() != look)
                    seen.order += look;
                if (Remote(*plug).Notice().IsShown() || Remote(*plug).IsLoading() || !Remote(*plug).IsOpen())
                    noticeGone = {};
                else if (noticeGone == std::chrono::steady_clock::time_point{})
                    noticeGone = std::chrono::steady_clock::now();
                return noticeGone != std::chrono::steady_clock::time_point{} &&
                       std::chrono::steady_clock::now() - noticeGone >= kWatchAfterNotice;
            },
            60000);
    };
    for (const char* when : {"opening", "restarting"}) {
        SCOPED_TRACE(when);
        Seen seen;
        if (std::string(when) == "opening") {
            platform::MainThreadScope mainThread;
            plug->OpenWindow(window->AsParent());
        } else {
            ASSERT_EQ(::kill(Remote(*plug).HelperPid(), SIGKILL), 0);
            ASSERT_TRUE(loop.RunUntil([&] { return Remote(*plug).Notice().IsShown(); }, 30000));
        }
        ASSERT_TRUE(watch(seen)) << "the editor never came";
        EXPECT_EQ(seen.white, 0) << "plain white in " << seen.white << " of "
                                 << seen.white + seen.notice + seen.page << " looks: " << seen.order;
        EXPECT_GT(seen.notice, 0);
        EXPECT_TRUE(seen.lastIsPage);
        EXPECT_TRUE(WaitPage("performance.getEntriesByName('orl-drawn').length > 0"));
    }
}

// Whether the page scrolls anywhere a user could scroll it with a scroll bar,
// as a script's value: the window's own scrolling, or the body's.
constexpr const char* kPageScrolls =
    "[document.documentElement, document.body].some((e) => e.scrollWidth > e.clientWidth || "
    "e.scrollHeight > e.clientHeight)";

// An element, scrolled into view the way a user can (scroll bars that show:
// no container whose overflow is hidden may have moved), as a script that
// answers "" or what stays out of reach.
std::string ReachScript(const std::string& selector)
{
    return "const out = []; for (const el of document.querySelectorAll(" + Quoted(selector) + ")) {"
           " if (!el.getClientRects().length) continue;"
           " el.scrollIntoView({block: 'nearest', inline: 'nearest'});"
           " const r = el.getBoundingClientRect();"
           " const w = Math.min(innerWidth, document.body.clientWidth), h = Math.min(innerHeight, document.body.clientHeight);"
           " let hiddenMoved = '';"
           " for (let a = el.parentElement; a; a = a.parentElement) { const cs = getComputedStyle(a);"
           "  if ((a.scrollLeft && !/auto|scroll/.test(cs.overflowX)) || (a.scrollTop && !/auto|scroll/.test(cs.overflowY)))"
           "   hiddenMoved = a.id || a.tagName; }"
           " if (r.left < -0.5 || r.top < -0.5 || r.right > w + 0.5 || r.bottom > h + 0.5 || hiddenMoved)"
           "  out.push((el.dataset.idx || el.id || el.textContent.slice(0, 20)) + ' at ' + [r.left, r.top, r.right, r.bottom]"
           "   .map(Math.round) + (hiddenMoved ? ' by ' + hiddenMoved : ''));"
           " } return out.join('; ');";
}

// Ardour lets the user make the editor's window smaller than the page's
// layout (1000 x 650, then its least width): the page then takes that size and
// scrolls, and every control can be reached, the Key & Assign column and the
// fifth effect slot too. At the default size nothing scrolls.
TEST_F(PageEndToEndTest, AWindowSmallerThanThePageScrollsToEveryControl)
{
    OpenEditor();
    EXPECT_EQ(Page(std::string("return ") + kPageScrolls + ";"), "false") << "a scroll bar at the default size";
    // Made smaller in steps, as a user drags the window's corner: the page
    // takes each size and keeps it.
    for (const auto& [width, height] : {std::pair{1000, 650}, std::pair{Orlune::kMinEditorWidth, 650}}) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(size);
        window->Resize(width, height);
        {
            platform::MainThreadScope mainThread;
            plug->OnParentWindowResize(width, height);
        }
        EXPECT_TRUE(WaitPage("innerWidth + 'x' + innerHeight === '" + size + "'"));
        loop.RunUntil([] { return false; }, 1000);
        ASSERT_EQ(Page("return innerWidth + 'x' + innerHeight;"), size);
        EXPECT_EQ(Page(std::string("return ") + kPageScrolls + ";"), "true");
        for (const char* part : {"#keyassign", "#rack .slot:nth-child(5)", "#root .ctl[data-idx]", "#btn-settings", "#grip"})
            EXPECT_EQ(Page(ReachScript(part)), "") << part;
    }
}

// The pointer and the wheel as a user moves and turns them, through the X
// server's test extension.
class UserPointer {
public:
    UserPointer() : mDisplay(XOpenDisplay(nullptr)) {}
    ~UserPointer()
    {
        if (mDisplay) XCloseDisplay(mDisplay);
    }
    UserPointer(const UserPointer&) = delete;
    UserPointer& operator=(const UserPointer&) = delete;

    bool Ok() const { return mDisplay != nullptr; }
    // To a point of window, in its own coordinates.
    void MoveTo(uint32_t window, int x, int y)
    {
        Window child = 0;
        int rootX = 0, rootY = 0;
        XTranslateCoordinates(mDisplay, window, DefaultRootWindow(mDisplay), x, y, &rootX, &rootY, &child);
        XTestFakeMotionEvent(mDisplay, -1, rootX, rootY, CurrentTime);
        XSync(mDisplay, False);
    }
    // The left button pressed, or let go, where the pointer is.
    void Button(bool down)
    {
        XTestFakeButtonEvent(mDisplay, kLeftButton, down ? True : False, CurrentTime);
        XSync(mDisplay, False);
    }
    enum class Wheel : unsigned { kUp = 4, kDown = 5, kLeft = 6, kRight = 7 };
    void Notch(Wheel direction)
    {
        XTestFakeButtonEvent(mDisplay, static_cast<unsigned>(direction), True, CurrentTime);
        XTestFakeButtonEvent(mDisplay, static_cast<unsigned>(direction), False, CurrentTime);
        XSync(mDisplay, False);
    }

private:
    static constexpr unsigned kLeftButton = 1;
    Display* mDisplay;
};

// The colour the page draws its scroll bars' thumbs in (style.css).
constexpr uint32_t kThumbColour = 0x3a3f4c;

// A window smaller than the page shows the bars of what scrolls (the page
// sideways, the tone rows down), drawn beside what they scroll, never over
// it. A wheel turn that scrolls the tone rows goes on scrolling them while a
// knob slides under the still pointer; the sideways wheel scrolls the page,
// also over a knob; a knob the pointer comes to takes the wheel.
TEST_F(PageEndToEndTest, AWindowSmallerThanThePageShowsItsBarsAndTheWheelScrollsPastKnobs)
{
    UserPointer pointer;
    ASSERT_TRUE(pointer.Ok());
    OpenEditor();
    EXPECT_EQ(Page("return document.querySelectorAll('.scrollbar:not([hidden])').length;"), "0")
        << "a scroll bar at the default size";
    const int width = Orlune::kMinEditorWidth, height = Orlune::kMinEditorHeight;
    window->Resize(width, height);
    {
        platform::MainThreadScope mainThread;
        plug->OnParentWindowResize(width, height);
    }
    ASSERT_TRUE(WaitPage("innerWidth === " + std::to_string(width) + " && innerHeight === " + std::to_string(height)));
    ASSERT_TRUE(WaitPage("document.body.classList.contains('scrolls-x') && "
                         "document.getElementById('tones').classList.contains('scrolls-y')"))
        << Page("return document.body.className + ' / ' + document.getElementById('tones').className;");

    // Each bar shows: its thumb is what the window shows at its middle, in
    // the thumb's colour.
    const nlohmann::json thumbs = nlohmann::json::parse(Page(
        "return JSON.stringify([...document.querySelectorAll('.scrollbar:not([hidden]) i')].map((t) => {"
        " const r = t.getBoundingClientRect(), x = r.left + r.width / 2, y = r.top + r.height / 2;"
        " return {x: Math.floor(x), y: Math.floor(y), top: document.elementFromPoint(x, y) === t}; }));"));
    ASSERT_EQ(thumbs.size(), 2u) << thumbs.dump();
    for (const auto& t : thumbs) {
        EXPECT_TRUE(t["top"].get<bool>()) << "a thumb is covered: " << t.dump();
        const std::vector<uint32_t> pixel = window->Pixels(t["x"].get<int>(), t["y"].get<int>(), 1, 1);
        ASSERT_EQ(pixel.size(), 1u);
        EXPECT_EQ(pixel[0], kThumbColour) << "at " << t.dump();
    }
    // Beside what they scroll: the status line above the page's bar, the tone
    // rows' controls left of theirs.
    EXPECT_EQ(Page("const bar = document.querySelector('.scrollbar.h:not([hidden])').getBoundingClientRect();"
                   "return document.getElementById('status').getBoundingClientRect().bottom <= bar.top + 0.5;"),
              "true");
    EXPECT_EQ(Page("const bar = document.querySelector('.scrollbar.v:not([hidden])').getBoundingClientRect();"
                   "return [...document.querySelectorAll('#tones .ctl')].filter((c) => c.getClientRects().length &&"
                   " c.getBoundingClientRect().right > bar.left + 0.5).length;"),
              "0");

    // The tone rows' thumb dragged down past the end of its bar shows their
    // last row, and up past its start their first.
    const std::string tonesThumb =
        "const r = document.getElementById('tones').getBoundingClientRect();"
        "const t = [...document.querySelectorAll('.scrollbar.v:not([hidden]) i')].map((i) => i.getBoundingClientRect())"
        " .find((b) => b.left >= r.left && b.right <= r.right + 0.5);"
        "return JSON.stringify(t ? [Math.round(t.left + t.width / 2), Math.round(t.top + t.height / 2), Math.round(r.height)]"
        " : null);";
    const std::string tonesAt = "document.getElementById('tones').scrollTop";
    for (const int direction : {1, -1}) {
        const nlohmann::json thumb = nlohmann::json::parse(Page(tonesThumb));
        ASSERT_TRUE(thumb.is_array()) << "no thumb beside the tone rows";
        const int tx = thumb[0].get<int>(), ty = thumb[1].get<int>(), distance = direction * thumb[2].get<int>();
        pointer.MoveTo(window->Id(), tx, ty);
        loop.RunUntil([] { return false; }, 100);
        pointer.Button(true);
        constexpr int kSteps = 4;
        for (int step = 1; step <= kSteps; ++step) {
            loop.RunUntil([] { return false; }, 50);
            pointer.MoveTo(window->Id(), tx, ty + distance * step / kSteps);
        }
        loop.RunUntil([] { return false; }, 50);
        pointer.Button(false);
        const std::string wanted = direction > 0
            ? tonesAt + " >= document.getElementById('tones').scrollHeight - document.getElementById('tones').clientHeight - 1"
            : tonesAt + " === 0";
        EXPECT_TRUE(WaitPage(wanted)) << "dragged " << distance << " px: at " << Page("return " + tonesAt + ";");
    }
    EXPECT_EQ(handler.edits.size(), 0u);

    // A point of the tone rows over no knob, which a knob below reaches as
    // the rows scroll down.
    const nlohmann::json spot = nlohmann::json::parse(Page(R"(
        const tones = document.getElementById('tones'), area = tones.getBoundingClientRect();
        const range = tones.scrollHeight - tones.clientHeight;
        const overKnob = (x, y) => !!document.elementFromPoint(x, y)?.closest('.ctl.knob');
        for (const k of tones.querySelectorAll('.ctl.knob svg.face')) {
          const r = k.getBoundingClientRect(), x = Math.round(r.left + r.width / 2), c = r.top + r.height / 2;
          for (let y = Math.round(c - range + 8); y < c - 4; y += 2)
            if (y > area.top + 30 && y < area.bottom - 4 && !overKnob(x, y))
              return JSON.stringify({x, y, idx: +k.closest('.ctl').dataset.idx});
        }
        return 'null';)"));
    ASSERT_TRUE(spot.is_object()) << "no knob below a free spot of the tone rows";
    const int x = spot["x"].get<int>(), y = spot["y"].get<int>(), knob = spot["idx"].get<int>();
    const double knobWas = plug->GetParam(knob)->GetNormalized();
    handler.edits.clear();
    pointer.MoveTo(window->Id(), x, y);
    loop.RunUntil([] { return false; }, 200);
    for (int notch = 0; notch < 16; ++notch) {
        pointer.Notch(UserPointer::Wheel::kDown);
        loop.RunUntil([] { return false; }, 60);
    }
    loop.RunUntil([] { return false; }, 300);
    EXPECT_EQ(Page("return document.getElementById('tones').scrollTop > 0;"), "true") << "the rows did not scroll";
    EXPECT_EQ(Page("return String(document.elementFromPoint(" + std::to_string(x) + ", " + std::to_string(y) +
                   ")?.closest('.ctl.knob')?.dataset.idx);"),
              std::to_string(knob))
        << "the knob did not slide under the pointer";
    EXPECT_EQ(handler.edits.size(), 0u) << "a knob took the turn that scrolled: " << EditKinds(knob);
    EXPECT_EQ(plug->GetParam(knob)->GetNormalized(), knobWas);

    // The sideways wheel over the knob scrolls the page.
    for (int notch = 0; notch < 4; ++notch) {
        pointer.Notch(UserPointer::Wheel::kRight);
        loop.RunUntil([] { return false; }, 60);
    }
    EXPECT_TRUE(WaitPage("document.body.scrollLeft > 0")) << "the sideways wheel did not scroll the page";
    EXPECT_EQ(handler.edits.size(), 0u);

    // The pointer comes to the knob (in view again): it takes the wheel.
    const nlohmann::json at = nlohmann::json::parse(Page(
        "const face = " + Control("knob", knob, " svg.face") +
        "; face.scrollIntoView({block: 'nearest', inline: 'nearest'}); const r = face.getBoundingClientRect();"
        "return JSON.stringify([Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]);"));
    pointer.MoveTo(window->Id(), at[0].get<int>(), at[1].get<int>());
    loop.RunUntil([] { return false; }, 200);
    pointer.Notch(UserPointer::Wheel::kUp);
    EXPECT_TRUE(WaitFor([&] { return EditKinds(knob) == "bpe"; })) << EditKinds(knob);
    EXPECT_EQ(Page("return window.__orlFirstError;"), "null");
}

// A failure longer than the status line's one line: it reads as sentences
// that do not name the request, and "More…" shows all of it in the window.
TEST_F(PageEndToEndTest, AFailureLongerThanTheStatusLineIsReadWhole)
{
    OpenEditor();
    const std::string path = std::string(120, 'f') + " folder/" + std::string(120, 'p') + " patch.olp";
    {
        platform::MainThreadScope mainThread;
        plug->HandlePresetAction(nlohmann::json{{"operation", "loadPatch"}, {"path", path}}.dump());
    }
    ASSERT_TRUE(WaitPage("document.getElementById('status-text').textContent.startsWith('The patch was not loaded. ')"))
        << Page("return document.getElementById('status-text').textContent;");
    const std::string text = Page("return document.getElementById('status-text').textContent;");
    EXPECT_EQ(text.find("loadPatch"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string(120, 'p') + " patch.olp"), std::string::npos) << text;
    const std::string shownWhole =
        "const r = el.getBoundingClientRect(); const top = document.elementFromPoint(r.left + r.width / 2, "
        "r.top + r.height / 2); return r.width > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && "
        "r.bottom <= innerHeight && (top === el || el.contains(top));";
    EXPECT_EQ(Page("const el = document.getElementById('status-more'); " + shownWhole), "true");
    EXPECT_EQ(Page("return document.documentElement.scrollWidth <= innerWidth;"), "true")
        << "the message widens the page";
    Do("document.getElementById('status-more').click()");
    ASSERT_TRUE(WaitPage("!document.getElementById('dialog').hidden"));
    EXPECT_EQ(Page("return document.getElementById('dialog-text').textContent;"), text);
    EXPECT_EQ(Page("const el = document.getElementById('dialog-text'); " + shownWhole), "true");
    EXPECT_EQ(Page("return window.__orlFirstError;"), "null");
}

TEST_F(PageEndToEndTest, AKnobDragIsOneHostEditThatMovesTheParameter)
{
    HostSets(P::kPatchVolume, 0.5);
    OpenEditor();
    // Relative mode (the default): 200 pixels for the whole range, upwards.
    Do(KnobDragScript(P::kPatchVolume, {-10, -20, -30, -40}));
    ASSERT_TRUE(WaitFor([&] { return EditKinds(P::kPatchVolume) == "bppppe"; })) << EditKinds(P::kPatchVolume);
    double last = 0.5;
    for (const Edit& e : handler.edits) {
        ASSERT_EQ(e.id, static_cast<Steinberg::Vst::ParamID>(P::kPatchVolume));
        if (e.kind != 'p') continue;
        EXPECT_GT(e.value, last);
        last = e.value;
    }
    EXPECT_NEAR(last, 0.7, 1e-9);
    EXPECT_NEAR(plug->GetParam(P::kPatchVolume)->GetNormalized(), 0.7, 1e-6);

    // A double-click is a second, whole edit back to the default.
    handler.edits.clear();
    Do(Control("knob", P::kPatchVolume, " svg.face") +
       ".dispatchEvent(new MouseEvent('dblclick', {bubbles: true, cancelable: true}))");
    ASSERT_TRUE(WaitFor([&] { return EditKinds(P::kPatchVolume) == "bpe"; })) << EditKinds(P::kPatchVolume);
    const double defaultValue = plug->GetParam(P::kPatchVolume)->GetDefault(true);
    EXPECT_NEAR(handler.edits[1].value, defaultValue, 1e-6);
    EXPECT_NEAR(plug->GetParam(P::kPatchVolume)->GetNormalized(), defaultValue, 1e-6);

    // A switch is a whole edit per click.
    handler.edits.clear();
    const int toggle = P::fxBypassParam(0);
    const double was = plug->GetParam(toggle)->GetNormalized();
    Do(Control("toggle", toggle, " button") + ".click()");
    ASSERT_TRUE(WaitFor([&] { return EditKinds(toggle) == "bpe"; })) << EditKinds(toggle);
    EXPECT_NEAR(plug->GetParam(toggle)->GetNormalized(), was >= 0.5 ? 0.0 : 1.0, 1e-9);
}

TEST_F(PageEndToEndTest, TheEffectTypeListOpensInsideTheWindowAndAPickIsOneHostEdit)
{
    OpenEditor();
    const int type = P::fxTypeParam(0);
    const std::string select = Control("menu", type, " select");
    // The menu a few pixels above the window's bottom edge: no room below.
    Do("const s = " + select + "; s.style.position = 'fixed'; s.style.top = (innerHeight - 30) + 'px';"
       "s.dispatchEvent(new MouseEvent('mousedown', {bubbles: true, cancelable: true, button: 0}))");
    const nlohmann::json list = nlohmann::json::parse(
        Page("const l = document.querySelector('.droplist'); if (!l) return 'null';"
             "const r = l.getBoundingClientRect(), m = " + select + ".getBoundingClientRect();"
             "return JSON.stringify({items: l.children.length, up: l.classList.contains('up'), top: r.top, "
             "bottom: r.bottom, menuTop: m.top, height: innerHeight, "
             "reserved: [...l.children].filter((i) => i.textContent === '(reserved)').length});"),
        nullptr, false);
    ASSERT_TRUE(list.is_object()) << "no list opened";
    // The thirteen types, without the three reserved items past them.
    EXPECT_EQ(list["items"], 13);
    EXPECT_EQ(list["reserved"], 0);
    EXPECT_TRUE(list["up"].get<bool>());
    EXPECT_GE(list["top"].get<double>(), 0.0);
    EXPECT_LE(list["bottom"].get<double>(), list["menuTop"].get<double>());

    handler.edits.clear();
    Do("document.querySelectorAll('.droplist .item')[3].click()");
    ASSERT_TRUE(WaitFor([&] { return EditKinds(type) == "bpe"; })) << EditKinds(type);
    EXPECT_NEAR(plug->GetParam(type)->GetNormalized(), 3.0 / 15.0, 1e-6);
    EXPECT_EQ(Page("return String(!document.querySelector('.droplist'))"), "true") << "the list closes after a pick";

    // A reserved type the host sets still shows as the menu's value.
    HostSets(type, 14.0 / 15.0);
    EXPECT_TRUE(WaitPage(select + ".selectedIndex === 14 && " + select + ".selectedOptions[0].textContent === '(reserved)'"));
}

// The restore point belongs to the instrument, not to the page: a page that
// loads again (reloaded, or the editor reopened) offers Recall for it, and
// says "Recall" as its button does.
TEST_F(PageEndToEndTest, RecallStaysOfferedWhenThePageLoadsAgain)
{
    OpenEditor();
    const std::string recall = "document.getElementById('btn-restore')";
    EXPECT_EQ(Page("return " + recall + ".disabled;"), "true");
    Do("document.getElementById('btn-capture').click()");
    EXPECT_TRUE(WaitPage("!" + recall + ".disabled"));
    EXPECT_EQ(Page("return document.getElementById('status-text').textContent;"),
              "Restore point set: Recall brings this sound back.");
    EXPECT_EQ(Page("return " + recall + ".textContent;"), "Recall");

    Do("window.__beforeReload = true");
    {
        platform::MainThreadScope mainThread;
        Remote(*plug).ReloadPageContent();
    }
    ASSERT_TRUE(WaitPage("!window.__beforeReload && performance.getEntriesByName('orl-drawn').length > 0", 30000))
        << "the page did not load again";
    EXPECT_TRUE(WaitPage("!" + recall + ".disabled")) << "Recall greyed though the restore point is kept";
    Do(recall + ".click()");
    EXPECT_TRUE(WaitPage("document.getElementById('status-text').textContent === "
                         "'Recalled the sound of the restore point'"));
    EXPECT_EQ(Page("return window.__orlFirstError;"), "null");
}

class PageBrowserTest : public PageEndToEndTest {
protected:
    std::filesystem::path Library() const { return home.path() / "Documents/Orlune"; }
    const preset::ParamFileId balance = preset::kPatchParamFileIds[2];

    // A patch document of the instrument's current sound with another
    // balance and the given tags.
    void WritePatch(const std::string& logicalPath, double balanceValue, const std::vector<std::string>& tags)
    {
        OrlunePatchTarget target(*plug);
        nlohmann::json document = preset::PatchDocument(target);
        document["patch"]["params"][balance.key] = balanceValue;
        if (!tags.empty()) document["meta"]["tags"] = tags;
        const std::filesystem::path file = Library() / logicalPath;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << preset::SerializePatchDocument(document);
    }
    // The texts of the nodes a selector finds inside the browser's tree.
    nlohmann::json Texts(const std::string& selector)
    {
        return nlohmann::json::parse(Page("return JSON.stringify([...document.querySelectorAll('#tree " + selector +
                                          "')].map((n) => n.dataset.path ?? n.dataset.folder));"),
                                     nullptr, false);
    }
};

TEST_F(PageBrowserTest, ListsTheLibraryFiltersItAndLoadsAPatch)
{
    // Beside the factory patches the instrument installs into a new library.
    WritePatch("My Leads/Alpha.olp", 0.2, {"e2e-bright"});
    WritePatch("My Leads/Beta.olp", 0.8, {});
    WritePatch("My Pads/Warm.olp", 0.4, {"e2e-soft", "e2e-bright"});
    WritePatch("Solo Test.olp", 0.6, {});
    OpenEditor();
    // The listing is made off the host's thread and comes after the first push.
    ASSERT_TRUE(WaitPage("document.querySelector('#tree li.patch[data-path=\"Solo Test.olp\"]') && "
                         "!document.getElementById('btn-refresh').disabled"));

    Do("document.getElementById('btn-browser').click()");
    EXPECT_EQ(Page("return document.getElementById('browser').hidden;"), "false");
    // Folders closed, the root's patches listed.
    const nlohmann::json folders = Texts(".folder-name");
    ASSERT_TRUE(folders.is_array());
    for (const char* folder : {"My Leads", "My Pads"})
        EXPECT_NE(std::find(folders.begin(), folders.end(), folder), folders.end()) << folder << " in " << folders;
    const nlohmann::json root = Texts("li.patch");
    ASSERT_TRUE(root.is_array());
    EXPECT_NE(std::find(root.begin(), root.end(), "Solo Test.olp"), root.end()) << root;
    EXPECT_EQ(std::find(root.begin(), root.end(), "My Leads/Alpha.olp"), root.end()) << root;
    EXPECT_EQ(Page("return JSON.stringify([...document.querySelectorAll('#tag-chips .chip')]"
                   ".map((c) => c.dataset.tag).filter((t) => t.startsWith('e2e-')));"),
              R"(["e2e-bright","e2e-soft"])");

    // Opening a folder shows its patches.
    Do("document.querySelector('#tree .folder-name[data-folder=\"My Leads\"]').click()");
    EXPECT_TRUE(WaitPage("document.querySelectorAll('#tree li.patch[data-path^=\"My Leads/\"]').length === 2"));

    // The filter finds by name, folder or tag, across folders; a tag chip too.
    struct Row {
        const char* query;
        const char* shown;
    };
    const Row rows[] = {
        {"e2e-bright", R"(["My Leads/Alpha.olp", "My Pads/Warm.olp"])"},
        {"my pads warm", R"(["My Pads/Warm.olp"])"},
        {"solo test", R"(["Solo Test.olp"])"},
        {"no such patch", "[]"},
    };
    for (const Row& row : rows) {
        Do("const f = document.getElementById('filter'); f.value = " + Quoted(row.query) +
           "; f.dispatchEvent(new Event('input'))");
        EXPECT_EQ(Texts("li.patch"), nlohmann::json::parse(row.shown)) << row.query;
    }
    Do("const f = document.getElementById('filter'); f.value = ''; f.dispatchEvent(new Event('input'))");
    Do("document.querySelector('#tag-chips .chip[data-tag=\"e2e-soft\"]').click()");
    EXPECT_EQ(Texts("li.patch"), nlohmann::json::parse(R"(["My Pads/Warm.olp"])"));
    Do("document.querySelector('#tag-chips .chip[data-tag=\"e2e-soft\"]').click()");

    // Select and load: the instrument's sound changes, the page names the patch.
    const double balanceBefore = plug->GetParam(balance.paramIdx)->GetNormalized();
    Do("document.querySelector('#tree li.patch[data-path=\"My Leads/Beta.olp\"]').click()");
    EXPECT_EQ(Page("return document.getElementById('detail-name').textContent;"), "Beta  (My Leads)");
    Do("document.getElementById('btn-load').click()");
    ASSERT_TRUE(WaitFor([&] {
        return std::abs(plug->GetParam(balance.paramIdx)->GetNormalized() - balanceBefore) > 1e-6;
    })) << "the patch never reached the instrument";
    const plugin::IParam& param = *plug->GetParam(balance.paramIdx);
    EXPECT_NEAR(param.GetNormalized(), preset::NormalizedOf(param, param.FromNormalized(0.8)), 1e-6);
    EXPECT_TRUE(WaitPage("document.getElementById('patch-name').textContent === 'Beta'"));
    EXPECT_TRUE(WaitPage("document.querySelector('#tree li.patch.current')?.dataset.path === 'My Leads/Beta.olp'"));
    EXPECT_FALSE(EditKinds(balance.paramIdx).empty()) << "the host hears of the loaded values";

    // Next steps to the following patch of the library.
    Do("document.getElementById('next').click()");
    EXPECT_TRUE(WaitPage("document.getElementById('patch-name').textContent === 'Warm'"));
    EXPECT_NEAR(param.GetNormalized(), preset::NormalizedOf(param, param.FromNormalized(0.4)), 1e-6);

    // While a listing is under way the browser says so and keeps what it
    // shows; the listing's arrival ends it, with a patch written meanwhile.
    Do("window.SAMFD(204, 0, btoa('{\"listing\":true}'))");
    EXPECT_EQ(Page("return document.getElementById('btn-refresh').textContent;"), "Listing\u2026");
    EXPECT_EQ(Page("return document.getElementById('btn-refresh').disabled;"), "true");
    EXPECT_EQ(Texts("li.patch[data-path=\"My Leads/Beta.olp\"]"), nlohmann::json::parse(R"(["My Leads/Beta.olp"])"));
    WritePatch("My Leads/Gamma.olp", 0.3, {});
    {
        platform::MainThreadScope mainThread;
        plug->presetLibrary().SendPresetLibrarySnapshot();
    }
    EXPECT_TRUE(WaitPage("!document.getElementById('btn-refresh').disabled && "
                         "document.querySelector('#tree li.patch[data-path=\"My Leads/Gamma.olp\"]')"));
    EXPECT_EQ(Page("return window.__orlFirstError;"), "null");
}

// A library that cannot be written says why and where, in the banner and on
// the status line; a save there fails saying why, and the failure stays on
// the status line whatever shows over it meanwhile.
TEST_F(PageBrowserTest, ALibraryThatCannotBeWrittenAndAFailedSaveSayWhyOnScreen)
{
    std::filesystem::create_directories(Library().parent_path());
    std::ofstream(Library()) << "a file where the library's folder belongs";
    const std::string problem = "The patch library cannot be created: " + Library().string() + " (not a folder)";
    OpenEditor();
    const std::string banner = "document.getElementById('banner')";
    const std::string statusText = "document.getElementById('status-text').textContent";
    ASSERT_TRUE(WaitPage("!" + banner + ".hidden && " + banner + ".querySelector('span').textContent === " +
                         Quoted(problem)))
        << Page("return " + banner + ".textContent;");
    EXPECT_EQ(Page("const r = " + banner + ".getBoundingClientRect(); return r.height > 0 && r.top >= 0 && "
                   "r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth;"),
              "true")
        << "the banner is not in the window";
    EXPECT_EQ(Page("return " + banner + ".textContent.includes('factory patches are missing');"), "false");
    EXPECT_EQ(Page("return " + statusText + ";"), problem);

    platform::ScriptedFileDialogs dialogs;
    platform::ScopedFileDialogs useDialogs(dialogs);
    dialogs.QueueChoice(Library() / "Mine.olp");
    Do("document.getElementById('btn-save-as').click()");
    const std::string failed =
        "The patch was not saved. Failed to create destination folder: " + Library().string() + " (not a folder).";
    ASSERT_TRUE(WaitPage(statusText + " === " + Quoted(failed))) << Page("return " + statusText + ";");
    EXPECT_EQ(Page("return document.getElementById('status').className;"), "error");
    EXPECT_EQ(Page("return document.getElementById('patch-name').textContent;"), "Init");
    // Read at once, with the banner still there: what shows at the middle and
    // at both ends of the failure's text is that text, and so for the
    // banner's; the two boxes do not overlap.
    const std::string onTop =
        "const r = el.getBoundingClientRect(); const y = r.top + r.height / 2;"
        "return r.width > 0 && r.height > 0 && r.top >= 0 && r.bottom <= innerHeight && "
        "[r.left + 2, r.left + r.width / 2, r.right - 2].every((x) => { const top = document.elementFromPoint(x, y);"
        " return top === el || el.contains(top); });";
    EXPECT_EQ(Page("const el = document.getElementById('status-text'); " + onTop), "true")
        << "the failed save is covered";
    EXPECT_EQ(Page("const el = " + banner + ".querySelector('span'); " + onTop), "true")
        << "the banner's text is covered";
    EXPECT_EQ(Page("return !" + banner + ".hidden && " + banner + ".getBoundingClientRect().bottom <= "
                   "document.getElementById('status').getBoundingClientRect().top;"),
              "true");
    // Nor does the banner cover the effects rack: every slot shows whole.
    EXPECT_EQ(Page("const b = " + banner + ".getBoundingClientRect();"
                   "return [...document.querySelectorAll('#rack .slot')].filter((s) => "
                   "s.getBoundingClientRect().bottom > b.top + 0.5).length;"),
              "0")
        << "slots under the banner";

    // A passing message over it, then gone (as a fresh push clears it): the
    // failure is back, and closing it shows the library's problem again.
    {
        platform::MainThreadScope mainThread;
        plug->HandlePresetAction(R"({"operation":"loadPatch","path":"builtin:init"})");
    }
    ASSERT_TRUE(WaitPage(statusText + " === 'Loaded Init'"));
    {
        platform::MainThreadScope mainThread;
        plug->SendInitialStateToUI();
    }
    EXPECT_TRUE(WaitPage(statusText + " === " + Quoted(failed))) << Page("return " + statusText + ";");
    Do("document.getElementById('status-clear').click()");
    EXPECT_TRUE(WaitPage(statusText + " === " + Quoted(problem))) << Page("return " + statusText + ";");
    EXPECT_EQ(Page("return window.__orlFirstError;"), "null");
}

// The controls whose pointer, item or switch does not show what the
// instrument's parameter keeps, as a JSON list of their indices.
std::string ControlsNotShowing(Orlune& plug)
{
    nlohmann::json expected = nlohmann::json::object();
    for (int i = 0; i < Orlune::kNumSoundParams; ++i) expected[std::to_string(i)] = plug.GetParam(i)->GetNormalized();
    return "const expected = " + expected.dump() + R"(;
        const bad = [];
        for (const n of document.querySelectorAll('#root .ctl[data-idx]')) {
          const v = expected[n.dataset.idx];
          if (v === undefined) continue;
          const c = Math.min(1, Math.max(0, v));
          let ok = true;
          if (n.classList.contains('knob'))
            ok = n.querySelector('.pointer').getAttribute('transform') === `rotate(${(-135 + 270 * c).toFixed(1)} 20 20)`;
          else if (n.classList.contains('menu')) {
            const s = n.querySelector('select');
            ok = s.selectedIndex === Math.round(c * Math.max(s.options.length - 1, 0));
          } else if (n.classList.contains('toggle')) ok = n.classList.contains('on') === (c >= 0.5);
          if (!ok) bad.push(Number(n.dataset.idx));
        }
        return JSON.stringify(bad);)";
}

// In a host that never hands a value back, the page shows a loaded patch,
// a loaded tone and a Recall: every control reads what its parameter keeps.
TEST_F(PageBrowserTest, ThePageShowsTheLoadedPatchAndTheRecalledSound)
{
    OpenEditor();
    ASSERT_TRUE(WaitPage("document.querySelector('#tree .folder-name[data-folder=\"Bass\"]') && "
                         "!document.getElementById('btn-refresh').disabled"));
    const auto allShown = [&] {
        return loop.RunUntil([&] { return Page(ControlsNotShowing(*plug)) == "[]"; }, 5000);
    };
    const auto sound = [&] {
        std::vector<double> values;
        for (int i = 0; i < Orlune::kNumSoundParams; ++i) values.push_back(plug->GetParam(i)->GetNormalized());
        return values;
    };
    struct Step {
        const char* name;
        const char* action;
        const char* status;
    };
    const Step steps[] = {
        {"Deep Sub", R"({"operation":"loadPatch","path":"Bass/Deep Sub.olp"})", "Loaded Deep Sub"},
        {"a tone of Dark Reese",
         R"({"operation":"loadTone","path":"Bass/Dark Reese.olp","slot":"lower","source":"upper"})",
         "Loaded a tone of Dark Reese into the lower tone"},
        {"Init", R"({"operation":"loadPatch","path":"builtin:init"})", "Loaded Init"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::vector<double> before = sound();
        {
            platform::MainThreadScope mainThread;
            plug->HandlePresetAction(step.action);
        }
        ASSERT_TRUE(WaitPage("document.getElementById('status-text').textContent === " + Quoted(step.status)));
        EXPECT_NE(sound(), before) << "the step changed the sound";
        EXPECT_TRUE(allShown()) << Page(ControlsNotShowing(*plug));
    }

    // A restore point, a change of the host's, then Recall from the page.
    Do("document.getElementById('btn-capture').click()");
    HostSets(P::kPatchVolume, 0.3);
    EXPECT_TRUE(allShown());
    Do("document.getElementById('btn-restore').click()");
    ASSERT_TRUE(WaitPage("document.getElementById('status-text').textContent === "
                         "'Recalled the sound of the restore point'"));
    EXPECT_NE(plug->GetParam(P::kPatchVolume)->GetNormalized(), 0.3);
    EXPECT_TRUE(allShown()) << Page(ControlsNotShowing(*plug));
    EXPECT_EQ(Page("return window.__orlFirstError;"), "null");
}

// Save As after loading a patch from a folder opens in that folder.
TEST_F(PageBrowserTest, SaveAsOpensInTheFolderOfThePatchLoaded)
{
    WritePatch("Bass/Deep Sub.olp", 0.3, {});
    OpenEditor();
    ASSERT_TRUE(WaitPage("document.querySelector('#tree .folder-name[data-folder=\"Bass\"]') && "
                         "!document.getElementById('btn-refresh').disabled"));
    {
        platform::MainThreadScope mainThread;
        plug->HandlePresetAction(R"({"operation":"loadPatch","path":"Bass/Deep Sub.olp"})");
    }
    ASSERT_TRUE(WaitPage("document.getElementById('patch-name').textContent === 'Deep Sub'"));
    platform::ScriptedFileDialogs dialogs;
    platform::ScopedFileDialogs useDialogs(dialogs);
    dialogs.QueueCancel();
    Do("document.getElementById('btn-save-as').click()");
    ASSERT_TRUE(WaitFor([&] { return !dialogs.Requests().empty(); }));
    EXPECT_EQ(dialogs.Requests()[0].startFolder, Library() / "Bass");
    EXPECT_EQ(dialogs.Requests()[0].proposedName, "Deep Sub copy.olp");
}

class PageMidiTest : public PageEndToEndTest {
protected:
    // One server for the suite (a second one in the same process cannot
    // follow a stopped one).
    static void SetUpTestSuite()
    {
        JackServer::quietJack();
        server = std::make_unique<JackServer>();
    }
    static void TearDownTestSuite() { server.reset(); }

    static inline std::unique_ptr<JackServer> server;
};

std::string FindPort(const std::vector<std::string>& names, const std::string& part)
{
    for (const std::string& n : names)
        if (n.find(part) != std::string::npos) return n;
    return {};
}

TEST_F(PageMidiTest, LearnAndPortSelectionGoRoundBetweenPageAndInstrument)
{
    ASSERT_TRUE(server->ready()) << server->output();
    RtMidiOut unit(RtMidi::UNIX_JACK, "unit-tx");
    unit.openVirtualPort("MKS-80");
    OpenEditor();
    const std::string knob = Control("knob", P::kBalance);

    // Learn on: the page shows it once the instrument says so.
    Do("document.getElementById('btn-learn').click()");
    ASSERT_TRUE(WaitPage("document.body.classList.contains('learning')"));
    EXPECT_TRUE(plug->learnActive());
    // A press on a knob picks it as the target instead of moving it.
    Do("const face = " + knob +
       ".querySelector('svg.face'); face.dispatchEvent(new PointerEvent('pointerdown', {pointerId: 1, button: 0, "
       "buttons: 1, bubbles: true, cancelable: true}))");
    ASSERT_TRUE(WaitPage(knob + ".classList.contains('learn-target')"));
    EXPECT_EQ(plug->learnTarget(), P::kBalance);
    // A controller moved on the MIDI input completes the learn.
    plug->ProcessMidiMsg(plugin::IMidiMsg(0, 0xB0, 21, 100));
    ASSERT_TRUE(WaitPage(knob + ".querySelector('.cc').textContent === 'CC 21'"));
    EXPECT_EQ(plug->GetParam(P::ccMapParam(P::kBalance))->Value(), 21.0);
    EXPECT_FALSE(WaitPage(knob + ".classList.contains('learn-target')", 100));
    EXPECT_EQ(EditKinds(P::kBalance), "") << "learning moves nothing";
    Do("document.getElementById('btn-learn').click()");
    ASSERT_TRUE(WaitPage("!document.body.classList.contains('learning')"));
    EXPECT_FALSE(plug->learnActive());
    EXPECT_EQ(Page("return document.getElementById('status-text').textContent.includes('MIDI learn');"), "false")
        << "the learn prompt goes with Learn";

    // Opening the MIDI drawer asks for the ports; choosing one opens it.
    Do("document.getElementById('btn-midi').click()");
    const std::string unitPort = FindPort(plug->midiPorts().inputPortNames(), "unit-tx");
    ASSERT_FALSE(unitPort.empty());
    ASSERT_TRUE(WaitPage("[...document.getElementById('port-in').options].some((o) => o.value === " +
                         Quoted(unitPort) + ")"));
    Do("const s = document.getElementById('port-in'); s.value = " + Quoted(unitPort) +
       "; s.dispatchEvent(new Event('change'))");
    ASSERT_TRUE(WaitFor([&] { return plug->midiPorts().isInputOpen(); }));
    EXPECT_EQ(plug->midiPorts().openInputName(), unitPort);
    // The instrument's list names the open port as chosen: the page shows it
    // after a rescan even when its own menu was reset.
    Do("document.getElementById('port-in').value = ''; document.getElementById('btn-ports-refresh').click()");
    EXPECT_TRUE(WaitPage("document.getElementById('port-in').value === " + Quoted(unitPort)));
    // Choosing none closes it.
    Do("const s = document.getElementById('port-in'); s.value = ''; s.dispatchEvent(new Event('change'))");
    EXPECT_TRUE(WaitFor([&] { return !plug->midiPorts().isInputOpen(); }));

    // A chosen port that goes away stays chosen, and the menu says it is not there.
    Do("const s = document.getElementById('port-in'); s.value = " + Quoted(unitPort) +
       "; s.dispatchEvent(new Event('change'))");
    ASSERT_TRUE(WaitFor([&] { return plug->midiPorts().isInputOpen(); }));
    unit.closePort();
    EXPECT_TRUE(WaitPage("(() => { const s = document.getElementById('port-in'); const o = s.options[s.selectedIndex]; "
                         "return o !== undefined && o.value === " + Quoted(unitPort) +
                         " && o.textContent === " + Quoted(unitPort + " (not present)") + "; })()"));
    EXPECT_EQ(plug->hardwareLink().chosenInputName(), unitPort);
    EXPECT_EQ(Page("return window.__orlFirstError;"), "null");
}

} // namespace
} // namespace orl::test
