#pragma once
// The helper program's editor: one WebKitGTK web view in a GtkPlug embedded
// in the host's X11 window, driven over the channel to the plug-in.
// GTK's main thread only.
namespace orl::ui {

// The exit code when the window the view should sit in is gone.
constexpr int kExitNoParent = 4;

// Serves the plug-in on channelFd until it closes the channel or asks the
// view to close. GTK must be initialised. Returns the process's exit code.
int RunEditor(int channelFd);

} // namespace orl::ui
