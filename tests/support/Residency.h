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

// Sanitizers check a shadow of every byte touched, and the shadow's pages
// fault in at their first check: a read of every page of the block here makes
// them resident, so that the code under test is measured alone. A read does
// not make a page writable: a write after it faults where it would have. (It
// maps the zero page, which mincore counts: touch after checking residency.)
inline void touchShadowOf(std::span<const double> block)
{
    const std::size_t step = pageSize() / sizeof(double);
    volatile double sink = 0.0;
    for (std::size_t i = 0; i < block.size(); i += step)
        sink = sink + block[i];
    if (!block.empty())
        sink = sink + block[block.size() - 1];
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

} // namespace orl::test
