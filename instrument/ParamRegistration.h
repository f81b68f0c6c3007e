#pragma once
// Registration of the instrument's 378 parameters: names, kinds, ranges,
// defaults, steps, labels, groups, unit codes, shapes, flags and display texts.
// Runs once, on the thread that constructs the instrument, before any other
// thread can see the parameters.
#include "framework/IParam.h"

#include <functional>

namespace orl::params {

// The parameter at an index, or null when the list has none there (that index
// is then skipped).
using ParamAccessor = std::function<plugin::IParam*(int index)>;

// Fills the parameter table (initSpecs) and registers all 378 parameters in the
// constructor's order; the CC-map names copy the names registered before them.
void initParams(const ParamAccessor& paramAt);

// One tone block at base..base + 48, every name and group prefixed with
// `prefix` and one space; called with (17, "Upper") and (66, "Lower").
void initToneSlotParams(const ParamAccessor& paramAt, int base, const char* prefix);

} // namespace orl::params
