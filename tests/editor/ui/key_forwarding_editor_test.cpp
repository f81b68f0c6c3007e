// Keys through the real editor: the instrument's page in the real UI helper,
// inside a top-level window of the test's own that stands in for the host's.
// A key the page does not use comes back to that window as a KeyPress and a
// KeyRelease with its keysym; a key the page uses (a knob's arrow keys) does
// not. The keys are typed into the page as KeyboardEvents; clicks are the X
// server's own.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/editor/ui/HostKeysAndClipboardFixture.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace orl::test {
namespace {

struct ArrivedKey {
    int type = 0;
    Window window = 0;
    KeySym keysym = 0;
    unsigned int state = 0;
};

class KeyForwardingEditorTest : public EditorInHostWindowTest {
protected:
    // The instrument's own page (the bundle's), after the test page the
    // load path found in this test program's bundle.
    void OpenTheRealPage()
    {
        OpenEditor();
        {
            platform::MainThreadScope mainThread;
            plug->LoadFile(ORL_ORLUNE_BUNDLE "/Contents/Resources/web/index.html", nullptr);
        }
        ASSERT_TRUE(loop.RunUntil([&] { return !Remote(*plug).IsLoading(); }, 30000));
        ASSERT_TRUE(loop.RunUntil(
            [&] {
                return PageText(*plug, loop, "String(document.querySelectorAll('[role=slider]').length > 0)") ==
                       "true";
            },
            30000))
            << "the page drew no knobs";
    }

    // Types key (down, then up) into the page on the element selector
    // names, or on the page itself.
    void Type(const char* selector, const char* key, const char* code, bool ctrl)
    {
        const std::string script = std::string("(function(){ var t = ") +
                                   (selector ? "document.querySelector('" + std::string(selector) + "')" : "document.body") +
                                   "; if (!t) return 'no target'; t.focus(); for (const type of ['keydown', 'keyup']) "
                                   "t.dispatchEvent(new KeyboardEvent(type, {key: '" +
                                   key + "', code: '" + code + "', ctrlKey: " + (ctrl ? "true" : "false") +
                                   ", bubbles: true, cancelable: true})); return 'typed'; })()";
        ASSERT_EQ(PageText(*plug, loop, script.c_str()), "typed");
    }

    // A click of the mouse's first button, made by the X server, on the
    // middle of the element selector names; back once the page has the press.
    void Click(const std::string& selector)
    {
        const std::string script =
            "(function(){ if (window.__presses === undefined) { window.__presses = 0;"
            " document.addEventListener('pointerdown', () => ++window.__presses, true); }"
            " var r = document.querySelector('" + selector + "').getBoundingClientRect();"
            " return Math.round(r.left + r.width / 2) + ' ' + Math.round(r.top + r.height / 2) + ' ' +"
            " window.__presses; })()";
        const std::string where = PageText(*plug, loop, script.c_str());
        int x = 0, y = 0, presses = 0;
        ASSERT_EQ(std::sscanf(where.c_str(), "%d %d %d", &x, &y, &presses), 3) << selector << ": " << where;
        int rootX = 0, rootY = 0;
        Window child = 0;
        XTranslateCoordinates(display, editorWindow, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
        XTestFakeMotionEvent(display, DefaultScreen(display), rootX, rootY, CurrentTime);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);
        const std::string pressed = std::to_string(presses + 1);
        ASSERT_TRUE(loop.RunUntil([&] { return PageText(*plug, loop, "String(window.__presses)") == pressed; }, 10000))
            << "the page never had the press on " << selector;
    }

    // The keys that arrive at the test's windows before the end mark (F12
    // typed on the page, which the page does not use).
    std::vector<ArrivedKey> KeysBeforeTheEndMark()
    {
        Type(nullptr, "F12", "F12", false);
        std::vector<ArrivedKey> keys;
        bool ended = false;
        loop.RunUntil(
            [&] {
                while (!ended && XPending(display)) {
                    XEvent event;
                    XNextEvent(display, &event);
                    if (event.type != KeyPress && event.type != KeyRelease)
                        continue;
                    ArrivedKey key{event.type, event.xkey.window, XLookupKeysym(&event.xkey, 0), event.xkey.state};
                    if (key.keysym == XK_F12)
                        ended = key.type == KeyRelease;
                    else
                        keys.push_back(key);
                }
                return ended;
            },
            30000);
        EXPECT_TRUE(ended) << "the end mark never arrived";
        return keys;
    }
};

TEST_F(KeyForwardingEditorTest, KeysThePageDoesNotUseReachTheHostsWindowAndKeysItUsesDoNot)
{
    OpenTheRealPage();
    struct Row {
        const char* what;
        const char* selector; // null: the page itself
        const char* key;
        const char* code;
        bool ctrl;
        KeySym arrives; // 0: nothing arrives
    };
    const Row rows[] = {
        {"F5 on the page", nullptr, "F5", "F5", false, XK_F5},
        {"Ctrl+Z on the page", nullptr, "z", "KeyZ", true, XK_z},
        {"an arrow on the page", nullptr, "ArrowUp", "ArrowUp", false, XK_Up},
        {"Escape with nothing open", nullptr, "Escape", "Escape", false, XK_Escape},
        {"an arrow on a knob", "[role=slider]", "ArrowUp", "ArrowUp", false, 0},
        {"Home on a knob", "[role=slider]", "Home", "Home", false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Type(row.selector, row.key, row.code, row.ctrl);
        const std::vector<ArrivedKey> keys = KeysBeforeTheEndMark();
        if (row.arrives == 0) {
            EXPECT_TRUE(keys.empty());
            continue;
        }
        ASSERT_EQ(keys.size(), 2u);
        EXPECT_EQ(keys[0].type, KeyPress);
        EXPECT_EQ(keys[1].type, KeyRelease);
        for (const ArrivedKey& key : keys) {
            EXPECT_EQ(key.window, topLevel);
            EXPECT_EQ(key.keysym, row.arrives);
            EXPECT_EQ(key.state, row.ctrl ? static_cast<unsigned int>(ControlMask) : 0u);
        }
    }
}

// A greyed field takes no focus, so what is typed into it lands on the page
// itself: after a click into it (the tags of the built-in Init patch) the
// keys stay in the page, as after a click into any text field, until a
// click elsewhere.
TEST_F(KeyForwardingEditorTest, KeysTypedAfterAClickIntoAGreyedFieldStayInThePageUntilAClickElsewhere)
{
    onTick = [this] { plug->OnIdle(); }; // the plug-in's timer: it hands the library's listing to the page
    OpenTheRealPage();
    const std::string init = "document.querySelector('#tree li.patch[data-path=\"builtin:init\"]')";
    ASSERT_TRUE(loop.RunUntil(
        [&] { return PageText(*plug, loop, ("String(!!" + init + ")").c_str()) == "true"; }, 30000));
    const std::string selectInit = "(function(){ document.getElementById('btn-browser').click(); " + init +
                                   ".click(); return String(document.getElementById('tags-edit').disabled); })()";
    ASSERT_EQ(PageText(*plug, loop, selectInit.c_str()), "true");
    Click("#tags-edit");
    EXPECT_EQ(PageText(*plug, loop, "document.activeElement.tagName"), "BODY") << "a greyed field takes no focus";
    struct Typed {
        const char* key;
        const char* code;
    };
    for (const Typed typed : {Typed{",", "Comma"}, Typed{" ", "Space"}, Typed{"M", "KeyM"}, Typed{"y", "KeyY"},
                              Typed{"Tab", "Tab"}, Typed{"Backspace", "Backspace"}})
        Type(nullptr, typed.key, typed.code, false);
    Click("#detail-name");
    Type(nullptr, " ", "Space", false);
    const std::vector<ArrivedKey> keys = KeysBeforeTheEndMark();
    ASSERT_EQ(keys.size(), 2u) << "the keys typed into the greyed field reached the host";
    for (const ArrivedKey& key : keys)
        EXPECT_EQ(key.keysym, static_cast<KeySym>(XK_space)) << "only the Space after the click elsewhere";
}

// Space over a button the user clicked goes to the host alone (its
// transport): the button keeps no focus, and the page's own default action
// for the key is cancelled.
TEST_F(KeyForwardingEditorTest, AClickedButtonKeepsNoFocusAndSpaceOverItIsTheHostsAlone)
{
    OpenTheRealPage();
    const char* script =
        "(function(){ var b = document.getElementById('btn-expand'); b.focus(); b.click();"
        " var kept = document.activeElement === b; b.focus(); var prevented = [];"
        " for (const type of ['keydown', 'keyup']) { var e = new KeyboardEvent(type, {key: ' ', code: 'Space',"
        " bubbles: true, cancelable: true}); b.dispatchEvent(e); prevented.push(e.defaultPrevented); }"
        " return JSON.stringify({kept: kept, prevented: prevented}); })()";
    EXPECT_EQ(PageText(*plug, loop, script), R"({"kept":false,"prevented":[true,true]})");
    const std::vector<ArrivedKey> keys = KeysBeforeTheEndMark();
    ASSERT_EQ(keys.size(), 2u);
    for (const ArrivedKey& key : keys)
        EXPECT_EQ(key.keysym, static_cast<KeySym>(XK_space));
}

} // namespace
} // namespace orl::test
