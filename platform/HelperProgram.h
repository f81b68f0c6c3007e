#pragma once
// Where the UI helper program lies: "orlune-ui" in the folder of the module
// that holds this code (in a bundle, Contents/x86_64-linux/ beside the
// plug-in), never looked up through a search path. Tests may point it
// elsewhere. Main thread.
#include <signal.h>

#include <string>

namespace orl::platform {

constexpr const char* kHelperProgramName = "orlune-ui";

// Sent to a helper showing a file dialog: bring the dialog to the front.
// Its default action is to ignore it, so a helper that is not ready yet
// is not ended by it.
constexpr int kBringDialogForwardSignal = SIGWINCH;

// The helper's absolute path (it may not exist).
std::string HelperProgramPath();
// Replaces the path; empty goes back to the module's folder.
void SetHelperProgramPath(const std::string& path);

} // namespace orl::platform
