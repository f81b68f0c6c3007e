// Keys typed over the editor reach the host's window under a real X server:
// a private Xvfb, a small window of the test's own standing in for the host's
// top-level window (with a child for the editor's view), and message 212 sent
// to the instrument as the page sends it.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/XConnection.h"
#include "tests/instrument/AppMessagesFixture.h"

// After the fixture: Xlib's macros (None, Status ...) would clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

extern char** environ;

namespace orl::test {
namespace {

// A private Xvfb on a display number it picks itself (-displayfd).
class Xvfb {
public:
    Xvfb()
    {
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "640x480x24", nullptr};
        const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            pid_ = 0;
            ::close(fds[0]);
            return;
        }
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (::poll(&p, 1, 10000) > 0) {
            char c = 0;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~Xvfb()
    {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    const std::string& display() const { return display_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = 0;
    std::string display_;
};

struct ReceivedKey {
    int type = 0;
    Window window = None;
    unsigned int keycode = 0;
    unsigned int state = 0;
    bool sendEvent = false;
    std::string text; // what XLookupString makes of it
};

class KeyForwardingX11Test : public AppMessagesTest {
protected:
    static void SetUpTestSuite()
    {
        server = new Xvfb();
        if (!server->display().empty()) ::setenv("DISPLAY", server->display().c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
        ::unsetenv("DISPLAY");
    }

    void SetUp() override
    {
        ASSERT_FALSE(server->display().empty()) << "Xvfb did not start";
        AppMessagesTest::SetUp();
        platform::SetHostKeyboard(nullptr); // the real X11 keyboard
        display = XOpenDisplay(server->display().c_str());
        ASSERT_NE(display, nullptr);
        const Window root = DefaultRootWindow(display);
        mainWindow = XCreateSimpleWindow(display, root, 0, 0, 400, 300, 0, 0, 0);
        hostWindow = XCreateSimpleWindow(display, root, 10, 10, 300, 200, 0, 0, 0);
        editorView = XCreateSimpleWindow(display, hostWindow, 0, 0, 100, 100, 0, 0, 0);
        for (const Window w : {mainWindow, hostWindow, editorView}) {
            XSelectInput(display, w, KeyPressMask | KeyReleaseMask);
            XMapWindow(display, w);
        }
        XSync(display, False);
        messages->view = reinterpret_cast<void*>(static_cast<uintptr_t>(editorView));
        marker = XInternAtom(display, "ORL_TEST_MARKER", False);
        // The plug-in's own connection is made in the background; it is ready
        // before the first key, as it is once an editor has opened.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!platform::SharedXConnection() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_NE(platform::SharedXConnection(), nullptr);
    }
    void TearDown() override
    {
        if (display) XCloseDisplay(display);
        AppMessagesTest::TearDown();
    }

    // The key events that reached the test's windows since the last call.
    std::vector<ReceivedKey> Received()
    {
        // Forwarded keys are already queued (the sender syncs); a message of
        // our own marks the end of them.
        XClientMessageEvent end{};
        end.type = ClientMessage;
        end.window = hostWindow;
        end.message_type = marker;
        end.format = 32;
        XSendEvent(display, hostWindow, False, NoEventMask, reinterpret_cast<XEvent*>(&end));
        XSync(display, False);
        std::vector<ReceivedKey> keys;
        for (;;) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage && event.xclient.message_type == marker) break;
            if (event.type != KeyPress && event.type != KeyRelease) continue;
            ReceivedKey key;
            key.type = event.type;
            key.window = event.xkey.window;
            key.keycode = event.xkey.keycode;
            key.state = event.xkey.state;
            key.sendEvent = event.xkey.send_event != 0;
            char text[16] = {};
            const int n = XLookupString(&event.xkey, text, sizeof text - 1, nullptr, nullptr);
            key.text.assign(text, static_cast<size_t>(n > 0 ? n : 0));
            keys.push_back(key);
        }
        return keys;
    }

    static inline Xvfb* server = nullptr;
    Display* display = nullptr;
    Window mainWindow = None, hostWindow = None, editorView = None;
    Atom marker = None;
};

TEST_F(KeyForwardingX11Test, KeyDownsArriveAsWholeKeystrokesOnTheHostWindow)
{
    struct Row {
        const char* payload;
        KeySym keysym;
        unsigned int state;
        const char* text;
    };
    const Row rows[] = {
        {R"({"type":"keydown","key":"a","code":"KeyA"})", XK_a, 0, "a"},
        {R"({"type":"keydown","key":"A","code":"KeyA","shiftKey":true})", XK_a, ShiftMask, "A"},
        {R"({"type":"keydown","key":"s","code":"KeyS","ctrlKey":true})", XK_s, ControlMask, "\x13"},
        {R"({"type":"keydown","key":"Dead","code":"Quote"})", XK_apostrophe, 0, "'"},
        {R"({"type":"keydown","key":" ","code":"Space","repeat":true})", XK_space, 0, " "},
        {R"({"type":"keydown","key":"Enter","code":"Enter"})", XK_Return, 0, "\r"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.payload);
        EXPECT_TRUE(Send(kMsgKeyEvent, row.payload));
        const std::vector<ReceivedKey> keys = Received();
        ASSERT_EQ(keys.size(), 2u);
        EXPECT_EQ(keys[0].type, KeyPress);
        EXPECT_EQ(keys[1].type, KeyRelease);
        for (const ReceivedKey& key : keys) {
            EXPECT_EQ(key.window, hostWindow);
            EXPECT_TRUE(key.sendEvent);
            EXPECT_EQ(key.keycode, XKeysymToKeycode(display, row.keysym));
            EXPECT_EQ(key.state, row.state);
            EXPECT_EQ(key.text, row.text);
        }
    }
}

TEST_F(KeyForwardingX11Test, NumericPadKeysTypeDigits)
{
    EXPECT_TRUE(Send(kMsgKeyEvent, R"({"type":"keydown","key":"4","code":"Numpad4"})"));
    const std::vector<ReceivedKey> keys = Received();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].keycode, XKeysymToKeycode(display, XK_KP_4));
    EXPECT_EQ(keys[0].text, "4");
}

TEST_F(KeyForwardingX11Test, KeyUpsModifiersAndNonKeysSendNothing)
{
    for (const char* payload : {R"({"type":"keyup","key":"a","code":"KeyA"})",
                                R"({"type":"keydown","key":"Shift","code":"ShiftLeft","shiftKey":true})",
                                R"({"type":"keydown","key":"Fn","code":"Fn"})",
                                R"({"type":"keydown","key":"AudioVolumeUp","code":"AudioVolumeUp"})",
                                R"({"type":"keypress","key":"a","code":"KeyA"})", "not json"}) {
        SCOPED_TRACE(payload);
        EXPECT_TRUE(Send(kMsgKeyEvent, payload));
        EXPECT_TRUE(Received().empty());
    }
}

// The host's window for the editor belongs to its main window (as Ardour's
// plug-in windows do): every host, in either mode, gets the key on the
// editor's own window, which treats it as a key typed in any plug-in window;
// the main window never gets it (Ardour's mixer deletes its selected plug-in
// on Backspace and Delete there).
TEST_F(KeyForwardingX11Test, EveryHostGetsTheKeyOnTheEditorsWindowNeverOnItsMainWindow)
{
    XSetTransientForHint(display, hostWindow, mainWindow);
    XSync(display, False);
    for (const int host : {0, static_cast<int>(plugin::kHostArdour), static_cast<int>(plugin::kHostLogic),
                           static_cast<int>(plugin::kHostBitwig)}) {
        for (const char* payload : {R"({"type":"keydown","key":"Backspace","code":"Backspace"})",
                                    R"({"type":"keydown","key":"Delete","code":"Delete"})",
                                    R"({"type":"keydown","key":" ","code":"Space"})"}) {
            SCOPED_TRACE(std::to_string(host) + " " + payload);
            messages->hostId = host;
            EXPECT_TRUE(Send(kMsgKeyEvent, payload));
            const std::vector<ReceivedKey> keys = Received();
            ASSERT_EQ(keys.size(), 2u);
            EXPECT_EQ(keys[0].window, hostWindow);
            EXPECT_EQ(keys[1].window, hostWindow);
        }
    }
}

TEST_F(KeyForwardingX11Test, AViewThatIsGoneSendsNothingAndHarmsNothing)
{
    XDestroyWindow(display, editorView);
    XSync(display, False);
    EXPECT_TRUE(Send(kMsgKeyEvent, R"({"type":"keydown","key":"a","code":"KeyA"})"));
    EXPECT_TRUE(Received().empty());
    messages->view = nullptr; // no view: no target
    EXPECT_TRUE(Send(kMsgKeyEvent, R"({"type":"keydown","key":"a","code":"KeyA"})"));
    EXPECT_TRUE(Received().empty());
}

// Without the editor's top-level window found, a key is dropped: the focused
// window may be the host's main window, where Ardour's mixer takes Backspace
// for deleting its selected plug-in, this one.
TEST_F(KeyForwardingX11Test, WithoutTheEditorsTopLevelWindowAKeyIsDroppedNotSentToTheFocusedOne)
{
    XSetTransientForHint(display, hostWindow, mainWindow);
    XSetInputFocus(display, mainWindow, RevertToPointerRoot, CurrentTime);
    // A view too deep inside the host's window for the search, which walks
    // up this many windows at most.
    constexpr int kDeeperThanTheSearch = 64;
    Window deepView = editorView;
    for (int depth = 0; depth < kDeeperThanTheSearch; ++depth)
        deepView = XCreateSimpleWindow(display, deepView, 0, 0, 10, 10, 0, 0, 0);
    const Window goneView = XCreateSimpleWindow(display, hostWindow, 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(display, goneView);
    XSync(display, False);
    Window focused = None;
    int revert = 0;
    XGetInputFocus(display, &focused, &revert);
    ASSERT_EQ(focused, mainWindow);

    LogCapture log;
    struct Row {
        const char* what;
        Window view;
    };
    for (const Row row : {Row{"no view", None}, Row{"a view deeper than the search", deepView},
                          Row{"a view that is gone", goneView}}) {
        SCOPED_TRACE(row.what);
        messages->view = reinterpret_cast<void*>(static_cast<uintptr_t>(row.view));
        for (const int host : {static_cast<int>(plugin::kHostArdour), static_cast<int>(plugin::kHostBitwig)}) {
            messages->hostId = host;
            EXPECT_TRUE(Send(kMsgKeyEvent, R"({"type":"keydown","key":"Backspace","code":"Backspace"})"));
            EXPECT_TRUE(Received().empty()) << "host " << host;
        }
    }
    EXPECT_LE(log.linesStartingWith("KeyFwd(linux): code=Backspace dropped").size(), 1u)
        << "a line for every key dropped";
}

TEST_F(KeyForwardingX11Test, AServerThatStopsAnsweringHoldsTheHostBrieflyAndKeysComeBackAfter)
{
    const char* key = R"({"type":"keydown","key":"a","code":"KeyA"})";
    EXPECT_TRUE(Send(kMsgKeyEvent, key));
    ASSERT_EQ(Received().size(), 2u);

    // The server stops answering (as one that is swapped out or wedged does).
    ASSERT_EQ(::kill(server->pid(), SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{server->pid()};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Send(kMsgKeyEvent, key));
    const auto held = std::chrono::steady_clock::now() - start;
    ::kill(server->pid(), SIGCONT);
    EXPECT_LT(held, std::chrono::seconds(2)) << "the host's thread waited for the stopped server";
    EXPECT_TRUE(Received().empty()) << "a key was sent without its target known";

    EXPECT_TRUE(Send(kMsgKeyEvent, key));
    EXPECT_EQ(Received().size(), 2u);
}

} // namespace
} // namespace orl::test
