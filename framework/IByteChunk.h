#pragma once
// Growable byte buffer that carries plug-in state to and from the host.
// Values are stored in the machine's byte order (little-endian on our
// targets); a string is an int32 byte count followed by the bytes, without a
// terminating zero. Every read takes a start position and returns the
// position after what it read, or -1 when the chunk is short or damaged, in
// which case the destination is left untouched. Not synchronised: one thread
// at a time.
#include <cstdint>
#include <type_traits>
#include <vector>

#include "platform/WDL_String.h"

namespace plugin {

class IByteChunk {
public:
    // Storage grows in whole steps of this size, to at least twice its capacity.
    static constexpr int kGranularity = 4096;

    // Appends n raw bytes; returns the new size. Nothing is appended when n is
    // negative, data is null with n > 0, or the chunk cannot grow.
    int PutBytes(const void* data, int n);

    template <class T>
    int Put(const T* value)
    {
        static_assert(std::is_trivially_copyable_v<T>, "Put stores plain values");
        return PutBytes(value, static_cast<int>(sizeof(T)));
    }

    // Appends the int32 length (strlen) and the characters. A null text is
    // stored as the empty text.
    int PutString(const char* text);

    // Copies n bytes from position pos. Returns pos + n, or -1 when pos or n
    // is negative or the bytes are not all there.
    int GetBytes(void* out, int n, int pos) const;

    template <class T>
    int Get(T* value, int pos) const
    {
        static_assert(std::is_trivially_copyable_v<T>, "Get reads plain values");
        return GetBytes(value, static_cast<int>(sizeof(T)), pos);
    }

    // Reads a string stored by PutString. Returns the position after it. The
    // text becomes the stored bytes up to the first zero byte or the length.
    // A negative length, or one whose end lies past the chunk, marks a damaged
    // chunk: -1, and the text is left unchanged.
    int GetString(WDL_String& text, int pos) const;

    int Size() const { return static_cast<int>(mBytes.size()); }
    const uint8_t* Data() const { return mBytes.data(); }
    uint8_t* Data() { return mBytes.data(); }

private:
    std::vector<uint8_t> mBytes;
};

} // namespace plugin
