#pragma once
// Fixed-capacity lock-free ring for exactly one producer thread and one
// consumer thread. Built on capacity + 1 slots: one slot always stays empty.
// Push and Pop never allocate and never block; a full ring refuses the push.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace plugin {

// Record of the rings that carry parameter changes between threads.
struct ParamIdxValue {
    int32_t idx = 0;
    double value = 0.0;
};

template <class T>
class IPluginQueue {
    static_assert(std::is_trivially_copyable_v<T>, "ring records are plain and trivially copyable");

public:
    // Allocates once, here; never resized while in use.
    explicit IPluginQueue(int capacity)
        : mSlotCount(static_cast<std::size_t>(capacity > 0 ? capacity : 0) + 1), mSlots(new T[mSlotCount]())
    {
    }
    IPluginQueue(const IPluginQueue&) = delete;
    IPluginQueue& operator=(const IPluginQueue&) = delete;

    // Producer thread: real-time safe. False (nothing stored) when full.
    bool Push(const T& item)
    {
        const std::size_t write = mWrite.load(std::memory_order_relaxed);
        const std::size_t next = write + 1 == mSlotCount ? 0 : write + 1;
        if (next == mRead.load(std::memory_order_acquire)) return false;
        mSlots[write] = item;
        mWrite.store(next, std::memory_order_release);
        return true;
    }

    // Consumer thread: real-time safe. False when empty.
    bool Pop(T& item)
    {
        const std::size_t read = mRead.load(std::memory_order_relaxed);
        if (read == mWrite.load(std::memory_order_acquire)) return false;
        item = mSlots[read];
        mRead.store(read + 1 == mSlotCount ? 0 : read + 1, std::memory_order_release);
        return true;
    }

    // Either thread: items queued (exact on the consumer's side, a lower
    // bound seen from the producer).
    std::size_t Available() const
    {
        const std::size_t write = mWrite.load(std::memory_order_acquire);
        const std::size_t read = mRead.load(std::memory_order_acquire);
        return write >= read ? write - read : write - read + mSlotCount;
    }

    std::size_t Capacity() const { return mSlotCount - 1; }

private:
    const std::size_t mSlotCount;
    std::unique_ptr<T[]> mSlots;
    // Separate cache lines so producer and consumer do not contend.
    alignas(64) std::atomic<std::size_t> mWrite{0};
    alignas(64) std::atomic<std::size_t> mRead{0};
};

} // namespace plugin
