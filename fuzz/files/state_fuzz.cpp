// Feeds arbitrary bytes to the host state chunk's reader, as a shared DAW
// session may hand them over, and checks what it found: positions within the
// bytes, blocks in order, texts without zero bytes, extension values within
// their ranges, texts within a block's bound, a state that ends inside a
// block found cut, and that what was read writes back and reads the same.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "framework/IByteChunk.h"
#include "instrument/StateChunk.h"

namespace {

using namespace orl::state;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

std::array<const std::optional<std::string>*, kNumStringBlocks> TextsOf(const StateChunkRead& read)
{
    return {&read.uiState, &read.inputPort, &read.outputPort, &read.extension};
}

void CheckExtension(const ChunkExtension& ext)
{
    for (int i = 0; i < kNumExtParams; ++i) {
        const auto n = ext.normalized[static_cast<std::size_t>(i)];
        require(!n || (*n >= 0.0 && *n <= 1.0));
        const int cc = ext.ccMap[static_cast<std::size_t>(i)];
        require(cc >= -1 && cc <= 127);
    }
    for (const int cc : ext.actionCcs)
        require(cc >= -1 && cc <= 119);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    const StateChunkRead read = ReadStateChunk(bytes, 0);
    require(read.end >= -1 && read.end <= static_cast<int>(size));
    require(read.paramValuesRead == (read.paramBlockComplete ? kParamBlockValues : static_cast<int>(size / 8)));
    if (!read.paramBlockComplete) {
        require(read.end == -1 && !read.uiState && read.damage.block == 0 && read.cut.block == 0);
        return 0;
    }
    if (read.cut.block != 0) {
        // Bytes that end inside a block: the state is refused.
        require(read.end == -1 && read.damage.block == 0 && read.lastBlock == 0);
        require(read.cut.block >= 2 && read.cut.block <= 5 && read.cut.at >= kParamBlockBytes);
        require(static_cast<std::size_t>(read.cut.at) + static_cast<std::size_t>(read.cut.bytesThere) == size);
        require(read.cut.blockBytes == 0 ? read.cut.bytesThere < 4 : read.cut.blockBytes > read.cut.bytesThere);
        return 0;
    }
    require(read.end >= kParamBlockBytes);
    // Either the reading ended between blocks or at a damaged length.
    require((read.damage.block != 0) == (read.lastBlock == 0));
    require(read.lastBlock == 0 || (read.lastBlock >= 1 && read.lastBlock <= 5));
    if (read.damage.block != 0) {
        require(read.damage.block >= 2 && read.damage.block <= 5);
        require(read.end == (read.damage.recovered ? static_cast<int>(size) : read.damage.at));
        require(read.damage.laterBlocksFound >= 0 && read.damage.block + read.damage.laterBlocksFound <= 5);
    }
    bool earlierPresent = true;
    for (const std::optional<std::string>* text : TextsOf(read)) {
        require(earlierPresent || !*text);
        earlierPresent = text->has_value();
        if (*text) {
            require(std::memchr((*text)->data(), 0, (*text)->size()) == nullptr);
            require((*text)->size() <= static_cast<std::size_t>(kMaxBlockTextBytes));
        }
    }

    const ChunkExtension ext = ParseChunkExtJson(read.extension ? &*read.extension : nullptr);
    CheckExtension(ext);
    // The extension written from what was taken reads back the same.
    std::array<double, kNumExtParams> normalized{};
    std::array<double, kNumExtParams> ccMapValues{};
    for (int i = 0; i < kNumExtParams; ++i) {
        normalized[static_cast<std::size_t>(i)] = ext.normalized[static_cast<std::size_t>(i)].value_or(0.0);
        ccMapValues[static_cast<std::size_t>(i)] = ext.ccMap[static_cast<std::size_t>(i)];
    }
    const std::string rebuilt = BuildChunkExtJson(normalized, ccMapValues, ext.actionCcs);
    const ChunkExtension again = ParseChunkExtJson(&rebuilt);
    require(!again.unreadable && again.clamped == 0 && again.refused == 0);
    require(again.paramsMember == ExtMember::Object && again.paramsAbsent == 0);
    require(again.ccMapMember != ExtMember::NotObject && again.ccActionsMember != ExtMember::NotObject);
    for (int i = 0; i < kNumExtParams; ++i)
        require(again.normalized[static_cast<std::size_t>(i)] == normalized[static_cast<std::size_t>(i)]);
    require(again.ccMap == ext.ccMap && again.actionCcs == ext.actionCcs);

    // What was read, written again, reads back whole and undamaged.
    StateChunkContents contents;
    contents.paramValues = read.paramValues;
    contents.uiState = read.uiState.value_or("");
    contents.inputPort = read.inputPort.value_or("");
    contents.outputPort = read.outputPort.value_or("");
    contents.extension = read.extension.value_or("");
    plugin::IByteChunk chunk;
    require(WriteStateChunk(chunk, contents));
    const StateChunkRead back = ReadStateChunk({chunk.Data(), static_cast<std::size_t>(chunk.Size())}, 0);
    require(back.paramBlockComplete && back.damage.block == 0 && back.end == chunk.Size());
    require(std::memcmp(back.paramValues.data(), read.paramValues.data(), kParamBlockBytes) == 0);
    const auto readTexts = TextsOf(read);
    const auto backTexts = TextsOf(back);
    for (std::size_t i = 0; i < readTexts.size(); ++i)
        require(**backTexts[i] == readTexts[i]->value_or(""));
    return 0;
}
