// Feeds arbitrary bytes to one MKS-80 decoder (chosen at compile time) and checks the
// result record's invariants; AddressSanitizer catches any read outside the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hardware/Mks80Sysex.h"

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

[[maybe_unused]] double fixedValue(int, void* ctx)
{
    return *static_cast<double*>(ctx);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int n = static_cast<int>(size > 4096 ? 4096 : size);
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
#endif
    return 0;
}
