// The name of the hardware link's MIDI client: an instance told its track
// takes it into the name, cleaned of what a MIDI system cannot take and cut
// to fit; and every port of such a client counts as the program's own (a
// connection to it would make a loop), whatever the track, with or without
// JACK's number, while a port of another client of a like name does not.
#include <gtest/gtest.h>

#include <string>

#include "hardware/LinkClientName.h"
#include "hardware/MidiPortIo.h"

namespace {

TEST(LinkClientName, TheTrackNamesTheClient)
{
    const std::string forty(40, 'x');
    const struct {
        std::string label;
        std::string name;
    } cases[] = {
        {"", "Orlune"},
        {"   ", "Orlune"},
        {"Bass", "Orlune (Bass)"},
        {"  Lead 2 ", "Orlune (Lead 2)"},
        // JACK's separator between client and port, slashes and control characters.
        {"Bus:A", "Orlune (Bus A)"},
        {"Drums/Kick", "Orlune (Drums Kick)"},
        {"Pad\tL\nR", "Orlune (Pad L R)"},
        {":", "Orlune"},
        {"\xc3\xa9t\xc3\xa9", "Orlune (\xc3\xa9t\xc3\xa9)"},
        // Cut to 40 bytes, never inside a character.
        {forty + "yz", "Orlune (" + forty + ")"},
        {std::string(39, 'x') + "\xc3\xa9", "Orlune (" + std::string(39, 'x') + ")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(orl::LinkClientName(c.label), c.name) << c.label;
        EXPECT_TRUE(orl::IsLinkClientName(orl::LinkClientName(c.label))) << c.label;
    }
    orl::LinkClientLabel label;
    EXPECT_EQ(label.clientName(), "Orlune");
    label.set("Keys");
    EXPECT_EQ(label.clientName(), "Orlune (Keys)");
}

TEST(LinkClientName, TheLinksOwnPortsAreKnownByTheirClientsName)
{
    const struct {
        const char* port;
        bool own;
    } cases[] = {
        {"Orlune:MKS-80 In", true},
        {"Orlune-01:MKS-80 Out", true},
        {"Orlune (Bass):MKS-80 In", true},
        {"Orlune (Bass)-02:MKS-80 Out", true},
        {"Orlune (Bass)-02:MKS-80 Out 130:0", true},
        {"Orlune (a-1):MKS-80 In", true},
        {"Orlune (Bass (2)):MKS-80 In", true},
        {"Orlune:MKS-80 In 128:0", true},
        {"Orlune-FX2:in", false},
        {"Orlune-:in", false},
        {"Orlune ():in", false},
        {"Orlune (Bass:in", false},
        {"Orlune (Bass)x:in", false},
        {"OrluneX:in", false},
        {"mks80:in", false},
        {"Orlune", false},
        {"system:midi_capture_1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(orl::IsOwnLinkPort(c.port), c.own) << c.port;
}

} // namespace
