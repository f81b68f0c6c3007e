/*
 * Fixture and helpers for tests that check a plug-in from both sides: what the host gets back as
 * audio or state, and what the plug-in recorded. A test calls Open, then Start, then Block as
 * often as needed, and reads the records through the probe, which stays null until Open succeeds.
 * The helpers below the class build the raw note events that Block hands to the host.
 */
#pragma once
// Drives the binding fixture bundle through the offline host, with the
// fixture's probe for what the plug-in saw.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pluginterfaces/vst/ivstunits.h"
#include "tests/vst3/fixture/FixtureProbe.h"
#include "tools/offline_host/OfflineHost.h"

namespace orl::test {

namespace Vst = Steinberg::Vst;

// Narrows each unit to one char, so only ASCII text survives intact; a null pointer gives an empty
// string.
inline std::string Ascii(const Vst::TChar* text)
{
    std::string out;
    for (; text && *text; ++text) out.push_back(static_cast<char>(*text));
    return out;
}

// Stops at 127 characters to leave room for the terminator: a text of 200 ends with its zero at
// out[127].
inline void ToTChar(const std::string& text, Vst::String128 out)
{
    std::size_t i = 0;
    for (; i < text.size() && i < 127; ++i) out[i] = static_cast<Vst::TChar>(text[i]);
    out[i] = 0;
}

using host::Query;

class BindingTest : public ::testing::Test {
protected:
    // Opens a class of the fixture bundle in a host of that name.
    void Open(const std::string& className = "Fixture", const std::string& hostName = "Orlune Offline Host",
              host::ManualRunLoop* factoryRunLoop = nullptr)
    {
        Close();
        host = std::make_unique<host::OfflineHost>(hostName);
        host->hostApplication().runLoop = factoryRunLoop;
        std::string error;
        // A failed ASSERT returns only from Open, not from the test, so the test body goes on with
        // a null probe.
        ASSERT_TRUE(host->open(ORL_BINDING_FIXTURE_BUNDLE, error, className, factoryRunLoop != nullptr)) << error;
        void* obj = nullptr;
        // The query hands over a reference, which Close gives back.
        ASSERT_EQ(host->component()->queryInterface(kFixtureProbeIid, &obj), Steinberg::kResultOk);
        probe = static_cast<IFixtureProbe*>(obj);
    }

    void Start(bool doublePrecision = false, int blockSize = 64, double tempo = 120.0)
    {
        std::string error;
        host::RenderOptions options;
        options.blockSize = blockSize;
        options.doublePrecision = doublePrecision;
        options.tempo = tempo;
        ASSERT_TRUE(host->start(options, error)) << error;
    }

    void Close()
    {
        // The probe belongs to the component the host opened, so it is released before the host
        // goes. Nulling it lets TearDown follow an earlier Close.
        if (probe) probe->release();
        probe = nullptr;
        host.reset();
    }

    void TearDown() override { Close(); }

    std::vector<ProbeRecord> Records(ProbeKind kind)
    {
        std::vector<ProbeRecord> out;
        for (int32 i = 0; i < probe->recordCount(); ++i) {
            ProbeRecord r;
            if (probe->getRecord(i, r) == Steinberg::kResultOk && r.kind == kind) out.push_back(r);
        }
        return out;
    }

    // One block of n samples with raw input events and parameter changes.
    host::StereoBuffer Block(int n, const std::vector<Vst::Event>& events = {},
                             const std::vector<host::ParamChange>& changes = {},
                             const std::vector<host::MidiEvent>& midi = {})
    {
        host::StereoBuffer out;
        host->blockOptions.rawEvents = events;
        // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; the
        // events are cleared even after a failure, so they do not reach a later processBlock call
        // made directly.
        EXPECT_TRUE(host->processBlock(n, midi, changes, out));
        host->blockOptions.rawEvents.clear();
        return out;
    }

    std::vector<std::uint8_t> ComponentState()
    {
        std::vector<std::uint8_t> component, controller;
        EXPECT_TRUE(host->saveState(component, controller));
        return component;
    }

    std::unique_ptr<host::OfflineHost> host;
    IFixtureProbe* probe = nullptr;
};

inline Vst::Event NoteOn(int offset, int pitch, float velocity, int channel = 0)
{
    Vst::Event e{};
    e.sampleOffset = offset;
    e.type = Vst::Event::kNoteOnEvent;
    e.noteOn.channel = static_cast<Steinberg::int16>(channel);
    e.noteOn.pitch = static_cast<Steinberg::int16>(pitch);
    e.noteOn.velocity = velocity;
    // In VST 3, -1 means the note has no ID and is matched by channel and pitch.
    e.noteOn.noteId = -1;
    return e;
}

// The channel stays 0 from the zeroed event, so this pairs with a NoteOn on its default channel.
inline Vst::Event NoteOff(int offset, int pitch, float velocity)
{
    Vst::Event e{};
    e.sampleOffset = offset;
    e.type = Vst::Event::kNoteOffEvent;
    e.noteOff.pitch = static_cast<Steinberg::int16>(pitch);
    e.noteOff.velocity = velocity;
    e.noteOff.noteId = -1;
    return e;
}

} // namespace orl::test
