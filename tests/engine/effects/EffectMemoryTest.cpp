#include "engine/effects/EffectMemory.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <vector>

namespace orl::dsp {
namespace {

// Pages of the block that are resident.
std::size_t residentPages(const ZeroedBuffer& b)
{
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(b.data()) / page * page;
    const auto end = reinterpret_cast<std::uintptr_t>(b.data() + b.size());
    const std::size_t pages = (end - begin + page - 1) / page;
    std::vector<unsigned char> map(pages);
    if (mincore(reinterpret_cast<void*>(begin), end - begin, map.data()) != 0)
        return SIZE_MAX;
    std::size_t n = 0;
    for (unsigned char m : map)
        n += m & 1u;
    return n;
}

TEST(ZeroedBuffer, ReadsZeroAndTakesMemoryOnlyWhereWritten)
{
    ZeroedBuffer b(1u << 20); // 8 MiB
    EXPECT_EQ(residentPages(b), 0u);
    b[12345] = 1.0;
    EXPECT_EQ(residentPages(b), 1u);
    double sum = 0.0;
    for (std::size_t i = 0; i < b.size(); i += 4096)
        sum += b[i];
    EXPECT_EQ(sum, 0.0);

    // The same size keeps the block and what it holds; another size starts from zero.
    const double* before = b.data();
    EXPECT_FALSE(b.resize(1u << 20));
    EXPECT_EQ(b.data(), before);
    EXPECT_EQ(b[12345], 1.0);
    EXPECT_TRUE(b.resize(1000));
    EXPECT_EQ(b[345], 0.0);
    EXPECT_EQ(b.size(), 1000u);
}

struct Rings {
    ZeroedBuffer a{1000};
    ZeroedBuffer b{24};
    RingClearer clearer;
    std::span<double> ring(std::size_t k) { return k == 0 ? a.span() : b.span(); }
    std::size_t begin()
    {
        clearer.begin(2, [this](std::size_t k) { return ring(k); });
        return clearer.remainingBytes();
    }
    std::size_t step(std::size_t bytes)
    {
        return clearer.step(bytes, [this](std::size_t k) { return ring(k); });
    }
    bool allZero() const
    {
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i] != 0.0)
                return false;
        for (std::size_t i = 0; i < b.size(); ++i)
            if (b[i] != 0.0)
                return false;
        return true;
    }
    void write()
    {
        a[999] = 1.0;
        b[0] = 2.0;
        clearer.markWritten();
    }
};

TEST(RingClearer, ClearsOnlyWhatWasWrittenInBoundedSteps)
{
    Rings r;
    EXPECT_EQ(r.begin(), 0u) << "never written: nothing to clear";

    r.write();
    EXPECT_EQ(r.begin(), 1024u * sizeof(double));
    EXPECT_EQ(r.step(800 * sizeof(double)), 224u * sizeof(double));
    EXPECT_TRUE(r.clearer.clearing());
    EXPECT_EQ(r.step(800 * sizeof(double)), 0u);
    EXPECT_TRUE(r.allZero());
    EXPECT_EQ(r.begin(), 0u) << "cleared once: not again";

    // A clear cut short by a new one still clears everything.
    r.write();
    r.begin();
    r.step(8 * sizeof(double));
    EXPECT_EQ(r.begin(), 1024u * sizeof(double));
    r.step(SIZE_MAX);
    EXPECT_TRUE(r.allZero());

    // Fresh memory is known to be clean.
    r.write();
    r.begin();
    r.clearer.markClean();
    EXPECT_FALSE(r.clearer.clearing());
}

} // namespace
} // namespace orl::dsp
