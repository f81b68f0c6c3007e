#pragma once
// The editor page's preferences: a JSON object that the page owns, kept by
// the instrument as compact text and stored in "preferences.json" of the
// settings folder. The instrument reads one member itself, "knobMode".
// Main thread only; every failure is a log line, never an exception.
#include <string>

namespace orl {

// Knob takeover modes of a learned control change.
enum KnobMode : int { kKnobModeJump = 0, kKnobModePickup = 1, kKnobModeScaled = 2 };

// "ja" when the code starts with j/J followed by a/A, else "en".
const char* LanguageFromLocaleCode(const char* code);

// The user's language code from the environment (LC_ALL, LC_MESSAGES, LANG,
// the first one set); empty when none is. Not the process locale, which a
// host may have left at "C".
std::string SystemLanguageCode();

// Fills uiPrefs from the preferences file: the compact text of its object;
// empty when the file cannot be read or is not an object; {"lang":...} seeded
// from the system language when the file is missing (nothing is written).
void LoadUIPrefsFromDisk(std::string& uiPrefs);

// Takes the page's text (tag 205): a malformed or non-object payload is
// logged and changes nothing; otherwise uiPrefs becomes its compact form and
// the file is written (a failed write is logged; uiPrefs keeps the new text).
void SaveUIPrefsToDisk(const std::string& payload, std::string& uiPrefs);

// The knob mode named by "knobMode" of the text: exactly "jump" 0, exactly
// "pickup" 1, anything else 2. Logs "UIPrefs: knobMode=%d".
int KnobModeFromUIPrefs(const std::string& uiPrefs);

} // namespace orl
