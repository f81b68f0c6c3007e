#include "platform/Base64.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Sextet(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The two characters of every 12 bits: one look-up per half of a group.
struct PairTable {
    char chars[4096][2];
    constexpr PairTable() : chars()
    {
        for (int i = 0; i < 4096; ++i) {
            chars[i][0] = kAlphabet[i >> 6];
            chars[i][1] = kAlphabet[i & 63];
        }
    }
};
constexpr PairTable kPairs;

// Writes the base64 of n bytes at out, (n + 2) / 3 * 4 characters with the
// last group padded by "=", and returns that count. Whole groups go without a
// test per byte: the library listing the page is sent is megabytes of it.
size_t EncodeInto(const uint8_t* in, size_t n, char* out)
{
    char* o = out;
    const size_t groups = n / 3;
    for (size_t g = 0; g < groups; ++g, in += 3) {
        const unsigned v = (static_cast<unsigned>(in[0]) << 16) | (static_cast<unsigned>(in[1]) << 8) |
                           static_cast<unsigned>(in[2]);
        std::memcpy(o, kPairs.chars[v >> 12], 2);
        std::memcpy(o + 2, kPairs.chars[v & 0xFFF], 2);
        o += 4;
    }
    if (const size_t left = n % 3; left > 0) {
        const bool two = left == 2;
        const unsigned v = (static_cast<unsigned>(in[0]) << 16) | (two ? static_cast<unsigned>(in[1]) << 8 : 0u);
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = two ? kAlphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    return static_cast<size_t>(o - out);
}
} // namespace

void wdl_base64encode(const unsigned char* in, char* out, int length)
{
    if (!out) return;
    out[in && length > 0 ? EncodeInto(in, static_cast<size_t>(length), out) : 0] = '\0';
}

int wdl_base64decode(const char* in, unsigned char* out, int outLength)
{
    if (!in) return -1;
    const std::size_t length = std::strlen(in);
    if (length % 4 != 0) return -1;
    int written = 0;
    for (std::size_t i = 0; i < length; i += 4) {
        const bool last = i + 4 == length;
        int s[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = in[i + static_cast<std::size_t>(k)];
            if (c == '=' && last && k >= 2) {
                s[k] = 0;
                ++padding;
            } else {
                if (padding > 0) return -1; // data after padding
                s[k] = Sextet(c);
                if (s[k] < 0) return -1;
            }
        }
        const unsigned v = (static_cast<unsigned>(s[0]) << 18) | (static_cast<unsigned>(s[1]) << 12) |
                           (static_cast<unsigned>(s[2]) << 6) | static_cast<unsigned>(s[3]);
        const int n = 3 - padding;
        if (!out || written + n > outLength) return -1;
        out[written++] = static_cast<unsigned char>(v >> 16);
        if (n > 1) out[written++] = static_cast<unsigned char>(v >> 8);
        if (n > 2) out[written++] = static_cast<unsigned char>(v);
    }
    return written;
}

namespace orl {

std::string Base64Encode(const uint8_t* bytes, size_t n)
{
    std::string text;
    if (bytes == nullptr) return text;
    // Through a small buffer appended to text: sizing text first would fill
    // it with zeros only to overwrite them. Pieces are whole groups, so only
    // the last can be padded.
    text.reserve((n + 2) / 3 * 4);
    constexpr size_t kBytesPerPiece = 3 * 1024;
    char piece[kBytesPerPiece / 3 * 4];
    for (size_t i = 0; i < n; i += kBytesPerPiece)
        text.append(piece, EncodeInto(bytes + i, std::min(n - i, kBytesPerPiece), piece));
    return text;
}

bool Base64DecodeLenient(std::string_view text, std::vector<uint8_t>& out)
{
    out.clear();
    unsigned bits = 0;
    int held = 0; // bits waiting in `bits`
    for (const char c : text) {
        if (c == ' ' || c == '\r' || c == '\n' || c == '=') continue;
        const int sextet = Sextet(c);
        if (sextet < 0) return false;
        bits = ((bits << 6) | static_cast<unsigned>(sextet)) & 0xFFFFu;
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<uint8_t>(bits >> held));
        }
    }
    return true;
}

} // namespace orl
