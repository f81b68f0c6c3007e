#pragma once
// WebKit keeps its sockets in the runtime folder ($XDG_RUNTIME_DIR); without
// one the page stays blank. Hosts started outside a desktop session (a
// service, a script, a remote shell) may have none. Nothing here needs GTK:
// the plug-in uses it too.
namespace orl::ui {

// Makes a private runtime folder (mode 0700, in $TMPDIR, else /tmp) and sets
// XDG_RUNTIME_DIR to it when the variable is unset or names no folder; the
// folder stays locked while this process runs. Folders that helpers which
// have ended left there are removed first. Before GTK starts.
void EnsureRuntimeFolder();

// Removes the folders that helpers which have ended left where
// EnsureRuntimeFolder makes them (nothing when XDG_RUNTIME_DIR names a
// folder: no helper makes one then). The plug-in calls it when no new
// helper follows one that was killed or crashed.
void RemoveLeftBehindRuntimeFolders();

// Removes the folder EnsureRuntimeFolder made, if any. At exit.
void RemoveRuntimeFolder();

} // namespace orl::ui
