/*
 * Creates the parameter objects first and then has the shared registration fill them in through
 * at(), so an engine can run on them alone.
 */
#pragma once
// The instrument's 378 parameters, registered without the instrument object.
#include "framework/IParam.h"
#include "instrument/ParamRegistration.h"
#include "params/ParamSpecs.h"

#include <array>
#include <memory>

namespace orl::test {

class ParamSet {
public:
    ParamSet()
    {
        for (auto& p : mParams)
            p = std::make_unique<plugin::IParam>();
        orl::params::initParams([this](int i) { return at(i); });
    }

    plugin::IParam* at(int index) const
    {
        if (index < 0 || index >= orl::params::kNumParams)
            return nullptr;
        return mParams[static_cast<std::size_t>(index)].get();
    }

    // Needs an index from 0 to kNumParams - 1, as at() returns null for others.
    const plugin::IParam& operator[](int index) const { return *at(index); }

private:
    std::array<std::unique_ptr<plugin::IParam>, orl::params::kNumParams> mParams;
};

} // namespace orl::test
