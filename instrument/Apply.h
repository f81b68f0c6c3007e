#pragma once
// The two engine routes of a tone: the performance settings (patchParam) and the voice
// settings (toneParam) of one orl::dsp::VoiceManager. Both take the upper tone's index as
// the engine identifier, so the lower tone reaches the same setters, and the parameter's
// real value as it holds it (for a curved row, its curve's value): the engine is given that
// value, never one recomputed from the normalized value. The voice settings the engine
// calibrates on the knob position (envelope times, ENV2 Sustain and Key Follow, VCF Env
// Amount, the random LFO rate, Dynamics Time) take the normalized value. An identifier
// neither lists is ignored.
// audio thread (or while processing is stopped): no allocation, no lock
#include "engine/VoiceManager.h"

namespace orl::apply {

// ids kUpperPatchFirst..kUpperPatchLast, kLfo2Sync, kLfo2SyncDiv
void patchParam(orl::dsp::VoiceManager& vm, int id, double value);

// ids kUpperToneBase..kUpperToneLast, kUpperLfo1Sync, kUpperLfo1SyncDiv
void toneParam(orl::dsp::VoiceManager& vm, int id, double value, double normalized);

} // namespace orl::apply
