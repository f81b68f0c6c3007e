// The instrument's control-change table as far as MIDI input needs it: which
// controllers are bound (they lose their built-in meaning) and the rebuild of
// the table from the CC-map parameters. Learning, takeover and MIDI map files
// complete this file.
#include "instrument/Orlune.h"
#include "instrument/ParamSpecs.h"

#include <cmath>

void Orlune::resetCcTakeover(int p)
{
    const auto i = static_cast<size_t>(p);
    mCcLastValue[i] = -1;
    mCcLastWritten[i] = -1.0;
    mCcScaleAnchor[i] = -1.0;
}

void Orlune::RebuildMidiCcRuntimeMap(bool resetAll)
{
    for (int p = 0; p < kNumSoundParams; ++p) {
        const long c = std::lround(paramValue(orl::params::kCcMapBase + p));
        const int32_t cc = c >= 0 && c <= 119 ? static_cast<int32_t>(c) : -1;
        const auto i = static_cast<size_t>(p);
        if (resetAll || mCcRuntime[i] != cc) {
            mCcRuntime[i] = cc;
            resetCcTakeover(p);
        }
    }
}

bool Orlune::HasMidiLearnAssignmentForCc(int cc) const
{
    if (cc > 119) return false;
    for (int32_t bound : mCcRuntime)
        if (bound == cc) return true;
    return mNavCc[0] == cc || mNavCc[1] == cc;
}

// Completed by MIDI learn and control-change automation: learn captures,
// takeover of learned parameters and the patch-step controllers.
void Orlune::HandleMidiCcLearnAndAutomation(int /*cc*/, int /*value*/) {}

// Completed by MIDI map files: reads "default-midi-map.olm" of the settings
// folder. Until then no map is read and every binding stays unset.
void Orlune::LoadDefaultMidiMapFromDisk() {}

// Completed by the main-thread pump, which runs these two steps in its own
// order among the ring drains, port handling, transfers and meters.
void Orlune::OnIdle()
{
    TrackActualEditorSizeForPersistence();
    PersistGlobalEditorSizeIfDue();
}
