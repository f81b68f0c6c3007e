#pragma once
// The factory library the instrument carries: every file under
// library/factory, embedded byte for byte at build time (FactoryPresetTable.cmake).
// Paths are relative to the library root, one or two folders deep, "/" between
// the parts; ".olp" rows are patch documents, ".olm" rows MIDI maps. Constant
// data; any thread may read it.
#include <cstddef>

namespace orl {

struct FactoryPresetFile {
    const char* relativePath;
    const char* text;
};

extern const FactoryPresetFile kFactoryPresets[];
extern const std::size_t kFactoryPresetCount;

} // namespace orl
