#pragma once
// Where Orlune-FX finds its files. The program is laid out as the plug-in's
// bundle is: Orlune-FX/<machine>-linux/Orlune-FX beside the UI helper
// program, and the editor page in Orlune-FX/Resources/web/. Main thread.
#include <string>

namespace orl::shell {

// The folder of the running executable; empty when unknown.
std::string ExecutableFolder();
// The editor page's file (it may not exist).
std::string EditorPagePath();

} // namespace orl::shell
