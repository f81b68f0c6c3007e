#include "instrument/StateChunk.h"

#include <algorithm>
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
    if (pos < 0 || static_cast<std::int64_t>(pos) + 4 > size)
        return result; // absent
    std::int32_t n = 0;
    std::memcpy(&n, bytes.data() + pos, sizeof n);
    const std::int64_t end = static_cast<std::int64_t>(pos) + 4 + n;
    if (n < 0 || end > size) {
        result.status = ChunkString::Status::Damaged;
        return result;
    }
    const char* first = reinterpret_cast<const char*>(bytes.data() + pos + 4);
    const std::size_t length = strnlen(first, static_cast<std::size_t>(n));
    result.text.assign(first, length);
    result.status = ChunkString::Status::Present;
    result.end = static_cast<int>(end);
    return result;
}

StateChunkRead ReadStateChunk(std::span<const std::uint8_t> bytes, int startPos)
{
    StateChunkRead read;
    if (startPos < 0) {
        read.end = startPos;
        return read;
    }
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

    std::optional<std::string>* blocks[] = {&read.uiState, &read.inputPort, &read.outputPort, &read.extension};
    for (std::optional<std::string>* block : blocks) {
        ChunkString s = ReadChunkString(bytes, read.end);
        if (s.status != ChunkString::Status::Present)
            break; // this block and every later one take their defaults
        *block = std::move(s.text);
        read.end = s.end;
    }
    return read;
}

namespace {
const nlohmann::json* MemberObject(const nlohmann::json& doc, const char* key)
{
    const auto it = doc.find(key);
    return (it != doc.end() && it->is_object()) ? &*it : nullptr;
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
    const nlohmann::json* params = MemberObject(doc, "params");
    const nlohmann::json* ccMap = MemberObject(doc, "ccMap");
    // A member that is there but cannot be used counts as refused.
    auto integerIn = [&ext](const nlohmann::json& object, const char* key, std::int64_t hi) {
        const std::optional<int> value = JsonIntegerIn(object, key, 0, hi);
        if (!value && object.contains(key))
            ++ext.refused;
        return value.value_or(-1);
    };
    for (int i = 0; i < kNumExtParams; ++i) {
        const char* key = kChunkExtParamIds[static_cast<std::size_t>(i)].key;
        if (params) {
            const auto it = params->find(key);
            if (it != params->end()) {
                const double v = it->is_number() ? it->get<double>() : std::nan("");
                if (!std::isfinite(v)) {
                    ++ext.refused;
                } else {
                    ext.clamped += v < 0.0 || v > 1.0;
                    ext.normalized[static_cast<std::size_t>(i)] = std::clamp(v, 0.0, 1.0);
                }
            }
        }
        if (ccMap)
            ext.ccMap[static_cast<std::size_t>(i)] = integerIn(*ccMap, key, 127);
    }
    if (const nlohmann::json* actions = MemberObject(doc, "ccActions")) {
        ext.actionCcs[0] = integerIn(*actions, "patchPrev", learn::kMaxLearnCc);
        ext.actionCcs[1] = integerIn(*actions, "patchNext", learn::kMaxLearnCc);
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
