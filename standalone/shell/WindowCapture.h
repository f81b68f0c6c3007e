#pragma once
// A PNG of a window as it shows on the screen, child windows included (the
// editor lives in a window of the UI helper program inside ours). Main thread.
#include <string>

#include <gtk/gtk.h>

namespace orl::shell {

// Writes the window's client area (without the window manager's frame) to
// path, replacing the file whole; false for a missing window or path, a
// window not on the screen, or a failed write.
bool SaveWindowScreenshot(GtkWidget* window, const std::string& path);

} // namespace orl::shell
