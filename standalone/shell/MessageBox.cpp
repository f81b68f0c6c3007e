#include "standalone/shell/MessageBox.h"

namespace orl::shell {

bool RunMessageBox(GtkWindow* parent, const std::string& text, const std::string& title, MessageButtons buttons)
{
    const bool yesNo = buttons == MessageButtons::YesNo;
    // The text is shown as it stands, never read as a format or as markup.
    GtkWidget* box = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            yesNo ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                            yesNo ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), title.c_str());
    const int answer = gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    return answer == GTK_RESPONSE_OK || answer == GTK_RESPONSE_YES;
}

} // namespace orl::shell
