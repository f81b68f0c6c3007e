/*
 * Replaces the global operator new and delete so that heap allocations are counted per thread. The
 * new forms go through allocate(), which raises the calling thread's counter and takes memory from
 * malloc or aligned_alloc; the delete forms hand it to free, which accepts both. A test reads the
 * counter before and after on the same thread.
 */
#include "tests/support/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace {
// Per thread, so counting needs no lock and other threads' allocations do not show.
thread_local std::size_t tAllocations = 0;

void* allocate(std::size_t size, std::size_t alignment) {
    // Counted before the attempt, so a failed allocation counts too; no delete lowers it.
    ++tAllocations;
    // malloc(0) may return null, which would be taken for exhaustion below.
    if (size == 0) size = 1;
    void* p = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
        p = std::malloc(size);
    } else {
        // Rounded up to a multiple of the alignment for aligned_alloc: 100 bytes at 64 become 163
        // / 64 * 64 = 128.
        const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
        p = std::aligned_alloc(alignment, rounded);
    }
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
} // namespace

namespace orl::test {
std::size_t threadAllocationCount() noexcept { return tAllocations; }
} // namespace orl::test

void* operator new(std::size_t size) { return allocate(size, alignof(std::max_align_t)); }
void* operator new[](std::size_t size) { return allocate(size, alignof(std::max_align_t)); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
// The nothrow forms too: otherwise a sanitizer's own nothrow new would pair
// with our delete.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // An exception leaving a noexcept function would terminate the program, so bad_alloc becomes
    // null.
    try { return allocate(size, alignof(std::max_align_t)); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try { return allocate(size, alignof(std::max_align_t)); } catch (...) { return nullptr; }
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    try { return allocate(size, static_cast<std::size_t>(a)); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    try { return allocate(size, static_cast<std::size_t>(a)); } catch (...) { return nullptr; }
}
// Called when a constructor throws inside a nothrow new expression.
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
