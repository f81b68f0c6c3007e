#pragma once
// A voice and its parts used alone, outside a voice manager: each keeps the state the lanes
// run in lane 0 of rows of its own (the lane rows are a voice manager's arrays; see
// VoiceBank). A copy keeps its state in its own rows.
#include "engine/Filter.h"
#include "engine/Oscillator.h"
#include "engine/Voice.h"
#include "engine/VoiceFrontLanes.h"
#include "engine/VoiceTailLanes.h"

namespace orl::dsp {

struct SoloVoice : Voice {
    SoloVoice() noexcept { startLanes(tail, front, 0); }
    SoloVoice(const SoloVoice& other) noexcept : Voice(other), tail(other.tail), front(other.front)
    {
        bindLanes(tail, front, 0);
    }
    SoloVoice& operator=(const SoloVoice& other) noexcept
    {
        Voice::operator=(other);
        tail = other.tail;
        front = other.front;
        bindLanes(tail, front, 0);
        return *this;
    }

    VoiceTailLanes tail;
    VoiceFrontLanes front;
};

struct SoloOscillator : Oscillator {
    SoloOscillator() noexcept { bindLanes(lanes, 0); }
    SoloOscillator(const SoloOscillator& other) noexcept : Oscillator(other), lanes(other.lanes)
    {
        bindLanes(lanes, 0);
    }
    SoloOscillator& operator=(const SoloOscillator& other) noexcept
    {
        Oscillator::operator=(other);
        lanes = other.lanes;
        bindLanes(lanes, 0);
        return *this;
    }

    OscillatorLanes lanes;
};

struct SoloHighPassFilter : HighPassFilter {
    SoloHighPassFilter() noexcept { bindLanes(front, 0); }
    SoloHighPassFilter(const SoloHighPassFilter& other) noexcept : HighPassFilter(other), front(other.front)
    {
        bindLanes(front, 0);
    }
    SoloHighPassFilter& operator=(const SoloHighPassFilter& other) noexcept
    {
        HighPassFilter::operator=(other);
        front = other.front;
        bindLanes(front, 0);
        return *this;
    }

    VoiceFrontLanes front;
};

} // namespace orl::dsp
