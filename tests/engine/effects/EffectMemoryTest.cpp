#include "engine/effects/EffectMemory.h"
#include "tests/support/Residency.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace orl::dsp {
namespace {

using test::minorFaultsOfThisThread;

// Pages of the block that are resident.
std::size_t residentPages(const ZeroedBuffer& b)
{
    return test::residentPages(std::span<const double>(b.data(), b.size())).resident;
}

// Writes one double in every page of the block; returns the page faults that took.
long faultsWritingEveryPage(ZeroedBuffer& b)
{
    const std::size_t step = test::pageSize() / sizeof(double);
    const long before = minorFaultsOfThisThread();
    for (std::size_t i = 0; i < b.size(); i += step)
        b[i] = 1.0;
    return minorFaultsOfThisThread() - before;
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

TEST(ZeroedBuffer, MadeResidentAheadItKeepsItsContentsAndItsFirstWritesTakeNoPageFault)
{
    ZeroedBuffer fresh(1u << 18); // 2 MiB
    ZeroedBuffer ahead(1u << 18);
    if (!test::systemMakesResident())
        GTEST_SKIP() << "this kernel cannot make memory resident without writing it";
    ahead[1000] = 3.0;
    ASSERT_EQ(ZeroedBuffer::makeResident(ahead.span()), 0);
    const std::size_t pages = test::residentPages(ahead.span()).total;
    EXPECT_EQ(residentPages(ahead), pages);
    EXPECT_EQ(residentPages(fresh), 0u);
    EXPECT_EQ(ahead[1000], 3.0);
    EXPECT_EQ(ahead[0], 0.0);
    EXPECT_EQ(ahead[ahead.size() - 1], 0.0);
    EXPECT_EQ(ZeroedBuffer::makeResident({}), 0);

    // The measure sees the faults that a block not made resident takes.
    if (!test::kPageFaultsMeasurable)
        GTEST_SKIP() << "the thread sanitizer takes page faults of its own";
    if (const test::PageFaultProbe probe = test::probePageFaults(); !probe.counted())
        GTEST_SKIP() << probe.why();
    test::touchShadowOf(fresh.span());
    test::touchShadowOf(ahead.span());
    EXPECT_GT(faultsWritingEveryPage(fresh), 0);
    EXPECT_EQ(faultsWritingEveryPage(ahead), 0);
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

    // A clear cut short by a new one goes on where it stopped and still
    // clears everything; written meanwhile, it starts over.
    r.write();
    r.begin();
    r.step(8 * sizeof(double));
    EXPECT_EQ(r.begin(), 1016u * sizeof(double));
    r.step(16 * sizeof(double));
    r.write();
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
