#pragma once
// Plain fields that the main thread writes and the audio thread reads (the
// control-change table, its takeover state, the learn fields): each access is
// one relaxed atomic load or store, so either thread sees the old or the new
// value of a field, never a mixture, without a lock.
#include <atomic>

namespace orl {

template <class T>
T LoadShared(const T& field) noexcept
{
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

template <class T, class U>
void StoreShared(T& field, U value) noexcept
{
    std::atomic_ref<T>(field).store(static_cast<T>(value), std::memory_order_relaxed);
}

} // namespace orl
