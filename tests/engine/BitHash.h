#pragma once
// FNV-1a over the bits of a run of doubles: renders that must not move by a
// single bit compare one number.
#include <cstdint>
#include <cstring>

namespace orl::test {

struct BitHash {
    std::uint64_t value = 1469598103934665603ull;

    void add(double x)
    {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &x, sizeof bits);
        for (int b = 0; b < 8; ++b) {
            value ^= (bits >> (8 * b)) & 0xFFu;
            value *= 1099511628211ull;
        }
    }
};

} // namespace orl::test
