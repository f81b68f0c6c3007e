// The product's own factory table, kept apart so that code installing other
// tables links without it.
#include "library/FactoryInstall.h"
#include "library/PresetLibrary.h"

namespace orl::preset {

FactorySyncResult SyncFactoryPresets(const PresetDirectories& directories, bool force)
{
    return SyncFactoryPresets(directories, force, kFactoryPresets, kFactoryPresetCount);
}

FactoryTable ProductFactoryTable()
{
    return {kFactoryPresets, kFactoryPresetCount};
}

const std::unordered_set<std::string>& FactoryPresetPathSet()
{
    static const std::unordered_set<std::string> paths = FactoryPathSet(kFactoryPresets, kFactoryPresetCount);
    return paths;
}

} // namespace orl::preset
