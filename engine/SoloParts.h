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

// A part of a voice that keeps its lane state in one set of rows (bindLanes(rows, lane), and
// startLanes() where a new part gives its lane start values).
template <class Part, class Rows>
struct SoloPart : Part {
    SoloPart() noexcept
    {
        if constexpr (requires(Part& part) { part.startLanes(rows, 0); })
            Part::startLanes(rows, 0);
        else
            Part::bindLanes(rows, 0);
    }
    SoloPart(const SoloPart& other) noexcept : Part(other), rows(other.rows) { Part::bindLanes(rows, 0); }
    SoloPart& operator=(const SoloPart& other) noexcept
    {
        Part::operator=(other);
        rows = other.rows;
        Part::bindLanes(rows, 0);
        return *this;
    }

    Rows rows;
};

using SoloOscillator = SoloPart<Oscillator, OscillatorLanes>;
using SoloHighPassFilter = SoloPart<HighPassFilter, VoiceFrontLanes>;
using SoloLadder = SoloPart<LadderLPF, VoiceTailLanes>;

} // namespace orl::dsp
