/*
 * Stands in for an instrument in tests: it applies parameter writes at once and logs them in the
 * same list as the note, effect and mute requests, so a test can check both the resulting values
 * and the order of calls. The constructor fills every slot before any access. Writes through the
 * PatchTarget interface are logged, while the two capitalised helpers reach the parameters without
 * leaving a trace.
 */
#pragma once
// A patch target with the instrument's 189 sound parameters reduced to simple
// kinds (a few enumerations where the document's rules depend on them, a
// stepped one, the rest linear 0..1 with default 0.25) that records every
// call in order.
#include <array>
#include <memory>
#include <vector>

#include "library/PatchTarget.h"

namespace orl::test {

class ToyInstrument final : public preset::PatchTarget {
public:
    static constexpr int kParams = 189;
    static constexpr int kKeyMode = 3;
    static constexpr int kAssignMode = 7;
    static constexpr int kStepped = 8; // 0..10 in steps of 2.5
    static constexpr int kFxLock = 162;
    static constexpr int kFx1Type = 117;
    static constexpr double kDefault = 0.25;

    struct Call {
        enum Kind { Set, NotesOff, EffectsReset, Mute } kind;
        // Stays -1 for calls that concern no parameter; a Mute carries its seconds in value.
        int paramIdx = -1;
        double value = 0.0;
    };

    ToyInstrument()
    {
        for (int i = 0; i < kParams; ++i) {
            auto& p = params[static_cast<size_t>(i)];
            p = std::make_unique<plugin::IParam>();
            switch (i) {
            case kKeyMode: p->InitEnum("Key Mode", 0, {"Whole", "Split-2", "Split-1", "Dual"}); break;
            // Default 3 is Poly-1, counting the names from zero.
            case kAssignMode: p->InitEnum("Assign Mode", 3, {"Solo", "Unison-1", "Unison-2", "Poly-1", "Poly-2"}); break;
            // Gives five positions, 0, 2.5, 5, 7.5 and 10, so neighbours lie a quarter of the
            // range apart.
            case kStepped: p->InitDouble("Stepped", 0.0, 0.0, 10.0, 2.5, "", plugin::IParam::kFlagStepped); break;
            case kFxLock: p->InitEnum("FX Chain Lock", 0, {"Off", "On"}); break;
            case 182: case 184: case 186: case 188: p->InitEnum("Sync Div", 8, 22); break;
            default: p->InitDouble("Plain", kDefault, 0.0, 1.0, 0.0); break;
            }
        }
    }

    int paramCount() const override { return kParams; }
    const plugin::IParam* param(int idx) const override
    {
        return idx >= 0 && idx < kParams ? params[static_cast<size_t>(idx)].get() : nullptr;
    }
    void setParamFromMainThread(int idx, double normalized) override
    {
        if (idx >= 0 && idx < kParams) params[static_cast<size_t>(idx)]->SetNormalized(normalized);
        // Logged even when the index is out of range and nothing was set, with the value as passed
        // in, before any stepping by the parameter.
        calls.push_back({Call::Set, idx, normalized});
    }
    void requestAllNotesOff() override { calls.push_back({Call::NotesOff}); }
    void requestEffectsResetActive() override { calls.push_back({Call::EffectsReset}); }
    int requestSwapMute(double seconds) override
    {
        calls.push_back({Call::Mute, -1, seconds});
        // Answers in samples at a fixed 48 kHz, fractions cut off: 0.5 seconds gives 24000.
        return static_cast<int>(seconds * 48000.0);
    }

    // Neither helper checks the index, so callers must keep it within 0..188.
    double Normalized(int idx) const { return params[static_cast<size_t>(idx)]->GetNormalized(); }
    void SetNormalized(int idx, double v) { params[static_cast<size_t>(idx)]->SetNormalized(v); }

    std::array<std::unique_ptr<plugin::IParam>, kParams> params;
    std::vector<Call> calls;
};

} // namespace orl::test
