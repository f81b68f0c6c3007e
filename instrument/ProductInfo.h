#pragma once
// What both builds of the instrument tell about themselves: maker, version and
// the four-character codes' packing.
#include <cstdint>

namespace orl::product {

inline constexpr const char* kMakerName = "Vessik";
inline constexpr int kVersionMajor = 1;
inline constexpr int kVersionMinor = 0;
inline constexpr int kVersionPatch = 23;
inline constexpr const char* kVersionText = "1.0.23";
inline constexpr int32_t kVendorVersion = (kVersionMajor << 16) + (kVersionMinor << 8) + kVersionPatch;

// "Orl1" as one big-endian 32-bit code.
constexpr int32_t FourCC(const char (&code)[5])
{
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
                                (static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
                                (static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
                                static_cast<uint32_t>(static_cast<unsigned char>(code[3])));
}

} // namespace orl::product
