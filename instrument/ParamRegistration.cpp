#include "instrument/ParamRegistration.h"

#include "params/ParamShapes.h"
#include "params/ParamSpecs.h"
#include "params/ParamTable.h"
#include "params/ValueText.h"
#include "platform/WDL_String.h"

#include <string>

namespace orl::params {

namespace {

using plugin::IParam;

// A level in dB registers as a continuous row with the dB label and unit.
void registerRow(const ParamRow& row, IParam& p)
{
    if (row.kind == RowKind::Choice) {
        p.InitEnum(row.title.c_str(), static_cast<int>(row.defaultValue), row.itemCount(), "", row.flags,
                   row.group.c_str(), nullptr);
        for (int i = 0; i < row.itemCount(); ++i)
            p.SetDisplayText(i, row.items[static_cast<std::size_t>(i)]);
        return;
    }
    const auto shape = makeShape(row.shape);
    // The host shows a value as the page does, and reads its texts back.
    const std::string unit = row.label;
    const double min = row.min;
    const double max = row.max;
    p.InitDouble(row.title.c_str(), row.defaultValue, row.min, row.max, row.step, row.label, row.flags,
                 row.group.c_str(), *shape, row.unit,
                 [unit, min, max](double value, WDL_String& display) {
                     display.Set(ValueText(unit, min, max, value).c_str());
                 });
    p.SetParseFunction([unit, min, max](const char* text) { return ValueFromText(unit, min, max, text); });
}

} // namespace

void initParams(const ParamAccessor& paramAt)
{
    initSpecs();
    for (const ParamRow& row : kParamTable.rows)
        if (IParam* p = paramAt(row.index))
            registerRow(row, *p);

    // CC map, last: each copies the name of the parameter it binds.
    for (int index = kCcMapBase; index < kNumParams; ++index) {
        IParam* p = paramAt(index);
        if (p == nullptr)
            continue;
        const IParam* target = paramAt(index - kCcMapBase);
        const std::string name = std::string("CC Map: ") + (target ? target->GetName() : "");
        const ParamSpec* s = getSpec(index);
        p->InitDouble(name.c_str(), s->defaultValue, s->min, s->max, 1.0, "", IParam::kFlagCannotAutomate,
                      "MIDI Learn", IParam::ShapeLinear(), IParam::kUnitCustom);
    }
}

} // namespace orl::params
