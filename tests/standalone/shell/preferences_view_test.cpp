// The Preferences dialog on the desktop, driven as a user drives it: every
// control of the layout where the layout puts it, the lists the model fills,
// and OK, Apply, Cancel and closing the window through the modal run.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "standalone/IPluginAPPHost.h"
#include "standalone/PreferencesModel.h"
#include "standalone/shell/PreferencesView.h"
#include "tests/standalone/FakeAudioDevice.h"
#include "tests/standalone/PassThroughPlug.h"
#include "tests/standalone/StandaloneEnv.h"
#include "tests/standalone/shell/ShellDesktop.h"

namespace {

namespace fs = std::filesystem;
using orl::shell::PreferencesView;
using orl::test::FakeAudioDevice;
using Items = std::vector<std::string>;

// A script that never ends the dialog closes it then. Only a script that is
// wrong gets there: on a busy machine a dialog's first turn alone can take
// seconds, so the limit is far from what a working script needs.
constexpr int kSafetyMs = 90000;

// The cast drops the fraction and does not round: at a scale of 1.5, 7 units would give 10, not
// 11. The view has to convert the same way for the exact comparisons below to hold.
int Scaled(int units)
{
    return static_cast<int>(units * plugin::kDialogUnitScale);
}

// Reads column 0 of the combo's model, so it works whether or not the dialog is on screen. An
// empty model has no first row and gives an empty list.
Items ComboTexts(GtkWidget* combo)
{
    Items texts;
    GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(combo));
    GtkTreeIter iter;
    for (gboolean more = gtk_tree_model_get_iter_first(model, &iter); more;
         more = gtk_tree_model_iter_next(model, &iter)) {
        gchar* text = nullptr;
        // The text is a copy that the caller frees; -1 ends the list of columns.
        gtk_tree_model_get(model, &iter, 0, &text, -1);
        texts.emplace_back(text != nullptr ? text : "");
        g_free(text);
    }
    return texts;
}

// Width, height, then position, for failure messages: an 80 by 24 area at x 10, y 30 reads
// "80x24+10+30".
std::string Describe(const GdkRectangle& r)
{
    return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
           std::to_string(r.y);
}

class PreferencesDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        ORL_REQUIRE_DESKTOP();
        fs::create_directories(mConfig / "Orlune-FX");
        // The spaces before the names matter: the device "Maker: Mic" is listed as " Mic", the
        // part after the colon with its space.
        orl::test::writeFile(mConfig / "Orlune-FX" / "settings.ini",
                             "[audio]\ndriver=0\nindev= Mic\noutdev= Speakers\nbuffer=512\nsr=48000\n"
                             "[midi]\nindev=off\noutdev=off\n");
        // Set before Init and TryToChangeAudio, so that the stream they open is on the fake
        // device. Only the microphone has 44100, which leaves 48000 and 96000 as the rates both
        // devices share.
        mHost.SetAudioDeviceMaker([this](orl::standalone::AudioApi) {
            auto device = std::make_unique<FakeAudioDevice>(std::vector<orl::standalone::AudioDeviceInfo>{
                {"Maker: Mic", 4, 0, true, false, {44100, 48000, 96000}},
                {"Maker: Speakers", 0, 8, false, true, {48000, 96000}},
            });
            // The host takes ownership of the device. This plain pointer is kept so that tests can
            // read the last request, and each newly made device replaces it.
            mDevice = device.get();
            return device;
        });
        mHost.Init();
        mHost.TryToChangeAudio();
    }

    // Runs the dialog modally with script played from inside its loop.
    int RunWith(PreferencesView& view, std::function<void()> script)
    {
        // Queued before Run, so the script plays once the dialog's loop is turning. The source
        // keeps only the address of script, which stays valid because Run blocks inside this call.
        g_idle_add(
            [](gpointer p) -> gboolean {
                (*static_cast<std::function<void()>*>(p))();
                return G_SOURCE_REMOVE;
            },
            &script);
        const guint safety = g_timeout_add(
            kSafetyMs,
            [](gpointer dialog) -> gboolean {
                // ADD_FAILURE records the failure without leaving the callback, so the response
                // below still ends the dialog and the test can finish.
                ADD_FAILURE() << "the dialog did not end";
                gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
                return G_SOURCE_REMOVE;
            },
            view.Dialog());
        const int result = view.Run();
        // The timer holds the dialog's pointer, so it must not outlive the view that the caller is
        // about to destroy.
        g_source_remove(safety);
        return result;
    }

    std::string SettingsText() const { return orl::test::readFile(mConfig / "Orlune-FX" / "settings.ini"); }

    // The order matters: mXdg takes its path from mConfig, and both environment values must be set
    // before mHost is built. In reverse, the host is gone before they are restored.
    fs::path mConfig = orl::test::freshFolder("prefs-view");
    orl::test::ScopedEnv mXdg{"XDG_CONFIG_HOME", mConfig.c_str()};
    orl::test::ScopedEnv mNoJack{"JACK_DEFAULT_SERVER", "orl-none"}; // MIDI finds nothing
    plugin::IPluginAPPHost mHost{orl::test::MakePassThrough};
    // Not owned; it points at the device the host holds.
    FakeAudioDevice* mDevice = nullptr;
};

TEST_F(PreferencesDialog, PlacesEveryControlOfTheLayoutScaled)
{
    plugin::PreferencesModel model(mHost);
    PreferencesView view(model, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(view.Dialog())), "Preferences");

    GtkWidget* fixed = gtk_widget_get_parent(view.Control(plugin::kPrefOK));
    ASSERT_TRUE(GTK_IS_FIXED(fixed));
    int width = 0;
    int height = 0;
    // Size requests are set without a layout pass, so this test never has to show the dialog.
    gtk_widget_get_size_request(fixed, &width, &height);
    // Compared without Scaled, unlike the controls below: the dialog's two size constants are
    // already in pixels.
    EXPECT_EQ(width, plugin::kPreferencesWidth);
    EXPECT_EQ(height, plugin::kPreferencesHeight);
    GList* children = gtk_container_get_children(GTK_CONTAINER(fixed));
    // The count also covers the static entries, which the loop below skips because their shared id
    // cannot pick out one widget.
    EXPECT_EQ(g_list_length(children), plugin::kPreferencesLayout.size());
    g_list_free(children);

    for (const plugin::PrefControl& control : plugin::kPreferencesLayout) {
        if (control.id == plugin::kPrefStatic)
            continue;
        SCOPED_TRACE(control.id);
        GtkWidget* widget = view.Control(static_cast<plugin::EPreferencesControl>(control.id));
        ASSERT_NE(widget, nullptr);
        // The check list sits in its scrolled frame.
        if (control.kind == plugin::PrefControlKind::CheckList)
            widget = gtk_widget_get_parent(widget);
        int x = -1;
        int y = -1;
        // A GtkFixed keeps x and y as properties of the child's place in it, not of the widget, so
        // they are asked of the container.
        gtk_container_child_get(GTK_CONTAINER(fixed), widget, "x", &x, "y", &y, nullptr);
        EXPECT_EQ(x, Scaled(control.x));
        EXPECT_EQ(y, Scaled(control.y));
        gtk_widget_get_size_request(widget, &width, &height);
        EXPECT_EQ(width, Scaled(control.width));
    }
    // No device settings program to open here.
    EXPECT_FALSE(gtk_widget_get_sensitive(view.Control(plugin::kPrefConfig)));
}

// Every text is readable: no control drawn over another (the group boxes hold the rest).
TEST_F(PreferencesDialog, NoControlOverlapsAnother)
{
    plugin::PreferencesModel model(mHost);
    PreferencesView view(model, nullptr);
    gtk_widget_show(view.Dialog());
    // Allocations are real only after the dialog has been shown and laid out; before that the
    // rectangles would say nothing about overlap.
    orl::test::SettleGtk();
    GtkWidget* fixed = gtk_widget_get_parent(view.Control(plugin::kPrefOK));
    struct Placed {
        std::string name;
        GdkRectangle area;
    };
    std::vector<Placed> placed;
    GList* children = gtk_container_get_children(GTK_CONTAINER(fixed));
    for (GList* c = children; c != nullptr; c = c->next) {
        GtkWidget* widget = GTK_WIDGET(c->data);
        if (GTK_IS_FRAME(widget))
            continue;
        // The type name stands in for controls without a text of their own, such as combo boxes,
        // so that a failure still says what overlapped.
        Placed p{G_OBJECT_TYPE_NAME(widget), {}};
        if (GTK_IS_LABEL(widget))
            p.name = gtk_label_get_text(GTK_LABEL(widget));
        else if (GTK_IS_BUTTON(widget) && gtk_button_get_label(GTK_BUTTON(widget)) != nullptr)
            p.name = gtk_button_get_label(GTK_BUTTON(widget));
        // All of these are children of the same GtkFixed, so their allocations share one origin
        // and can be compared directly.
        gtk_widget_get_allocation(widget, &p.area);
        placed.push_back(p);
    }
    g_list_free(children);
    // Guards the loops below, which would pass without comparing anything if the list were empty.
    ASSERT_GT(placed.size(), 20u);
    for (size_t a = 0; a < placed.size(); ++a) {
        // Starting at a + 1 takes each pair once and never a control with itself: three controls
        // give 0-1, 0-2 and 1-2.
        for (size_t b = a + 1; b < placed.size(); ++b) {
            GdkRectangle overlap;
            // Areas that only touch do not intersect: one from x 0, 10 wide, and one starting at x
            // 10 are accepted.
            EXPECT_FALSE(gdk_rectangle_intersect(&placed[a].area, &placed[b].area, &overlap))
                << "\"" << placed[a].name << "\" " << Describe(placed[a].area) << " and \"" << placed[b].name << "\" "
                << Describe(placed[b].area);
        }
    }
    // The status says what the device runs at.
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(view.Control(plugin::kPrefAudioStatus))),
                 "Running at 48000 Hz, 512 frames.");
    gtk_widget_hide(view.Dialog());
}

TEST_F(PreferencesDialog, ListsShowWhatTheModelLists)
{
    plugin::PreferencesModel model(mHost);
    PreferencesView view(model, nullptr);
    for (auto id : {plugin::kPrefDriver, plugin::kPrefAudioInput, plugin::kPrefAudioOutput, plugin::kPrefBufferSize,
                    plugin::kPrefSampleRate, plugin::kPrefInputLeft, plugin::kPrefInputRight, plugin::kPrefOutputLeft,
                    plugin::kPrefOutputRight, plugin::kPrefMidiOutput, plugin::kPrefMidiInChannel,
                    plugin::kPrefMidiOutChannel}) {
        SCOPED_TRACE(id);
        const plugin::PreferencesModel::Choice* choice = model.List(id);
        ASSERT_NE(choice, nullptr);
        // Both the texts and the selected position are compared, so a list filled correctly but
        // showing the wrong entry fails as well.
        EXPECT_EQ(ComboTexts(view.Control(id)), choice->items);
        EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(view.Control(id))), choice->selected);
    }
    // The speakers have no input channels, so the microphone is the only entry.
    EXPECT_EQ(ComboTexts(view.Control(plugin::kPrefAudioInput)), Items{" Mic"});
    // Doubling from 32 at position 0 would put 512 at position 4, so the sizes in this list are
    // not plain doublings.
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(view.Control(plugin::kPrefBufferSize))), 6); // "512"
}

struct ChannelPair {
    plugin::EPreferencesControl left;
    plugin::EPreferencesControl right;
};

// WithParamInterface only adds the parameter. TestWithParam would bring in a second
// ::testing::Test beside the fixture's own.
class PreferencesChannels : public PreferencesDialog, public ::testing::WithParamInterface<ChannelPair> {};

TEST_P(PreferencesChannels, TheRightChannelFollowsTheLeftOnScreen)
{
    plugin::PreferencesModel model(mHost);
    PreferencesView view(model, nullptr);
    GtkComboBox* left = GTK_COMBO_BOX(view.Control(GetParam().left));
    GtkComboBox* right = GTK_COMBO_BOX(view.Control(GetParam().right));
    // Positions count from 0, so position 1 is channel 2 and the right list must move to position
    // 2. The combo emits its change signal inside this call, so no main loop is needed before the
    // check.
    gtk_combo_box_set_active(left, 1); // channels 2 and 3
    EXPECT_EQ(gtk_combo_box_get_active(right), 2);
    // Position 0 would put the right side on channel 1, below the left. The view has to set the
    // right list back without moving the left one.
    gtk_combo_box_set_active(right, 0); // refused: the pair stays together
    EXPECT_EQ(gtk_combo_box_get_active(right), 2);
    EXPECT_EQ(gtk_combo_box_get_active(left), 1);
}

INSTANTIATE_TEST_SUITE_P(Pairs, PreferencesChannels,
                         ::testing::Values(ChannelPair{plugin::kPrefInputLeft, plugin::kPrefInputRight},
                                           ChannelPair{plugin::kPrefOutputLeft, plugin::kPrefOutputRight}));

TEST_F(PreferencesDialog, ApplyReachesTheDeviceAndOKTheSettingsFile)
{
    plugin::PreferencesModel model(mHost);
    PreferencesView view(model, nullptr);
    const int result = RunWith(view, [&] {
        // Changing the list alters only the dialog's choice; the device still has its 512 frames
        // until Apply is clicked.
        gtk_combo_box_set_active(GTK_COMBO_BOX(view.Control(plugin::kPrefBufferSize)), 5); // "256"
        EXPECT_EQ(mDevice->lastRequest.bufferFrames, 512u) << "before Apply";
        gtk_button_clicked(GTK_BUTTON(view.Control(plugin::kPrefApply)));
        EXPECT_EQ(mDevice->lastRequest.bufferFrames, 256u);
        EXPECT_NE(SettingsText().find("buffer=512"), std::string::npos) << "written on OK only";
        // Changed after Apply and not applied, so the checks after the run show that OK both sends
        // this rate to the device and writes it to the file.
        gtk_combo_box_set_active(GTK_COMBO_BOX(view.Control(plugin::kPrefSampleRate)), 1); // "96000"
        gtk_button_clicked(GTK_BUTTON(view.Control(plugin::kPrefOK)));
    });
    EXPECT_EQ(result, plugin::kPrefOK);
    EXPECT_EQ(mDevice->lastRequest.sampleRate, 96000u); // OK applies what Apply had not
    EXPECT_NE(SettingsText().find("buffer=256"), std::string::npos) << SettingsText();
    EXPECT_NE(SettingsText().find("sr=96000"), std::string::npos) << SettingsText();
}

struct Dismissal {
    const char* name;
    std::function<void(PreferencesView&)> dismiss;
};

// Runs the same test for each way of leaving the dialog, as both must restore the same things.
class PreferencesDismissed : public PreferencesDialog, public ::testing::WithParamInterface<Dismissal> {};

TEST_P(PreferencesDismissed, RestoresTheSettingsAndTheStreamOfTheMomentItOpened)
{
    // A copy taken before the model and view exist, so nothing done in the dialog can change what
    // the end state is compared with.
    const plugin::AppState opened = mHost.State();
    plugin::PreferencesModel model(mHost);
    PreferencesView view(model, nullptr);
    const int result = RunWith(view, [&] {
        // Applying first puts the device at 32 frames. Dismissing then has to open the stream
        // again with the old size, not just drop the choices in the dialog.
        gtk_combo_box_set_active(GTK_COMBO_BOX(view.Control(plugin::kPrefBufferSize)), 0); // "32"
        gtk_button_clicked(GTK_BUTTON(view.Control(plugin::kPrefApply)));
        EXPECT_EQ(mDevice->lastRequest.bufferFrames, 32u);
        // Last in the script, because gtk_window_close only queues the close: the dialog's loop
        // acts on it after the script has returned.
        GetParam().dismiss(view);
    });
    // Closing the window presses no button, yet Run must report it as Cancel too.
    EXPECT_EQ(result, plugin::kPrefCancel);
    EXPECT_EQ(mHost.State(), opened);
    // The last request was 32 inside the script, so 512 here proves that a new request reached the
    // device.
    EXPECT_EQ(mDevice->lastRequest.bufferFrames, 512u); // re-opened as before
    EXPECT_TRUE(mDevice->isStreamRunning());
    EXPECT_NE(SettingsText().find("buffer=512"), std::string::npos) << SettingsText();
}

INSTANTIATE_TEST_SUITE_P(
    Ways, PreferencesDismissed,
    ::testing::Values(Dismissal{"CancelButton",
                                [](PreferencesView& view) {
                                    gtk_button_clicked(GTK_BUTTON(view.Control(plugin::kPrefCancel)));
                                }},
                      Dismissal{"WindowClosed",
                                [](PreferencesView& view) { gtk_window_close(GTK_WINDOW(view.Dialog())); }}),
    [](const auto& param) { return std::string(param.param.name); });

} // namespace
