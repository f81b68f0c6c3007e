#pragma once
// The text of a continuous parameter's value as the editor page writes it, by
// the unit the parameter registers ("dB", "Hz", "ms", ...), so that the host
// shows the same text as the page for the same value; and the way back, for
// a text the host's user types. The page's own rules are formatValue in
// editor/web/js/params.js; one table of cases holds both to the same texts
// (tests/instrument/data/value_texts.json). Pure functions, any thread (they
// allocate: not for the audio thread).
#include <string>
#include <string_view>

namespace orl::params {

// JavaScript's Number.prototype.toFixed: fixed notation of the exact value
// with a tie rounded away from zero (C's printf rounds a tie to even), and no
// sign on -0.
std::string FixedAsPage(double value, int decimals);

// The page's text of a plain value of a continuous parameter with this unit
// (label) and range: "-12.0 dB", "+3.1 ct", "C4", "4.00 kHz", "440 Hz",
// "10.0 ms", "20.0 s", "2.50 oct", "50" (no unit, on 0..1: a 0..100 scale).
// Empty for NaN or infinity.
std::string ValueText(std::string_view unit, double min, double max, double plain);

// The plain value a text in ValueText's form gives, or a bare number in the
// parameter's unit ("4.00 kHz" and "4000" both 4000 for "Hz", "C4" and "60"
// both 60 for "note", "50" 0.5 on 0..1 without a unit); not yet clamped to
// the range. 0 when the text starts with no number (or note name).
double ValueFromText(std::string_view unit, double min, double max, std::string_view text);

} // namespace orl::params
