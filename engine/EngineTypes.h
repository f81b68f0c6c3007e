#pragma once
// Enumerations shared by the voice modules. Each value is the menu index of the
// parameter that selects it, so a parameter value converts with a plain cast.
#include <cstdint>

namespace orl::dsp {

// VCO waveform. The VCO1 menu maps to 0..3, the VCO2 menu to 0, 1, 2, 4.
// Values of 5 and above are not produced by the menus; an oscillator outputs 0 for them.
enum class OscWave : std::uint8_t {
    Triangle = 0,
    Sawtooth = 1,
    Pulse = 2,
    Square = 3,
    Noise = 4,
};

enum class LFOWave : std::uint8_t {
    Triangle = 0,
    SawUp = 1,
    SawDown = 2,
    Square = 3,
    Random = 4, // sample and hold
};

// Polarity of a modulation amount.
enum class ModMode : std::int32_t {
    Normal = 0,
    Off = 1,
    Inverted = 2,
};

enum class BendMode : std::int32_t {
    Wide = 0, // twice the bend range
    Norm = 1,
    Off = 2,
};

enum class PWMSource : std::int32_t {
    Env1 = 0,
    Lfo1 = 1,
    Kbd = 2,
};

enum class SyncMode : std::int32_t {
    Off = 0,
    Vco1ResetsVco2 = 1,
    Vco2ResetsVco1 = 2,
};

enum class LFO2Dest : std::int32_t {
    Vco = 0,
    Vcf = 1,
};

enum class VCOKeyFollowTarget : std::int32_t {
    Vco1 = 0,
    Off = 1,
    Vco2 = 2,
};

} // namespace orl::dsp
