// The Preferences dialog's MIDI input list on a private JACK server: a click
// on a row opens or closes that port at once, stores what opened, and the
// row shows its check mark as the model has it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "standalone/IPluginAPPHost.h"
#include "standalone/MidiInputList.h"
#include "standalone/PreferencesModel.h"
#include "standalone/shell/PreferencesView.h"
#include "tests/hardware/JackServer.h"
#include "tests/standalone/PassThroughPlug.h"
#include "tests/standalone/StandaloneEnv.h"
#include "tests/standalone/shell/ShellDesktop.h"

namespace {

namespace fs = std::filesystem;
using orl::shell::PreferencesView;

class PreferencesMidiList : public ::testing::Test {
protected:
    void SetUp() override
    {
        ORL_REQUIRE_DESKTOP();
        ASSERT_TRUE(mServer.ready()) << mServer.output();
        fs::create_directories(mConfig / "Orlune-FX");
        // Written before the host is made, so the settings are in place when Init runs. Both MIDI
        // devices start as off, the state the second click has to bring back.
        orl::test::writeFile(mConfig / "Orlune-FX" / "settings.ini",
                             "[audio]\ndriver=9\n[midi]\nindev=off\noutdev=off\n");
        mHost = std::make_unique<plugin::IPluginAPPHost>(orl::test::MakePassThrough);
        ASSERT_TRUE(mHost->Init());
    }

    // Presses and releases the mouse button over row of the list, as the X server delivers it.
    static void ClickRow(GtkTreeView* list, int row)
    {
        GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
        GdkRectangle cell;
        // The cell area comes in bin window coordinates. The event names that same window, so the
        // cell's middle needs no conversion.
        gtk_tree_view_get_cell_area(list, path, gtk_tree_view_get_column(list, 0), &cell);
        gtk_tree_path_free(path);
        // GTK makes a click out of a press followed by a release, so both are sent, in this order
        // and at the same point.
        for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
            GdkEvent* event = gdk_event_new(type);
            // gdk_event_free drops the event's reference to its window, so one is taken here.
            // Without it each click would release a reference the list still needs.
            event->button.window = GDK_WINDOW(g_object_ref(gtk_tree_view_get_bin_window(list)));
            event->button.x = cell.x + cell.width / 2.0;
            event->button.y = cell.y + cell.height / 2.0;
            event->button.button = GDK_BUTTON_PRIMARY;
            event->button.time = GDK_CURRENT_TIME;
            // A new event has no device, and GTK's gesture handling goes by the device to tell
            // pointers apart.
            gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
            gtk_widget_event(GTK_WIDGET(list), event);
            gdk_event_free(event);
        }
    }

    // Whether the row shows the filled (checked) mark: its middle is covered.
    static bool ShowsChecked(GtkTreeView* list, int row)
    {
        GtkTreeModel* model = gtk_tree_view_get_model(list);
        GtkTreeIter iter;
        if (!gtk_tree_model_iter_nth_child(model, &iter, nullptr, row))
            return false;
        GdkPixbuf* icon = nullptr;
        // gtk_tree_model_get returns the icon with a reference of its own, released below once the
        // pixel has been read.
        gtk_tree_model_get(model, &iter, 0, &icon, -1);
        if (icon == nullptr)
            return false;
        const int middle = gdk_pixbuf_get_width(icon) / 2;
        // Four bytes a pixel, the fourth being the alpha. For an icon 28 pixels wide, middle is 14
        // and the offset is 14 rowstrides plus 56 bytes. The unchecked mark is clear there, the
        // checked one is filled.
        const guchar* pixel = gdk_pixbuf_get_pixels(icon) + middle * gdk_pixbuf_get_rowstride(icon) + middle * 4;
        const bool covered = pixel[3] > 0;
        g_object_unref(icon);
        return covered;
    }

    // Members are destroyed in reverse order, so the host goes first, while its server, folder and
    // environment are still there. mConfig also has to come before mXdg, which takes its path.
    orl::test::JackServer mServer;
    fs::path mConfig = orl::test::freshFolder("prefs-midi-view");
    orl::test::ScopedEnv mXdg{"XDG_CONFIG_HOME", mConfig.c_str()};
    std::unique_ptr<plugin::IPluginAPPHost> mHost;
};

TEST_F(PreferencesMidiList, AClickOnARowOpensOrClosesThatPortAndShowsItsMark)
{
    plugin::PreferencesModel model(*mHost);
    PreferencesView view(model, nullptr);
    gtk_widget_show(view.Dialog());
    // ClickRow needs real cell areas, and the list has those only once it has been shown and laid
    // out.
    orl::test::SettleGtk();
    auto* list = GTK_TREE_VIEW(view.Control(plugin::kPrefMidiInputList));
    ASSERT_FALSE(model.MidiInputRows().empty());
    ASSERT_EQ(model.MidiInputRows()[0].name, plugin::kMidiVirtualInput); // listed first
    EXPECT_FALSE(ShowsChecked(list, 0));

    ClickRow(list, 0);
    // Nothing runs the main loop between the click and these checks, so the port, the mark and the
    // file must all have changed by the time the event has been handled.
    EXPECT_TRUE(mHost->VirtualInputOpen());
    EXPECT_TRUE(ShowsChecked(list, 0));
    EXPECT_NE(orl::test::readFile(mHost->SettingsPath()).find(std::string("indev=") + plugin::kMidiVirtualInput),
              std::string::npos);

    ClickRow(list, 0);
    EXPECT_FALSE(mHost->VirtualInputOpen());
    EXPECT_FALSE(ShowsChecked(list, 0));
    EXPECT_NE(orl::test::readFile(mHost->SettingsPath()).find("indev=off"), std::string::npos);
}

} // namespace
