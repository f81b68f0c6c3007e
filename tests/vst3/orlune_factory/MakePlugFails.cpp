// Stands in for the instrument's MakePlug in a bundle that checks the
// instrument's class record: construction always fails, as when allocation
// fails, so the factory's error path is exercised too.
#include <new>

#include "vst3/IPluginVST3.h"

namespace plugin {

IPluginVST3* MakePlug(const InstanceInfo& /*info*/)
{
    throw std::bad_alloc();
}

} // namespace plugin
