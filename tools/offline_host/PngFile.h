#pragma once
// Writing an RGB image as a PNG file (stored, uncompressed deflate blocks:
// no compression library needed), and reading such a file back.
#include <cstdint>
#include <string>
#include <vector>

namespace orl::host {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb; // width * height * 3, rows top to bottom
};

bool writePng(const std::string& path, const RgbImage& image, std::string& error);
// Reads what writePng writes (8-bit RGB, stored deflate blocks, no filters).
bool readPng(const std::string& path, RgbImage& image, std::string& error);

} // namespace orl::host
