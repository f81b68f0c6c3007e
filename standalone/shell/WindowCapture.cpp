#include "standalone/shell/WindowCapture.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "framework/Logger.h"

namespace orl::shell {

namespace {

// Writes bytes to a fresh file beside path (created exclusively, so a link
// planted in a shared folder is never followed) and renames it over path.
bool ReplaceFile(const std::string& path, const gchar* bytes, gsize size)
{
    std::vector<char> name(path.begin(), path.end());
    const std::string suffix = ".XXXXXX";
    name.insert(name.end(), suffix.begin(), suffix.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return false;
    bool ok = true;
    for (gsize done = 0; ok && done < size;) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? static_cast<gsize>(n) : 0;
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    ok = ok && std::rename(name.data(), path.c_str()) == 0;
    if (!ok)
        ::unlink(name.data());
    return ok;
}

} // namespace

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
    const bool written = ReplaceFile(path, png, size);
    g_free(png);
    if (!written)
        orl::Logger::instance().log("Screenshot: cannot write %s", path.c_str());
    return written;
}

} // namespace orl::shell
