/*
 * Counts entries atomically, so that nested ModuleEntry calls initialize once and the matching
 * last ModuleExit deinitializes.
 */
#include "vst3/ModuleEntry.h"

#include <atomic>

namespace plugin {

bool InitModule() { return true; }
bool DeinitModule() { return true; }

} // namespace plugin

namespace {
std::atomic<int> gModuleEntries{0};
} // namespace

extern "C" {

__attribute__((visibility("default"))) bool ModuleEntry(void* /*sharedLibraryHandle*/) {
    if (gModuleEntries.fetch_add(1) == 0) return plugin::InitModule();
    return true;
}

__attribute__((visibility("default"))) bool ModuleExit() {
    const int before = gModuleEntries.fetch_sub(1);
    // An exit without an entry finds 0 and leaves -1; the count returns to 0.
    if (before <= 0) {
        gModuleEntries.store(0);
        return false;
    }
    if (before == 1) return plugin::DeinitModule();
    return true;
}

} // extern "C"
