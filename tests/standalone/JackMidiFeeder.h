#pragma once
// A JACK MIDI output port of the test's own, named "<client>:out".
#include <rtmidi/RtMidi.h>

#include <string>
#include <vector>

namespace orl::test {

struct JackMidiFeeder {
    explicit JackMidiFeeder(const std::string& client) : out(RtMidi::UNIX_JACK, client)
    {
        out.openVirtualPort("out");
        name = client + ":out";
    }
    void send(std::vector<unsigned char> bytes) { out.sendMessage(&bytes); }

    RtMidiOut out;
    std::string name;
};

} // namespace orl::test
