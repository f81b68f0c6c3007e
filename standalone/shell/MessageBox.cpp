#include "standalone/shell/MessageBox.h"

namespace orl::shell {

namespace {

// A modal dialog on the screen (the Preferences dialog, when a MIDI port fails
// there) is where the user looks: the message stands over it, not behind it.
GtkWindow* ShownModalWindow()
{
    GtkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next) {
        GtkWindow* window = GTK_WINDOW(w->data);
        if (gtk_window_get_modal(window) && gtk_widget_get_visible(GTK_WIDGET(window)))
            found = window;
    }
    g_list_free(windows);
    return found;
}

} // namespace

bool RunMessageBox(GtkWindow* parent, const std::string& text, const std::string& title, MessageButtons buttons)
{
    if (GtkWindow* modal = ShownModalWindow())
        parent = modal;
    const bool yesNo = buttons == MessageButtons::YesNo;
    // The text is shown as it stands, never read as a format or as markup.
    const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
    GtkWidget* box = gtk_message_dialog_new(parent, flags, yesNo ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                            yesNo ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), title.c_str());
    const int answer = gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    return answer == GTK_RESPONSE_OK || answer == GTK_RESPONSE_YES;
}

} // namespace orl::shell
