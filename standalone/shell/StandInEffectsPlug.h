#pragma once
// Stands in for the effects build of the instrument until it joins this
// program: stereo in and out (the base's processing), a 900 x 200 editor
// showing the editor page from the program's resources. The program's
// MakeEffectsPlug is the one place that names it.
#include <memory>

#include "standalone/IPluginAPP.h"

namespace plugin {

std::unique_ptr<IPluginAPP> MakeStandInEffectsPlug(const InstanceInfo& info);

} // namespace plugin
