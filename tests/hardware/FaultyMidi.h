#pragma once
// In-process stand-ins for RtMidi's back ends, for the failures a JACK server cannot
// produce: creation, sending, polling, listing and closing that throw, and ALSA's
// port naming. The RtMidi objects are real; only their back end is replaced.
#include <RtMidi.h>

#include <functional>
#include <string>
#include <vector>

namespace orl::test {

struct FaultPlan {
    RtMidi::Api api = RtMidi::RTMIDI_DUMMY; // what the back end reports as its API
    std::vector<std::string> ports = {"Faulty Port 1"};
    bool throwOnList = false;
    bool refuseOpen = false;   // throws RtMidiError, as for a port held elsewhere
    bool throwOnOpen = false;  // throws something that is no std::exception
    bool throwOnClose = false;
    bool throwOnSend = false;
    bool throwOnPoll = false;
    bool unknownExceptions = false; // close, send and poll throw something that is no std::exception
    int sent = 0;
    std::function<void(const unsigned char*, size_t)> onSend; // sees every message sent
};

class FaultyInApi : public MidiInApi {
public:
    explicit FaultyInApi(FaultPlan& plan);
    RtMidi::Api getCurrentApi() override { return plan_.api; }
    void openPort(unsigned int, const std::string&) override;
    void openVirtualPort(const std::string&) override {}
    void closePort() override;
    void setClientName(const std::string&) override {}
    void setPortName(const std::string&) override {}
    unsigned int getPortCount() override;
    std::string getPortName(unsigned int index) override;

protected:
    void initialize(const std::string&) override {}

private:
    static void raise(RtMidiError::Type, const std::string& text, void* self);
    FaultPlan& plan_;
};

class FaultyOutApi : public MidiOutApi {
public:
    explicit FaultyOutApi(FaultPlan& plan) : plan_(plan) {}
    RtMidi::Api getCurrentApi() override { return plan_.api; }
    void openPort(unsigned int, const std::string&) override;
    void openVirtualPort(const std::string&) override {}
    void closePort() override;
    void setClientName(const std::string&) override {}
    void setPortName(const std::string&) override {}
    unsigned int getPortCount() override;
    std::string getPortName(unsigned int index) override;
    void sendMessage(const unsigned char*, size_t) override;

protected:
    void initialize(const std::string&) override {}

private:
    FaultPlan& plan_;
};

// RtMidi objects whose back end follows the plan.
class FaultyInput : public RtMidiIn {
public:
    explicit FaultyInput(FaultPlan& plan);
};

class FaultyOutput : public RtMidiOut {
public:
    explicit FaultyOutput(FaultPlan& plan);
};

} // namespace orl::test
