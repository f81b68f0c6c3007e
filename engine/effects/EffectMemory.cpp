#include "engine/effects/EffectMemory.h"

#include "engine/effects/EffectBase.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <new>

namespace orl::dsp {

namespace {

// Where in its first page a block starts: blocks that all started on a page
// boundary would put the same index of every ring in the same cache set, and
// a write to one ring would stall reads of the others at the same index.
// Successive blocks start 64 bytes x 1, 8, 15, ... (mod 64 lines) in.
std::size_t nextStartOffset()
{
    static std::atomic<unsigned> count{0};
    const unsigned k = count.fetch_add(1, std::memory_order_relaxed);
    return static_cast<std::size_t>((k * 7u + 1u) % 64u) * 64u;
}

} // namespace

bool ZeroedBuffer::resize(std::size_t size)
{
    if (size == size_)
        return false;
    release();
    if (size == 0)
        return true;
    // Anonymous mappings read as zero and take memory only where written.
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t start = nextStartOffset() % page;
    const std::size_t bytes = (start + size * sizeof(double) + page - 1) / page * page;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    // Where transparent huge pages are always on, a first write would bring
    // in (and zero) a whole huge page: memory where nothing is used, and a
    // long stall for the thread that writes. Small pages keep both to a page.
    madvise(p, bytes, MADV_NOHUGEPAGE);
    mapping_ = p;
    data_ = reinterpret_cast<double*>(static_cast<unsigned char*>(p) + start);
    size_ = size;
    mappedBytes_ = bytes;
    return true;
}

void ZeroedBuffer::release() noexcept
{
    if (mapping_ != nullptr)
        munmap(mapping_, mappedBytes_);
    mapping_ = nullptr;
    data_ = nullptr;
    size_ = 0;
    mappedBytes_ = 0;
}

int ZeroedBuffer::makeResident(std::span<const double> part) noexcept
{
    if (part.empty())
        return 0;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(part.data()) / page * page;
    const auto end = reinterpret_cast<std::uintptr_t>(part.data() + part.size());
    // The kernel faults the pages in as a write would, but writes nothing: a
    // thread using the block meanwhile reads and writes what it would have.
    if (madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) != 0)
        return errno;
    touchPages(reinterpret_cast<const unsigned char*>(begin), end - begin, page);
    return 0;
}

// A hypervisor that maps a guest's pages for the process only at their first
// access (shadow page tables) charges that first access several microseconds
// a page even where the kernel made the page resident: one read of each page
// here takes that cost off the thread that writes it later. The read races
// only with writes that leave what it reads unused.
__attribute__((no_sanitize("thread"))) void ZeroedBuffer::touchPages(const unsigned char* begin, std::size_t bytes,
                                                                      std::size_t page) noexcept
{
    unsigned char sink = 0;
    for (std::size_t offset = 0; offset < bytes; offset += page)
        sink ^= reinterpret_cast<const volatile unsigned char*>(begin)[offset];
    asm volatile("" : : "r"(sink));
}

int makeEffectStartResident(EffectBase& effect, std::size_t samples) noexcept
{
    struct Resident final : RingVisitor {
        std::size_t samples = 0;
        int error = 0;
        void operator()(std::span<double> ring) override
        {
            if (error == 0)
                error = ZeroedBuffer::makeResident(ring.first(std::min(ring.size(), samples)));
        }
    } resident;
    resident.samples = samples;
    effect.forEachRing(resident);
    return resident.error;
}

int makeEffectResident(EffectBase& effect) noexcept
{
    return makeEffectStartResident(effect, std::numeric_limits<std::size_t>::max());
}

int makeEffectsResident(std::span<EffectBase* const> effects, std::size_t window, std::size_t from,
                        ResidentFront* front) noexcept
{
    // One window of every ring: [begin, begin + window), where the ring reaches.
    struct Window final : RingVisitor {
        std::size_t begin = 0;
        std::size_t window = 0;
        bool more = false;
        int error = 0;
        void operator()(std::span<double> ring) override
        {
            if (error != 0 || begin >= ring.size())
                return;
            const std::size_t n = std::min(window, ring.size() - begin);
            error = ZeroedBuffer::makeResident(ring.subspan(begin, n));
            more = more || begin + n < ring.size();
        }
    } step;
    step.window = std::max<std::size_t>(window, 1);
    step.begin = from;
    do {
        step.more = false;
        for (EffectBase* effect : effects)
            effect->forEachRing(step);
        step.begin += step.window;
        if (front != nullptr && step.error == 0)
            front->reached(step.begin);
    } while (step.more && step.error == 0);
    return step.error;
}

} // namespace orl::dsp
