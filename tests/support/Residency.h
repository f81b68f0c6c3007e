#pragma once
// When memory becomes resident: the pages under a block that are (mincore(2)),
// an effect's rings summed, and the page faults the calling thread has taken.
#include "engine/effects/EffectBase.h"
#include "engine/effects/EffectMemory.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace orl::test {

struct PageCount {
    std::size_t resident = 0;
    std::size_t total = 0;
};

inline std::uintptr_t pageSize()
{
    return static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
}

// The kernel can make memory resident ahead of its first write (see
// ZeroedBuffer::makeResident).
inline bool systemMakesResident()
{
    dsp::ZeroedBuffer probe(1);
    return dsp::ZeroedBuffer::makeResident(probe.span()) != EINVAL;
}

// The pages under the block; none resident when the system cannot tell.
inline PageCount residentPages(std::span<const double> block)
{
    if (block.empty())
        return {};
    const std::uintptr_t page = pageSize();
    const auto begin = reinterpret_cast<std::uintptr_t>(block.data()) / page * page;
    const auto end = reinterpret_cast<std::uintptr_t>(block.data() + block.size());
    PageCount count;
    count.total = (end - begin + page - 1) / page;
    std::vector<unsigned char> map(count.total);
    if (mincore(reinterpret_cast<void*>(begin), end - begin, map.data()) != 0)
        return count;
    for (unsigned char m : map)
        count.resident += m & 1u;
    return count;
}

// Every ring of the effect, summed.
inline PageCount residentPages(dsp::EffectBase& effect)
{
    struct Sum final : dsp::RingVisitor {
        PageCount pages;
        void operator()(std::span<double> ring) override
        {
            const PageCount p = residentPages(ring);
            pages.resident += p.resident;
            pages.total += p.total;
        }
    } sum;
    effect.forEachRing(sum);
    return sum.pages;
}

// Pages the rings of an effect span from their start over `samples` samples,
// at most: the pages an effect run for that long may have written, or what the
// rack makes resident of every ring ahead (EffectsRack::startLeadSamples()).
inline std::size_t pagesOfRingStarts(dsp::EffectBase& effect, std::size_t samples)
{
    struct Count final : dsp::RingVisitor {
        std::size_t samples = 0;
        std::size_t pages = 0;
        void operator()(std::span<double> ring) override
        {
            pages += residentPages(ring.first(samples < ring.size() ? samples : ring.size())).total;
        }
    } count;
    count.samples = samples;
    effect.forEachRing(count);
    return count.pages;
}

// Sanitizers check a shadow of every byte touched, and the shadow's pages
// fault in at their first check: asking the sanitizer about one byte of every
// page here makes them resident, so that the code under test is measured
// alone. Only the shadow is read, never the block: a read of the block would
// fault its pages in too, and where the kernel maps no shared zero page for a
// read (some virtual machines) they would come in writable, so that no later
// write could fault whatever the code under test did.
inline void touchShadowOf(std::span<const double> block)
{
#if defined(__SANITIZE_ADDRESS__)
    const std::size_t step = pageSize() / sizeof(double);
    for (std::size_t i = 0; i < block.size(); i += step)
        (void)__asan_address_is_poisoned(block.data() + i);
    if (!block.empty())
        (void)__asan_address_is_poisoned(block.data() + block.size() - 1);
#else
    (void)block;
#endif
}

inline void touchShadowOf(dsp::EffectBase& effect)
{
    struct Touch final : dsp::RingVisitor {
        void operator()(std::span<double> ring) override { touchShadowOf(std::span<const double>(ring)); }
    } touch;
    effect.forEachRing(touch);
}

// The thread sanitizer records every access in shadow memory that it maps
// and resets on its own, taking page faults on the measured thread that no
// touch beforehand can take for it.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kPageFaultsMeasurable = false;
#else
inline constexpr bool kPageFaultsMeasurable = true;
#endif

// Minor page faults the calling thread has taken so far.
inline long minorFaultsOfThisThread()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// Whether this thread's page faults can be counted here: a fresh mapping of
// its own, written a page at a time, must show faults. Where it shows none (a
// kernel that does not account them per thread, or maps the pages ahead), a
// check that some code takes no fault would prove nothing: skip it with why().
struct PageFaultProbe {
    long faults = 0;
    bool counted() const { return faults > 0; }
    static const char* why()
    {
        return "this kernel counts no page fault when a fresh anonymous mapping is first written";
    }
};

inline PageFaultProbe probePageFaults()
{
    constexpr std::size_t kPages = 64;
    const std::size_t page = pageSize();
    void* p = mmap(nullptr, kPages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return {};
    auto* bytes = static_cast<volatile unsigned char*>(p);
    // The sanitizer's shadow first, as for the blocks measured.
    touchShadowOf(std::span<const double>(static_cast<const double*>(p), kPages * page / sizeof(double)));
    const long before = minorFaultsOfThisThread();
    for (std::size_t i = 0; i < kPages; ++i)
        bytes[i * page] = 1;
    PageFaultProbe probe{minorFaultsOfThisThread() - before};
    munmap(p, kPages * page);
    return probe;
}

} // namespace orl::test
