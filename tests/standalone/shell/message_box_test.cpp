// The program's message boxes: the text and title as given, the answer, and
// the window they stand over (an open modal dialog before the main window).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "standalone/shell/MessageBox.h"
#include "tests/standalone/shell/ShellDesktop.h"

namespace {

using orl::shell::MessageButtons;

// Shared by the test and AnswerBox: the answer goes in, the rest comes back. While found is false
// the other fields still hold their defaults.
struct Seen {
    int answer = GTK_RESPONSE_OK;
    GtkWindow* parent = nullptr;
    std::string title;
    std::string text;
    bool found = false;
};

// From the box's own loop: notes the box and answers it.
gboolean AnswerBox(gpointer data)
{
    auto* seen = static_cast<Seen*>(data);
    // The list itself is freed below, but the windows in it belong to GTK.
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr && !seen->found; w = w->next) {
        // The test's own windows are top-levels too. Neither is a GtkMessageDialog, so both are
        // passed over here.
        if (!GTK_IS_MESSAGE_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data)))
            continue;
        GtkWindow* box = GTK_WINDOW(w->data);
        seen->found = true;
        seen->parent = gtk_window_get_transient_for(box);
        seen->title = gtk_window_get_title(box);
        gchar* text = nullptr;
        // g_object_get hands out a copy, which has to be freed. A null text becomes "", since a
        // std::string cannot be built from null.
        g_object_get(box, "text", &text, nullptr);
        seen->text = text != nullptr ? text : "";
        g_free(text);
        // The answer comes last because it lets the box end; everything is read from it before
        // that.
        gtk_dialog_response(GTK_DIALOG(box), seen->answer);
    }
    g_list_free(windows);
    // Until a visible box turns up the timer keeps firing. After the answer it removes itself, so
    // no second answer is sent.
    return seen->found ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

struct BoxCase {
    const char* name;
    bool modalOpen;
    MessageButtons buttons;
    int answer;
    bool result;
};

class MessageBoxes : public ::testing::TestWithParam<BoxCase> {};

TEST_P(MessageBoxes, ShowTheirTextOverTheRightWindowAndReturnTheAnswer)
{
    ORL_REQUIRE_DESKTOP();
    const BoxCase& c = GetParam();
    GtkWidget* main = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* modal = gtk_dialog_new();
    // The dialog exists and is modal in every case but is shown only when modalOpen is set. The
    // other cases therefore also check that a hidden modal dialog is not taken as the parent.
    gtk_window_set_modal(GTK_WINDOW(modal), TRUE);
    if (c.modalOpen)
        gtk_widget_show(modal);
    Seen seen;
    seen.answer = c.answer;
    // A percent sign is text, never a format.
    const std::string text = "Port 100% busy\n(second line)";
    // Started before the call, because RunMessageBox returns only with the answer and nothing
    // below runs while the box is up.
    const guint finder = g_timeout_add(20, &AnswerBox, &seen);
    EXPECT_EQ(orl::shell::RunMessageBox(GTK_WINDOW(main), text, "Orlune", c.buttons), c.result);
    // A timer that found the box has already removed itself, and removing its id again would be an
    // error.
    if (!seen.found)
        g_source_remove(finder);
    EXPECT_TRUE(seen.found);
    EXPECT_EQ(seen.parent, GTK_WINDOW(c.modalOpen ? modal : main));
    EXPECT_EQ(seen.title, "Orlune");
    EXPECT_EQ(seen.text, text);
    gtk_widget_destroy(modal);
    gtk_widget_destroy(main);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MessageBoxes,
    ::testing::Values(BoxCase{"OkOverTheMainWindow", false, MessageButtons::Ok, GTK_RESPONSE_OK, true},
                      BoxCase{"OkOverAnOpenModalDialog", true, MessageButtons::Ok, GTK_RESPONSE_OK, true},
                      BoxCase{"YesNoAnsweredYes", false, MessageButtons::YesNo, GTK_RESPONSE_YES, true},
                      BoxCase{"YesNoAnsweredNo", false, MessageButtons::YesNo, GTK_RESPONSE_NO, false},
                      BoxCase{"YesNoClosed", false, MessageButtons::YesNo, GTK_RESPONSE_DELETE_EVENT, false}),
    [](const auto& param) { return std::string(param.param.name); });

} // namespace
