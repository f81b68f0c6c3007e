#pragma once
// Module lifetime of a VST3 bundle on Linux. The host calls ModuleEntry after
// dlopen and ModuleExit before dlclose, possibly nested; InitModule runs on the
// first entry and DeinitModule on the last exit.
namespace plugin {

bool InitModule();
bool DeinitModule();

} // namespace plugin
