// The product's own factory table, kept apart so that code installing other
// tables links without it.
#include "library/PresetLibrary.h"

namespace orl::preset {

FactoryTable ProductFactoryTable()
{
    return {kFactoryPresets, kFactoryPresetCount};
}

} // namespace orl::preset
