/*
 * Writes stereo audio as an interleaved float WAV file, reads such a file back and measures its
 * levels. The writer assembles the whole file in memory with the little-endian put helpers and
 * sends it to disk in one write. The reader walks the chunks behind the RIFF header, takes the
 * sample rate from the format chunk and returns at the first data chunk that follows it. Reading
 * and writing report failure as false with an error text.
 */
#include "tools/offline_host/WavFile.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace orl::host {
namespace {

void putU32(std::vector<char>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void putU16(std::vector<char>& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void putTag(std::vector<char>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

std::uint32_t getU32(const std::vector<char>& in, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
    return v;
}
std::uint16_t getU16(const std::vector<char>& in, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(in[at]) |
                                      (static_cast<unsigned char>(in[at + 1]) << 8));
}

} // namespace

bool writeWavFloat32(const std::filesystem::path& path, const StereoBuffer& audio, int sampleRate,
                     std::string& error) {
    // Channels of unequal length are cut to the shorter one, so that each frame has both samples.
    const std::size_t frames = std::min(audio.left.size(), audio.right.size());
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(frames * 2 * sizeof(float));
    std::vector<char> out;
    // The 58 bytes are 12 for RIFF and WAVE, 26 for the format chunk, 12 for the fact chunk and 8
    // for the data chunk's header.
    out.reserve(58 + dataBytes);
    putTag(out, "RIFF");
    // The RIFF size leaves out its own tag and size field, hence 58 - 8 = 50. Three frames make 24
    // data bytes and a value of 74.
    putU32(out, 50 + dataBytes);
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    // Sixteen bytes of basic format plus the two-byte extension size, which is written as 0 below.
    putU32(out, 18);
    putU16(out, 3); // IEEE float
    putU16(out, 2);
    putU32(out, static_cast<std::uint32_t>(sampleRate));
    putU32(out, static_cast<std::uint32_t>(sampleRate) * 2 * sizeof(float));
    putU16(out, 2 * sizeof(float));
    putU16(out, 32);
    putU16(out, 0);
    putTag(out, "fact");
    putU32(out, 4);
    // Counts frames, not the single samples of both channels.
    putU32(out, static_cast<std::uint32_t>(frames));
    putTag(out, "data");
    putU32(out, dataBytes);
    for (std::size_t i = 0; i < frames; ++i) {
        for (float s : {audio.left[i], audio.right[i]}) {
            std::uint32_t bits;
            std::memcpy(&bits, &s, sizeof bits);
            putU32(out, bits);
        }
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file.write(out.data(), static_cast<std::streamsize>(out.size()))) {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

bool readWavFloat32(const std::filesystem::path& path, StereoBuffer& audio, int& sampleRate,
                    std::string& error) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> in((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (in.size() < 12 || std::memcmp(in.data(), "RIFF", 4) != 0 || std::memcmp(in.data() + 8, "WAVE", 4) != 0) {
        error = "not a WAV file";
        return false;
    }
    bool haveFormat = false;
    for (std::size_t at = 12; at + 8 <= in.size();) {
        const std::uint32_t size = getU32(in, at + 4);
        const std::size_t body = at + 8;
        // A chunk reaching past the end of the file stops the search, which then ends in the error
        // after the loop.
        if (body + size > in.size()) break;
        if (std::memcmp(in.data() + at, "fmt ", 4) == 0 && size >= 16) {
            if (getU16(in, body) != 3 || getU16(in, body + 2) != 2 || getU16(in, body + 14) != 32) {
                error = "not 2-channel 32-bit float";
                return false;
            }
            sampleRate = static_cast<int>(getU32(in, body + 4));
            haveFormat = true;
        } else if (std::memcmp(in.data() + at, "data", 4) == 0 && haveFormat) {
            // A frame is two 4-byte floats; the division drops an incomplete one, so 20 bytes give
            // 2 frames.
            const std::size_t frames = size / 8;
            audio.left.resize(frames);
            audio.right.resize(frames);
            for (std::size_t i = 0; i < frames; ++i) {
                std::memcpy(&audio.left[i], in.data() + body + i * 8, 4);
                std::memcpy(&audio.right[i], in.data() + body + i * 8 + 4, 4);
            }
            return true;
        }
        // Chunks are padded to an even length that the size field does not count: a size of 5
        // moves on by 8 + 5 + 1 = 14 bytes.
        at = body + size + (size & 1);
    }
    error = "no float data chunk";
    return false;
}

Levels measureLevels(const StereoBuffer& audio) {
    Levels levels;
    double sum = 0.0;
    std::size_t count = 0;
    for (const auto* channel : {&audio.left, &audio.right}) {
        for (float s : *channel) {
            levels.peak = std::max(levels.peak, static_cast<double>(std::fabs(s)));
            // Both channels go into one sum, so a single frame of 1 and 0 gives a peak of 1 and an
            // RMS of about 0.707.
            sum += static_cast<double>(s) * s;
            ++count;
        }
    }
    // An empty buffer yields 0 here instead of dividing by zero.
    levels.rms = count > 0 ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
    return levels;
}

} // namespace orl::host
