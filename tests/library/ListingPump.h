#pragma once
// Taking the library's listings and saves as the instrument's 20 ms pump
// does, for tests that need a listing or a save's answer before they go on.
#include <chrono>
#include <thread>

#include "library/PresetLibrary.h"

namespace orl::test {

// Pumps until no listing or save is under way; false when that has not come
// about within a generous bound.
inline bool PumpUntilListed(preset::PresetLibrary& library)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (library.listingUnderWay() || library.saveUnderWay()) {
        library.Pump();
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace orl::test
