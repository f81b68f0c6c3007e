#include "engine/effects/EffectMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace orl::dsp {

bool ZeroedBuffer::resize(std::size_t size)
{
    if (size == size_)
        return false;
    release();
    if (size == 0)
        return true;
    // Anonymous mappings read as zero and take memory only where written.
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t bytes = (size * sizeof(double) + page - 1) / page * page;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    data_ = static_cast<double*>(p);
    size_ = size;
    mappedBytes_ = bytes;
    return true;
}

void ZeroedBuffer::release() noexcept
{
    if (data_ != nullptr)
        munmap(data_, mappedBytes_);
    data_ = nullptr;
    size_ = 0;
    mappedBytes_ = 0;
}

void RingClearer::zero(double* p, std::size_t n) noexcept
{
    std::memset(p, 0, n * sizeof(double));
}

} // namespace orl::dsp
