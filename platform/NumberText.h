#pragma once
// Numbers in text, written and read the same way whatever the process locale
// is (a host or GTK may switch LC_NUMERIC to a comma-decimal locale).
#include <cstddef>

namespace orl::platform {

// Fixed notation with `decimals` digits after the point ("%.*f" in the "C"
// locale). Writes at most size - 1 characters and a terminating zero; returns
// the number of characters written (the text is cut when the buffer is short).
// Infinity and NaN are written as "inf", "-inf" and "nan".
int FormatFixed(double value, int decimals, char* out, std::size_t size);

// Reads the leading part of text that forms a decimal number, as atof does in
// the "C" locale: leading white space and a "+" sign are skipped; 0 when no
// number starts the text. `consumed` (optional) receives the characters used.
double ParseDouble(const char* text, std::size_t* consumed = nullptr);

// Switches the calling thread to the "C" locale for its lifetime, so that the
// C library's printf and strtod families format and read numbers the same way
// in every process. No allocation after the first use in the process.
class CLocaleScope {
public:
    CLocaleScope();
    ~CLocaleScope();
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    void* mPrevious; // locale_t of the thread before the scope
};

} // namespace orl::platform
