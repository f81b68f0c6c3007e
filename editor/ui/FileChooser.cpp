// The GTK 3 file chooser behind the plug-in's file dialogs, one per run of
// the helper program.
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "editor/ui/FileChooserDialog.h"
#include "platform/HelperProgram.h"
#include "platform/SaveNames.h"

namespace orl::ui {

namespace {

enum class Mode { OpenFile, SaveFile, ChooseFolder };

// The title every dialog carries, so that the user sees whose it is.
constexpr const char* kDialogTitle = "Orlune";

// The host's top-level window that holds window (a host's editor window
// sits inside the host's own): the client window the window manager marked
// with WM_STATE, else (no window manager) the child of the root; 0 when the
// window is gone.
Window TopLevelOf(Display* display, Window window)
{
    const Atom wmState = XInternAtom(display, "WM_STATE", True);
    Window client = 0;
    Window current = window;
    for (;;) {
        if (wmState != None && client == 0) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display, current, wmState, 0, 0, False, AnyPropertyType, &type, &format, &count,
                                   &after, &data) == Success && type != None)
                client = current;
            if (data)
                XFree(data);
        }
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, current, &root, &parent, &children, &count))
            return 0;
        if (children)
            XFree(children);
        if (parent == 0 || parent == root)
            return client != 0 ? client : current;
        current = parent;
    }
}

// Keeps the dialog above the host's window, as a dialog of the host's own.
void StayAbove(GtkWidget* dialog, unsigned long hostWindow)
{
    GdkDisplay* display = gdk_display_get_default();
    if (hostWindow == 0 || !GDK_IS_X11_DISPLAY(display))
        return;
    gtk_widget_realize(dialog);
    // The host may close its window meanwhile: X errors are ignored here.
    gdk_x11_display_error_trap_push(display);
    const Window top = TopLevelOf(gdk_x11_display_get_xdisplay(display), static_cast<Window>(hostWindow));
    if (top != 0) {
        XSetTransientForHint(gdk_x11_display_get_xdisplay(display),
                             gdk_x11_window_get_xid(gtk_widget_get_window(dialog)), top);
    }
    gdk_display_flush(display);
    gdk_x11_display_error_trap_pop_ignored(display);
}

// The filter's name as the dialog lists it: what the files are, then their
// patterns ("Orlune patches (*.olp)"); GTK shows "Untitled filter" without one.
std::string FilterName(const std::vector<std::string>& extensions)
{
    static constexpr struct {
        const char* extension;
        const char* what;
    } kKinds[] = {
        {"olp", "Orlune patches"}, {"olt", "Orlune tones"}, {"olm", "MIDI maps"}, {"mid", "MIDI files"},
        {"midi", "MIDI files"},    {"syx", "SysEx files"},
    };
    std::string what = "Files";
    for (const auto& kind : kKinds) {
        if (g_ascii_strcasecmp(kind.extension, extensions.front().c_str()) == 0)
            what = kind.what;
    }
    std::string patterns;
    for (const std::string& extension : extensions)
        patterns += (patterns.empty() ? "*." : ", *.") + extension;
    return what + " (" + patterns + ")";
}

// "*.olp" matching any letter case, as the pickers of other systems do.
std::string CaseInsensitivePattern(const std::string& extension)
{
    std::string pattern = "*.";
    for (char c : extension) {
        const char lower = static_cast<char>(g_ascii_tolower(c));
        const char upper = static_cast<char>(g_ascii_toupper(c));
        if (lower == upper) {
            pattern += c;
        } else {
            pattern += '[';
            pattern += lower;
            pattern += upper;
            pattern += ']';
        }
    }
    return pattern;
}

// Asks whether file may be replaced, in the words of GTK's own question;
// true for "Replace". The chooser stays behind it.
bool ConfirmReplace(GtkWidget* chooser, const std::filesystem::path& file)
{
    const std::string name = file.filename().string();
    const std::string folder = file.parent_path().filename().string();
    GtkWidget* question = gtk_message_dialog_new(
        GTK_WINDOW(chooser), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
        "A file named \u201c%s\u201d already exists.  Do you want to replace it?", name.c_str());
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(question),
        "The file already exists in \u201c%s\u201d.  Replacing it will overwrite its contents.", folder.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(question), "_Cancel", GTK_RESPONSE_CANCEL, "_Replace", GTK_RESPONSE_ACCEPT,
                           nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_ACCEPT);
    gtk_window_set_title(GTK_WINDOW(question), kDialogTitle);
    gtk_window_set_keep_above(GTK_WINDOW(question), TRUE); // as the chooser is
    const bool replace = gtk_dialog_run(GTK_DIALOG(question)) == GTK_RESPONSE_ACCEPT;
    gtk_widget_destroy(question);
    return replace;
}

// Runs the chooser until the user confirms a file or cancels. A save makes
// the typed name final first and asks about that file: the one written.
// Declined, the chooser comes back holding the final name.
std::optional<std::filesystem::path> RunChooser(GtkWidget* dialog, Mode mode, const platform::SaveNameRule& rule)
{
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    while (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        gchar* name = gtk_file_chooser_get_filename(chooser);
        if (!name)
            continue;
        std::filesystem::path chosen(name);
        g_free(name);
        if (mode != Mode::SaveFile)
            return chosen;
        chosen = platform::FinalSaveName(rule, chosen);
        if (!platform::SaveReplacesAFile(chosen) || ConfirmReplace(dialog, chosen))
            return chosen;
        gtk_file_chooser_set_current_name(chooser, chosen.filename().c_str());
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> Run(Mode mode, const std::string& startFolder, const std::string& proposedName,
                                         const std::string& message, unsigned long hostWindow,
                                         const platform::SaveNameRule& rule,
                                         const std::vector<std::string>& fileTypes)
{
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* acceptLabel = "_Open";
    if (mode == Mode::SaveFile) {
        action = GTK_FILE_CHOOSER_ACTION_SAVE;
        acceptLabel = "_Save";
    } else if (mode == Mode::ChooseFolder) {
        action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    }
    GtkWidget* dialog = gtk_file_chooser_dialog_new(kDialogTitle, nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                    acceptLabel, GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    gtk_file_chooser_set_current_folder(chooser, startFolder.c_str());

    if (mode != Mode::ChooseFolder && !fileTypes.empty()) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, FilterName(fileTypes).c_str());
        for (const std::string& type : fileTypes)
            gtk_file_filter_add_pattern(filter, CaseInsensitivePattern(type).c_str());
        gtk_file_chooser_add_filter(chooser, filter); // takes the floating reference
    }
    if (mode == Mode::SaveFile) {
        // GTK would ask about the typed name; RunChooser asks about the file
        // written.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
        gtk_file_chooser_set_current_name(chooser, proposedName.c_str());
    }
    if (mode == Mode::ChooseFolder) {
        gtk_file_chooser_set_create_folders(chooser, TRUE);
        if (!message.empty())
            gtk_file_chooser_set_extra_widget(chooser, gtk_label_new(message.c_str()));
    }

    StayAbove(dialog, hostWindow);
    // The plug-in asks for the dialog again while it is open: to the front.
    const guint forward = g_unix_signal_add(
        platform::kBringDialogForwardSignal,
        +[](gpointer window) -> gboolean {
            gtk_window_present(GTK_WINDOW(window));
            return G_SOURCE_CONTINUE;
        },
        dialog);
    std::optional<std::filesystem::path> chosen = RunChooser(dialog, mode, rule);
    g_source_remove(forward);
    gtk_widget_destroy(dialog);
    if (chosen && mode == Mode::OpenFile) {
        // A link picked in an open dialog stands for its target.
        std::error_code ec;
        if (std::filesystem::is_symlink(*chosen, ec)) {
            std::filesystem::path target = std::filesystem::canonical(*chosen, ec);
            if (!ec)
                chosen = target;
        }
    }
    return chosen;
}

bool WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

int RunFileDialog(int argc, char** argv, int resultFd)
{
    if (argc < 7)
        return 2;
    Mode mode = Mode::OpenFile;
    if (std::strcmp(argv[0], "save") == 0)
        mode = Mode::SaveFile;
    else if (std::strcmp(argv[0], "folder") == 0)
        mode = Mode::ChooseFolder;
    else if (std::strcmp(argv[0], "open") != 0)
        return 2;
    const unsigned long hostWindow = std::strtoul(argv[4], nullptr, 10);
    const platform::SaveNameRule rule = platform::SaveNameRuleFromArguments(argv[5], argv[6]);
    const std::vector<std::string> types(argv + 7, argv + argc);
    const std::optional<std::filesystem::path> chosen =
        Run(mode, argv[1], argv[2], argv[3], hostWindow, rule, types);
    if (!chosen)
        return 1;
    return WriteAll(resultFd, chosen->string()) ? 0 : 1;
}

} // namespace orl::ui
