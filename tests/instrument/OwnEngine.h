#pragma once
// An engine over a parameter set of its own, without the plug-in's bases or
// a home folder.
#include <memory>

#include "instrument/InstrumentEngine.h"
#include "tests/instrument/ParamSet.h"
#include "tests/instrument/ParamSetValues.h"

namespace orl::test {

struct OwnEngine {
    ParamSet params;
    ParamSetValues values{params};
    orl::CcBindings bindings;
    std::unique_ptr<orl::InstrumentEngine> engine = std::make_unique<orl::InstrumentEngine>(values, bindings);

    // A parameter change on the calling thread: applied at once within an
    // AudioThreadScope, else handed over.
    void set(int idx, double value)
    {
        params.at(idx)->Set(value);
        engine->onParamChange(idx);
    }
};

} // namespace orl::test
