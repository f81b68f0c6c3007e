#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "framework/IMidiMsg.h"
#include "framework/IMidiQueue.h"
#include "framework/IPluginQueue.h"
#include "tests/support/AllocationCounter.h"

namespace {

using plugin::IMidiMsg;
using plugin::IMidiQueue;
using plugin::IPluginQueue;

TEST(PluginQueue, FullRingRefusesAndKeepsWhatItHolds)
{
    IPluginQueue<IMidiMsg> ring(32);
    EXPECT_EQ(ring.Capacity(), 32u);
    {
        orl::test::AllocationScope noAllocation;
        for (int i = 0; i < 32; ++i) ASSERT_TRUE(ring.Push(IMidiMsg(i, 0x90, 60, 100)));
        EXPECT_FALSE(ring.Push(IMidiMsg(99, 0x90, 61, 100)));
        EXPECT_EQ(ring.Available(), 32u);
        IMidiMsg msg;
        for (int i = 0; i < 32; ++i) {
            ASSERT_TRUE(ring.Pop(msg));
            EXPECT_EQ(msg.mOffset, i);
        }
        EXPECT_FALSE(ring.Pop(msg));
        EXPECT_EQ(noAllocation.count(), 0u);
    }
}

TEST(PluginQueue, AvailableAcrossTheWrap)
{
    IPluginQueue<plugin::ParamIdxValue> ring(4); // 5 slots
    plugin::ParamIdxValue item;
    int next = 0;
    int expected = 0;
    for (int round = 0; round < 7; ++round) {
        // Fill three, take two: the indices wrap around the slot array.
        for (int k = 0; k < 3 && ring.Available() < 4; ++k) ASSERT_TRUE(ring.Push({next++, 0.5}));
        const size_t queued = ring.Available();
        EXPECT_EQ(queued, static_cast<size_t>(next - expected));
        for (int k = 0; k < 2; ++k) {
            ASSERT_TRUE(ring.Pop(item));
            EXPECT_EQ(item.idx, expected++);
        }
    }
}

// A real producer and consumer thread: nothing lost or reordered below
// capacity, and a full ring refuses rather than overwrites.
TEST(PluginQueueConcurrent, ProducerAndConsumerThreads)
{
    // Records cross the four-slot ring, each in a handoff between the two
    // threads, for a second (at most kMost records) and never fewer than
    // kLeast, so the ring wraps a hundred times or more. On a busy machine a
    // handoff waits for a turn on a core: a fixed count would make the test's
    // length follow the machine's load.
    constexpr int kLeast = 400;
    constexpr int kMost = 20000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    IPluginQueue<plugin::SysExData> ring(4);
    std::vector<int> received;
    received.reserve(kMost);
    int refused = 0;
    std::atomic<int> produced{-1}; // how many records, once the producer has ended
    std::atomic<bool> torn{false};
    std::thread producer([&] {
        int i = 0;
        while (!torn.load() && i < kMost && (i < kLeast || std::chrono::steady_clock::now() < deadline)) {
            plugin::SysExData record(i, 3, nullptr);
            record.mData[0] = 0xF0;
            record.mData[1] = static_cast<uint8_t>(i & 0x7F);
            record.mData[2] = 0xF7;
            if (ring.Push(record))
                ++i;
            else
                ++refused, std::this_thread::yield();
        }
        produced.store(i);
    });
    std::thread consumer([&] {
        plugin::SysExData record;
        for (;;) {
            // Read before the pop: once the producer has ended, an empty ring
            // means every record it pushed has been taken.
            const bool producerEnded = produced.load() >= 0;
            if (!ring.Pop(record)) {
                if (producerEnded)
                    return;
                std::this_thread::yield();
                continue;
            }
            if (record.mData[1] != (record.mOffset & 0x7F) || record.mData[2] != 0xF7) {
                torn.store(true);
                return;
            }
            received.push_back(record.mOffset);
        }
    });
    producer.join();
    consumer.join();
    EXPECT_FALSE(torn.load()) << "a record was read while it was written";
    ASSERT_GE(produced.load(), kLeast);
    ASSERT_EQ(received.size(), static_cast<size_t>(produced.load()));
    for (size_t i = 0; i < received.size(); ++i) ASSERT_EQ(received[i], static_cast<int>(i));
    EXPECT_EQ(ring.Available(), 0u);
    SUCCEED() << produced.load() << " records, " << refused << " pushes met a full ring";
}

std::vector<int> Offsets(IMidiQueue& queue)
{
    std::vector<int> offsets;
    while (!queue.Empty()) {
        offsets.push_back(queue.Peek().mOffset);
        queue.Remove();
    }
    return offsets;
}

TEST(MidiQueue, OrderedByOffsetThenArrival)
{
    IMidiQueue queue;
    EXPECT_EQ(queue.Capacity(), 512);
    // data1 marks arrival order.
    for (auto [offset, arrival] : {std::pair{5, 1}, {3, 2}, {5, 3}, {0, 4}, {3, 5}, {-2, 6}})
        queue.Add(IMidiMsg(offset, 0x90, static_cast<uint8_t>(arrival), 1));
    EXPECT_EQ(queue.Pending(), 6);
    std::vector<std::pair<int, int>> got;
    while (!queue.Empty()) {
        got.emplace_back(queue.Peek().mOffset, queue.Peek().mData1);
        queue.Remove();
    }
    const std::vector<std::pair<int, int>> expected{{-2, 6}, {0, 4}, {3, 2}, {3, 5}, {5, 1}, {5, 3}};
    EXPECT_EQ(got, expected);
}

TEST(MidiQueue, FlushDropsConsumedAndShiftsTheRest)
{
    IMidiQueue queue;
    queue.Add(IMidiMsg(10, 0x90, 60, 1));
    queue.Add(IMidiMsg(70, 0x80, 60, 0));
    queue.Add(IMidiMsg(130, 0x90, 62, 1));
    queue.Remove(); // the block dispatched offset 10
    queue.Flush(64);
    EXPECT_EQ(queue.Pending(), 2);
    queue.Add(IMidiMsg(0, 0x90, 64, 1)); // arrives for the next block
    EXPECT_EQ(Offsets(queue), (std::vector<int>{0, 6, 66}));
}

TEST(MidiQueue, GrowsByItsStepOnlyWhenFullFromTheFront)
{
    IMidiQueue queue;
    {
        orl::test::AllocationScope noAllocation;
        for (int i = 0; i < 512; ++i) queue.Add(IMidiMsg(i, 0x90, 60, 1));
        // With consumed messages at the front, a full buffer compacts instead of growing.
        queue.Remove();
        queue.Add(IMidiMsg(600, 0x90, 60, 1));
        EXPECT_EQ(noAllocation.count(), 0u);
    }
    EXPECT_EQ(queue.Capacity(), 512);
    queue.Add(IMidiMsg(601, 0x90, 60, 1)); // 513th pending: one step more
    EXPECT_EQ(queue.Capacity(), 1024);
    EXPECT_EQ(queue.Pending(), 513);
    const std::vector<int> offsets = Offsets(queue);
    EXPECT_EQ(offsets.front(), 1);
    EXPECT_EQ(offsets.back(), 601);
    EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end()));

    plugin::IMidiQueueBase<IMidiMsg> fixed(0); // never grows: the extra message is dropped
    EXPECT_EQ(fixed.Capacity(), 0);
    fixed.Add(IMidiMsg(0, 0x90, 60, 1));
    EXPECT_EQ(fixed.Pending(), 0);
}

} // namespace
