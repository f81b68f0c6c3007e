// The GTK 3 file chooser behind the file dialogs. GTK is started lazily, at
// the first dialog, so that processes that never show one (tests, headless
// hosts) need no display. GTK belongs to one thread: the thread that started
// it, or, when something else (the editor's web view) started it, the
// caller's thread. A call from another thread is handed to that thread's main
// context and waits until the dialog has closed.
#include "platform/FileDialogs.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <gtk/gtk.h>

namespace orl::platform {

namespace {

struct GtkState {
    std::mutex mutex;
    bool startedByUs = false;
    std::thread::id owner;
};

GtkState& State()
{
    static GtkState state;
    return state;
}

// True when GTK may be used on the calling thread right now; sets
// mustHandOver when GTK belongs to another thread.
bool PrepareGtk(bool& mustHandOver)
{
    GtkState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    mustHandOver = false;
    if (state.startedByUs) {
        mustHandOver = state.owner != std::this_thread::get_id();
        return true;
    }
    if (gdk_display_get_default())
        return true; // started by the editor's web view on this (main) thread
    // Hosts may run under Wayland, where embedding fails; GTK must not change
    // the process locale either.
    gdk_set_allowed_backends("x11");
    gtk_disable_setlocale();
    if (!gtk_init_check(nullptr, nullptr))
        return false; // no display: the dialog counts as cancelled
    state.startedByUs = true;
    state.owner = std::this_thread::get_id();
    return true;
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

void DrainPendingEvents()
{
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
}

std::optional<std::filesystem::path> RunOnGtkThread(const FileDialogRequest& request)
{
    using Mode = FileDialogRequest::Mode;
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* acceptLabel = "_Open";
    if (request.mode == Mode::SaveFile) {
        action = GTK_FILE_CHOOSER_ACTION_SAVE;
        acceptLabel = "_Save";
    } else if (request.mode == Mode::ChooseFolder) {
        action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    }
    // No title: the chooser's own default, like the system panels.
    GtkWidget* dialog = gtk_file_chooser_dialog_new(nullptr, nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                    acceptLabel, GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    gtk_file_chooser_set_current_folder(chooser, request.startFolder.c_str());

    if (request.mode != Mode::ChooseFolder && !request.fileTypes.empty()) {
        GtkFileFilter* filter = gtk_file_filter_new();
        for (const std::string& type : request.fileTypes)
            gtk_file_filter_add_pattern(filter, CaseInsensitivePattern(type).c_str());
        gtk_file_chooser_add_filter(chooser, filter); // takes the floating reference
    }
    if (request.mode == Mode::SaveFile) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_current_name(chooser, request.proposedName.c_str());
    }
    if (request.mode == Mode::ChooseFolder) {
        gtk_file_chooser_set_create_folders(chooser, TRUE);
        if (!request.message.empty())
            gtk_file_chooser_set_extra_widget(chooser, gtk_label_new(request.message.c_str()));
    }

    std::optional<std::filesystem::path> chosen;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
            chosen = std::filesystem::path(name);
            g_free(name);
        }
    }
    gtk_widget_destroy(dialog);
    DrainPendingEvents(); // let the dialog's window actually disappear
    if (chosen && request.mode == Mode::OpenFile) {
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

struct HandOver {
    const FileDialogRequest* request = nullptr;
    std::optional<std::filesystem::path> result;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
};

gboolean RunHandedOver(gpointer data)
{
    auto* handOver = static_cast<HandOver*>(data);
    std::optional<std::filesystem::path> result = RunOnGtkThread(*handOver->request);
    {
        std::lock_guard<std::mutex> lock(handOver->mutex);
        handOver->result = std::move(result);
        handOver->finished = true;
    }
    handOver->done.notify_one();
    return G_SOURCE_REMOVE;
}

class GtkDialogs final : public IFileDialogs {
public:
    bool Run(const FileDialogRequest& request, std::filesystem::path& chosen) override
    {
        bool mustHandOver = false;
        if (!PrepareGtk(mustHandOver))
            return false;
        std::optional<std::filesystem::path> result;
        if (mustHandOver) {
            // The GTK thread pumps its default context on every tick; this
            // thread waits there until the user has closed the dialog.
            HandOver handOver;
            handOver.request = &request;
            g_idle_add(&RunHandedOver, &handOver); // always queued, never run here
            std::unique_lock<std::mutex> lock(handOver.mutex);
            handOver.done.wait(lock, [&] { return handOver.finished; });
            result = std::move(handOver.result);
        } else {
            result = RunOnGtkThread(request);
        }
        if (!result)
            return false;
        chosen = *result;
        return true;
    }
};

} // namespace

IFileDialogs& GtkFileDialogs()
{
    static GtkDialogs dialogs;
    return dialogs;
}

} // namespace orl::platform
