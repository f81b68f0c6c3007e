#pragma once
// 32-bit float WAV files (interleaved), for rendered output.
#include <filesystem>
#include <string>
#include <vector>

namespace orl::host {

struct StereoBuffer {
    std::vector<float> left;
    std::vector<float> right;
};

// Writes IEEE-float samples; returns false with an error text on failure.
bool writeWavFloat32(const std::filesystem::path& path, const StereoBuffer& audio, int sampleRate,
                     std::string& error);

// Reads a file written by writeWavFloat32 (2 channels, 32-bit float).
bool readWavFloat32(const std::filesystem::path& path, StereoBuffer& audio, int& sampleRate,
                    std::string& error);

struct Levels {
    double peak = 0.0;
    double rms = 0.0;
};
Levels measureLevels(const StereoBuffer& audio);

} // namespace orl::host
