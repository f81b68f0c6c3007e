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

// How a tone's voices take the keys: one voice, a stack on one key (Unison-1), stacks shared
// among the keys held (Unison-2), a voice per key (Poly-1), or a few per key (Poly-2). A
// value outside these plays as Poly-1.
enum class AssignMode : std::uint8_t {
    Solo = 0,
    Unison1 = 1,
    Unison2 = 2,
    Poly1 = 3,
    Poly2 = 4,
};

// What keeps a released key sounding: the damper pedal (Midi), always (On), or nothing (Off).
enum class HoldMode : std::int32_t {
    Midi = 0,
    On = 1,
    Off = 2,
};

enum class VCOKeyFollowTarget : std::int32_t {
    Vco1 = 0,
    Off = 1,
    Vco2 = 2,
};

} // namespace orl::dsp
