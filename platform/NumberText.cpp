/*
 * Converts between doubles and text independently of the locale: to_chars and from_chars ignore
 * it, and CLocaleScope covers code that goes through printf. FormatFixed builds its text in a
 * local buffer and then cuts it to the caller's size. ParseDouble handles blanks and the sign
 * itself and leaves the magnitude to from_chars.
 */
#include "platform/NumberText.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <locale.h>

namespace orl::platform {

int FormatFixed(double value, int decimals, char* out, std::size_t size)
{
    if (!out || size == 0) return 0;
    if (decimals < 0) decimals = 0;
    const char* special = nullptr;
    if (std::isnan(value))
        special = "nan";
    else if (std::isinf(value))
        special = value < 0 ? "-inf" : "inf";
    char buffer[400]; // the largest double in fixed notation with 6+ decimals fits
    std::size_t length = 0;
    if (special) {
        length = std::strlen(special);
        std::memcpy(buffer, special, length);
    } else {
        // Keeps the text within buffer: 309 digits, a sign, the point and 60 decimals make 371
        // characters.
        if (decimals > 60) decimals = 60;
        const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, decimals);
        length = result.ec == std::errc() ? static_cast<std::size_t>(result.ptr - buffer) : 0;
    }
    // With size 4, "3.14" is cut to "3.1" and the zero.
    if (length > size - 1) length = size - 1;
    std::memcpy(out, buffer, length);
    out[length] = '\0';
    return static_cast<int>(length);
}

double ParseDouble(const char* text, std::size_t* consumed)
{
    if (consumed) *consumed = 0;
    if (!text) return 0.0;
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // from_chars takes no sign of its own beyond '-': read the magnitude.
    if (*p == '+' || *p == '-') return 0.0;
    double value = 0.0;
    const char* end = p + std::strlen(p);
    const auto result = std::from_chars(p, end, value, std::chars_format::general);
    if (result.ec == std::errc::invalid_argument) return 0.0;
    if (result.ec == std::errc::result_out_of_range) {
        // Like strtod: overflow gives infinity, underflow zero.
        const char* e = p;
        while (e < result.ptr && *e != 'e' && *e != 'E') ++e;
        // from_chars leaves value unset here, so the exponent's sign decides: "1e999" gives
        // infinity, "1e-999" zero.
        value = (e < result.ptr && e[1] == '-') ? 0.0 : HUGE_VAL;
    }
    // Counted from text, so blanks and sign are included: " +2.5x" gives 5.
    if (consumed) *consumed = static_cast<std::size_t>(result.ptr - text);
    return negative ? -value : value;
}

namespace {
locale_t CLocale()
{
    // Made once and kept for the whole process; threads share it.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}
} // namespace

CLocaleScope::CLocaleScope() : mPrevious(nullptr)
{
    // If there is no "C" locale, mPrevious stays null and the destructor changes nothing.
    if (const locale_t c = CLocale()) mPrevious = uselocale(c);
}

CLocaleScope::~CLocaleScope()
{
    if (mPrevious) uselocale(static_cast<locale_t>(mPrevious));
}

} // namespace orl::platform
