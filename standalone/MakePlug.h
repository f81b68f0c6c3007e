#pragma once
// The one plug-in that Orlune-FX hosts: the shell hands this function to
// IPluginAPPHost::Create, which calls it once with itself in the InstanceInfo.
#include <memory>

#include "standalone/IPluginAPP.h"
#include "standalone/InstanceInfo.h"

namespace plugin {

// main thread: the effects build of the instrument, owned by the caller (the host)
std::unique_ptr<IPluginAPP> MakePlug(const InstanceInfo& info);

} // namespace plugin
