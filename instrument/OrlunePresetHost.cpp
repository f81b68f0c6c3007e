/*
 * Carries each call of the patch library on to the instrument, keeping no data of its own beyond
 * the target object that loads write through.
 */
#include "instrument/OrlunePresetHost.h"

#include "instrument/Orlune.h"
#include "instrument/OrlunePatchTarget.h"
#include "library/PatchRefs.h"

namespace orl {

OrlunePresetHost::OrlunePresetHost(Orlune& plug) : mPlug(plug), mTarget(std::make_unique<OrlunePatchTarget>(plug)) {}

// Defaulted here, where OrlunePatchTarget is a complete type; the header only declares it, and the
// unique_ptr could not delete it there.
OrlunePresetHost::~OrlunePresetHost() = default;

preset::PatchTarget& OrlunePresetHost::patchTarget()
{
    return *mTarget;
}

void OrlunePresetHost::sendToPage(int msgTag, const std::string& text)
{
    mPlug.SendArbitraryMsgFromDelegate(msgTag, static_cast<int>(text.size()), text.data());
}

std::string OrlunePresetHost::preparePageMessage(int msgTag, const std::string& text) const
{
    // A static call that touches no member, so it needs no lock against the main thread.
    return Orlune::ArbitraryMsgScript(msgTag, text);
}

void OrlunePresetHost::sendPreparedToPage(int msgTag, const std::string& text, const std::string& prepared)
{
    mPlug.SendArbitraryMsgWithScript(msgTag, text, prepared);
}

std::string OrlunePresetHost::uiStateText() const
{
    return mPlug.uiState();
}

void OrlunePresetHost::recordPatchReferences(const nlohmann::json& patchRef, const nlohmann::json& upperToneRef,
                                             const nlohmann::json& lowerToneRef)
{
    mPlug.recordPatchReferences(patchRef, upperToneRef, lowerToneRef);
}

void OrlunePresetHost::requestToneNotesOff(int toneOffset)
{
    // Offset 0 picks the upper tone and every other value the lower one.
    mPlug.requestNotesOff(toneOffset == 0 ? kUpperTone : kLowerTone);
}

} // namespace orl
