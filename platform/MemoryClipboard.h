#pragma once
// A clipboard in memory, for tests: holds text or nothing, can be made to
// refuse, and can hold its answers back as a clipboard in another process
// does. Main thread only.
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
    void RequestText(ClipboardTextReply reply) override
    {
        if (answerLater)
            waiting.push_back(std::move(reply));
        else
            Answer(reply);
    }
    // Answers every request held back, with the content as it is now.
    void AnswerWaiting()
    {
        std::vector<ClipboardTextReply> replies = std::move(waiting);
        waiting.clear();
        for (ClipboardTextReply& reply : replies)
            Answer(reply);
    }

    std::optional<std::string> content; // nothing: the clipboard holds no text
    bool refuse = false;
    bool answerLater = false;
    std::vector<ClipboardTextReply> waiting;

private:
    void Answer(const ClipboardTextReply& reply) const
    {
        if (content)
            reply(true, *content);
        else
            reply(false, {});
    }
};

} // namespace orl::platform
