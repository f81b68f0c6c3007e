#pragma once
// The two engine routes of a tone: the performance settings (patchParam) and the voice
// settings (toneParam) of one orl::dsp::VoiceManager. Both take the parameter's own index
// for the value conversion and the upper tone's index as the engine identifier, so the
// lower tone reaches the same setters through its own table row. An identifier neither lists
// is ignored.
// audio thread (or while processing is stopped): no allocation, no lock
#include "engine/VoiceManager.h"

namespace orl::apply {

// ids kUpperPatchFirst..kUpperPatchLast, kLfo2Sync, kLfo2SyncDiv
void patchParam(orl::dsp::VoiceManager& vm, int paramIdx, int id, double normalized);

// ids kUpperToneBase..kUpperToneLast, kUpperLfo1Sync, kUpperLfo1SyncDiv
void toneParam(orl::dsp::VoiceManager& vm, int paramIdx, int id, double normalized);

} // namespace orl::apply
