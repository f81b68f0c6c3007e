/*
 * Keeps one JSON object of preferences as text in a string the caller owns, and moves it to and
 * from disk. Loading fills the string from the file or, without one, from the locale variables.
 * Saving checks the incoming text first, then updates the string and the file. KnobModeFromUIPrefs
 * parses the text it is given on each call, so callers must ask again after a load or save.
 */
#include "editor/UIPreferences.h"

#include <cstdlib>
#include <system_error>

#include <nlohmann/json.hpp>

#include "framework/SettingsFolder.h"
#include "framework/Logger.h"

namespace orl {

namespace {

// Page texts are stored as the page sent them: non-ASCII stays UTF-8.
std::string Compact(const nlohmann::json& doc)
{
    // Indent -1 puts the document on one line; invalid UTF-8 is replaced, since dump would
    // otherwise throw.
    return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

const char* LanguageFromLocaleCode(const char* code)
{
    // The order of the tests matters: code[1] is read only after code[0] matched a letter, so an
    // empty code is not read past its terminator.
    if (code && (code[0] == 'j' || code[0] == 'J') && (code[1] == 'a' || code[1] == 'A'))
        return "ja";
    return "en";
}

std::string SystemLanguageCode()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value)
            continue;
        // "ja_JP.UTF-8" -> "ja"; the bound matches the 32-byte buffer of the
        // system call this stands in for.
        std::string code(value);
        const std::size_t end = code.find_first_of("_.@");
        code = code.substr(0, end);
        // "C.UTF-8" has been cut to "C" by now. It ends the search with an empty code, without a
        // look at the later variables.
        if (code == "C" || code == "POSIX")
            return {};
        return code.substr(0, 31);
    }
    return {};
}

void LoadUIPrefsFromDisk(std::string& uiPrefs)
{
    // Cleared first, so the early returns below leave it empty.
    uiPrefs.clear();
    const std::filesystem::path path = UserPreferencesPath();
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (std::filesystem::exists(status)) {
        nlohmann::json doc;
        std::string error;
        if (!ReadJsonFile(path, doc, error)) {
            Logger::instance().log("UIPrefs: load failed (%s)", error.c_str());
            return;
        }
        if (!doc.is_object()) {
            Logger::instance().log("UIPrefs: %s is not a JSON object, ignoring", path.c_str());
            return;
        }
        uiPrefs = Compact(doc);
        Logger::instance().log("UIPrefs: loaded %zu bytes from %s", uiPrefs.size(), path.c_str());
        return;
    }
    const std::string code = SystemLanguageCode();
    const char* lang = LanguageFromLocaleCode(code.c_str());
    // LANG=ja_JP.UTF-8 alone gives {"lang":"ja"}; de_DE or no code at all gives {"lang":"en"}.
    uiPrefs = Compact(nlohmann::json{{"lang", lang}});
    Logger::instance().log("UIPrefs: %s not found, seeding lang=%s from OS locale", path.c_str(), lang);
}

void SaveUIPrefsToDisk(const std::string& payload, std::string& uiPrefs)
{
    nlohmann::json doc = nlohmann::json::parse(payload, nullptr, false, false);
    if (doc.is_discarded() || !doc.is_object()) {
        Logger::instance().log("UIPrefs: ignoring malformed payload (%zu bytes)", payload.size());
        return;
    }
    // Set before the write, so a failed save still leaves the new text in memory. The size logged
    // below is that of this compact text, not of the indented file.
    uiPrefs = Compact(doc);
    const std::filesystem::path path = UserPreferencesPath();
    std::string error;
    if (WriteJsonFile(path, doc, error))
        Logger::instance().log("UIPrefs: saved %zu bytes to %s", uiPrefs.size(), path.c_str());
    else
        Logger::instance().log("UIPrefs: save failed (%s)", error.c_str());
}

int KnobModeFromUIPrefs(const std::string& uiPrefs)
{
    int mode = kKnobModeScaled;
    if (!uiPrefs.empty()) {
        const nlohmann::json doc = nlohmann::json::parse(uiPrefs, nullptr, false, false);
        // Text that failed to parse is a discarded value, not an object, so it keeps the default
        // too.
        if (doc.is_object()) {
            const auto it = doc.find("knobMode");
            // The type check must come before get_ref, which throws on a value that is not a
            // string.
            if (it != doc.end() && it->is_string()) {
                const std::string& value = it->get_ref<const std::string&>();
                if (value == "jump")
                    mode = kKnobModeJump;
                else if (value == "pickup")
                    mode = kKnobModePickup;
            }
        }
    }
    Logger::instance().log("UIPrefs: knobMode=%d", mode);
    return mode;
}

} // namespace orl
