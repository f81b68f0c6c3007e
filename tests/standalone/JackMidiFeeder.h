#pragma once
// A JACK MIDI output port of the test's own, named "<client>:out".
#include <rtmidi/RtMidi.h>

#include <string>
#include <vector>

#include "tests/hardware/JackServer.h"

namespace orl::test {

struct JackMidiFeeder {
    explicit JackMidiFeeder(const std::string& client) : out(RtMidi::UNIX_JACK, client)
    {
        out.openVirtualPort("out");
        name = client + ":out";
    }
    void send(std::vector<unsigned char> bytes) { out.sendMessage(&bytes); }

    // See JackServer::waitUntilConnectionRuns().
    bool waitUntilRead() const { return JackServer::waitUntilConnectionRuns(name); }

    RtMidiOut out;
    std::string name;
};

} // namespace orl::test
