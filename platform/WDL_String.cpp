/*
 * Edits and formats text held in a std::string. The variadic calls hand over to their va_list
 * forms, and these to Format, which finishes its result before mText changes, so an argument may
 * point into the string's own text. Lengths and positions count bytes, so a cut can split a UTF-8
 * character.
 */
#include "platform/WDL_String.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/NumberText.h"

namespace {
// A limit of 0 or less means none: "Hello" gives 3 for a limit of 3, and 5 for 0 or 9.
std::size_t Clip(const char* text, int maxLen)
{
    if (!text) return 0;
    const std::size_t length = std::strlen(text);
    return (maxLen > 0 && static_cast<std::size_t>(maxLen) < length) ? static_cast<std::size_t>(maxLen) : length;
}

// vsnprintf into at most maxLen bytes, in the "C" locale.
std::string Format(int maxLen, const char* format, va_list args)
{
    if (!format || maxLen <= 0) return {};
    orl::platform::CLocaleScope cLocale;
    char small[512];
    va_list copy;
    // The first vsnprintf uses up its list; the copy leaves args fresh for the second pass.
    va_copy(copy, args);
    const int needed = std::vsnprintf(small, sizeof(small), format, copy);
    va_end(copy);
    if (needed < 0) return {};
    // needed is the full length even when small was too short: 1000 with a maxLen of 600 makes
    // wanted 600.
    const std::size_t wanted = static_cast<std::size_t>(needed < maxLen ? needed : maxLen);
    if (static_cast<std::size_t>(needed) < sizeof(small)) return std::string(small, wanted);
    std::vector<char> big(wanted + 1);
    std::vsnprintf(big.data(), big.size(), format, args);
    return std::string(big.data(), wanted);
}
} // namespace

void WDL_String::Set(const char* text, int maxLen)
{
    if (!text) {
        mText.clear();
        return;
    }
    mText.assign(text, Clip(text, maxLen));
}

void WDL_String::Append(const char* text, int maxLen)
{
    if (text) mText.append(text, Clip(text, maxLen));
}

void WDL_String::Insert(const char* text, int pos, int maxLen)
{
    if (!text) return;
    if (pos < 0) pos = 0;
    if (pos > GetLength()) pos = GetLength();
    mText.insert(static_cast<std::size_t>(pos), text, Clip(text, maxLen));
}

void WDL_String::DeleteSub(int pos, int len)
{
    // A pos outside the text removes nothing, while erase itself stops at the end: pos 3, len 10
    // turns "Hello" into "Hel".
    if (pos < 0 || pos >= GetLength() || len <= 0) return;
    mText.erase(static_cast<std::size_t>(pos), static_cast<std::size_t>(len));
}

void WDL_String::SetLen(int len)
{
    mText.resize(static_cast<std::size_t>(len > 0 ? len : 0), '\0');
}

void WDL_String::SetFormattedV(int maxLen, const char* format, va_list args)
{
    mText = Format(maxLen, format, args);
}

void WDL_String::AppendFormattedV(int maxLen, const char* format, va_list args)
{
    // A failed format adds nothing here, but empties the text in SetFormattedV.
    mText += Format(maxLen, format, args);
}

void WDL_String::SetFormatted(int maxLen, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    SetFormattedV(maxLen, format, args);
    va_end(args);
}

void WDL_String::AppendFormatted(int maxLen, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    AppendFormattedV(maxLen, format, args);
    va_end(args);
}
