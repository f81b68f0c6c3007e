/*
 * Routes clipboard calls to the installed object, or to a fallback that refuses text and answers
 * requests at once with none. Text to be set must first pass a UTF-8 check that decodes each
 * sequence; requests are passed straight on.
 */
#include "platform/Clipboard.h"

#include <cstdint>
#include <utility>

namespace orl::platform {
namespace {

// No clipboard until the editor's helper provides one.
class UnavailableClipboard final : public IClipboard {
public:
    bool SetText(const std::string&) override { return false; }
    void RequestText(ClipboardTextReply reply) override { reply(false, {}); }
};

UnavailableClipboard gUnavailable;
IClipboard* gClipboard = nullptr;

} // namespace

void SetClipboard(IClipboard* clipboard)
{
    gClipboard = clipboard;
}

IClipboard& CurrentClipboard()
{
    return gClipboard ? *gClipboard : gUnavailable;
}

bool IsValidUtf8(const std::string& bytes)
{
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint8_t* end = p + bytes.size();
    while (p < end) {
        const uint8_t lead = *p++;
        if (lead < 0x80) continue;
        int more = 0;
        uint32_t cp = 0;
        // The smallest code point that needs this many bytes. The bytes C0 AF decode to 0x2F,
        // below the 0x80 of a two-byte form, and are refused as overlong.
        uint32_t min = 0;
        if ((lead & 0xE0) == 0xC0) {
            more = 1, cp = lead & 0x1Fu, min = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            more = 2, cp = lead & 0x0Fu, min = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            more = 3, cp = lead & 0x07u, min = 0x10000;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        if (end - p < more) return false;
        for (int i = 0; i < more; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
            cp = (cp << 6) | (p[i] & 0x3Fu);
        }
        p += more;
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    }
    return true;
}

} // namespace orl::platform

namespace orl {

bool SetSystemClipboardText(const std::string& text)
{
    if (!platform::IsValidUtf8(text)) return false;
    return platform::CurrentClipboard().SetText(text);
}

void RequestSystemClipboardText(platform::ClipboardTextReply reply)
{
    platform::CurrentClipboard().RequestText(std::move(reply));
}

} // namespace orl
