#pragma once
// The instrument as host of the patch library's preset protocol: the page
// messages go out through the editor delegate, the instance UI state is the
// instrument's, loads go through OrlunePatchTarget. Main thread (but
// preparePageMessage), one per instrument; it only keeps a reference, so the instrument may hold it as a
// member (this header does not include the instrument's).
#include <memory>

#include "library/PresetHost.h"

class Orlune;

namespace orl {

class OrlunePatchTarget;

class OrlunePresetHost final : public preset::PresetHost {
public:
    explicit OrlunePresetHost(Orlune& plug);
    ~OrlunePresetHost() override;
    OrlunePresetHost(const OrlunePresetHost&) = delete;
    OrlunePresetHost& operator=(const OrlunePresetHost&) = delete;

    preset::PatchTarget& patchTarget() override;
    void sendToPage(int msgTag, const std::string& text) override;
    // The page script, made on any thread.
    std::string preparePageMessage(int msgTag, const std::string& text) const override;
    void sendPreparedToPage(int msgTag, const std::string& text, const std::string& prepared) override;
    std::string uiStateText() const override;
    void recordPatchReferences(const nlohmann::json& patchRef, const nlohmann::json& upperToneRef,
                               const nlohmann::json& lowerToneRef) override;
    void requestToneNotesOff(int toneOffset) override;

private:
    Orlune& mPlug;
    std::unique_ptr<OrlunePatchTarget> mTarget;
};

} // namespace orl
