#pragma once
// The sound memory of the effects: their delay lines and rings.
// ZeroedBuffer is a block of doubles that starts at zero without being written:
// it is mapped straight from the system, so its pages become resident only
// where something is written, and an effect that is never used costs address
// space, not memory; makeResident() supplies its pages ahead of their first
// writes without writing them. The rings over it (DelayRing) are never
// cleared: what they hold from before their restart is never read.
#include <cstddef>
#include <cstdint>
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

class EffectBase;

// main thread, while the audio thread may run the effect: makes every ring of
// the effect resident (ZeroedBuffer::makeResident); 0, or the first error.
int makeEffectResident(EffectBase& effect) noexcept;
// The same for the first `samples` of every ring only: what a ring writes
// first after its restart. 0, or the first error.
int makeEffectStartResident(EffectBase& effect, std::size_t samples) noexcept;
// Told how far from their starts the rings of the effects being made resident
// are resident so far (makeEffectsResident()).
class ResidentFront {
public:
    virtual ~ResidentFront() = default;
    // The first `samples` of every ring are resident.
    virtual void reached(std::size_t samples) noexcept = 0;
};

// main thread, while the audio thread may run the effects, their rings written
// from their starts: makes every ring of every effect resident front first,
// `window` samples of each ring at a time, every ring's window before any
// ring's next one, so that the resident part of every ring grows at the same
// pace however long the rings before it are. The first `from` samples of
// every ring are resident already; `front` (may be null) is told after each
// window. 0, or the first error (which ends the work).
int makeEffectsResident(std::span<EffectBase* const> effects, std::size_t window, std::size_t from = 0,
                        ResidentFront* front = nullptr) noexcept;

} // namespace orl::dsp
