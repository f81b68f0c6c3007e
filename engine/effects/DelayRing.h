#pragma once
// A delay ring that knows how far it has been written since its restart.
// Its writes run on from sample 0 one sample at a time after a restart (every
// effect writes its rings so), so the samples written since are exactly those
// below the written extent. A read beyond it is zero, as a cleared ring would
// give, and touches no memory: a ring never written stays out of memory
// however it is read, and a restart costs nothing, whatever the ring held
// before (that is never read again).
//
// Threads: the extent is the audio thread's (or processing stopped); the
// storage may be made resident from the main thread meanwhile (storage()).
#include "engine/effects/EffectMemory.h"

#include "engine/effects/EffectBase.h"

#include <cstddef>
#include <span>

namespace orl::dsp {

class DelayRing {
public:
    DelayRing() = default;
    // main thread
    explicit DelayRing(std::size_t size) : buffer_(size) {}

    // main thread, processing stopped: a new ring when the size changes (true),
    // the same storage otherwise (false); either way it reads as zero.
    bool resize(std::size_t size)
    {
        written_ = 0;
        return buffer_.resize(size);
    }

    // audio thread
    void restart() noexcept { written_ = 0; }
    void write(std::size_t i, double x) noexcept
    {
        buffer_[i] = x;
        if (i >= written_)
            written_ = i + 1;
    }
    double read(std::size_t i) const noexcept { return i < written_ ? buffer_[i] : 0.0; }

    std::size_t size() const noexcept { return buffer_.size(); }
    bool empty() const noexcept { return buffer_.empty(); }
    // How many samples from 0 on were written since the restart.
    std::size_t written() const noexcept { return written_; }
    // Any thread: the memory under the ring, to be made resident or measured.
    std::span<double> storage() noexcept { return buffer_.span(); }

private:
    ZeroedBuffer buffer_;
    std::size_t written_ = 0;
};

// An owner of rings: a reset restarts them all after clearSmallState() has
// reset everything else.
class RingOwner {
public:
    virtual ~RingOwner() = default;

protected:
    void resetRings()
    {
        clearSmallState();
        for (std::size_t k = 0; k < ringCount(); ++k)
            ring(k).restart();
    }
    void visitRings(RingVisitor& visit)
    {
        for (std::size_t k = 0; k < ringCount(); ++k)
            visit(ring(k).storage());
    }

    // Resets everything but the rings.
    virtual void clearSmallState() = 0;
    virtual std::size_t ringCount() const = 0;
    virtual DelayRing& ring(std::size_t k) = 0;
};

} // namespace orl::dsp
