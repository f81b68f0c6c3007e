// The hardware link's MIDI ports as Orlune-FX remembers them between runs in
// "standalone-midi.json": read at start to arm the port restore, rewritten at
// every port choice from the page and when the restore opened other names.
// Main thread only.
#include <nlohmann/json.hpp>

#include "framework/Logger.h"
#include "instrument/OrluneFx.h"
#include "library/PatchRefs.h"

void OrluneFx::LoadStandaloneMidiPortPrefs()
{
    orl::standalone::StandaloneMidiPorts ports;
    if (!orl::standalone::LoadStandaloneMidiPorts(orl::standalone::StandaloneMidiStatePath(), ports)) return;
    mRememberedPorts = ports;
    if (ports.in.empty() && ports.out.empty()) return;
    mLink.setPortsToRestore(ports.in, ports.out);
    orl::Logger::instance().log("StandaloneMidi: restore pending in='%s' out='%s'", ports.in.c_str(),
                                ports.out.c_str());
}

void OrluneFx::SaveStandaloneMidiPortPrefs() const
{
    orl::standalone::SaveStandaloneMidiPorts(orl::standalone::StandaloneMidiStatePath(), mRememberedPorts);
}

void OrluneFx::HandleMidiPortSelect(const std::string& text)
{
    mLink.handlePortSelect(text);
    ShowAbsentLinkPorts();
    // The name asked for is remembered even when its port did not open, so
    // that it is tried again at the next start.
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_object()) {
        const std::string direction = orl::JsonString(doc, "direction", "");
        const std::string name = orl::JsonString(doc, "name", "");
        if (direction == "in") mRememberedPorts.in = name;
        if (direction == "out") mRememberedPorts.out = name;
    }
    SaveStandaloneMidiPortPrefs();
}

void OrluneFx::RestoreDirectMidiPortsIfPending()
{
    if (!mLink.portRestorePending()) return;
    mLink.restorePortsIfPending(mEditorOpen);
    // What actually opened is remembered; a remembered port that did not open stays.
    bool changed = false;
    const std::string openIn = mLink.openInputName();
    if (mLink.midiPorts().isInputOpen() && openIn != mRememberedPorts.in) {
        mRememberedPorts.in = openIn;
        changed = true;
    }
    const std::string openOut = mLink.openOutputName();
    if (mLink.midiPorts().isOutputOpen() && openOut != mRememberedPorts.out) {
        mRememberedPorts.out = openOut;
        changed = true;
    }
    if (changed) SaveStandaloneMidiPortPrefs();
}
