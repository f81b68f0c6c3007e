#pragma once
// An effect whose sound lives in rings (delay lines): reset() clears them at
// once, beginReset() and clearStep() over several blocks, and only what was
// written since the last clear. The type gives its rings and its other sound
// state.
#include "engine/effects/EffectBase.h"
#include "engine/effects/EffectMemory.h"

#include <cstddef>

namespace orl::dsp {

class RingEffect : public EffectBase, protected RingOwner {
public:
    void reset() override { clearRingsNow(); }
    void beginReset() override { startClearingRings(); }
    std::size_t clearStep(std::size_t maxBytes) override { return continueClearingRings(maxBytes); }
    void forEachRing(RingVisitor& visit) override { visitRings(visit); }
};

} // namespace orl::dsp
