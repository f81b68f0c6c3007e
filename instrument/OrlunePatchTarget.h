#pragma once
// The instrument as the patch library's target: parameters are set from the
// main thread with one begin, perform, end edit each and the controller's
// copy kept current, so that a host reading or saving right after a patch
// load sees the new patch, and the page shown each value as it is set; the
// patch switch goes through the instrument's hand-over to the audio thread.
// Main thread, one per use.
#include "instrument/Orlune.h"
#include "library/PatchTarget.h"

namespace orl {

class OrlunePatchTarget final : public preset::PatchTarget {
public:
    explicit OrlunePatchTarget(Orlune& plug) : mPlug(plug) {}

    int paramCount() const override;
    const plugin::IParam* param(int paramIdx) const override;
    void setParamFromMainThread(int paramIdx, double normalized) override;
    void requestAllNotesOff() override;
    void requestEffectsResetActive() override;
    int requestSwapMute(double seconds) override;
    void holdSwapMute() override;
    void releaseSwapMute() override;

private:
    Orlune& mPlug;
};

} // namespace orl
