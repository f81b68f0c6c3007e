// The main-thread pump: every 20 ms it hands each owner the rings that the
// audio thread and the SysEx classifier filled, in a fixed order, and
// refreshes the meters and the editor size's persistence. Main thread.
#include <algorithm>
#include <cmath>

#include "framework/Logger.h"
#include "instrument/Orlune.h"

namespace {

constexpr float kMeterDecay = 0.93f;

// The peak held now, replaced by 0.93 times itself; a peak the audio thread
// raises meanwhile is decayed from its new value.
float TakeDecayedPeak(std::atomic<float>& peak)
{
    float held = peak.load(std::memory_order_relaxed);
    while (!peak.compare_exchange_weak(held, held * kMeterDecay, std::memory_order_relaxed)) {
    }
    return held;
}

double MeterDb(float value)
{
    if (!(value > 0.0f)) return -60.0;
    return std::max(20.0 * std::log10(static_cast<double>(value)), -60.0);
}

} // namespace

void Orlune::OnIdle()
{
    SyncMacVST3EditorBounds();

    // Resets log here: they may have run on the audio thread.
    orl::ResetNote note;
    while (mEngine.resetNotes().Pop(note)) {
        orl::Logger::instance().log("OnReset: sampleRate=%.1f", note.sampleRate);
        orl::Logger::instance().log("OnReset: done (OS=%dx, poly=%d)", note.oversampling, note.voices);
    }
    if (const uint32_t dropped = mEngine.takeResetNotesDropped(); dropped > 0)
        orl::Logger::instance().log("OnReset: %u more resets not logged", dropped);

    if (mParamsReset.exchange(false, std::memory_order_acq_rel)) mLink.showAllParamsWithoutEcho(kNumParams);

    mLink.pollInputs(mEditorOpen);
    mLink.applyUnitParams(mEngine.bendRangeRing());

    mLearn.showAutomation(mCcAutomation.automationRing());
    mLearn.takeCaptures(mCcAutomation.learnCaptureRing());

    {
        int sum = 0;
        int32_t step = 0;
        while (mCcAutomation.navigationRing().Pop(step)) sum += step;
        if (sum != 0) HandlePatchNavigationSteps(sum);
    }

    mLink.runTransfers();

    SendMeters();

    TrackActualEditorSizeForPersistence();
    PersistGlobalEditorSize(false);
}

void Orlune::SendMeters()
{
    SendControlValueFromDelegate(orl::kMeterPeakLeft, MeterDb(TakeDecayedPeak(mEngine.peakLeft())));
    SendControlValueFromDelegate(orl::kMeterPeakRight, MeterDb(TakeDecayedPeak(mEngine.peakRight())));
    SendControlValueFromDelegate(orl::kMeterPitchBend, (mEngine.pitchBend() + 1.0) * 0.5);
    SendControlValueFromDelegate(orl::kMeterModWheel, mEngine.modWheel());
    SendControlValueFromDelegate(orl::kMeterMidiVolume, mEngine.cc7Level());
    SendControlValueFromDelegate(orl::kMeterTempo, GetTempo() / 1000.0);
}
