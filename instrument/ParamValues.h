#pragma once
// Read access to the parameters' current values, for code that must not see
// the plug-in's parameter objects (the audio engine, the control-change
// table). The instrument implements it over its parameters; tests over a
// parameter set of their own.
namespace orl {

class ParamValues {
public:
    // Any thread: real-time safe. The real value, 0 for an index without one.
    virtual double value(int paramIdx) const = 0;
    // Any thread: real-time safe. The normalized value, 0 for an index without one.
    virtual double normalized(int paramIdx) const = 0;

protected:
    ~ParamValues() = default;
};

} // namespace orl
