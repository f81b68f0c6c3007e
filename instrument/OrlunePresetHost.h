#pragma once
// The instrument as host of the patch library's preset protocol: the page
// messages go out through the editor delegate, the instance UI state is the
// instrument's, loads go through OrlunePatchTarget. Main thread, one per
// instrument.
#include "instrument/Orlune.h"
#include "instrument/OrlunePatchTarget.h"
#include "library/PresetHost.h"

namespace orl {

class OrlunePresetHost final : public preset::PresetHost {
public:
    explicit OrlunePresetHost(Orlune& plug) : mPlug(plug), mTarget(plug) {}

    preset::PatchTarget& patchTarget() override { return mTarget; }
    void sendToPage(int msgTag, const std::string& text) override;
    std::string uiStateText() const override;
    void recordPatchReferences(const nlohmann::json& patchRef, const nlohmann::json& upperToneRef,
                               const nlohmann::json& lowerToneRef) override;
    void requestToneNotesOff(int toneOffset) override;

private:
    Orlune& mPlug;
    OrlunePatchTarget mTarget;
};

} // namespace orl
