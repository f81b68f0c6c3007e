#include "engine/effects/EffectsRack.h"

#include "engine/effects/EffectMemory.h"

namespace orl::dsp {

namespace {

// Member order of the slot's instances; prepare and reset walk it.
constexpr EffectType kMemberOrder[] = {
    EffectType::DigitalChorus, EffectType::SynthChorus, EffectType::StudioChorus, EffectType::Delay,
    EffectType::Phaser, EffectType::Flanger, EffectType::EQ, EffectType::Compressor,
    EffectType::Distortion, EffectType::Reverb, EffectType::PitchChorus, EffectType::Arpeggiator,
};

bool validSlot(int slot)
{
    return slot >= 0 && slot < EffectsRack::kSlotCount;
}

} // namespace

EffectBase* EffectSlot::resolve(EffectType t)
{
    switch (t) {
    case EffectType::SynthChorus:
        return &synthChorus;
    case EffectType::StudioChorus:
        return &studioChorus;
    case EffectType::DigitalChorus:
        return &digitalChorus;
    case EffectType::Delay:
        return &delay;
    case EffectType::Phaser:
        return &phaser;
    case EffectType::Flanger:
        return &flanger;
    case EffectType::EQ:
        return &eq;
    case EffectType::Compressor:
        return &compressor;
    case EffectType::Distortion:
        return &distortion;
    case EffectType::Reverb:
        return &reverb;
    case EffectType::PitchChorus:
        return &pitchChorus;
    case EffectType::Arpeggiator:
        return &arpeggiator;
    default:
        return nullptr;
    }
}

void EffectSlot::setType(EffectType t)
{
    type = t;
    active = resolve(t);
}

int EffectSlot::makeResident(EffectType t)
{
    struct Resident final : RingVisitor {
        int error = 0;
        void operator()(std::span<double> ring) override
        {
            if (error == 0)
                error = ZeroedBuffer::makeResident(ring);
        }
    } resident;
    if (EffectBase* e = resolve(t))
        e->forEachRing(resident);
    return resident.error;
}

void EffectSlot::prepare(double sampleRate)
{
    active = resolve(type);
    for (EffectType t : kMemberOrder)
        if (EffectBase* e = resolve(t))
            e->prepare(sampleRate);
    clearingMask_ = 0;
}

void EffectSlot::reset()
{
    for (EffectType t : kMemberOrder)
        if (EffectBase* e = resolve(t))
            e->reset();
    clearingMask_ = 0;
}

void EffectSlot::resetActive()
{
    if (active == nullptr)
        return;
    active->beginResetForUse();
    if (active->clearStep(0) > 0)
        clearingMask_ |= bit(type);
    else
        clearingMask_ &= static_cast<std::uint16_t>(~bit(type));
}

void EffectSlot::beginResetAll()
{
    clearingMask_ = 0;
    for (EffectType t : kMemberOrder) {
        if (EffectBase* e = resolve(t)) {
            e->beginReset();
            if (e->clearStep(0) > 0)
                clearingMask_ |= bit(t);
        }
    }
}

bool EffectSlot::clearOne(EffectType t, std::size_t& budget)
{
    EffectBase* e = resolve(t);
    if (e == nullptr) {
        clearingMask_ &= static_cast<std::uint16_t>(~bit(t));
        return true;
    }
    const std::size_t before = e->clearStep(0);
    const std::size_t after = e->clearStep(budget);
    const std::size_t spent = before > after ? before - after : 0;
    budget -= spent < budget ? spent : budget;
    if (after == 0) {
        clearingMask_ &= static_cast<std::uint16_t>(~bit(t));
        return true;
    }
    return false;
}

void EffectSlot::continueClear(std::size_t& budget)
{
    if (clearingMask_ == 0)
        return;
    // The audible instance first, so the slot sounds again as soon as possible.
    if (active != nullptr && (clearingMask_ & bit(type)) != 0)
        if (!clearOne(type, budget))
            return;
    for (EffectType t : kMemberOrder) {
        if (budget == 0)
            return;
        if ((clearingMask_ & bit(t)) != 0 && !clearOne(t, budget))
            return;
    }
}

bool EffectSlot::clearing() const noexcept
{
    return active != nullptr && (clearingMask_ & bit(type)) != 0;
}

void EffectSlot::setParam(int p, double v)
{
    if (p < 0 || p >= kEffectKnobCount || active == nullptr)
        return;
    active->setParam(p, v);
}

void EffectSlot::setTempo(double bpm)
{
    if (active != nullptr)
        active->setTempo(bpm);
}

void EffectSlot::process(double& l, double& r)
{
    if (active == nullptr)
        return;
    if (clearing()) {
        // Half-cleared state must not be heard.
        l = 0.0;
        r = 0.0;
        return;
    }
    active->process(l, r);
}

void EffectsRack::prepare(double sampleRate)
{
    for (EffectSlot& slot : slots)
        slot.prepare(sampleRate);
    newRate_ = newRate_ || sampleRate != preparedRate_;
    preparedRate_ = sampleRate;
}

int EffectsRack::makeSelectedResident()
{
    if (!newRate_)
        return 0;
    newRate_ = false;
    int error = 0;
    for (EffectSlot& slot : slots)
        if (const int e = slot.makeResident(slot.type); error == 0)
            error = e;
    return error;
}

void EffectsRack::reset()
{
    for (EffectSlot& slot : slots)
        slot.reset();
}

void EffectsRack::resetActive()
{
    for (EffectSlot& slot : slots)
        slot.resetActive();
}

void EffectsRack::resetSlot(int slot)
{
    if (validSlot(slot))
        slots[static_cast<std::size_t>(slot)].resetActive();
}

void EffectsRack::setSlotType(int slot, EffectType t)
{
    if (validSlot(slot))
        slots[static_cast<std::size_t>(slot)].setType(t);
}

int EffectsRack::makeResident(int slot, EffectType t)
{
    return validSlot(slot) ? slots[static_cast<std::size_t>(slot)].makeResident(t) : 0;
}

void EffectsRack::setSlotParam(int slot, int p, double v)
{
    if (!validSlot(slot) || p < 0 || p >= kEffectKnobCount)
        return;
    slots[static_cast<std::size_t>(slot)].setParam(p, v);
}

void EffectsRack::reapplyAllParams(int slot, const std::array<double, kEffectKnobCount>& values)
{
    if (!validSlot(slot))
        return;
    EffectSlot& s = slots[static_cast<std::size_t>(slot)];
    if (s.active == nullptr)
        return;
    for (int p = 0; p < kEffectKnobCount; ++p)
        s.active->setParam(p, values[static_cast<std::size_t>(p)]);
}

void EffectsRack::setSlotBypassed(int slot, bool on)
{
    if (!validSlot(slot))
        return;
    const auto i = static_cast<std::size_t>(slot);
    // Entering bypass clears the effect, so leaving it starts from silence.
    if (on && !bypassed[i])
        slots[i].resetActive();
    bypassed[i] = on;
}

bool EffectsRack::slotBypassed(int slot) const
{
    return validSlot(slot) && bypassed[static_cast<std::size_t>(slot)];
}

void EffectsRack::setTempo(double bpm)
{
    for (EffectSlot& slot : slots)
        slot.setTempo(bpm);
}

void EffectsRack::process(double& left, double& right)
{
    // Empty slots cost one test each, so an empty rack costs next to nothing.
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (!bypassed[i] && slots[i].active != nullptr)
            slots[i].process(left, right);
}

Arpeggiator* EffectsRack::activeArpeggiator()
{
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (!bypassed[i] && slots[i].type == EffectType::Arpeggiator)
            return &slots[i].arpeggiator;
    return nullptr;
}

void EffectsRack::requestReset()
{
    requests_.fetch_or(kRequestReset, std::memory_order_release);
}

void EffectsRack::requestResetActive()
{
    requests_.fetch_or(kRequestResetActive, std::memory_order_release);
}

void EffectsRack::beginBlock(int nFrames)
{
    const std::uint32_t pending = requests_.exchange(0, std::memory_order_acquire);
    if ((pending & kRequestReset) != 0) {
        for (EffectSlot& slot : slots)
            slot.beginResetAll();
    } else if ((pending & kRequestResetActive) != 0) {
        resetActive();
    }

    std::size_t budget = static_cast<std::size_t>(nFrames > 0 ? nFrames : 1) * kClearBytesPerFrame;
    for (EffectSlot& slot : slots)
        slot.continueClear(budget);
}

} // namespace orl::dsp
