#pragma once
// The ladder's sub-step over a lane type L (double or Lane4, see Lanes.h): each of the four
// stages moves towards the tanh of the one before it, the first towards the tanh of the
// input less the fed-back last stage. Written once for its three kernels (LadderLPF's
// scalar loop and the ladders' four-lane kernel, both fused, and the unfused loop where
// the processor has no FMA), which differ only in the multiply-add and the tanh they pass
// in: a MultiplyAdd policy m(out, a, b, c) sets out = a b + c, fused or with each product
// and sum rounded on its own.

#include "engine/voice/Lanes.h"

#include <cmath>

#include <immintrin.h>

namespace orl::dsp {

// out = a b + c, rounded once: std::fma, correctly rounded as the FMA instructions are.
struct FusedMultiplyAdd {
    void operator()(double& out, const double& a, const double& b, const double& c) const noexcept
    {
        out = std::fma(a, b, c);
    }
    // Only for code that runs when the processor offers AVX2 and FMA.
    [[gnu::target("avx2,fma")]] void operator()(Lane4& out, const Lane4& a, const Lane4& b,
                                               const Lane4& c) const noexcept
    {
        out = _mm256_fmadd_pd(a, b, c);
    }
};

// out = a b + c with the product and the sum each rounded.
struct UnfusedMultiplyAdd {
    template <class L>
    void operator()(L& out, const L& a, const L& b, const L& c) const noexcept
    {
        out = a * b + c;
    }
};

// The first stage's input x - k s3, written as (-k) s3 + x: the same value unfused, and the
// one rounding of a fused negative multiply-add.
template <class L, class MultiplyAdd>
void ladderStageInput(L& in, const L& x, const L& k, const L& s3, const MultiplyAdd& multiplyAdd) noexcept
{
    multiplyAdd(in, -k, s3, x);
}

// One sub-step from the first stage's input `in` with step coefficient g. s += g (a - b) is
// written g (a - b) + s, the same sum.
template <class L, class MultiplyAdd, class Tanh>
void ladderSubStep(L& s0, L& s1, L& s2, L& s3, const L& in, const L& g, const MultiplyAdd& multiplyAdd,
                   const Tanh& tanh) noexcept
{
    L u, t0, t1, t2, t3;
    tanh(u, in);
    tanh(t0, s0);
    tanh(t1, s1);
    tanh(t2, s2);
    tanh(t3, s3);
    multiplyAdd(s0, g, u - t0, s0);
    multiplyAdd(s1, g, t0 - t1, s1);
    multiplyAdd(s2, g, t1 - t2, s2);
    multiplyAdd(s3, g, t2 - t3, s3);
}

} // namespace orl::dsp
