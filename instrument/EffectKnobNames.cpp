/*
 * Looks up the name of an effect's knob in a fixed table, with the effect type as the row and the
 * knob number as the column. The row order is the link to the type numbers, so a row moved or
 * inserted renames the knobs of every type after it.
 */
#include "instrument/EffectKnobNames.h"

#include <array>

#include "params/ParamIds.h"

namespace orl::fx_layout {

namespace {

using KnobNames = std::array<const char*, params::kFxKnobCount>;

// clang-format off
// One row per effect type, the names by knob number.
constexpr std::array<KnobNames, 13> kKnobNames = {{
    /*  0 Off            */ {"",          "",          "",            "",            "",          "",        "",         ""},
    /*  1 Synth Chorus   */ {"Variant",   "Mode",      "Width",       "Mix",         "",          "",        "",         ""},
    /*  2 Studio Chorus  */ {"Mode",      "Width",     "",            "",            "",          "",        "",         ""},
    /*  3 Digital Chorus */ {"Rate",      "Depth",     "Width",       "Feedback",    "Mix",       "Voices",  "Spread",   ""},
    /*  4 Delay          */ {"Time Mode", "Division",  "Time",        "Ping-Pong",   "Feedback",  "Tone",    "Width",    "Mix"},
    /*  5 Phaser         */ {"Rate",      "Depth",     "Feedback",    "Stages",      "Center",    "Stereo",  "Mix",      "Q"},
    /*  6 Flanger        */ {"Rate",      "Depth",     "Feedback",    "Delay",       "Stereo",    "Mix",     "Polarity", "Through Zero"},
    /*  7 EQ             */ {"Low Gain",  "Low Freq",  "Mid Gain",    "Mid Freq",    "High Gain", "High Freq", "",       ""},
    /*  8 Compressor     */ {"Threshold", "Ratio",     "Attack",      "Release",     "Mix",       "Mode",    "Knee",     ""},
    /*  9 Distortion     */ {"Curve",     "Drive",     "Output",      "Mix",         "",          "",        "",         ""},
    /* 10 Reverb         */ {"Mode",      "Pre-Delay", "Decay",       "Damping",     "Diffusion", "Tone",    "Width",    "Mix"},
    /* 11 Pitch Chorus   */ {"Detune A",  "Detune B",  "Pre-Delay A", "Pre-Delay B", "Depth",     "Rate",    "Feedback", "Mix"},
    /* 12 Arpeggiator    */ {"Mode",      "Octaves",   "Division",    "Gate",        "Swing",     "Latch",   "",         ""},
}};
// clang-format on

} // namespace

std::string_view EffectKnobName(int type, int knob)
{
    // Checked while still signed, because a -1 cast to size_t would become a huge index. Type 13
    // is already past the last row and gives an empty name.
    if (type < 0 || type >= static_cast<int>(kKnobNames.size()) || knob < 0 || knob >= params::kFxKnobCount)
        return {};
    // Type 4, knob 2 gives "Time"; type 7, knob 6 gives "". Unused places must be spelled out as
    // "", since a shorter row would leave null pointers, from which a string_view cannot be built.
    return kKnobNames[static_cast<size_t>(type)][static_cast<size_t>(knob)];
}

} // namespace orl::fx_layout
