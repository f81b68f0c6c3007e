#pragma once
// What a recording headless web view was sent, read back: the application
// messages of one tag ("SAMFD(tag, ctrl, size, 'base64')"), decoded.
#include <string>
#include <vector>

#include "platform/Base64.h"

namespace orl::test {

inline std::vector<std::string> DecodedPageMessages(const std::vector<std::string>& scripts, int tag)
{
    std::vector<std::string> out;
    const std::string prefix = "SAMFD(" + std::to_string(tag) + ", ";
    for (const std::string& script : scripts) {
        if (script.rfind(prefix, 0) != 0) continue;
        const size_t open = script.find('\'');
        const size_t close = script.rfind('\'');
        const std::string b64 = script.substr(open + 1, close - open - 1);
        std::vector<unsigned char> bytes(b64.size());
        const int n = wdl_base64decode(b64.c_str(), bytes.data(), static_cast<int>(bytes.size()));
        out.emplace_back(reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(n > 0 ? n : 0));
    }
    return out;
}

} // namespace orl::test
