/*
 * Turns parameters into the JSON list for the page. ParamListDocument asks the callback for each
 * index and hands the parameter to ParamListEntry, which parses the parameter's own JSON text and
 * adds members to it. A bad parameter travels as a discarded value rather than an exception, so it
 * costs only its own entry.
 */
#include "framework/ParamList.h"

#include <cmath>

#include "framework/Logger.h"
#include "platform/WDL_String.h"

namespace plugin {

namespace {

// The display text of every value min .. max of a choice; empty when a value has none.
nlohmann::json ChoiceItems(const IParam& param)
{
    nlohmann::json items = nlohmann::json::array();
    // Both ends count: a range of 3 gives 4 items. Rounding absorbs a small floating-point error
    // in the range.
    const long count = std::lround(param.GetRange()) + 1;
    for (long i = 0; i < count; ++i) {
        const char* text = param.GetDisplayText(param.GetMin() + static_cast<double>(i));
        if (*text == '\0')
            return nlohmann::json::array();
        items.push_back(text);
    }
    return items;
}

} // namespace

nlohmann::json ParamListEntry(const IParam& param, int index)
{
    WDL_String text;
    param.GetJSON(text, index);
    // The first false turns exceptions off, which is what makes the discarded check below work.
    nlohmann::json entry = nlohmann::json::parse(text.Get(), nullptr, false, false);
    if (entry.is_discarded())
        return entry;
    if (param.Type() == IParam::kTypeEnum || param.Type() == IParam::kTypeBool) {
        nlohmann::json items = ChoiceItems(param);
        if (!items.empty())
            entry["items"] = std::move(items);
    }
    entry["unit"] = param.GetRegisteredLabel();
    entry["step"] = param.GetStep();
    entry["default_normalized"] = param.GetDefault(true);
    entry["linear_shape"] = param.GetShapeID() == 0;
    return entry;
}

nlohmann::json ParamListDocument(int count, const std::function<const IParam*(int index)>& paramAt)
{
    nlohmann::json params = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        const IParam* param = paramAt(i);
        nlohmann::json entry = param ? ParamListEntry(*param, i) : nlohmann::json(nlohmann::json::value_t::discarded);
        if (entry.is_discarded()) {
            // Never throw into the web view's callback; the page lacks this one.
            orl::Logger::instance().log("OnWebContentLoaded: parameter %d has an invalid description", i);
            continue;
        }
        // A skipped parameter leaves no gap: if 1 is left out, parameter 2 sits at position 1.
        params.push_back(std::move(entry));
    }
    return nlohmann::json{{"id", "params"}, {"params", std::move(params)}};
}

} // namespace plugin
