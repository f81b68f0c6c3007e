#pragma once
// The instrument's own value shapes: how the 49 table-driven parameters turn a
// normalized value 0..1 into the value they show (cents, Hz, ms, octaves,
// semitones, percent or an amount) and back. Forward, each shape gives exactly
// its row's curve in orl::params for the parameter's range, so the value a
// parameter shows is the value the engine is given. Shapes hold no state; the
// audio thread and the main thread use them at once.
#include "framework/IParam.h"

#include <memory>

namespace orl::params {

// One per shape class; the registration hands a temporary of the class to
// plugin::IParam::InitDouble, which keeps a clone.
enum class ShapeId {
    Linear, // plugin::IParam::ShapeLinear
    Balance,
    GlideTime,
    Lfo2Rate,
    Vco2Fine,
    HpfCutoff,
    VcfCutoff,
    VcfEnvAmount,
    VcfLfoAmount,
    VcaLevel,
    VcaLfoAmount,
    Env1Attack,
    Env1Decay,
    EnvSustain,
    Env1Release,
    Env2Attack,
    Env2Decay,
    Env2Release,
    Lfo1Rate,
    Lfo1Delay,
    VcoModLfo,
    VcoModEnv,
    PulseWidth,
    PwmAmount,
    DynamicsTime,
};

inline constexpr int kNumInstrumentShapes = 24; // every ShapeId but Linear
static_assert(static_cast<int>(ShapeId::DynamicsTime) == kNumInstrumentShapes);

// A new shape of the given class; the caller owns it.
std::unique_ptr<plugin::IParam::Shape> makeShape(ShapeId id);

} // namespace orl::params
