// Feeds arbitrary bytes to one MKS-80 decoder or parser (chosen at compile time) and
// checks its result's invariants; AddressSanitizer catches any read outside the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "hardware/Mks80DumpFile.h"
#include "hardware/Mks80Sysex.h"
#include "platform/Base64.h"

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

[[maybe_unused]] void checkParams(const orl::mks80::IPRDecodeResult& r)
{
    require(r.count >= 0 && r.count <= orl::mks80::kMaxDecodedEntries);
    require(!(r.ok && r.error != nullptr));
    if (!r.ok)
        require(r.count == 0);
    for (int i = 0; i < orl::mks80::kMaxDecodedEntries; ++i) {
        const auto& e = r.entries[static_cast<size_t>(i)];
        if (i < r.count) {
            require(e.paramIdx >= 0 && e.paramIdx < 189);
            require(e.value >= 0.0 && e.value <= 1.0);
        } else {
            require(e.paramIdx == -1 && e.value == 0.0);
        }
    }
}

// Every F0 .. F7 span: the next F0, then the next F7 after it.
[[maybe_unused]] std::vector<std::vector<uint8_t>> spansOf(const uint8_t* data, size_t size)
{
    std::vector<std::vector<uint8_t>> spans;
    size_t i = 0;
    for (;;) {
        while (i < size && data[i] != 0xF0) ++i;
        size_t j = i + 1;
        while (j < size && data[j] != 0xF7) ++j;
        if (i >= size || j >= size) return spans;
        spans.emplace_back(data + i, data + j + 1);
        i = j + 1;
    }
}

[[maybe_unused]] double fixedValue(int, void* ctx)
{
    return *static_cast<double*>(ctx);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    [[maybe_unused]] const int n = static_cast<int>(size > 4096 ? 4096 : size);
#if defined(ORL_FUZZ_IPR)
    const auto r = orl::mks80::decodeIPR(data, n);
    checkParams(r);
    // A decoded single-parameter IPR builds again into a frame that decodes the same.
    if (r.ok && r.count == 1 && n == orl::mks80::kIprSingleSize) {
        double value = r.entries[0].value;
        uint8_t out[orl::mks80::kIprSingleSize];
        const int built = orl::mks80::buildParamIPR(r.entries[0].paramIdx, data[3], fixedValue, &value, out,
                                                    sizeof out);
        require(built == orl::mks80::kIprSingleSize);
        const auto again = orl::mks80::decodeIPR(out, built);
        require(again.ok && again.count == 1 && again.entries[0].paramIdx == r.entries[0].paramIdx
                && again.entries[0].value == value);
    }
#elif defined(ORL_FUZZ_APR)
    checkParams(orl::mks80::decodeAPR(data, n));
#elif defined(ORL_FUZZ_FILE)
    const auto r = orl::mks80::decodeFileMessage(data, n);
    require(!(r.ok && r.error != nullptr));
    require(r.unit < 16);
    if (r.ok) {
        require(r.opcode >= 0x40 && r.opcode <= 0x4F);
        if (r.opcode == orl::mks80::kOpDat)
            require(orl::mks80::datChecksum(r.data.data(), orl::mks80::kDatDataSize) == r.checksum);
    }
    if (r.opcode != orl::mks80::kOpDat || !r.ok) {
        for (uint8_t b : r.data)
            require(b == 0);
    }
#elif defined(ORL_FUZZ_FRAMES)
    // DAT frame boundaries inside a page payload, and the MIDI file written around them.
    const auto frames = orl::mks80::ParseDatFrameBoundaries(data, size);
    uint64_t previousEnd = 0;
    for (const auto& f : frames) {
        require(f.offset >= previousEnd && f.length >= 4 && f.offset + f.length <= size);
        require(data[f.offset] == 0xF0 && data[f.offset + 1] == 0x41 && data[f.offset + 2] == 0x42);
        require(data[f.offset + f.length - 1] == 0xF7);
        previousEnd = f.offset + f.length;
    }
    const std::vector<uint8_t> dump(data, data + size);
    const auto file = orl::mks80::BuildBulkDumpMidiFile(dump, 1);
    if (!file.empty()) {
        // The file reads back into WSF, every F0..F7 span of the dump, and EOF.
        const auto back = orl::mks80::ReadDumpFileFrames(file);
        const auto spans = spansOf(data, size);
        require(!spans.empty() && back.size() == spans.size() + 2);
        for (size_t i = 0; i < spans.size(); ++i)
            require(back[i + 1] == spans[i]);
    }
#elif defined(ORL_FUZZ_SMF)
    for (const auto& frame : orl::mks80::ReadDumpFileFrames(data, size))
        require(frame.size() >= 2 && frame.front() == 0xF0 && frame.back() == 0xF7);
#elif defined(ORL_FUZZ_BASE64)
    // Lenient decoding never over-produces, and what it gives encodes back to text it decodes the same.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<uint8_t> out;
    const bool ok = orl::Base64DecodeLenient(text, out);
    require(out.size() <= size * 3 / 4 + 1);
    if (ok) {
        std::vector<uint8_t> again;
        require(orl::Base64DecodeLenient(orl::Base64Encode(out.data(), out.size()), again) && again == out);
    }
#endif
    return 0;
}
