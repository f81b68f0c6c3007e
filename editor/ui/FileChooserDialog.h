#pragma once
// The helper program's file dialogs: one modal GTK file chooser per run.
// GTK's main thread only.
namespace orl::ui {

// args: mode ("open", "save" or "folder"), start folder, proposed name,
// message, the host's X11 window the dialog stays above (decimal, 0 for
// none), the save dialog's naming rule as two words
// (platform::SaveNameRuleArguments), then the allowed extensions without
// dot. Writes the chosen path to resultFd; a save dialog's is the final
// name the user confirmed. Returns the exit code: 0 chosen, 1 cancelled,
// 2 bad arguments.
int RunFileDialog(int argc, char** argv, int resultFd);

} // namespace orl::ui
