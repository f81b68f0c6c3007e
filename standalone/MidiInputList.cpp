/*
 * Converts the MIDI input selection between one TAB-joined settings text and a list of names, with
 * "off" standing for the empty list.
 */
#include "standalone/MidiInputList.h"

#include <cstring>

namespace plugin {

std::vector<std::string> ParseMidiInputList(const char* text)
{
    std::vector<std::string> names;
    if (text == nullptr || text[0] == '\0' || std::strcmp(text, kMidiOff) == 0)
        return names;
    std::string piece;
    // The terminating NUL ends a piece as a TAB does, so "A\t\tB" gives A and B.
    for (const char* c = text;; ++c) {
        if (*c == '\t' || *c == '\0') {
            if (!piece.empty())
                names.push_back(piece);
            piece.clear();
            if (*c == '\0')
                break;
        } else {
            piece += *c;
        }
    }
    return names;
}

std::string EncodeMidiInputList(const std::vector<std::string>& names)
{
    if (names.empty())
        return kMidiOff;
    std::string text = names.front();
    for (size_t i = 1; i < names.size(); ++i)
        text += '\t' + names[i];
    return text;
}

} // namespace plugin
