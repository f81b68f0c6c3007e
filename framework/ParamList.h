#pragma once
// The parameter list the editor page receives once per load,
// {"id":"params","params":[...]}: one entry per parameter, holding the members
// of IParam::GetJSON and, so that the page keeps no table of its own, what the
// page shows of the parameter:
//   "items"               a choice's text for each value from min up (only
//                         when every value has one)
//   "unit"                the label as registered
//   "step"                the step in real units
//   "default_normalized"  the default as a normalized value
//   "linear_shape"        whether the value runs straight from min to max, so
//                         that the page may compute it from a normalized value
// Main thread.
#include <functional>

#include <nlohmann/json.hpp>

#include "framework/IParam.h"

namespace plugin {

// One entry; discarded (is_discarded()) when GetJSON's text does not parse.
nlohmann::json ParamListEntry(const IParam& param, int index);

// The list of parameters 0 .. count - 1; a parameter that is missing or whose
// entry does not parse is logged and left out.
nlohmann::json ParamListDocument(int count, const std::function<const IParam*(int index)>& paramAt);

} // namespace plugin
