#pragma once
// Tone settings shared by the reference renders (tests/engine) and the tone-engine
// benchmark, so that both measure the same sounds.
#include "engine/VoiceManager.h"

namespace orl::test {

// The plain voice: two saws, the second a little sharp, through the ladder with its
// envelope on.
inline void plainToneSources(dsp::VoiceManager& vm)
{
    vm.setVCO1Wave(dsp::OscWave::Sawtooth);
    vm.setVCO2Wave(dsp::OscWave::Sawtooth);
    vm.setVCO2FineTune(7.0);
    vm.setVCOMix(0.5);
    vm.setVCFBaseCutoff(2000.0);
    vm.setVCFResonance(0.3);
    vm.setVCFEnvDepthPanels(30.0);
}

// The worst case: both VCOs, cross modulation and sync on, high resonance (with the
// ladder's drift), the cutoff moved by its envelope and the LFO every sample, with PWM,
// pitch modulation, aftertouch on the VCF and portamento on top.
inline void busyToneSources(dsp::VoiceManager& vm)
{
    vm.setLfo1Rate(5.0);
    vm.setLFO2Rate(4.0);
    vm.setVCO1Wave(dsp::OscWave::Pulse);
    vm.setVCO2Wave(dsp::OscWave::Triangle);
    vm.setVCO2RangeIndex(4);
    vm.setVCO2FineTune(-12.0);
    vm.setVCOMix(0.5);
    vm.setXModManual(0.35);
    vm.setXModEnv1Amount(0.3);
    vm.setSyncMode(dsp::SyncMode::Vco1ResetsVco2);
    vm.setPulseWidth(30.0);
    vm.setPWMAmount(0.6);
    vm.setPWMSource(dsp::PWMSource::Lfo1);
    vm.setVCOModLFOAmount(0.3);
    vm.setVCOModEnv1Amount(2.0);
    vm.setVCFBaseCutoff(900.0);
    vm.setVCFResonance(0.9);
    vm.setVCFEnvDepthPanels(60.0);
    vm.setVCFLFOAmount(1.5);
    vm.setVCALFOAmount(0.3);
    vm.setLFO2Dest(dsp::LFO2Dest::Vcf);
    vm.setAftertouchSensitivity(0.5);
    vm.setAftertouch(0.3);
    vm.setPortamentoTime(40.0);
}

} // namespace orl::test
