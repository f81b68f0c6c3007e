#pragma once
// Minimal heap buffers of the WDL kit: raw bytes (WDL_HeapBuf) and typed
// elements (WDL_TypedBuf). Resize keeps the leading contents; a failed
// allocation leaves the buffer as it was and returns nullptr.
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

class WDL_HeapBuf {
public:
    WDL_HeapBuf() = default;
    WDL_HeapBuf(const WDL_HeapBuf&) = delete;
    WDL_HeapBuf& operator=(const WDL_HeapBuf&) = delete;
    ~WDL_HeapBuf() { std::free(mData); }

    void* Get() const { return mSize > 0 ? mData : nullptr; }
    int GetSize() const { return mSize; }

    // Returns the buffer of newSize bytes, or nullptr when it cannot grow.
    // Shrinking keeps the allocation unless resizeDown is true.
    void* Resize(int newSize, bool resizeDown = true)
    {
        if (newSize < 0) newSize = 0;
        if (newSize > mAlloc || (resizeDown && newSize < mAlloc)) {
            if (newSize == 0) {
                std::free(mData);
                mData = nullptr;
                mAlloc = 0;
            } else {
                void* grown = std::realloc(mData, static_cast<size_t>(newSize));
                if (!grown) return nullptr;
                mData = grown;
                mAlloc = newSize;
            }
        }
        mSize = newSize;
        return mData;
    }

private:
    void* mData = nullptr;
    int mSize = 0;
    int mAlloc = 0;
};

// Only for trivially copyable element types: elements move by memcpy.
template <class T>
class WDL_TypedBuf {
    static_assert(std::is_trivially_copyable_v<T>, "WDL_TypedBuf holds plain records");

public:
    T* Get() const { return static_cast<T*>(mBuf.Get()); }
    int GetSize() const { return mBuf.GetSize() / static_cast<int>(sizeof(T)); }
    // Returns the buffer of newCount elements, or nullptr when it cannot grow.
    T* Resize(int newCount, bool resizeDown = true)
    {
        if (newCount < 0) newCount = 0;
        if (static_cast<long long>(newCount) * static_cast<long long>(sizeof(T)) > 0x7fffffffLL) return nullptr;
        return static_cast<T*>(mBuf.Resize(newCount * static_cast<int>(sizeof(T)), resizeDown));
    }
    // Appends one element; nullptr when the buffer cannot grow.
    T* Add(const T& item)
    {
        const int n = GetSize();
        T* data = Resize(n + 1, false);
        if (!data) return nullptr;
        std::memcpy(&data[n], &item, sizeof(T));
        return &data[n];
    }

private:
    WDL_HeapBuf mBuf;
};
