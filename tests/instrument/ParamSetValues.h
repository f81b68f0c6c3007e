#pragma once
// The engine's read access to parameter values, over a parameter set of the test's.
#include "instrument/ParamValues.h"
#include "tests/instrument/ParamSet.h"

namespace orl::test {

class ParamSetValues final : public orl::ParamValues {
public:
    explicit ParamSetValues(const ParamSet& set) : mSet(set) {}
    double value(int i) const override { return mSet.at(i) ? mSet.at(i)->Value() : 0.0; }
    double normalized(int i) const override { return mSet.at(i) ? mSet.at(i)->GetNormalized() : 0.0; }

private:
    const ParamSet& mSet;
};

} // namespace orl::test
