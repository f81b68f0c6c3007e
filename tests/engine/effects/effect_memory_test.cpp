#include "engine/effects/DelayRing.h"
#include "engine/effects/EffectBase.h"
#include "engine/effects/EffectMemory.h"
#include "tests/support/Residency.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <span>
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

TEST(DelayRing, ReadsZeroBeyondWhatWasWrittenSinceItsRestartAndTouchesNoMoreMemory)
{
    DelayRing ring(1u << 18); // 2 MiB
    const std::span<double> storage = ring.storage();
    const auto pagesUnder = [&](std::size_t n) { return test::residentPages(storage.first(n)).total; };
    double sum = 0.0;
    for (std::size_t i = 0; i < ring.size(); ++i)
        sum += ring.read(i);
    EXPECT_EQ(sum, 0.0);
    EXPECT_EQ(test::residentPages(storage).resident, 0u) << "a read of a ring never written touches no page";

    for (std::size_t i = 0; i < 1000; ++i)
        ring.write(i, 1.0 + static_cast<double>(i));
    EXPECT_EQ(ring.read(999), 1000.0);
    EXPECT_EQ(ring.read(1000), 0.0);
    for (std::size_t i = 1000; i < ring.size(); i += 97)
        ASSERT_EQ(ring.read(i), 0.0) << i;
    EXPECT_EQ(test::residentPages(storage).resident, pagesUnder(1000)) << "only the pages written are resident";

    // A restart clears nothing, yet nothing from before it is read again.
    ring.restart();
    EXPECT_EQ(storage[500], 501.0);
    for (std::size_t i = 0; i < 10; ++i)
        ring.write(i, -1.0);
    EXPECT_EQ(ring.read(9), -1.0);
    for (std::size_t i = 10; i < 1000; ++i)
        ASSERT_EQ(ring.read(i), 0.0) << i;

    // Written round the whole ring, every sample is its own; a resize starts over.
    for (std::size_t i = 10; i < ring.size(); ++i)
        ring.write(i, 2.0);
    EXPECT_EQ(ring.read(ring.size() - 1), 2.0);
    ring.write(0, 3.0);
    EXPECT_EQ(ring.read(0), 3.0);
    EXPECT_EQ(ring.read(1), -1.0);
    EXPECT_FALSE(ring.resize(ring.size()));
    EXPECT_EQ(ring.read(1), 0.0);
    EXPECT_EQ(ring.written(), 0u);
}

// An effect that is only its rings; each time they are visited it notes how
// many pages of another ring are resident at that moment.
class RingsOnly final : public EffectBase {
public:
    explicit RingsOnly(std::initializer_list<std::size_t> sizes)
    {
        for (std::size_t n : sizes)
            rings.emplace_back(n);
    }
    void prepare(double) override {}
    void reset() override {}
    void setParam(int, double) override {}
    void process(double&, double&) override {}
    void forEachRing(RingVisitor& visit) override
    {
        if (!watched.empty())
            seen.push_back(test::residentPages(watched).resident);
        for (ZeroedBuffer& ring : rings)
            visit(ring.span());
    }

    std::vector<ZeroedBuffer> rings;
    std::span<const double> watched;
    std::vector<std::size_t> seen;
};

TEST(EffectMemory, EffectsAreMadeResidentTogetherEveryRingsFrontFirst)
{
    // A long ring must not hold back the front of a ring after it, which the
    // audio thread writes meanwhile: the window after each ring's first comes
    // only once every ring has its first.
    constexpr std::size_t kWindow = 4096;
    RingsOnly longRing{16 * kWindow};
    RingsOnly shortRings{kWindow / 2, 2 * kWindow + 100};
    if (!test::systemMakesResident())
        GTEST_SKIP() << "this kernel cannot make memory resident without writing it";
    const std::span<const double> watched = longRing.rings[0].span();
    shortRings.watched = watched;
    EffectBase* effects[] = {&longRing, &shortRings};

    EXPECT_EQ(makeEffectsResident(effects, kWindow), 0);
    ASSERT_EQ(shortRings.seen.size(), 16u) << "one visit per window of the longest ring";
    for (std::size_t k = 0; k < shortRings.seen.size(); ++k)
        EXPECT_EQ(shortRings.seen[k], test::residentPages(watched.first((k + 1) * kWindow)).total) << "window " << k;
    for (RingsOnly* effect : {&longRing, &shortRings})
        for (const ZeroedBuffer& ring : effect->rings)
            EXPECT_EQ(residentPages(ring), test::residentPages(std::span<const double>(ring.data(), ring.size())).total);
    EXPECT_EQ(makeEffectsResident({}, kWindow), 0);
}

} // namespace
} // namespace orl::dsp
