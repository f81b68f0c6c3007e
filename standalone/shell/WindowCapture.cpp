#include "standalone/shell/WindowCapture.h"

#include <string_view>
#include <system_error>

#include "framework/Logger.h"
#include "platform/AtomicFile.h"

namespace orl::shell {

bool SaveWindowScreenshot(GtkWidget* window, const std::string& path)
{
    if (window == nullptr || path.empty())
        return false;
    GdkWindow* gdkWindow = gtk_widget_get_window(window);
    if (gdkWindow == nullptr || !gdk_window_is_viewable(gdkWindow))
        return false;
    // The X server's copy of the window: what the helper drew into its child window is part of it.
    gdk_display_sync(gdk_window_get_display(gdkWindow));
    GdkPixbuf* image = gdk_pixbuf_get_from_window(gdkWindow, 0, 0, gdk_window_get_width(gdkWindow),
                                                  gdk_window_get_height(gdkWindow));
    if (image == nullptr)
        return false;
    gchar* png = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    const bool encoded = gdk_pixbuf_save_to_buffer(image, &png, &size, "png", &error, nullptr) != FALSE;
    g_object_unref(image);
    if (!encoded) {
        orl::Logger::instance().log("Screenshot: %s", error != nullptr ? error->message : "cannot encode");
        g_clear_error(&error);
        return false;
    }
    // Replaced in one step, so a viewer that has the file open never sees half of it.
    std::error_code ec;
    const bool written = orl::platform::ReplaceFileAtomic(path, std::string_view(png, size), ec);
    g_free(png);
    if (!written)
        orl::Logger::instance().log("Screenshot: cannot write %s (%s)", path.c_str(), ec.message().c_str());
    return written;
}

} // namespace orl::shell
