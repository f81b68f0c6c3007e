#pragma once
// Minimal growable text of the WDL kit: the members the framework uses.
// Formatting is independent of the process locale (see NumberText.h).
#include <cstdarg>
#include <string>

class WDL_String {
public:
    WDL_String() = default;
    explicit WDL_String(const char* text, int maxLen = 0) { Set(text, maxLen); }

    // maxLen > 0 copies at most maxLen bytes of text; 0 copies it whole.
    void Set(const char* text, int maxLen = 0);
    void Append(const char* text, int maxLen = 0);
    // Inserts text at byte position pos (clamped to the length).
    void Insert(const char* text, int pos, int maxLen = 0);
    // Removes len bytes from pos (both clamped to the text).
    void DeleteSub(int pos, int len);
    // Truncates (or pads with zero bytes) to len bytes.
    void SetLen(int len);

    // Formats into maxLen + 1 bytes: output longer than maxLen bytes is cut to maxLen.
    // Numbers are written as in the "C" locale whatever the process locale is.
    void SetFormatted(int maxLen, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void AppendFormatted(int maxLen, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void SetFormattedV(int maxLen, const char* format, va_list args);
    void AppendFormattedV(int maxLen, const char* format, va_list args);

    const char* Get() const { return mText.c_str(); }
    int GetLength() const { return static_cast<int>(mText.size()); }
    void Clear() { mText.clear(); }

private:
    std::string mText;
};
