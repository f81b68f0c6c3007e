/*
 * Carries out a plan of failures inside real RtMidi objects. Each wrapper swaps its back end for
 * one that refers to the plan and reads its flags when called, so a test can change faults while
 * the object lives, and the plan must outlive it. Polling differs: its fault is set up once, on
 * construction.
 */
#include "tests/hardware/FaultyMidi.h"

namespace orl::test {
namespace {

// A handler for std::exception lets this pass; catch (...) is needed.
struct NotAnException {};

[[noreturn]] void fail(const FaultPlan& plan, const char* text)
{
    if (plan.unknownExceptions)
        throw NotAnException{};
    throw RtMidiError(text, RtMidiError::DRIVER_ERROR);
}

template <typename Plan>
unsigned int listCount(const Plan& plan)
{
    if (plan.throwOnList)
        throw RtMidiError("listing failed", RtMidiError::DRIVER_ERROR);
    return static_cast<unsigned int>(plan.ports.size());
}

template <typename Plan>
std::string listName(const Plan& plan, unsigned int index)
{
    if (plan.throwOnList)
        throw RtMidiError("listing failed", RtMidiError::DRIVER_ERROR);
    // An index past the end gives an empty name, not an error.
    return index < plan.ports.size() ? plan.ports[index] : std::string();
}

} // namespace

FaultyInApi::FaultyInApi(FaultPlan& plan) : MidiInApi(100), plan_(plan)
{
    if (plan_.throwOnPoll) {
        // RtMidi's getMessage is not virtual; it reports a warning when a callback is set,
        // and a warning goes to the error callback, which throws here.
        inputData_.usingCallback = true;
        errorCallback_ = &FaultyInApi::raise;
        errorCallbackUserData_ = this;
    }
}

void FaultyInApi::raise(RtMidiError::Type, const std::string&, void* self)
{
    // RtMidi only re-arms the callback when it returns normally.
    auto* api = static_cast<FaultyInApi*>(self);
    // RtMidi drops further errors while this flag is set, so without the reset only the first poll
    // would throw.
    api->firstErrorOccurred_ = false;
    fail(api->plan_, "input queue broken");
}

void FaultyInApi::openPort(unsigned int, const std::string&)
{
    // With both flags set the refusal wins; either throw leaves connected_ unchanged.
    if (plan_.refuseOpen)
        throw RtMidiError("port is busy", RtMidiError::DRIVER_ERROR);
    if (plan_.throwOnOpen)
        throw NotAnException{};
    connected_ = true;
}

void FaultyInApi::closePort()
{
    // Throws before connected_ is cleared, so a failed close leaves the port marked open.
    if (plan_.throwOnClose)
        fail(plan_, "closing failed");
    connected_ = false;
}

unsigned int FaultyInApi::getPortCount()
{
    return listCount(plan_);
}

std::string FaultyInApi::getPortName(unsigned int index)
{
    return listName(plan_, index);
}

void FaultyOutApi::openPort(unsigned int, const std::string&)
{
    if (plan_.refuseOpen)
        throw RtMidiError("port is busy", RtMidiError::DRIVER_ERROR);
    if (plan_.throwOnOpen)
        throw NotAnException{};
    connected_ = true;
}

void FaultyOutApi::closePort()
{
    if (plan_.throwOnClose)
        fail(plan_, "closing failed");
    connected_ = false;
}

unsigned int FaultyOutApi::getPortCount()
{
    return listCount(plan_);
}

std::string FaultyOutApi::getPortName(unsigned int index)
{
    return listName(plan_, index);
}

void FaultyOutApi::sendMessage(const unsigned char* message, size_t size)
{
    if (plan_.throwOnSend)
        fail(plan_, "device gone");
    // Counts only sends that did not throw, and before the hook runs, so the hook finds its own
    // message included.
    ++plan_.sent;
    if (plan_.onSend)
        plan_.onSend(message, size);
}

// Built on the JACK back end (which never throws while being created), then switched.
FaultyInput::FaultyInput(FaultPlan& plan) : RtMidiIn(RtMidi::UNIX_JACK, "orl-faulty")
{
    // The base class deletes rtapi_ in its destructor, so only the JACK back end has to be freed
    // here.
    delete rtapi_;
    rtapi_ = new FaultyInApi(plan);
}

FaultyOutput::FaultyOutput(FaultPlan& plan) : RtMidiOut(RtMidi::UNIX_JACK, "orl-faulty")
{
    delete rtapi_;
    rtapi_ = new FaultyOutApi(plan);
}

} // namespace orl::test
