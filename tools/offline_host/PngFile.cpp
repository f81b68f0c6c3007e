/*
 * Converts between an in-memory RGB image and PNG bytes, covering the subset of PNG that needs no
 * compressor. Writing builds the scanlines, wraps them in a zlib stream of stored blocks, frames
 * that stream in chunks and sends the finished bytes to disk in one write. Reading goes the other
 * way: it joins the image data chunks, unwraps the stored blocks and strips the filter byte from
 * each row. Both directions return false with an error text when they cannot finish.
 */
#include "tools/offline_host/PngFile.h"

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>

namespace orl::host {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The length field of a stored deflate block is 16 bits wide, so longer data has to be split over
// several blocks.
constexpr std::size_t kMaxStoredBlock = 65535;

// The value is inverted on entry and again on exit, so an earlier result can be passed back as crc
// to continue over more bytes; the default of 0 starts a fresh checksum.
std::uint32_t crc32(const std::uint8_t* data, std::size_t n, std::uint32_t crc = 0)
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Most significant byte first, the order used by PNG's integers and by the Adler-32 that closes a
// zlib stream.
void putU32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::uint32_t getU32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data)
{
    putU32(out, static_cast<std::uint32_t>(data.size()));
    // The length field counts the data alone, while the CRC covers type and data, so the start is
    // taken after the length has been written.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    putU32(out, crc32(out.data() + start, out.size() - start));
}

} // namespace

bool writePng(const std::string& path, const RgbImage& image, std::string& error)
{
    // The row copies below index by width and height without further tests, so the buffer has to
    // match them exactly.
    if (image.width <= 0 || image.height <= 0 ||
        image.rgb.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3) {
        error = "no image to write";
        return false;
    }
    // Scanlines: filter type 0, then the row's bytes.
    const std::size_t row = static_cast<std::size_t>(image.width) * 3;
    std::vector<std::uint8_t> raw;
    // Each row takes one byte more than its pixels, for the filter type: a 2 by 2 image needs (6 +
    // 1) * 2 = 14 bytes.
    raw.reserve((row + 1) * static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        raw.push_back(0);
        const auto* line = image.rgb.data() + static_cast<std::size_t>(y) * row;
        raw.insert(raw.end(), line, line + row);
    }
    // zlib: header, stored blocks, Adler-32.
    std::vector<std::uint8_t> z = {0x78, 0x01};
    for (std::size_t pos = 0; pos < raw.size(); pos += kMaxStoredBlock) {
        const std::size_t n = std::min(kMaxStoredBlock, raw.size() - pos);
        // The low bit marks the last block and the type bits above it stay 0 for "stored". With
        // 70000 raw bytes the first block holds 65535 with flag 0, the second 4465 with flag 1.
        z.push_back(pos + n == raw.size() ? 1 : 0);
        z.push_back(static_cast<std::uint8_t>(n & 0xFF));
        z.push_back(static_cast<std::uint8_t>(n >> 8));
        // The length is repeated as its one's complement, low byte first: n = 14 gives 0E 00 F1
        // FF.
        z.push_back(static_cast<std::uint8_t>(~n & 0xFF));
        z.push_back(static_cast<std::uint8_t>((~n >> 8) & 0xFF));
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos),
                 raw.begin() + static_cast<std::ptrdiff_t>(pos + n));
    }
    // The checksum runs over the scanlines as they were before being cut into blocks, so block
    // headers do not count.
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    putU32(z, (b << 16) | a);

    std::vector<std::uint8_t> header;
    putU32(header, static_cast<std::uint32_t>(image.width));
    putU32(header, static_cast<std::uint32_t>(image.height));
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8-bit RGB, deflate, no filters, no interlace
    std::vector<std::uint8_t> file(std::begin(kSignature), std::end(kSignature));
    chunk(file, "IHDR", header);
    chunk(file, "IDAT", z);
    chunk(file, "IEND", {});
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()))) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

bool readPng(const std::string& path, RgbImage& image, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) {
        error = path + " is not a PNG file";
        return false;
    }
    std::vector<std::uint8_t> z;
    // The 12 bytes are the length, type and CRC around a chunk's data. A chunk that claims more
    // than the file holds ends the walk, and the size check further down judges what was gathered.
    for (std::size_t pos = 8; pos + 12 <= file.size();) {
        const std::uint32_t length = getU32(&file[pos]);
        if (pos + 12 + length > file.size()) break;
        const std::string type(reinterpret_cast<const char*>(&file[pos + 4]), 4);
        const std::uint8_t* data = &file[pos + 8];
        if (type == "IHDR" && length >= 13) {
            image.width = static_cast<int>(getU32(data));
            image.height = static_cast<int>(getU32(data + 4));
            if (data[8] != 8 || data[9] != 2) {
                error = "not 8-bit RGB";
                return false;
            }
        } else if (type == "IDAT") {
            // Several IDAT chunks form one zlib stream, so their data is joined before any block
            // is decoded.
            z.insert(z.end(), data, data + length);
        }
        pos += 12 + length;
    }
    std::vector<std::uint8_t> raw;
    // Starts behind the two-byte zlib header; each stored block has a five-byte header of its own.
    for (std::size_t pos = 2; pos + 5 <= z.size();) {
        const bool last = z[pos] & 1;
        if ((z[pos] >> 1) != 0) {
            error = "compressed blocks are not read here";
            return false;
        }
        const std::size_t n = z[pos + 1] | (std::size_t{z[pos + 2]} << 8);
        if (pos + 5 + n > z.size()) break;
        raw.insert(raw.end(), z.begin() + static_cast<std::ptrdiff_t>(pos + 5),
                   z.begin() + static_cast<std::ptrdiff_t>(pos + 5 + n));
        pos += 5 + n;
        if (last) break;
    }
    const std::size_t row = static_cast<std::size_t>(image.width) * 3;
    // A stream cut short ends up here, because the rows must fill the declared size exactly.
    if (image.width <= 0 || image.height <= 0 || raw.size() != (row + 1) * static_cast<std::size_t>(image.height)) {
        error = "damaged image data";
        return false;
    }
    image.rgb.clear();
    for (int y = 0; y < image.height; ++y) {
        const auto* line = raw.data() + static_cast<std::size_t>(y) * (row + 1);
        if (line[0] != 0) {
            error = "filtered rows are not read here";
            return false;
        }
        image.rgb.insert(image.rgb.end(), line + 1, line + 1 + row);
    }
    return true;
}

} // namespace orl::host
