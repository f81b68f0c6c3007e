/*
 * Handles one incoming control change on its way to the parameters bound to it. While learning is
 * on, the message only becomes a capture for the main thread. Otherwise it may step the patch and
 * then goes through the takeover of each bound parameter, and a value that takes over reaches the
 * parameter, the engine, the host and the page's ring, in that order.
 */
#include "instrument/CcAutomation.h"

#include <algorithm>
#include <array>

#include "instrument/InstrumentEngine.h"
#include "instrument/MidiLearn.h"

namespace orl {

int CcAutomation::effectKnobTarget(int paramIndex, const ParamValues& params)
{
    namespace P = params;
    if (!learn::IsEffectKnobParam(paramIndex)) return -1;
    // A slot's block starts with its type parameter and the knobs follow, so the 1 taken off makes
    // the first knob position 0.
    const int r = paramIndex - P::kFxTypeBase;
    const int slot = r / P::kFxSlotStride;
    const int position = r - P::kFxSlotStride * slot - 1;
    const int typeParam = P::fxTypeParam(slot);
    const double typeValue = params.value(typeParam);
    // The reserved items after the last type have no panel.
    const auto typeCount = static_cast<double>(fx_layout::kEffectKnobLayouts.size());
    // Written as a negation so that a NaN type is refused too, before the cast to int below.
    if (!(typeValue >= 0.0 && typeValue < typeCount)) return -1;
    std::array<double, learn::kFxKnobs> knobs{};
    for (int j = 0; j < learn::kFxKnobs; ++j)
        knobs[static_cast<size_t>(j)] = std::clamp(params.normalized(typeParam + 1 + j), 0.0, 1.0);
    const int knob = learn::ShownEffectKnob(static_cast<int>(typeValue), position, knobs);
    return knob < 0 ? -1 : typeParam + 1 + knob;
}

void CcAutomation::handle(int cc, int value, int sampleOffset, const PluginParams& params, InstrumentEngine& engine,
                          plugin::IPluginProcessor& host)
{
    if (cc < 0 || cc > learn::kMaxLearnCc) return;
    const int v = std::clamp(value, 0, 127);

    if (mBindings.learnActive()) {
        const int target = mBindings.learnTarget();
        if (learn::IsLearnTarget(target)) {
            MidiLearnCapture capture;
            capture.target = target;
            capture.cc = cc;
            mLearnCaptureRing.Push(capture);
        }
        return; // while learning nothing moves and nothing steps
    }

    for (int a = 0; a < CcBindings::kNumActions; ++a) {
        if (mBindings.actionCc(a) != cc) continue;
        // Action 0 steps back and action 1 forward.
        if (mBindings.actionFires(a, v)) mNavigationRing.Push(a == 0 ? -1 : 1);
    }

    const uint32_t mode = mBindings.knobMode();
    for (int p = 0; p < CcBindings::kNumTargets; ++p) {
        if (mBindings.runtimeCc(p) != cc) continue;
        int target = p;
        if (learn::IsEffectKnobParam(p)) {
            target = effectKnobTarget(p, params);
            if (target < 0) continue;
        }
        const double x = std::clamp(params.normalized(target), 0.0, 1.0);
        learn::TakeoverStep step = learn::Takeover(mode, v, x, mBindings.takeover(p));
        if (step.write) {
            params.setNormalized(target, step.value);
            engine.onParamChange(target); // on this thread: reaches the engine now
            // Read back after the write, so the next takeover compares with what the parameter
            // actually holds, even if that differs from step.value.
            step.next.lastWritten = std::clamp(params.normalized(target), 0.0, 1.0);
        }
        // Kept under the bound entry p, not under target, which can change with the effect type.
        // It is stored even when nothing was written, since the next message continues from it.
        mBindings.setTakeover(p, step.next);
        if (step.write) {
            // The host keeps it in its project; the page is shown it at the
            // next idle tick.
            host.InformHostOfParamChangeFromProcessor(target, step.next.lastWritten, sampleOffset);
            plugin::ParamIdxValue shown;
            shown.idx = target;
            shown.value = step.value;
            mAutomationRing.Push(shown);
        }
    }
}

} // namespace orl
