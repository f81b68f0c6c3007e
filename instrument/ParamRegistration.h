#pragma once
// Registration of the instrument's 378 parameters from the parameter table:
// names, kinds, ranges, defaults, steps, labels, groups, unit codes, shapes,
// flags and display texts. Runs once, on the thread that constructs the
// instrument, before any other thread can see the parameters.
#include "framework/IParam.h"

#include <functional>

namespace orl::params {

// The parameter at an index, or null when the list has none there (that index
// is then skipped).
using ParamAccessor = std::function<plugin::IParam*(int index)>;

// Fills the parameter table (initSpecs) and registers all 378 parameters; the
// CC-map names copy the names registered before them.
void initParams(const ParamAccessor& paramAt);

} // namespace orl::params
