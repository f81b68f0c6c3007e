#include "engine/effects/EffectsRack.h"

#include "engine/effects/EffectMemory.h"

#include <algorithm>
#include <iterator>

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

// Whether any ring of the effect is longer than `samples`.
bool RingsReachPast(EffectBase& effect, std::size_t samples)
{
    struct Longest final : RingVisitor {
        std::size_t size = 0;
        void operator()(std::span<double> ring) override { size = std::max(size, ring.size()); }
    } longest;
    effect.forEachRing(longest);
    return longest.size > samples;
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
    sounding_ = active;
    soundingType_ = t;
    changing_ = false;
    waiting_ = false;
    held_ = false;
    guarded_ = gain_ < 1.0 || feed_ < 1.0;
}

bool EffectSlot::changeType(EffectType t)
{
    type = t;
    active = resolve(t);
    const std::uint16_t b = bit(t);
    bool noted = false;
    if (awaitsResidency(t))
        noted = (residencyRequests_.fetch_or(b, std::memory_order_relaxed) & b) == 0;
    // The instance that still sounds is reset once it has faded out.
    if (active != nullptr && active != sounding_)
        active->reset();
    if (sounding_ == nullptr || sounding_ == &arpeggiator) {
        switchOver(true);
    } else {
        changing_ = true;
        guarded_ = true;
    }
    return noted;
}

void EffectSlot::startOver()
{
    if (changing_)
        return;
    if (sounding_ == nullptr || sounding_ == &arpeggiator) {
        resetActive();
        return;
    }
    changing_ = true;
    guarded_ = true;
}

void EffectSlot::switchOver(bool fadeIn) noexcept
{
    const bool ranBefore = sounding_ == active;
    changing_ = false;
    sounding_ = active;
    soundingType_ = type;
    restarted();
    waiting_ = false;
    gain_ = 1.0;
    feed_ = 1.0;
    guarded_ = false;
    if (sounding_ == nullptr)
        return;
    if (ranBefore)
        sounding_->reset();
    if (awaitsResidency(type)) {
        waiting_ = true;
        guarded_ = true;
        reach_ = lead_;
    }
    if (fadeIn)
        startFresh();
}

void EffectSlot::startFresh() noexcept
{
    gain_ = 0.0;
    feed_ = 0.0;
    guarded_ = true;
}

int EffectSlot::makeResident(EffectType t)
{
    EffectBase* e = resolve(t);
    if (e == nullptr)
        return 0;
    const int error = makeEffectResident(*e);
    noteResident(bit(t));
    residencyRequests_.fetch_and(static_cast<std::uint16_t>(~bit(t)), std::memory_order_relaxed);
    return error;
}

int EffectSlot::makeStartsResident(std::size_t samples)
{
    int error = 0;
    for (EffectType t : kMemberOrder)
        if (EffectBase* e = resolve(t))
            if (const int err = makeEffectStartResident(*e, samples); error == 0)
                error = err;
    return error;
}

void EffectSlot::prepare(double sampleRate)
{
    active = resolve(type);
    for (EffectType t : kMemberOrder)
        if (EffectBase* e = resolve(t))
            e->prepare(sampleRate);
    const double rate = effectRate(sampleRate);
    lead_ = EffectsRack::startLeadSamples(rate);
    fadeStep_ = 1.0 / std::max(1.0, std::ceil(rate * kFadeSeconds));
    longTypes_ = 0;
    for (EffectType t : kMemberOrder)
        if (RingsReachPast(*resolve(t), lead_))
            longTypes_ |= bit(t);
    if (changing_)
        switchOver(false);
    sounding_ = active;
    soundingType_ = type;
    restarted();
}

void EffectSlot::reset()
{
    for (EffectType t : kMemberOrder)
        if (EffectBase* e = resolve(t))
            e->reset();
    if (changing_)
        switchOver(false);
    restarted();
    sounds();
}

void EffectSlot::resetActive()
{
    if (changing_)
        switchOver(false);
    if (active != nullptr)
        active->reset();
    restarted();
    sounds();
}

void EffectSlot::sounds() noexcept
{
    gain_ = 1.0;
    feed_ = 1.0;
    guarded_ = waiting_;
}

void EffectSlot::beginBlock(bool mayHold) noexcept
{
    mayHold_ = mayHold;
    if (!waiting_)
        return;
    const std::uint16_t b = bit(soundingType_);
    if ((resident_.load(std::memory_order_acquire) & b) != 0) {
        waiting_ = false;
    } else {
        const std::uint64_t front = front_.load(std::memory_order_acquire);
        reach_ = ((front >> kFrontBits) & b) != 0 ? std::max<std::size_t>(lead_, front & kFrontMask) : lead_;
        if (!held_ || ran_ >= reach_)
            return;
    }
    // A stopped effect starts over from its rings' starts, its input fading
    // in; one a change leaves is not started again.
    if (held_ && !changing_) {
        sounding_->reset();
        restarted();
        startFresh();
    }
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
    if (sounding_ == nullptr)
        return;
    if (!guarded_) {
        sounding_->process(l, r);
        return;
    }
    processGuarded(l, r);
}

void EffectSlot::processGuarded(double& l, double& r)
{
    // What a change fades out is gone: the chosen effect comes in.
    if (changing_ && (gain_ <= 0.0 || held_)) {
        switchOver(true);
        if (sounding_ == nullptr)
            return;
    }
    const bool hold = waiting_ && mayHold_;
    // Stopped: the input goes on as through an empty slot, so the slots after
    // this one, and the instrument, keep sounding.
    if (hold && ran_ >= reach_) {
        held_ = true;
        return;
    }
    const double inL = l;
    const double inR = r;
    // An effect started from silence gets its input gradually: a step into
    // it would come out again as a step, at once or as late as its lines.
    feed_ = std::min(1.0, feed_ + fadeStep_);
    l *= feed_;
    r *= feed_;
    sounding_->process(l, r);
    if (waiting_)
        ++ran_;
    if (changing_) {
        gain_ -= fadeStep_;
        // Rounding must not leave a last sample of the effect before.
        if (gain_ < 0.5 * fadeStep_)
            gain_ = 0.0;
    } else {
        gain_ = std::min(1.0, gain_ + fadeStep_);
    }
    // All input by the time the lead runs out.
    if (hold)
        gain_ = std::min(gain_, static_cast<double>(reach_ - ran_) * fadeStep_);
    // Exactly the effect at gain and feed 1, exactly the input at gain 0.
    const double dry = 1.0 - gain_ * feed_;
    l = gain_ * l + dry * inL;
    r = gain_ * r + dry * inR;
    guarded_ = changing_ || waiting_ || gain_ < 1.0 || feed_ < 1.0;
}

void EffectsRack::prepare(double sampleRate)
{
    for (EffectSlot& slot : slots)
        slot.prepare(sampleRate);
    // Written only when it changes: the residency worker reads it meanwhile.
    if (sampleRate != preparedRate_) {
        newRate_ = true;
        for (EffectSlot& slot : slots)
            slot.forgetResidency();
        preparedRate_ = sampleRate;
    }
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
    for (EffectSlot& slot : slots)
        if (const int e = slot.makeStartsResident(startLeadSamples(effectRate(preparedRate_))); error == 0)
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

void EffectsRack::startOverActive()
{
    for (EffectSlot& slot : slots)
        slot.startOver();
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

void EffectsRack::changeSlotType(int slot, EffectType t)
{
    if (validSlot(slot) && slots[static_cast<std::size_t>(slot)].changeType(t) && bell_ != nullptr)
        bell_->ring();
}

int EffectsRack::makeResident(int slot, EffectType t)
{
    return validSlot(slot) ? slots[static_cast<std::size_t>(slot)].makeResident(t) : 0;
}

int EffectsRack::makeRequestedResident(bool* served)
{
    // Every slot's noted instances at once: a long ring in one slot must not
    // hold back the front of a ring in another, which its writes would reach.
    std::array<std::uint16_t, kSlotCount> requests{};
    std::array<EffectBase*, kSlotCount * std::size(kMemberOrder)> chosen{};
    std::size_t count = 0;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        requests[i] = slots[i].takeResidencyRequests();
        for (EffectType t : kMemberOrder)
            if ((requests[i] & EffectSlot::bit(t)) != 0)
                chosen[count++] = slots[i].resolve(t);
    }
    if (served != nullptr)
        *served = count > 0;
    if (count == 0)
        return 0;
    // Each window's end tells the waiting slots how far they may run.
    struct Front final : ResidentFront {
        std::array<EffectSlot, kSlotCount>* slots = nullptr;
        const std::array<std::uint16_t, kSlotCount>* requests = nullptr;
        void reached(std::size_t samples) noexcept override
        {
            for (std::size_t i = 0; i < slots->size(); ++i)
                if ((*requests)[i] != 0)
                    (*slots)[i].noteResidentFront((*requests)[i], samples);
        }
    } front;
    front.slots = &slots;
    front.requests = &requests;
    const std::size_t lead = startLeadSamples(effectRate(preparedRate_));
    // The rings' starts are resident since the set-up at this rate.
    const int error = makeEffectsResident({chosen.data(), count}, lead, newRate_ ? 0 : lead, &front);
    // After an error too: a slot must not wait for what cannot come.
    for (std::size_t i = 0; i < slots.size(); ++i) {
        slots[i].noteResident(requests[i]);
        slots[i].noteResidentFront(0, 0);
    }
    return error;
}

bool EffectsRack::residencyRequested() const noexcept
{
    return std::any_of(slots.begin(), slots.end(), [](const EffectSlot& s) { return s.residencyRequested(); });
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
        if (!bypassed[i] && slots[i].sounding() != nullptr)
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

void EffectsRack::beginBlock(bool mayHold)
{
    const std::uint32_t pending = requests_.exchange(0, std::memory_order_acquire);
    if ((pending & kRequestReset) != 0)
        reset();
    else if ((pending & kRequestResetActive) != 0)
        startOverActive();
    for (EffectSlot& slot : slots)
        slot.beginBlock(mayHold);
}

} // namespace orl::dsp
