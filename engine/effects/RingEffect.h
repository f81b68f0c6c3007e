#pragma once
// An effect whose sound lives in rings (delay lines): reset() restarts them,
// which costs nothing however large they are (DelayRing). The type gives its
// rings and its other sound state.
#include "engine/effects/DelayRing.h"
#include "engine/effects/EffectBase.h"

namespace orl::dsp {

class RingEffect : public EffectBase, protected RingOwner {
public:
    void reset() override { resetRings(); }
    void forEachRing(RingVisitor& visit) override { visitRings(visit); }
};

} // namespace orl::dsp
