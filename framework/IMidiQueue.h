#pragma once
// Time-ordered list of MIDI messages for sample-accurate dispatch within one
// block; used by one thread only. Pending messages [front, back) stay sorted
// by sample offset, equal offsets in arrival order. The buffer is reused:
// consumed messages are compacted away at Flush and before any growth, so it
// allocates only when more messages are pending at once than it holds.
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "framework/IMidiMsg.h"

namespace plugin {

template <class T>
class IMidiQueueBase {
    static_assert(std::is_trivially_copyable_v<T>, "queue records move by memcpy");

public:
    // Starts with room for one growth step (512 gives 512 messages).
    explicit IMidiQueueBase(int growthStep = 512) : mGrow(growthStep > 0 ? growthStep : 0) { Expand(); }
    ~IMidiQueueBase() { std::free(mBuf); }
    IMidiQueueBase(const IMidiQueueBase&) = delete;
    IMidiQueueBase& operator=(const IMidiQueueBase&) = delete;

    // Inserts after every pending message whose offset is not larger. Drops
    // the message when the queue is full and cannot grow.
    void Add(const T& msg)
    {
        if (mBack >= mSize) {
            if (mFront > 0) {
                Compact();
            } else if (!Expand()) {
                return;
            }
        }
        int at = mBack;
        if (mBack > mFront && msg.mOffset < mBuf[mBack - 1].mOffset) {
            int i = mBack - 2;
            while (i >= mFront && msg.mOffset < mBuf[i].mOffset) --i;
            at = i + 1;
            std::memmove(&mBuf[at + 1], &mBuf[at], static_cast<size_t>(mBack - at) * sizeof(T));
        }
        mBuf[at] = msg;
        ++mBack;
    }

    // At the end of a block: drops consumed messages and moves the remaining
    // ones nFrames earlier, so a message beyond the block keeps its distance.
    void Flush(int nFrames)
    {
        if (mFront > 0) Compact();
        for (int i = mFront; i < mBack; ++i) mBuf[i].mOffset -= nFrames;
    }

    void Clear() { mFront = mBack = 0; }

    // Only with Pending() > 0.
    T& Peek() const { return mBuf[mFront]; }
    void Remove() { ++mFront; }
    int Pending() const { return mBack - mFront; }
    bool Empty() const { return mBack == mFront; }
    int Capacity() const { return mSize; }

private:
    void Compact()
    {
        mBack -= mFront;
        if (mBack > 0) std::memmove(mBuf, &mBuf[mFront], static_cast<size_t>(mBack) * sizeof(T));
        mFront = 0;
    }

    bool Expand()
    {
        if (mGrow == 0) return false;
        const long long size = (static_cast<long long>(mSize) / mGrow + 1) * mGrow;
        if (size > 0x7fffffffLL / static_cast<long long>(sizeof(T))) return false;
        void* grown = std::realloc(mBuf, static_cast<size_t>(size) * sizeof(T));
        if (!grown) return false;
        mBuf = static_cast<T*>(grown);
        mSize = static_cast<int>(size);
        return true;
    }

    T* mBuf = nullptr;
    int mSize = 0;
    int mGrow;
    int mFront = 0;
    int mBack = 0;
};

using IMidiQueue = IMidiQueueBase<IMidiMsg>;

} // namespace plugin
