#pragma once
// A clipboard in memory, for tests: holds text or nothing, and can be made to
// refuse. Main thread only.
#include <optional>
#include <string>

#include "platform/Clipboard.h"

namespace orl::platform {

class MemoryClipboard final : public IClipboard {
public:
    bool SetText(const std::string& text) override
    {
        if (refuse) return false;
        content = text;
        return true;
    }
    bool GetText(std::string& text) override
    {
        if (!content) return false;
        text = *content;
        return true;
    }

    std::optional<std::string> content; // nothing: the clipboard holds no text
    bool refuse = false;
};

} // namespace orl::platform
