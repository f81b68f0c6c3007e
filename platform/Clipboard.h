#pragma once
// The desktop clipboard's plain text. GTK owns the clipboard on Linux, and GTK
// never runs in the host's process, so the real clipboard is served by the
// editor's helper process, which installs its implementation here while it
// runs. Until one is installed the clipboard is unavailable: setting fails and
// reading finds no text. Tests install MemoryClipboard. Main thread only.
#include <string>

namespace orl::platform {

class IClipboard {
public:
    virtual ~IClipboard() = default;
    // Replaces the clipboard's content with text (valid UTF-8); true when taken.
    virtual bool SetText(const std::string& text) = 0;
    // True and the text when the clipboard holds text; otherwise false.
    virtual bool GetText(std::string& text) = 0;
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
// True and the clipboard's text when it holds text; otherwise false and text emptied.
bool GetSystemClipboardText(std::string& text);

} // namespace orl
