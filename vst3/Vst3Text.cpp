/*
 * Converts zero-terminated text between UTF-8 and UTF-16 into buffers the caller supplies. Both
 * directions go through one code point at a time: decode it, measure its encoded form, then store
 * it whole or stop. Input that does not decode becomes U+FFFD and conversion carries on, so
 * neither function reports an error or a cut.
 */
#include "vst3/Vst3Text.h"

#include <cstdint>

namespace plugin::vst3text {

using Steinberg::Vst::TChar;

namespace {

// Decodes one UTF-8 sequence; malformed bytes become U+FFFD, one byte each.
char32_t DecodeUtf8(const unsigned char*& p)
{
    const unsigned char c = *p++;
    if (c < 0x80) return c;
    int extra = 0;
    char32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
        extra = 1;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        cp = c & 0x07;
    } else {
        return 0xFFFD;
    }
    for (int i = 0; i < extra; ++i) {
        // Nothing past the lead byte is consumed yet, so after a failure the next call starts at
        // the following byte. A terminating zero also fails this test, which keeps a sequence cut
        // short from reading past the end.
        if ((p[i] & 0xC0) != 0x80) return 0xFFFD;
    }
    for (int i = 0; i < extra; ++i) cp = (cp << 6) | (*p++ & 0x3F);
    // Here the whole sequence is already consumed, so an encoded surrogate yields a single U+FFFD.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
    return cp;
}

} // namespace

void ToUtf16(const char* text, TChar* out, int capacity)
{
    if (!out || capacity <= 0) return;
    int n = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    while (*p) {
        const char32_t cp = DecodeUtf8(p);
        if (cp >= 0x10000) {
            // A pair needs two free units besides the terminator; half a pair is never written.
            if (n + 2 > capacity - 1) break;
            // U+1F600 gives v = 0xF600, stored as 0xD83D then 0xDE00.
            const char32_t v = cp - 0x10000;
            out[n++] = static_cast<TChar>(0xD800 + (v >> 10));
            out[n++] = static_cast<TChar>(0xDC00 + (v & 0x3FF));
        } else {
            if (n + 1 > capacity - 1) break;
            out[n++] = static_cast<TChar>(cp);
        }
    }
    out[n] = 0;
}

void ToUtf8(const TChar* text, int maxUnits, char* out, std::size_t size)
{
    if (!out || size == 0) return;
    std::size_t n = 0;
    for (int i = 0; text && i < maxUnits && text[i] != 0; ++i) {
        char32_t cp = static_cast<char16_t>(text[i]);
        // A high surrogate in the last permitted unit counts as unpaired, since its partner may
        // not be read.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < maxUnits && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char16_t>(text[i + 1]) - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        unsigned char bytes[4];
        std::size_t len = 0;
        if (cp < 0x80) {
            bytes[len++] = static_cast<unsigned char>(cp);
        } else if (cp < 0x800) {
            bytes[len++] = static_cast<unsigned char>(0xC0 | (cp >> 6));
            bytes[len++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            bytes[len++] = static_cast<unsigned char>(0xE0 | (cp >> 12));
            bytes[len++] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            bytes[len++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        } else {
            bytes[len++] = static_cast<unsigned char>(0xF0 | (cp >> 18));
            bytes[len++] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
            bytes[len++] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            bytes[len++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        }
        // Size is at least 1 here, so the subtraction cannot wrap. With size 4, a 2-byte character
        // fits but a 3-byte one after it ends the loop.
        if (n + len > size - 1) break;
        for (std::size_t b = 0; b < len; ++b) out[n++] = static_cast<char>(bytes[b]);
    }
    out[n] = '\0';
}

} // namespace plugin::vst3text
