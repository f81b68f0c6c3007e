#pragma once
// The names the page shows above an effect's knobs, by effect type and knob
// number, for texts that speak of a knob as the user knows it (a log line
// about a stored rack). The page's own table must give the same names.
#include <string_view>

namespace orl::fx_layout {

// The name of knob `knob` (0..7) of effect type `type` (0 "Off" .. 12
// "Arpeggiator"); "" for a knob the type does not use, or beyond the table.
std::string_view EffectKnobName(int type, int knob);

} // namespace orl::fx_layout
