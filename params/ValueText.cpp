#include "params/ValueText.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>

#include "platform/NumberText.h"

namespace orl::params {

namespace {

// Every double's exact decimal expansion ends within this many digits after
// the point (the smallest subnormal, 2^-1074).
constexpr int kExactDecimals = 1074;
// A double's integer digits, the point and the exact fraction.
constexpr std::size_t kExactTextSize = 310 + 1 + kExactDecimals;

constexpr std::array<const char*, 12> kNoteNames = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// JavaScript's Math.round: the nearest integer, a tie towards +infinity.
double RoundAsPage(double value)
{
    const double below = std::floor(value);
    return value - below >= 0.5 ? below + 1.0 : below;
}

// FixedAsPage without the sign rule for a text that reads as zero.
std::string TrimmedNumber(double value, int decimals)
{
    std::string text = FixedAsPage(value, decimals);
    if (text.size() > 1 && text[0] == '-' && text.find_first_not_of("0.", 1) == std::string::npos)
        text.erase(0, 1);
    return text;
}

double Number(const std::string& text)
{
    return platform::ParseDouble(text.c_str());
}

// Two digits after the point from 1, one from 10, none from 100; below 1,
// three.
int CompactDecimals(double magnitude)
{
    return magnitude >= 100.0 ? 0 : magnitude >= 10.0 ? 1 : magnitude >= 1.0 ? 2 : 3;
}

// Few digits where the value is large, more where it is small; chosen again
// for the rounded value, so that 9.996 reads "10.0" as 10 does. Below 1
// without trailing zeros.
std::string Compact(double value)
{
    int decimals = CompactDecimals(std::fabs(value));
    decimals = CompactDecimals(std::fabs(Number(FixedAsPage(value, decimals))));
    std::string text = TrimmedNumber(value, decimals);
    if (decimals == 3) {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.')
            text.pop_back();
    }
    return text;
}

// A value that reads as 1000 or more of its unit shows in the unit a
// thousand times larger.
std::string WithLargerUnit(double value, const char* unit, const char* largerUnit)
{
    const std::string text = Compact(value);
    if (std::fabs(Number(text)) >= 1000.0)
        return Compact(value / 1000.0) + " " + largerUnit;
    return text + " " + unit;
}

std::string NoteName(double note)
{
    const double rounded = RoundAsPage(note);
    const long long n = static_cast<long long>(rounded);
    const long long octave = static_cast<long long>(std::floor(rounded / 12.0)) - 1;
    return std::string(kNoteNames[static_cast<std::size_t>(((n % 12) + 12) % 12)]) + std::to_string(octave);
}

bool Blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// "C4", "c#-1": the MIDI note, or nothing when the text is no note name.
bool ParseNoteName(std::string_view text, double& note)
{
    static constexpr int kPitchClasses[] = {9, 11, 0, 2, 4, 5, 7}; // a..g
    std::size_t at = 0;
    while (at < text.size() && Blank(text[at]))
        ++at;
    if (at >= text.size() || Lower(text[at]) < 'a' || Lower(text[at]) > 'g')
        return false;
    int pitchClass = kPitchClasses[Lower(text[at]) - 'a'];
    ++at;
    if (at < text.size() && text[at] == '#') {
        ++pitchClass;
        ++at;
    }
    int octave = 0;
    const auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), octave);
    if (ec != std::errc() || end == text.data() + at)
        return false;
    note = 12.0 * (octave + 1) + pitchClass;
    return true;
}

} // namespace

std::string FixedAsPage(double value, int decimals)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0.0 ? "-Infinity" : "Infinity";
    if (decimals < 0)
        decimals = 0;
    if (decimals > 100)
        decimals = 100;
    // The exact expansion, rounded here: a digit 5 or more after the last
    // kept one rounds the magnitude up (the exact value is at least half way).
    std::array<char, kExactTextSize> exact{};
    const auto written = std::to_chars(exact.data(), exact.data() + exact.size(), std::fabs(value),
                                       std::chars_format::fixed, kExactDecimals);
    const std::string_view all(exact.data(), static_cast<std::size_t>(written.ptr - exact.data()));
    const std::size_t point = all.find('.');
    // The kept digits with a leading 0 that a carry out of the first digit
    // takes, the point left out.
    std::string digits = "0";
    digits += all.substr(0, point);
    digits += all.substr(point + 1, static_cast<std::size_t>(decimals));
    if (all[point + 1 + static_cast<std::size_t>(decimals)] >= '5') {
        std::size_t at = digits.size() - 1;
        while (digits[at] == '9')
            digits[at--] = '0';
        ++digits[at];
    }
    const std::size_t first = digits[0] == '0' ? 1 : 0;
    const std::size_t wholeDigits = digits.size() - static_cast<std::size_t>(decimals) - first;
    std::string text;
    if (value < 0.0)
        text += '-';
    text.append(digits, first, wholeDigits);
    if (decimals > 0) {
        text += '.';
        text.append(digits, first + wholeDigits, static_cast<std::size_t>(decimals));
    }
    return text;
}

std::string ValueText(std::string_view unit, double min, double max, double plain)
{
    if (!std::isfinite(plain))
        return {};
    if (unit == "dB")
        return TrimmedNumber(plain, 1) + " dB";
    if (unit == "cents") {
        const std::string text = TrimmedNumber(plain, 1);
        return (plain > 0.0 && Number(text) != 0.0 ? "+" : "") + text + " ct";
    }
    if (unit == "note")
        return NoteName(plain);
    if (unit == "Hz")
        return WithLargerUnit(plain, "Hz", "kHz");
    if (unit == "ms")
        return WithLargerUnit(plain, "ms", "s");
    if (unit == "st" || unit == "oct")
        return TrimmedNumber(plain, 2) + " " + std::string(unit);
    if (unit == "%")
        return TrimmedNumber(plain, 1) + " %";
    if (unit.empty())
        return min == 0.0 && max == 1.0 ? TrimmedNumber(plain * 100.0, 0) : Compact(plain);
    return Compact(plain) + " " + std::string(unit);
}

double ValueFromText(std::string_view unit, double min, double max, std::string_view text)
{
    const std::string copy(text);
    std::size_t consumed = 0;
    const double number = platform::ParseDouble(copy.c_str(), &consumed);
    if (consumed == 0) {
        double note = 0.0;
        return unit == "note" && ParseNoteName(text, note) ? note : 0.0;
    }
    std::size_t at = consumed;
    while (at < text.size() && Blank(text[at]))
        ++at;
    const std::string_view word = text.substr(at);
    if (unit == "Hz" && !word.empty() && Lower(word[0]) == 'k')
        return number * 1000.0;
    if (unit == "ms" && !word.empty() && Lower(word[0]) == 's')
        return number * 1000.0;
    if (unit.empty() && min == 0.0 && max == 1.0)
        return number / 100.0;
    return number;
}

} // namespace orl::params
