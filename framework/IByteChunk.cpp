/*
 * Packs plain values and strings into one byte vector and reads them back by position. PutString
 * is built on Put and PutBytes, and GetString on Get, so the checks in PutBytes and GetBytes cover
 * the length prefix too. A write that fails leaves the contents as they were and returns the old
 * size.
 */
#include "framework/IByteChunk.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace plugin {

int IByteChunk::PutBytes(const void* data, int n)
{
    const int size = Size();
    if (n < 0 || (n > 0 && !data)) return size;
    // Summed in 64 bits, since size + n could overflow an int before the limit is tested.
    const long long newSize = static_cast<long long>(size) + n;
    if (newSize > std::numeric_limits<int32_t>::max()) return size;
    try {
        if (static_cast<size_t>(newSize) > mBytes.capacity()) {
            // At least double, so that a chunk filled in small pieces is copied
            // only a logarithmic number of times; still whole 4096-byte steps.
            const long long wanted = std::max<long long>(newSize, 2 * static_cast<long long>(mBytes.capacity()));
            // Rounds up to whole steps: a full 4096-byte buffer that needs one byte more wants
            // 8192, which is two steps.
            const long long steps = (wanted + kGranularity - 1) / kGranularity;
            mBytes.reserve(static_cast<size_t>(steps * kGranularity));
        }
        const auto* bytes = static_cast<const uint8_t*>(data);
        mBytes.insert(mBytes.end(), bytes, bytes + n);
    } catch (const std::bad_alloc&) {
        return Size(); // memory exhausted: nothing appended
    }
    return Size();
}

int IByteChunk::PutString(const char* text)
{
    const size_t length = text ? std::strlen(text) : 0;
    if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max() - 4)) return Size();
    const int32_t count = static_cast<int32_t>(length);
    const int size = Size();
    if (Put(&count) == size) return size;
    // A result still at size + 4 means only the length went in. For an empty text that is success,
    // hence the count test.
    if (PutBytes(text, count) == size + 4 && count > 0) {
        mBytes.resize(static_cast<size_t>(size)); // undo the half-written string
        return size;
    }
    return Size();
}

int IByteChunk::GetBytes(void* out, int n, int pos) const
{
    if (pos < 0 || n < 0) return -1;
    const long long end = static_cast<long long>(pos) + n;
    if (end > Size()) return -1;
    if (n > 0) {
        if (!out) return -1;
        std::memcpy(out, mBytes.data() + pos, static_cast<size_t>(n));
    }
    return static_cast<int>(end);
}

int IByteChunk::GetString(WDL_String& text, int pos) const
{
    // Read into a local, so that text stays as it was when the length turns out damaged.
    int32_t length = 0;
    const int start = Get(&length, pos);
    if (start < 0 || length < 0) return -1;
    const long long end = static_cast<long long>(start) + length;
    if (end > Size()) return -1;
    const auto* bytes = reinterpret_cast<const char*>(mBytes.data() + start);
    const void* zero = length > 0 ? std::memchr(bytes, 0, static_cast<size_t>(length)) : nullptr;
    const int visible = zero ? static_cast<int>(static_cast<const char*>(zero) - bytes) : length;
    std::string copy(bytes, static_cast<size_t>(visible));
    text.Set(copy.c_str());
    return static_cast<int>(end);
}

} // namespace plugin
