#pragma once
// Small byte helpers shared by the hardware tests.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hardware/Mks80Sysex.h"

namespace orl::test {

using Bytes = std::vector<uint8_t>;

inline std::string hex(const Bytes& bytes)
{
    std::string text;
    char cell[4];
    for (uint8_t b : bytes) {
        std::snprintf(cell, sizeof cell, "%02X ", b);
        text += cell;
    }
    if (!text.empty())
        text.pop_back();
    return text;
}

// A well-formed DAT frame: F0 41 42 unit 20, 248 data bytes (missing ones zero), checksum, F7.
inline Bytes datFrame(int unit, const Bytes& data)
{
    Bytes frame = {0xF0, 0x41, mks80::kOpDat, static_cast<uint8_t>(unit & 0x0F), 0x20};
    frame.resize(5 + mks80::kDatDataSize, 0);
    for (size_t i = 0; i < data.size() && i < static_cast<size_t>(mks80::kDatDataSize); ++i)
        frame[5 + i] = data[i] & 0x7F;
    frame.push_back(mks80::datChecksum(frame.data() + 5, mks80::kDatDataSize));
    frame.push_back(0xF7);
    return frame;
}

// Blocks of 248 data bytes with a recognisable pattern: block b, byte i holds
// (7 i + 31 b + salt) mod 128 (the golden dump file uses salt 0).
inline std::vector<Bytes> patternedBlocks(int count, int salt = 0)
{
    std::vector<Bytes> blocks;
    for (int b = 0; b < count; ++b) {
        Bytes data(mks80::kDatDataSize);
        for (int i = 0; i < mks80::kDatDataSize; ++i)
            data[static_cast<size_t>(i)] = static_cast<uint8_t>((7 * i + 31 * b + salt) & 0x7F);
        blocks.push_back(std::move(data));
    }
    return blocks;
}

// The DAT frames of the blocks, one after the other, as a dump or a plain SysEx file holds them.
inline Bytes datFile(int unit, const std::vector<Bytes>& blocks)
{
    Bytes file;
    for (const Bytes& block : blocks) {
        const Bytes frame = datFrame(unit, block);
        file.insert(file.end(), frame.begin(), frame.end());
    }
    return file;
}

// The whole file as bytes (empty when it cannot be read).
inline Bytes readFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A 6-byte frame without body: ACK, EOF, ERR or RJC.
inline Bytes shortFrame(uint8_t opcode, int unit)
{
    return {0xF0, 0x41, opcode, static_cast<uint8_t>(unit & 0x0F), 0x20, 0xF7};
}

} // namespace orl::test
