#pragma once
// A voice manager's voices and the lane rows that hold part of their state, lane i for
// voice i (Voice::bindLanes()). A copy binds its voices to its own rows. Audio-thread state
// of the voice manager.
#include "engine/Voice.h"
#include "engine/VoiceFrontLanes.h"
#include "engine/VoiceTailLanes.h"

#include <array>
#include <cstddef>

namespace orl::dsp {

class VoiceBank {
public:
    static constexpr int kVoices = LadderLanes::kLanes;

    VoiceBank() noexcept
    {
        for (int i = 0; i < kVoices; ++i)
            voices_[static_cast<std::size_t>(i)].startLanes(tail, front, i);
    }
    VoiceBank(const VoiceBank& other) noexcept { *this = other; }
    VoiceBank& operator=(const VoiceBank& other) noexcept
    {
        tail = other.tail;
        front = other.front;
        for (int i = 0; i < kVoices; ++i) {
            const auto u = static_cast<std::size_t>(i);
            voices_[u] = other.voices_[u];
            voices_[u].bindLanes(tail, front, i);
        }
        return *this;
    }

    Voice& operator[](std::size_t i) noexcept { return voices_[i]; }
    const Voice& operator[](std::size_t i) const noexcept { return voices_[i]; }
    auto begin() noexcept { return voices_.begin(); }
    auto end() noexcept { return voices_.end(); }
    auto begin() const noexcept { return voices_.begin(); }
    auto end() const noexcept { return voices_.end(); }
    static constexpr std::size_t size() noexcept { return kVoices; }

    // The rows the lanes run, which are also where the voices keep the state those run,
    // whether or not the lanes run it (Voice::bindLanes()).
    VoiceTailLanes tail;
    VoiceFrontLanes front;

private:
    std::array<Voice, kVoices> voices_;
};

} // namespace orl::dsp
