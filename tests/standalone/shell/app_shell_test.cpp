// The main window's menus and commands in this process: Quit closes the
// window and destroys the host; About and Help show their texts; the
// Screenshot command saves into the temporary folder and offers to open the
// file; Preferences opens its dialog from its key.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/DesktopOpener.h"
#include "standalone/IPluginAPPHost.h"
#include "standalone/shell/AppShell.h"
#include "standalone/shell/GLibRunLoop.h"
#include "tests/standalone/PassThroughPlug.h"
#include "tests/standalone/StandaloneEnv.h"
#include "tests/standalone/shell/ShellDesktop.h"

namespace {

namespace fs = std::filesystem;
using orl::shell::AppShell;
using orl::shell::MessageButtons;

// One call of the shell's message box, stored in the order of the calls.
struct Shown {
    std::string text;
    std::string title;
    MessageButtons buttons;
};

// Runs the real window on the test desktop, with a host that opens no devices and a message box
// that records instead of waiting for a click. The host is a single instance for the process, so
// each test creates it and has to destroy it again.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a desktop this leaves SetUp and the test body is not run. TearDown still
        // follows, with mShell empty.
        ORL_REQUIRE_DESKTOP();
        plugin::IPluginAPPHost* host = plugin::IPluginAPPHost::Create(orl::test::MakePassThrough);
        host->SetNoIO(true);
        host->Init();
        mShell = std::make_unique<AppShell>(*host, mRunLoop, [this] { ++mClosed; });
        // A real box would block the test. The recorded answer stands for the user's click and
        // matters only where the box asks Yes or No.
        mShell->SetMessageBox([this](const std::string& text, const std::string& title, MessageButtons buttons) {
            mShown.push_back({text, title, buttons});
            return mAnswer;
        });
        // Shown on the screen before a command captures it.
        ASSERT_TRUE(orl::test::RunGtkUntil([this] {
            // The window has no GdkWindow until it is realised, so null means not ready yet and
            // the loop goes on.
            GdkWindow* window = gtk_widget_get_window(mShell->Window());
            return window != nullptr && gdk_window_is_viewable(window);
        }));
        // Being viewable does not mean that pending resizes are done. The tests compare sizes, so
        // these are handled first.
        orl::test::SettleGtk();
    }

    void TearDown() override
    {
        // The shell was built on a reference to the host, so it goes first. Destroy must also cope
        // with a host already gone, as after the Quit test.
        mShell.reset();
        plugin::IPluginAPPHost::Destroy();
    }

    // Walks from the window to its single child, takes that container's first child as the menu
    // bar, and searches each submenu. The label must match with its mnemonic underscore, as in
    // "_Quit". The result belongs to the menu and is null when nothing matches.
    GtkMenuItem* MenuItem(const std::string& label) const
    {
        GtkWidget* column = gtk_bin_get_child(GTK_BIN(mShell->Window()));
        GList* parts = gtk_container_get_children(GTK_CONTAINER(column));
        GtkWidget* bar = static_cast<GtkWidget*>(parts->data);
        // Frees only the list; the widgets in it still belong to their container.
        g_list_free(parts);
        GtkMenuItem* found = nullptr;
        GList* menus = gtk_container_get_children(GTK_CONTAINER(bar));
        for (GList* m = menus; m != nullptr && found == nullptr; m = m->next) {
            GtkWidget* menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(m->data));
            GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
            for (GList* i = items; i != nullptr; i = i->next) {
                if (label == gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)))
                    found = GTK_MENU_ITEM(i->data);
            }
            g_list_free(items);
        }
        g_list_free(menus);
        return found;
    }

    fs::path mFolder = orl::test::freshFolder("shell-window");
    // Needs mFolder, so it is declared after it. It is set before SetUp creates the host, which
    // keeps the settings inside the test's folder.
    orl::test::ScopedEnv mConfig{"XDG_CONFIG_HOME", (mFolder / "config").c_str()};
    orl::shell::GLibRunLoop mRunLoop;
    std::unique_ptr<AppShell> mShell;
    std::vector<Shown> mShown;
    bool mAnswer = false;
    int mClosed = 0;
};

// After Quit the shell object still exists and can be asked for its state, while its window is
// closed and the host is gone.
TEST_F(MainWindow, QuitFromTheMenuClosesTheWindowAndDestroysTheHost)
{
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(mShell->Window())), "Orlune-FX");
    GtkMenuItem* quit = MenuItem("_Quit");
    ASSERT_NE(quit, nullptr);
    gtk_menu_item_activate(quit);
    EXPECT_FALSE(mShell->IsOpen());
    EXPECT_EQ(plugin::IPluginAPPHost::Instance(), nullptr);
    EXPECT_EQ(mClosed, 1);
    mShell->Command(orl::shell::kCmdQuit); // nothing left to close
    EXPECT_EQ(mClosed, 1);
}

// The outer rectangle adds nothing in width and only the menu bar in height, so the editor starts
// at y equal to the height of that bar.
TEST_F(MainWindow, TheClientAreaIsTheEditorUnderTheMenuBar)
{
    const plugin::AppWindowRect client = mShell->ClientRect();
    const plugin::AppWindowRect outer = mShell->OuterRect();
    EXPECT_EQ(client.width, 900);
    EXPECT_EQ(client.height, 200);
    EXPECT_EQ(outer.width, 900);
    EXPECT_EQ(outer.height - client.height, client.y); // the menu bar
    EXPECT_EQ(gtk_widget_get_allocated_width(mShell->EditorArea()), 900);
    EXPECT_EQ(gtk_widget_get_allocated_height(mShell->EditorArea()), 200);
}

// Only the start of the text is compared, so the rest of a message can change without touching the
// test.
struct MessageCase {
    const char* name;
    int command;
    const char* textStart;
};

class MainWindowMessages : public MainWindow, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(MainWindowMessages, ShowTheirTextUnderTheProgramsName)
{
    mShell->Command(GetParam().command);
    ASSERT_EQ(mShown.size(), 1u);
    EXPECT_EQ(mShown[0].title, "Orlune-FX");
    // rfind with position 0 can match only at the very beginning, which makes it a test for a
    // prefix.
    EXPECT_EQ(mShown[0].text.rfind(GetParam().textStart, 0), 0u) << mShown[0].text;
    EXPECT_EQ(mShown[0].buttons, MessageButtons::Ok);
}

// The last argument turns each case's name into the test's name, so the names must be unique and
// hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(Commands, MainWindowMessages,
                         ::testing::Values(MessageCase{"About", orl::shell::kCmdAbout, "Orlune FX v1.0.23\n"},
                                           MessageCase{"Help", orl::shell::kCmdHelp, "See the manual"},
                                           // Only the low 16 bits name the command.
                                           MessageCase{"AboutWithHighBits", 0x10000 | orl::shell::kCmdAbout,
                                                       "Orlune FX"}),
                         [](const auto& param) { return std::string(param.param.name); });

// Takes the way through the menu, which shows that the item is connected to the command tested
// above.
TEST_F(MainWindow, AboutFromTheHelpMenu)
{
    GtkMenuItem* about = MenuItem("_About");
    ASSERT_NE(about, nullptr);
    gtk_menu_item_activate(about);
    ASSERT_EQ(mShown.size(), 1u);
    EXPECT_EQ(mShown[0].title, "Orlune-FX");
}

struct ScreenshotCase {
    const char* name;
    bool folderExists;
    bool answerYes;
};

class MainWindowScreenshot : public MainWindow, public ::testing::WithParamInterface<ScreenshotCase> {};

// The folder is missing in one case, so saving fails. Then a single message appears, nothing is
// offered and nothing is opened.
TEST_P(MainWindowScreenshot, SavesIntoTheTemporaryFolderAndOffersToOpenIt)
{
    // The folder is named without a final slash: the name is joined as a path.
    const fs::path folder = mFolder / "shots";
    if (GetParam().folderExists)
        fs::create_directories(folder);
    // Set after the window exists, which works because the path is worked out when the command
    // runs.
    orl::test::ScopedEnv temp("TMPDIR", folder.c_str());
    orl::platform::RecordingOpener opener;
    // Records the request instead of starting a program. The shell reaches it through a global
    // pointer to a local object, so the pointer is cleared right after the command, before any
    // assertion can leave the function.
    orl::platform::SetDesktopOpener(&opener);
    mAnswer = GetParam().answerYes;
    mShell->Command(orl::shell::kCmdScreenshot);
    orl::platform::SetDesktopOpener(nullptr);

    ASSERT_EQ(mShown.size(), 1u);
    if (!GetParam().folderExists) {
        EXPECT_EQ(mShown[0].text, "Failed to save screenshot");
        EXPECT_EQ(mShown[0].title, orl::shell::kAppMessageTitle);
        EXPECT_TRUE(opener.opened.empty());
        return;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.push_back(entry.path());
    // Exactly one file: the command leaves nothing else beside the picture.
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    EXPECT_EQ(name.rfind("Orlune FX_screenshot_", 0), 0u) << name;
    EXPECT_EQ(files[0].extension(), ".png");
    EXPECT_EQ(mShown[0].title, "Screenshot Saved");
    EXPECT_EQ(mShown[0].text, "Screenshot saved to:\n" + files[0].string() + "\n\nOpen it?");
    EXPECT_EQ(mShown[0].buttons, MessageButtons::YesNo);
    // The file is handed over once on Yes and not at all on No.
    EXPECT_EQ(opener.opened, GetParam().answerYes ? std::vector<std::string>{files[0].string()}
                                                  : std::vector<std::string>{});
    // The window as it shows, menu bar included.
    GdkPixbuf* image = gdk_pixbuf_new_from_file(files[0].c_str(), nullptr);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(image), mShell->OuterRect().width);
    EXPECT_EQ(gdk_pixbuf_get_height(image), mShell->OuterRect().height);
    // The caller owns the loaded image and has to release it.
    g_object_unref(image);
}

INSTANTIATE_TEST_SUITE_P(Cases, MainWindowScreenshot,
                         ::testing::Values(ScreenshotCase{"OpenedOnYes", true, true},
                                           ScreenshotCase{"KeptOnNo", true, false},
                                           ScreenshotCase{"FolderMissing", false, false}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(MainWindow, PreferencesOpenFromTheirKeyAndEndWithTheDialog)
{
    // The dialog runs modally inside the key's handler: look for it from the loop, then cancel it.
    bool seen = false;
    // Captures nothing, so it converts to the plain function pointer GLib expects; the flag
    // therefore travels through the data pointer.
    auto findAndCancel = [](gpointer flag) -> gboolean {
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w != nullptr; w = w->next) {
            if (GTK_IS_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)) &&
                g_strcmp0(gtk_window_get_title(GTK_WINDOW(w->data)), "Preferences") == 0) {
                *static_cast<bool*>(flag) = true;
                gtk_window_close(GTK_WINDOW(w->data));
            }
        }
        g_list_free(windows);
        // Stops the timer once the dialog was found. Until then it must keep running, since the
        // dialog may not be visible at the first tick.
        return *static_cast<bool*>(flag) ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
    };
    // Must be installed before the key is sent: the next call returns only when the dialog has
    // closed, and the timer runs in the dialog's own loop.
    const guint finder = g_timeout_add(50, findAndCancel, &seen);
    const bool handled = gtk_accel_groups_activate(G_OBJECT(mShell->Window()), GDK_KEY_comma, GDK_CONTROL_MASK);
    // A finder that succeeded has already removed itself, and its number must not be removed
    // twice. One that did not must go now, because it points to the local flag.
    if (!seen)
        g_source_remove(finder);
    EXPECT_TRUE(handled);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(mShell->IsOpen());
}

} // namespace
