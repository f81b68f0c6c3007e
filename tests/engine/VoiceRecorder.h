#pragma once
// Drives one VoiceManager and records what each key action did to the voices, so that
// assign-mode tests read as intent:
//
//   VoiceRecorder r(kPoly1, 8);
//   r.press(60);
//   EXPECT_EQ(r.started(), Voices({0}));
//   EXPECT_EQ(r.voicesOn(60), Voices({0}));
//
// A voice "started" when its start stamp moved, "released" when its gate closed (key up,
// trim, steal of a gated voice). "retriggered" voices restarted their VCA envelope;
// the others moved legato.
#include "engine/VoiceManager.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace orl::test {

using Voices = std::vector<int>;

inline constexpr int kSolo = 0;
inline constexpr int kUnison1 = 1;
inline constexpr int kUnison2 = 2;
inline constexpr int kPoly1 = 3;
inline constexpr int kPoly2 = 4;

class VoiceRecorder {
public:
    explicit VoiceRecorder(int assignMode, int activeVoices = 8, bool lowerLayer = false)
        : vm_(std::make_unique<dsp::VoiceManager>())
    {
        vm_->lowerLayer = lowerLayer;
        vm_->prepare(48000.0);
        vm_->assignMode = static_cast<dsp::AssignMode>(assignMode);
        vm_->setActiveVoiceCount(activeVoices);
        vm_->setVCALevel(1.0);
        vm_->setVCFBaseCutoff(4000.0);
        vm_->for_each_env2([](dsp::ADSR& e) { e.setRelease(50.0); });
    }

    dsp::VoiceManager& vm() { return *vm_; }

    // With ENV Reset on (the default) every new key restarts the envelopes, legato or not.
    void setEnvelopeReset(bool on)
    {
        vm_->for_each_env1([on](dsp::ADSR& e) { e.setResetMode(on); });
        vm_->for_each_env1_vcf([on](dsp::ADSR& e) { e.setResetMode(on); });
        vm_->for_each_env2([on](dsp::ADSR& e) { e.setResetMode(on); });
    }
    const dsp::Voice& voice(int v) const { return vm_->voices[static_cast<std::size_t>(v)]; }

    void press(int note, double velocity = 0.8)
    {
        record([&] { vm_->noteOn(note, velocity); });
    }
    void lift(int note)
    {
        record([&] { vm_->noteOff(note); });
    }
    void pedal(bool down)
    {
        record([&] { vm_->setDamperPedal(down); });
    }
    void hold(int mode)
    {
        record([&] { vm_->setHoldMode(static_cast<dsp::HoldMode>(mode)); });
    }
    void allOff()
    {
        record([&] { vm_->allNotesOff(); });
    }
    // Renders n samples; voices that finish their release become free.
    void run(int samples)
    {
        for (int i = 0; i < samples; ++i)
            vm_->process(0.0);
    }

    const Voices& started() const { return started_; }
    const Voices& released() const { return released_; }
    // Of the voices started by the last action, those whose envelopes restarted.
    Voices retriggered() const
    {
        Voices out;
        for (int v : started_) {
            const auto stage = voice(v).env2.stage();
            if (stage == dsp::ADSR::Attack || stage == dsp::ADSR::Damp)
                out.push_back(v);
        }
        return out;
    }

    // Gated voices holding a note.
    Voices voicesOn(int note) const
    {
        Voices out;
        for (int v = 0; v < dsp::VoiceManager::kMaxVoices; ++v)
            if (vm_->gated[static_cast<std::size_t>(v)] && vm_->voiceNote[static_cast<std::size_t>(v)] == note)
                out.push_back(v);
        return out;
    }
    // Voices still sounding, gated or not.
    Voices sounding() const
    {
        Voices out;
        for (int v = 0; v < dsp::VoiceManager::kMaxVoices; ++v)
            if (voice(v).isActive())
                out.push_back(v);
        return out;
    }
    Voices sustainedVoices() const
    {
        Voices out;
        for (int v = 0; v < dsp::VoiceManager::kMaxVoices; ++v)
            if (vm_->sustained[static_cast<std::size_t>(v)] && voice(v).isActive())
                out.push_back(v);
        return out;
    }

    // "60:{0,1} 64:{2}" of the gated voices, for failure messages.
    std::string describe() const
    {
        std::ostringstream os;
        for (int v = 0; v < dsp::VoiceManager::kMaxVoices; ++v) {
            const auto u = static_cast<std::size_t>(v);
            if (vm_->gated[u])
                os << v << "->" << vm_->voiceNote[u] << ' ';
        }
        return os.str();
    }

private:
    template <class F>
    void record(F&& action)
    {
        const auto stamps = vm_->voiceStamp;
        const auto gates = vm_->gated;
        action();
        started_.clear();
        released_.clear();
        for (int v = 0; v < dsp::VoiceManager::kMaxVoices; ++v) {
            const auto u = static_cast<std::size_t>(v);
            if (vm_->voiceStamp[u] != stamps[u])
                started_.push_back(v);
            else if (gates[u] && !vm_->gated[u])
                released_.push_back(v);
        }
    }

    std::unique_ptr<dsp::VoiceManager> vm_;
    Voices started_;
    Voices released_;
};

} // namespace orl::test
