#pragma once
// What a recording headless web view was sent, read back: the application
// messages ("SAMFD(tag, ..., 'base64')"), decoded.
#include <string>
#include <vector>

#include "platform/Base64.h"

namespace orl::test {

// The decoded bytes between a script's quotes ("" when it has none).
inline std::string SamfdPayload(const std::string& script)
{
    const size_t open = script.find('\'');
    const size_t close = script.rfind('\'');
    if (open == std::string::npos || close <= open) return {};
    const std::string b64 = script.substr(open + 1, close - open - 1);
    std::vector<unsigned char> bytes(b64.size());
    const int n = wdl_base64decode(b64.c_str(), bytes.data(), static_cast<int>(bytes.size()));
    return n > 0 ? std::string(bytes.begin(), bytes.begin() + n) : std::string();
}

// The payloads of every message of one tag, in the order sent.
inline std::vector<std::string> DecodedPageMessages(const std::vector<std::string>& scripts, int tag)
{
    std::vector<std::string> out;
    const std::string prefix = "SAMFD(" + std::to_string(tag) + ", ";
    for (const std::string& script : scripts) {
        if (script.rfind(prefix, 0) != 0) continue;
        out.push_back(SamfdPayload(script));
    }
    return out;
}

} // namespace orl::test
