#include "instrument/StateChunk.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "instrument/JsonInteger.h"
#include "instrument/MidiLearn.h"

namespace orl::state {

bool WriteStateChunk(plugin::IByteChunk& chunk, const StateChunkContents& contents)
{
    for (double value : contents.paramValues)
        chunk.Put(&value);
    if (chunk.Size() == 0)
        return false;
    // PutString stores up to the first zero byte.
    chunk.PutString(contents.uiState.c_str());
    chunk.PutString(contents.inputPort.c_str());
    chunk.PutString(contents.outputPort.c_str());
    chunk.PutString(contents.extension.c_str());
    return true;
}

ChunkString ReadChunkString(std::span<const std::uint8_t> bytes, int pos)
{
    ChunkString result;
    result.end = pos;
    const std::int64_t size = static_cast<std::int64_t>(bytes.size());
    if (pos < 0 || pos >= size)
        return result; // absent
    if (static_cast<std::int64_t>(pos) + 4 > size) {
        result.status = ChunkString::Status::Cut;
        return result;
    }
    std::int32_t n = 0;
    std::memcpy(&n, bytes.data() + pos, sizeof n);
    if (n < 0 || n > kMaxBlockTextBytes) {
        result.status = ChunkString::Status::Damaged;
        return result;
    }
    const std::int64_t end = static_cast<std::int64_t>(pos) + 4 + n;
    if (end > size) {
        result.status = ChunkString::Status::Cut;
        return result;
    }
    const char* first = reinterpret_cast<const char*>(bytes.data() + pos + 4);
    const std::size_t length = strnlen(first, static_cast<std::size_t>(n));
    result.text.assign(first, length);
    result.status = ChunkString::Status::Present;
    result.end = static_cast<int>(end);
    return result;
}

const char* ChunkBlockName(int block)
{
    switch (block) {
    case 2: return "UI state";
    case 3: return "MIDI input port";
    case 4: return "MIDI output port";
    case 5: return "extension";
    default: return "";
    }
}

namespace {

constexpr int kFirstStringBlock = 2;
// The bytes a length field may reach into the candidates for a block's end.
constexpr int kLengthBytesBeforeZero = 3;

// String blocks first..5 read from pos into texts: how many were present,
// when they end exactly at the chunk's end; -1 otherwise.
int ChainToTheEnd(std::span<const std::uint8_t> bytes, int pos, int first,
                  std::array<std::optional<std::string>, kNumStringBlocks>& texts)
{
    int present = 0;
    for (int block = first; block < kFirstStringBlock + kNumStringBlocks; ++block) {
        ChunkString s = ReadChunkString(bytes, pos);
        if (s.status != ChunkString::Status::Present)
            break;
        texts[static_cast<std::size_t>(block - kFirstStringBlock)] = std::move(s.text);
        pos = s.end;
        ++present;
    }
    return pos == static_cast<int>(bytes.size()) ? present : -1;
}

// The text of the damaged block at `at` and the blocks after it, found by
// the layout (ChunkDamage); how many blocks after it were found, or -1 when
// no candidate leads to the chunk's end with a text no longer than a block
// holds.
int RecoverAfterDamage(std::span<const std::uint8_t> bytes, int at, int block,
                       std::array<std::optional<std::string>, kNumStringBlocks>& texts)
{
    const int size = static_cast<int>(bytes.size());
    const int textStart = at + 4;
    // No candidate lies further than this: its text would be too long.
    const int scanEnd = static_cast<int>(std::min<std::int64_t>(
        size, std::int64_t{textStart} + kMaxBlockTextBytes + kLengthBytesBeforeZero + 1));
    int zero = textStart;
    while (zero < scanEnd && bytes[static_cast<std::size_t>(zero)] != 0)
        ++zero;
    if (zero == scanEnd && scanEnd < size)
        return -1;
    int bestPresent = -1;
    for (int end = std::max(textStart, zero - kLengthBytesBeforeZero); end <= zero; ++end) {
        if (end - textStart > kMaxBlockTextBytes)
            continue;
        std::array<std::optional<std::string>, kNumStringBlocks> candidate;
        const int present = ChainToTheEnd(bytes, end, block + 1, candidate);
        // Most blocks found wins; a tie keeps the earlier end.
        if (present <= bestPresent)
            continue;
        bestPresent = present;
        const auto damaged = static_cast<std::size_t>(block - kFirstStringBlock);
        texts[damaged] = std::string(reinterpret_cast<const char*>(bytes.data() + textStart),
                                     static_cast<std::size_t>(end - textStart));
        for (std::size_t later = damaged + 1; later < texts.size(); ++later)
            texts[later] = std::move(candidate[later]);
    }
    return bestPresent;
}

} // namespace

StateChunkRead ReadStateChunk(std::span<const std::uint8_t> bytes, int startPos)
{
    StateChunkRead read;
    if (startPos < 0) {
        read.end = startPos;
        return read;
    }
    // Positions are ints: a chunk beyond that is read as its first 2 GB.
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX))
        bytes = bytes.first(static_cast<std::size_t>(INT32_MAX));
    const std::int64_t size = static_cast<std::int64_t>(bytes.size());
    std::int64_t pos = startPos;
    for (int i = 0; i < kParamBlockValues; ++i) {
        if (pos + 8 > size) {
            read.end = -1;
            return read;
        }
        std::memcpy(&read.paramValues[static_cast<std::size_t>(i)], bytes.data() + pos, 8);
        read.paramValuesRead = i + 1;
        pos += 8;
    }
    read.paramBlockComplete = true;
    read.end = static_cast<int>(pos);

    constexpr int kLastBlock = kFirstStringBlock + kNumStringBlocks - 1;
    std::array<std::optional<std::string>, kNumStringBlocks> texts;
    const auto own = [&texts](int block) -> std::optional<std::string>& {
        return texts[static_cast<std::size_t>(block - kFirstStringBlock)];
    };
    const auto recovered = [&](int block, std::int32_t length, int later) {
        read.damage = {block, read.end, length, true, later, static_cast<int>(own(block)->size())};
        read.end = static_cast<int>(size);
    };
    for (int block = kFirstStringBlock; block <= kLastBlock; ++block) {
        ChunkString s = ReadChunkString(bytes, read.end);
        if (s.status == ChunkString::Status::Absent) {
            read.lastBlock = block - 1; // an earlier layout: this block and every later one take their defaults
            break;
        }
        const std::int64_t rest = size - read.end;
        std::int32_t length = 0;
        if (rest >= 4)
            std::memcpy(&length, bytes.data() + read.end, sizeof length);
        // A last word with nothing after it that is no length of a block of
        // ours ends an earlier layout (the binding's bypass word may follow
        // our blocks): no damage, no cut.
        const bool damaged = s.status == ChunkString::Status::Damaged;
        if (rest == 4 && s.status != ChunkString::Status::Present && (length == 1 || damaged)) {
            read.lastBlock = block - 1;
            break;
        }
        if (damaged) {
            const int later = RecoverAfterDamage(bytes, read.end, block, texts);
            if (later >= 0)
                recovered(block, length, later);
            else
                read.damage = {block, read.end, length, false};
            break;
        }
        if (s.status == ChunkString::Status::Cut) {
            // A text that runs past the end is a damaged length when the
            // blocks after it are found whole; otherwise the bytes end inside
            // this block.
            if (rest >= 4) {
                const int later = RecoverAfterDamage(bytes, read.end, block, texts);
                if (later > 0) {
                    recovered(block, length, later);
                    break;
                }
                for (int b = block; b <= kLastBlock; ++b)
                    own(b).reset();
            }
            read.cut = {block, read.end, static_cast<int>(rest), rest >= 4 ? 4 + length : 0};
            read.end = -1;
            break;
        }
        own(block) = std::move(s.text);
        read.end = s.end;
        if (block == kLastBlock)
            read.lastBlock = kLastBlock;
    }
    read.uiState = std::move(texts[0]);
    read.inputPort = std::move(texts[1]);
    read.outputPort = std::move(texts[2]);
    read.extension = std::move(texts[3]);
    return read;
}

namespace {
const nlohmann::json* MemberObject(const nlohmann::json& doc, const char* key)
{
    const auto it = doc.find(key);
    return (it != doc.end() && it->is_object()) ? &*it : nullptr;
}

// A value for a log line: its JSON text in ASCII (so that a cut splits no
// character), cut after kMaxValueText bytes.
constexpr std::size_t kMaxValueText = 40;
std::string ValueText(const nlohmann::json& value)
{
    std::string text = value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    if (text.size() > kMaxValueText) {
        text.resize(kMaxValueText);
        text += "...";
    }
    return text;
}

ExtMember MemberKind(const nlohmann::json& doc, const char* key)
{
    const auto it = doc.find(key);
    if (it == doc.end())
        return ExtMember::Missing;
    return it->is_object() ? ExtMember::Object : ExtMember::NotObject;
}
} // namespace

ChunkExtension ParseChunkExtJson(const std::string* text)
{
    ChunkExtension ext;
    if (!text)
        return ext;
    const nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
    if (!doc.is_object()) {
        ext.unreadable = true;
        return ext;
    }
    ext.paramsMember = MemberKind(doc, "params");
    ext.ccMapMember = MemberKind(doc, "ccMap");
    ext.ccActionsMember = MemberKind(doc, "ccActions");
    const nlohmann::json* params = MemberObject(doc, "params");
    const nlohmann::json* ccMap = MemberObject(doc, "ccMap");
    const auto fault = [&ext](const char* member, const char* key, const nlohmann::json& value, bool wrongType,
                              std::int64_t hi) {
        ext.faults.push_back({member, key, ValueText(value), wrongType, 0, hi});
    };
    // A member that is there but cannot be used counts as refused.
    auto integerIn = [&](const nlohmann::json& object, const char* member, const char* key, std::int64_t hi) {
        const std::optional<int> value = JsonIntegerIn(object, key, 0, hi);
        const auto it = object.find(key);
        if (!value && it != object.end()) {
            ++ext.refused;
            // An integer too large for 64 bits is still an integer out of range.
            fault(member, key, *it, !it->is_number_integer(), hi);
        }
        return value.value_or(-1);
    };
    for (int i = 0; i < kNumExtParams; ++i) {
        const char* key = kChunkExtParamIds[static_cast<std::size_t>(i)].key;
        if (params) {
            const auto it = params->find(key);
            ext.paramsAbsent += it == params->end();
            if (it != params->end()) {
                // A JSON number is finite: the parser refuses what overflows.
                if (!it->is_number()) {
                    ++ext.refused;
                    fault("params", key, *it, true, 1);
                } else {
                    const double v = it->get<double>();
                    if (v < 0.0 || v > 1.0) {
                        ++ext.clamped;
                        fault("params", key, *it, false, 1);
                    }
                    ext.normalized[static_cast<std::size_t>(i)] = std::clamp(v, 0.0, 1.0);
                }
            }
        }
        if (ccMap)
            ext.ccMap[static_cast<std::size_t>(i)] = integerIn(*ccMap, "ccMap", key, 127);
    }
    if (const nlohmann::json* actions = MemberObject(doc, "ccActions")) {
        ext.actionCcs[0] = integerIn(*actions, "ccActions", "patchPrev", learn::kMaxLearnCc);
        ext.actionCcs[1] = integerIn(*actions, "ccActions", "patchNext", learn::kMaxLearnCc);
    }
    return ext;
}

std::string BuildChunkExtJson(const std::array<double, kNumExtParams>& normalized,
                              const std::array<double, kNumExtParams>& ccMapValues, std::array<int, 2> actionCcs)
{
    nlohmann::json params = nlohmann::json::object();
    nlohmann::json ccMap = nlohmann::json::object();
    for (int i = 0; i < kNumExtParams; ++i) {
        const char* key = kChunkExtParamIds[static_cast<std::size_t>(i)].key;
        params[key] = normalized[static_cast<std::size_t>(i)];
        const int cc = learn::RoundHalfAwayFromZero(ccMapValues[static_cast<std::size_t>(i)]);
        if (cc >= 0 && cc <= 127)
            ccMap[key] = cc;
    }
    nlohmann::json ccActions = nlohmann::json::object();
    if (actionCcs[0] >= 0 && actionCcs[0] <= 127)
        ccActions["patchPrev"] = actionCcs[0];
    if (actionCcs[1] >= 0 && actionCcs[1] <= 127)
        ccActions["patchNext"] = actionCcs[1];
    nlohmann::json ext = nlohmann::json::object();
    if (!ccActions.empty())
        ext["ccActions"] = std::move(ccActions);
    if (!ccMap.empty())
        ext["ccMap"] = std::move(ccMap);
    ext["params"] = std::move(params);
    ext["v"] = 2;
    return ext.dump();
}

} // namespace orl::state
