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
} // namespace

void wdl_base64encode(const unsigned char* in, char* out, int length)
{
    if (!out) return;
    int o = 0;
    for (int i = 0; in && i < length; i += 3) {
        const int n = length - i >= 3 ? 3 : length - i;
        const unsigned v = (static_cast<unsigned>(in[i]) << 16) | (n > 1 ? static_cast<unsigned>(in[i + 1]) << 8 : 0u) |
                           (n > 2 ? static_cast<unsigned>(in[i + 2]) : 0u);
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
        out[o++] = n > 2 ? kAlphabet[v & 63] : '=';
    }
    out[o] = '\0';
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

namespace {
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
} // namespace

namespace orl {

std::string Base64Encode(const uint8_t* bytes, size_t n)
{
    std::string text;
    if (bytes == nullptr) return text;
    // Whole groups of three bytes without a test per byte, through a small
    // buffer appended to text (sizing text first would fill it with zeros
    // only to overwrite them): the library listing the page is sent is
    // megabytes of it.
    text.reserve((n + 2) / 3 * 4);
    constexpr size_t kGroupsPerPiece = 1024;
    char piece[kGroupsPerPiece * 4 + 1];
    size_t i = 0;
    while (n - i >= 3) {
        const size_t groups = std::min((n - i) / 3, kGroupsPerPiece);
        char* out = piece;
        for (size_t g = 0; g < groups; ++g, i += 3) {
            const unsigned v = (static_cast<unsigned>(bytes[i]) << 16) | (static_cast<unsigned>(bytes[i + 1]) << 8) |
                               static_cast<unsigned>(bytes[i + 2]);
            std::memcpy(out, kPairs.chars[v >> 12], 2);
            std::memcpy(out + 2, kPairs.chars[v & 0xFFF], 2);
            out += 4;
        }
        text.append(piece, groups * 4);
    }
    if (i < n) { // the padded last group
        wdl_base64encode(bytes + i, piece, static_cast<int>(n - i));
        text.append(piece, 4);
    }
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
