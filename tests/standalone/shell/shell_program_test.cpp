// Orlune-FX run as a user runs it, on a private X server: the screenshot mode
// captures the window once the effects page has drawn and ends; a normal run
// shows the window around the editor, centred, and ends cleanly when asked to
// quit, also with its audio running through JACK (a sanitized build fails the
// exit status on any leak); a UI helper that dies is replaced; --help and
// unknown arguments answer at once; a second copy says that one runs and
// leaves it alone.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/ChildProcess.h"
#include "tests/hardware/JackServer.h"
#include "standalone/shell/AppShell.h"
#include "tests/standalone/StandaloneEnv.h"
#include "tests/standalone/shell/ShellDesktop.h"
#include "tools/ProcessTree.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kWindowTitle = "Orlune-FX"; // as the window manager shows it
constexpr int kEditorWidth = 900; // the effects editor
constexpr int kEditorHeight = 200;
constexpr int kScreenWidth = 1600; // the private X server's screen
constexpr int kScreenHeight = 1200;
constexpr int kMaxMenuBarHeight = 60;
// What a start, a message box or an ending may take under the sanitizers on a
// busy machine: at load 30 an ending took more than 30 s.
constexpr int kStartMs = 60000;
// A screenshot run waits up to 20 s for the page to draw, after a start-up that a
// loaded machine can stretch: the run is given well beyond its own bound.
constexpr int kScreenshotEndMs = 60000;

struct TopLevel {
    uint32_t id = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int foreignWindows = 0; // windows of other programs inside it (the editor's view)
    int editorWidth = 0;    // the largest of them
    int editorHeight = 0;
};

// Windows below window made by another X client than owner (the client shows in the id's upper bits);
// the largest one's size goes to found.
int CountForeignDescendants(xcb_connection_t* c, uint32_t window, uint32_t owner, uint32_t idMask, TopLevel& found)
{
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    if (tree == nullptr)
        return 0;
    int count = 0;
    const xcb_window_t* kids = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        if ((kids[i] & ~idMask) != owner) {
            xcb_get_geometry_reply_t* size = xcb_get_geometry_reply(c, xcb_get_geometry(c, kids[i]), nullptr);
            if (size != nullptr && size->width * size->height > found.editorWidth * found.editorHeight) {
                found.editorWidth = size->width;
                found.editorHeight = size->height;
            }
            free(size);
            ++count;
        }
        count += CountForeignDescendants(c, kids[i], owner, idMask, found);
    }
    free(tree);
    return count;
}

// The process that made a window, as GTK states it; 0 when it does not.
long WindowPid(xcb_connection_t* c, xcb_window_t window)
{
    const char* name = "_NET_WM_PID";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    long pid = 0;
    if (atom != nullptr && atom->atom != XCB_ATOM_NONE) {
        xcb_get_property_reply_t* value = xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, atom->atom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        if (value != nullptr && xcb_get_property_value_length(value) == 4)
            pid = *static_cast<const uint32_t*>(xcb_get_property_value(value));
        free(value);
    }
    free(atom);
    return pid;
}

// The viewable top-level window of that title (of that process, when pid is
// not 0), when there is one.
bool FindTopLevel(const std::string& title, TopLevel& found, long pid = 0)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    bool ok = false;
    if (!xcb_connection_has_error(c)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const uint32_t idMask = xcb_get_setup(c)->resource_id_mask;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
        const xcb_window_t* kids = tree != nullptr ? xcb_query_tree_children(tree) : nullptr;
        for (int i = 0; tree != nullptr && i < xcb_query_tree_children_length(tree) && !ok; ++i) {
            xcb_get_property_reply_t* name = xcb_get_property_reply(
                c, xcb_get_property(c, 0, kids[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
            xcb_get_window_attributes_reply_t* attributes =
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, kids[i]), nullptr);
            xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, kids[i]), nullptr);
            if (name != nullptr && attributes != nullptr && geometry != nullptr &&
                attributes->map_state == XCB_MAP_STATE_VIEWABLE && (pid == 0 || WindowPid(c, kids[i]) == pid) &&
                std::string(static_cast<const char*>(xcb_get_property_value(name)),
                            static_cast<size_t>(xcb_get_property_value_length(name))) == title) {
                found = {kids[i], geometry->x, geometry->y, geometry->width, geometry->height, 0, 0, 0};
                found.foreignWindows = CountForeignDescendants(c, kids[i], kids[i] & ~idMask, idMask, found);
                ok = true;
            }
            free(name);
            free(attributes);
            free(geometry);
        }
        free(tree);
    }
    xcb_disconnect(c);
    return ok;
}

// The JACK ports of programs other than the server itself (its "system:" ports).
std::vector<std::string> ProgramPorts()
{
    std::vector<std::string> ports;
    FILE* list = ::popen("/usr/bin/jack_lsp 2>/dev/null", "r");
    if (list == nullptr)
        return ports;
    char line[512];
    while (std::fgets(line, sizeof(line), list) != nullptr) {
        std::string port(line);
        while (!port.empty() && port.back() == '\n')
            port.pop_back();
        if (!port.empty() && port.rfind("system:", 0) != 0)
            ports.push_back(port);
    }
    ::pclose(list);
    return ports;
}

// Sends the window manager's close request to the viewable top-level window
// of that title (of that process, when pid is not 0).
bool CloseTopLevel(const std::string& title, long pid = 0)
{
    TopLevel window;
    if (!FindTopLevel(title, window, pid))
        return false;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t found = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        free(reply);
        return found;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window.id;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, window.id, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(c);
    xcb_disconnect(c);
    return true;
}

struct Captured {
    std::string output; // standard output and standard error together
    int status = -1;    // the exit status, -1 when it did not exit
};

// Runs the program to its end with these arguments (each one quoted for the shell).
Captured RunToEnd(const std::string& prefix, const std::vector<std::string>& args)
{
    std::string command = prefix + "'" + ORL_FX_PROGRAM + "'";
    for (const std::string& arg : args)
        command += " '" + arg + "'";
    command += " 2>&1";
    Captured result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr)
        result.output += buffer;
    const int status = ::pclose(pipe);
    if (status != -1 && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

class ShellProgram : public ::testing::Test {
protected:
    void SetUp() override { ORL_REQUIRE_DESKTOP(); }

    bool Start(const std::vector<std::string>& args)
    {
        std::string error;
        const bool started = mProgram.Start(ORL_FX_PROGRAM, args, -1, error);
        EXPECT_TRUE(started) << error;
        return started;
    }

    fs::path mFolder = orl::test::freshFolder("shell-program");
    orl::test::ScopedEnv mConfig{"XDG_CONFIG_HOME", (mFolder / "config").c_str()};
    orl::test::ScopedEnv mTemp{"TMPDIR", mFolder.c_str()};
    orl::test::ScopedEnv mNoJack{"JACK_DEFAULT_SERVER", "orl-shell-none"}; // no device even if one were opened
    orl::platform::ChildProcess mProgram;
};

struct ScreenshotCase {
    const char* name;
    std::vector<std::string> args; // "PNG" stands for the path
};

class ScreenshotMode : public ShellProgram, public ::testing::WithParamInterface<ScreenshotCase> {};

TEST_P(ScreenshotMode, WritesTheWindowWithTheEditorDrawnAndEnds)
{
    const fs::path png = mFolder / "window shot.png";
    std::vector<std::string> args = GetParam().args;
    for (std::string& arg : args) {
        if (arg == "PNG")
            arg = png.string();
    }
    ASSERT_TRUE(Start(args));
    ASSERT_TRUE(mProgram.WaitForExit(kScreenshotEndMs)) << "still running";
    EXPECT_EQ(mProgram.ExitDescription(), "exit 0");

    GError* error = nullptr;
    GdkPixbuf* image = gdk_pixbuf_new_from_file(png.c_str(), &error);
    ASSERT_NE(image, nullptr) << (error != nullptr ? error->message : "");
    const int width = gdk_pixbuf_get_width(image);
    const int height = gdk_pixbuf_get_height(image);
    const int menuBar = height - kEditorHeight;
    EXPECT_EQ(width, kEditorWidth);
    EXPECT_GT(menuBar, 0);
    EXPECT_LE(menuBar, kMaxMenuBarHeight);

    // The editor's page is drawn below the menu bar: text and controls in many shades, not an empty area.
    std::set<uint32_t> colours;
    const guchar* pixels = gdk_pixbuf_get_pixels(image);
    const int stride = gdk_pixbuf_get_rowstride(image);
    const int channels = gdk_pixbuf_get_n_channels(image);
    for (int y = std::max(menuBar, 0); y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            colours.insert(static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]));
        }
    }
    EXPECT_GT(colours.size(), 50u);
    g_object_unref(image);
    // Taken once the page had drawn the effects build, not before it had started.
    EXPECT_NE(orl::test::readFile(mFolder / "orlune.log").find("Screenshot: the effects page has drawn"),
              std::string::npos);
    // Written whole: no partial file or staging folder is left beside it.
    std::vector<std::string> pngFiles;
    for (const auto& entry : fs::directory_iterator(mFolder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(png.filename().string(), 0) == 0 || name.rfind(orl::platform::kStagingFolderPrefix, 0) == 0)
            pngFiles.push_back(name);
    }
    EXPECT_EQ(pngFiles, std::vector<std::string>{png.filename().string()});
}

INSTANTIATE_TEST_SUITE_P(Arguments, ScreenshotMode,
                         ::testing::Values(ScreenshotCase{"Alone", {"--screenshot", "PNG"}},
                                           ScreenshotCase{"WithNoIO", {"--no-io", "--screenshot", "PNG"}}),
                         [](const auto& param) { return std::string(param.param.name); });

struct RunCase {
    const char* name;
    bool jackAudio; // a private JACK server with the program's audio through it
};

class NormalRun : public ShellProgram, public ::testing::WithParamInterface<RunCase> {};

TEST_P(NormalRun, ShowsTheWindowAroundTheEditorCentredAndEndsCleanlyWhenAskedToQuit)
{
    std::unique_ptr<orl::test::JackServer> jack;
    if (GetParam().jackAudio) {
        jack = std::make_unique<orl::test::JackServer>();
        ASSERT_TRUE(jack->ready()) << jack->output();
        // The server's rate (JACK takes no other); the devices fall back to the defaults.
        fs::create_directories(mFolder / "config" / "Orlune-FX");
        orl::test::writeFile(mFolder / "config" / "Orlune-FX" / "settings.ini", "[audio]\ndriver=0\nsr=48000\n");
    }
    ASSERT_TRUE(Start(GetParam().jackAudio ? std::vector<std::string>{} : std::vector<std::string>{"--no-io"}));
    TopLevel window;
    ASSERT_TRUE(orl::test::RunGtkUntil(
        [&] { return FindTopLevel(kWindowTitle, window) && window.width == kEditorWidth; }, kStartMs));
    EXPECT_EQ(window.width, kEditorWidth);
    EXPECT_GT(window.height, kEditorHeight);
    EXPECT_LE(window.height, kEditorHeight + kMaxMenuBarHeight);
    EXPECT_EQ(window.x, kScreenWidth / 2 - kEditorWidth / 2);
    EXPECT_EQ(window.y, kScreenHeight / 2 - kEditorHeight / 2);
    // The editor's view, from the UI helper program, sits inside the window at
    // the editor's size: the menu bar is not counted into it.
    EXPECT_TRUE(orl::test::RunGtkUntil(
        [&] { return FindTopLevel(kWindowTitle, window) && window.editorWidth == kEditorWidth; },
        kStartMs));
    EXPECT_EQ(window.editorHeight, kEditorHeight);
    if (jack) {
        EXPECT_FALSE(ProgramPorts().empty()) << "the audio stream runs through JACK";
    }

    ASSERT_EQ(::kill(mProgram.Pid(), SIGTERM), 0);
    ASSERT_TRUE(mProgram.WaitForExit(kStartMs)) << "still running";
    EXPECT_EQ(mProgram.ExitDescription(), "exit 0");
    EXPECT_TRUE(fs::exists(mFolder / "config" / "Orlune-FX" / "settings.ini"));
    if (jack) {
        EXPECT_EQ(ProgramPorts(), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, NormalRun,
                         ::testing::Values(RunCase{"NoIO", false}, RunCase{"JackAudio", true}),
                         [](const auto& param) { return std::string(param.param.name); });

// The program's UI helper processes (its pid, 0 for none).
int UiHelperOf(int program)
{
    for (const auto& [pid, times] : orl::tools::Tree(program))
        if (times.name == "orlune-ui") return static_cast<int>(pid);
    return 0;
}

TEST_F(ShellProgram, AUiHelperThatDiesIsReplacedAndTheEditorComesBack)
{
    ASSERT_TRUE(Start({"--no-io"}));
    TopLevel window;
    ASSERT_TRUE(orl::test::RunGtkUntil(
        [&] { return FindTopLevel(kWindowTitle, window) && window.foreignWindows > 0; }, kStartMs));
    const int first = UiHelperOf(mProgram.Pid());
    ASSERT_GT(first, 0);

    ASSERT_EQ(::kill(first, SIGKILL), 0);
    int second = 0;
    EXPECT_TRUE(orl::test::RunGtkUntil(
        [&] {
            second = UiHelperOf(mProgram.Pid());
            return second != 0 && second != first && FindTopLevel(kWindowTitle, window) &&
                   window.foreignWindows > 0;
        },
        kStartMs))
        << "no new helper showing the editor (helper " << second << ")";
    // Said as the signal, or as the lost channel when the program notices that
    // before the process has been reaped (a loaded machine).
    EXPECT_NE(orl::test::readFile(mFolder / "orlune.log").find("; starting a new one"), std::string::npos);

    ASSERT_EQ(::kill(mProgram.Pid(), SIGTERM), 0);
    ASSERT_TRUE(mProgram.WaitForExit(kStartMs)) << "still running";
    EXPECT_EQ(mProgram.ExitDescription(), "exit 0");
}

TEST_F(ShellProgram, HelpPrintsTheOptionsAndAnUnknownArgumentIsRefusedInOneLine)
{
    const Captured help = RunToEnd("", {"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"Usage: Orlune-FX", "--no-io", "--screenshot PATH", "--help", "Exit status"})
        EXPECT_NE(help.output.find(option), std::string::npos) << option << " in\n" << help.output;

    const Captured unknown = RunToEnd("", {"--no-io", "--verbose"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.output, "Orlune-FX: unknown argument '--verbose' (Orlune-FX --help lists the options)\n");
    // Neither started the program: no settings were written, no log opened.
    EXPECT_FALSE(fs::exists(mFolder / "config" / "Orlune-FX" / "settings.ini"));
    EXPECT_FALSE(fs::exists(mFolder / "orlune.log"));
}

TEST_F(ShellProgram, ASecondCopySaysOneRunsAndLeavesItAndItsLogAlone)
{
    ASSERT_TRUE(Start({"--no-io"}));
    TopLevel window;
    ASSERT_TRUE(orl::test::RunGtkUntil([&] { return FindTopLevel(kWindowTitle, window); }, kStartMs));
    const std::string log = orl::test::readFile(mFolder / "orlune.log");
    ASSERT_FALSE(log.empty());

    // Without a display it says so on its standard error.
    const Captured second = RunToEnd("env -u DISPLAY ", {"--no-io"});
    EXPECT_EQ(second.status, 3);
    EXPECT_EQ(second.output, "Orlune-FX is already running (process " + std::to_string(mProgram.Pid()) + ").\n");

    // On the desktop it says so in a message box under the program's name too,
    // and waits there: it ends, with the same status, only once that is closed.
    orl::platform::ChildProcess third;
    std::string error;
    ASSERT_TRUE(third.Start(ORL_FX_PROGRAM, {"--no-io"}, -1, error)) << error;
    TopLevel box;
    ASSERT_TRUE(orl::test::RunGtkUntil([&] { return FindTopLevel("Orlune-FX", box, third.Pid()); }, kStartMs))
        << "no box titled Orlune-FX from the second copy";
    EXPECT_LT(box.width, kEditorWidth) << "the box, not a main window";
    orl::test::RunGtkUntil([] { return false; }, 1000);
    EXPECT_TRUE(third.IsRunning()) << "it ended before the box was answered";
    bool shown = false;
    const bool ended = orl::test::RunGtkUntil(
        [&] {
            // Asked again until it ends: a request that comes before the box runs is not seen.
            shown = CloseTopLevel("Orlune-FX", third.Pid()) || shown;
            return !third.IsRunning();
        },
        kStartMs);
    EXPECT_TRUE(shown);
    ASSERT_TRUE(ended) << "still running";
    EXPECT_EQ(third.ExitDescription(), "exit 3");

    EXPECT_TRUE(mProgram.IsRunning());
    EXPECT_FALSE(fs::exists(mFolder / "orlune-prev.log"));
    EXPECT_EQ(orl::test::readFile(mFolder / "orlune.log").rfind(log, 0), 0u) << "the first copy's log, untouched";
    ASSERT_EQ(::kill(mProgram.Pid(), SIGTERM), 0);
    ASSERT_TRUE(mProgram.WaitForExit(kStartMs)) << "still running";
    EXPECT_EQ(mProgram.ExitDescription(), "exit 0");
}

} // namespace
