#pragma once
// What the tests of a voice manager's lanes share: lane masks from full to scattered, random
// picks for their rows, and a comparison of whole lane structures bit for bit.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>

namespace orl::test {

inline constexpr std::uint32_t kLaneMasks[] = {0xFFFFFFFFu, 0x1u, 0x80000000u, 0x00FF00F0u, 0x12345678u, 0xA5A5A5A5u};

// Every byte the same: the lanes a pass must not touch, and those it computes bit for bit.
template <class T>
bool sameBytes(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// One of values, at random.
inline double pickOne(std::mt19937& rng, std::initializer_list<double> values)
{
    return *(values.begin() + rng() % values.size());
}

} // namespace orl::test
