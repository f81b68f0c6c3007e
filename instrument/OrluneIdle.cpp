// The main-thread pump: every 20 ms it hands each owner the rings that the
// audio thread and the SysEx classifier filled, in a fixed order, and
// refreshes the meters and the editor size's persistence. Main thread.
#include "instrument/Orlune.h"
#include "instrument/PageAndPump.h"

void Orlune::OnIdle()
{
    SyncMacVST3EditorBounds();

    // Resets log here: they may have run on the audio thread.
    orl::LogResetNotes(mEngine);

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
    mPresetLibrary.Pump();

    mLink.runTransfers();

    SendMeters();

    FitEditorToScreen();
    TrackActualEditorSizeForPersistence();
    PersistGlobalEditorSize(false);
}

void Orlune::SendMeters()
{
    orl::SendMetersToPage(*this, mEngine, GetTempo());
}
