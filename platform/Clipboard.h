#pragma once
// The desktop clipboard's plain text. GTK owns the clipboard on Linux, and GTK
// never runs in the host's process, so the real clipboard is served by the
// editor's helper process (editor/RemoteWebView installs it; it works while an
// editor is open). Without one the clipboard is unavailable: setting fails and
// reading finds no text. Tests install MemoryClipboard. Main thread only.
#include <functional>
#include <string>

namespace orl::platform {

// The answer to a request for the clipboard's text: hasText is false when the
// clipboard holds no text (or cannot be reached), and text is then empty.
using ClipboardTextReply = std::function<void(bool hasText, const std::string& text)>;

class IClipboard {
public:
    virtual ~IClipboard() = default;
    // Replaces the clipboard's content with text (valid UTF-8); true when taken.
    virtual bool SetText(const std::string& text) = 0;
    // Asks for the clipboard's text. reply runs exactly once on the main
    // thread: at once, or later when the clipboard lives in another process
    // (the owner of the text may be the host itself, whose UI thread must
    // not be kept waiting for it).
    virtual void RequestText(ClipboardTextReply reply) = 0;
};

// Installs the clipboard the free functions use; null restores "unavailable".
// The caller keeps the object alive while it is installed.
void SetClipboard(IClipboard* clipboard);
IClipboard& CurrentClipboard();

// Whether bytes form valid UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(const std::string& bytes);

} // namespace orl::platform

namespace orl {

// Sets the clipboard to text; false for text that is not valid UTF-8 or when
// the clipboard refuses it.
bool SetSystemClipboardText(const std::string& text);
// Asks for the clipboard's text; reply runs once, now or later (see IClipboard).
void RequestSystemClipboardText(platform::ClipboardTextReply reply);

} // namespace orl
