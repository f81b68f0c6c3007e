#pragma once
// The sound memory of the effects: their delay lines and rings.
// ZeroedBuffer is a block of doubles that starts at zero without being written:
// it is mapped straight from the system, so its pages become resident only
// where something is written, and an effect that is never used costs address
// space, not memory; makeResident() supplies its pages ahead of their first
// writes without writing them. RingClearer zeroes an effect's rings again, at
// once or a bounded number of bytes per call, and only those written since
// their last clear: memory that was never written is never touched (it reads
// as zero already).
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>

namespace orl::dsp {

class ZeroedBuffer {
public:
    ZeroedBuffer() = default;
    // main thread
    explicit ZeroedBuffer(std::size_t size) { resize(size); }
    ~ZeroedBuffer() { release(); }
    ZeroedBuffer(const ZeroedBuffer&) = delete;
    ZeroedBuffer& operator=(const ZeroedBuffer&) = delete;
    ZeroedBuffer(ZeroedBuffer&& other) noexcept { swap(other); }
    ZeroedBuffer& operator=(ZeroedBuffer&& other) noexcept
    {
        ZeroedBuffer gone(std::move(other));
        swap(gone);
        return *this;
    }

    // main thread: a new block, all zero, when the size changes (true); the
    // same block with its contents otherwise (false).
    bool resize(std::size_t size);

    double* data() noexcept { return data_; }
    const double* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    double& operator[](std::size_t i) noexcept { return data_[i]; }
    const double& operator[](std::size_t i) const noexcept { return data_[i]; }
    std::span<double> span() noexcept { return {data_, size_}; }

    // main thread, while the audio thread may use the block: makes the pages
    // under part (some or all of a block) resident and writable without
    // changing what they hold, so that the first writes take no page fault
    // (nor the slower first access of a virtual machine's shadow page tables).
    // Returns 0, or the system's error (EINVAL: a kernel without the call; the
    // pages then fault in at their first write, as they would have).
    static int makeResident(std::span<const double> part) noexcept;

private:
    // Reads one byte of every page of the whole pages at begin.
    static void touchPages(const unsigned char* begin, std::size_t bytes, std::size_t page) noexcept;
    void release() noexcept;
    void swap(ZeroedBuffer& other) noexcept
    {
        std::swap(mapping_, other.mapping_);
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(mappedBytes_, other.mappedBytes_);
    }

    void* mapping_ = nullptr;
    double* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mappedBytes_ = 0;
};

// Zeroes rings 0..count-1 of an owner, given by ringAt(k) -> std::span<double>.
// The owner marks the rings written from process() and calls begin() for each
// reset; step() then clears up to a number of bytes and reports what is left.
class RingClearer {
public:
    // audio thread: something was written into the rings.
    void markWritten() noexcept { written_ = true; }
    // The rings are known to be zero (fresh memory): nothing to clear.
    void markClean() noexcept
    {
        written_ = false;
        count_ = 0;
        ring_ = 0;
        offset_ = 0;
        remaining_ = 0;
    }

    template <class RingAt>
    void begin(std::size_t count, RingAt&& ringAt) noexcept
    {
        // A clear cut short and not written since goes on where it stopped:
        // what it cleared is still clean.
        if (!written_ && remaining_ > 0)
            return;
        const bool clear = written_;
        count_ = clear ? count : 0;
        ring_ = 0;
        offset_ = 0;
        remaining_ = 0;
        for (std::size_t k = 0; k < count_; ++k)
            remaining_ += ringAt(k).size();
        written_ = false;
    }

    // Clears at once what begin() would start to clear.
    template <class RingAt>
    void clearNow(std::size_t count, RingAt&& ringAt) noexcept
    {
        begin(count, ringAt);
        step(std::numeric_limits<std::size_t>::max(), ringAt);
    }

    // Zeroes up to maxBytes more (whole samples); returns the bytes still to clear.
    template <class RingAt>
    std::size_t step(std::size_t maxBytes, RingAt&& ringAt) noexcept
    {
        std::size_t budget = maxBytes / sizeof(double);
        while (ring_ < count_ && budget > 0) {
            const std::span<double> r = ringAt(ring_);
            const std::size_t n = budget < r.size() - offset_ ? budget : r.size() - offset_;
            zero(r.data() + offset_, n);
            budget -= n;
            offset_ += n;
            remaining_ -= n;
            if (offset_ == r.size()) {
                ++ring_;
                offset_ = 0;
            }
        }
        // Empty rings at the end count as cleared.
        while (ring_ < count_ && ringAt(ring_).empty())
            ++ring_;
        return remainingBytes();
    }

    std::size_t remainingBytes() const noexcept { return remaining_ * sizeof(double); }
    bool clearing() const noexcept { return remaining_ > 0; }

private:
    static void zero(double* p, std::size_t n) noexcept;

    bool written_ = false;
    std::size_t count_ = 0;
    std::size_t ring_ = 0;
    std::size_t offset_ = 0;
    std::size_t remaining_ = 0; // doubles
};

class EffectBase;

// main thread, while the audio thread may run the effect: makes every ring of
// the effect resident (ZeroedBuffer::makeResident); 0, or the first error.
int makeEffectResident(EffectBase& effect) noexcept;

// An owner of rings: resets clear them through one RingClearer, at once or in
// pieces, after clearSmallState() has reset everything else.
class RingOwner {
public:
    virtual ~RingOwner() = default;

protected:
    void clearRingsNow()
    {
        clearSmallState();
        clearer_.clearNow(ringCount(), [this](std::size_t k) { return ring(k); });
    }
    void startClearingRings()
    {
        clearSmallState();
        clearer_.begin(ringCount(), [this](std::size_t k) { return ring(k); });
    }
    std::size_t continueClearingRings(std::size_t maxBytes)
    {
        return clearer_.step(maxBytes, [this](std::size_t k) { return ring(k); });
    }
    template <class Visit>
    void visitRings(Visit&& visit)
    {
        for (std::size_t k = 0; k < ringCount(); ++k)
            visit(ring(k));
    }

    // Resets everything but the rings.
    virtual void clearSmallState() = 0;
    virtual std::size_t ringCount() const = 0;
    virtual std::span<double> ring(std::size_t k) = 0;

    // process() marks it written.
    RingClearer clearer_;
};

} // namespace orl::dsp
