#pragma once
// Four neighbouring lanes of a voice manager's lane rows (alignas(32) arrays of doubles, one
// lane per voice) in one AVX2 register, for passes that store only the lanes of a mask. Only
// for code that runs when the processor offers AVX2.
#include "engine/voice/Lanes.h"

#include <bit>
#include <cstdint>

#include <immintrin.h>

namespace orl::dsp {

struct LaneGroup {
    static constexpr int kSize = 4;
    using Lane = Lane4;

    int at;      // the first lane, a multiple of kSize
    __m256d set; // all ones in the lanes to store
    bool full;   // all of them

    // The group holding the lowest lane left in mask, which loses the group's bits.
    [[gnu::target("avx2")]] static LaneGroup take(std::uint32_t& mask) noexcept
    {
        const int first = std::countr_zero(mask) / kSize * kSize;
        const std::uint32_t nibble = (mask >> first) & 0xFu;
        mask &= ~(0xFu << first);
        const __m256i bits = _mm256_and_si256(_mm256_set1_epi64x(nibble), _mm256_setr_epi64x(1, 2, 4, 8));
        return {first, _mm256_castsi256_pd(_mm256_cmpgt_epi64(bits, _mm256_setzero_si256())), nibble == 0xFu};
    }

    [[gnu::target("avx2")]] __m256d load(const double* row) const noexcept { return _mm256_load_pd(row + at); }
    [[gnu::target("avx2")]] void store(double* row, __m256d v) const noexcept
    {
        _mm256_store_pd(row + at, full ? v : _mm256_blendv_pd(_mm256_load_pd(row + at), v, set));
    }
    // The same for the stages written over the lane types.
    void get(Lane4& v, const double* row) const noexcept { v = *reinterpret_cast<const LaneRow4*>(row + at); }
    void put(double* row, const Lane4& v) const noexcept
    {
        LaneRow4& stored = *reinterpret_cast<LaneRow4*>(row + at);
        stored = full ? v : ((LaneMask4)set != 0 ? v : stored);
    }
};

} // namespace orl::dsp
