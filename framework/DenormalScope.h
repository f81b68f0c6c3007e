#pragma once
// Flushes denormals for the length of a processing block and restores the
// thread's floating-point control and status flags afterwards, so the host's
// own settings survive our block. Audio thread; no system call.
#include <cstdint>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace plugin {

class ScopedFlushDenormals {
public:
    ScopedFlushDenormals() noexcept
    {
#if defined(__SSE__) || defined(__x86_64__)
        mSaved = _mm_getcsr();
        _mm_setcsr(mSaved | kFlushToZero | kDenormalsAreZero);
#elif defined(__aarch64__)
        uint64_t fpcr;
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
        mSaved = fpcr;
        fpcr |= (uint64_t{1} << 24); // FZ
        __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr));
#endif
    }
    ~ScopedFlushDenormals()
    {
#if defined(__SSE__) || defined(__x86_64__)
        _mm_setcsr(static_cast<unsigned int>(mSaved));
#elif defined(__aarch64__)
        __asm__ __volatile__("msr fpcr, %0" : : "r"(mSaved));
#endif
    }
    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

    static constexpr unsigned int kFlushToZero = 0x8000;    // MXCSR FTZ
    static constexpr unsigned int kDenormalsAreZero = 0x0040; // MXCSR DAZ

private:
    uint64_t mSaved = 0;
};

} // namespace plugin
