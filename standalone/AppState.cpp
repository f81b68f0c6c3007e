/*
 * Keeps the audio and MIDI choices of an AppState in an INI file and finds or creates the folder
 * for it. Reading parses the whole file into a map of sections first and then looks up each
 * setting, so a missing file, section or key ends as a default, not an error. Numbers are checked
 * against their ranges on reading only. Writing builds the complete text in memory before
 * ReplaceFileAtomic gets it.
 */
#include "standalone/AppState.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <utility>

#include "framework/Logger.h"
#include "platform/AtomicFile.h"
#include "standalone/AudioDevice.h"

namespace plugin {
namespace {

constexpr const char* kFolderName = "Orlune-FX";
constexpr size_t kMaxTextBytes = 99; // the reader's 100-byte buffer with its zero

using Section = std::map<std::string, std::string>;
using IniFile = std::map<std::string, Section>;

const char* nonEmptyEnv(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// The carriage return is in the set so that lines ending in CRLF read like the others; getline has
// already taken the line feed.
std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

IniFile readIni(const std::filesystem::path& file)
{
    IniFile ini;
    std::ifstream in(file);
    std::string line;
    std::string section;
    while (std::getline(in, line)) {
        const std::string text = trimmed(line);
        if (text.empty() || text[0] == ';')
            continue;
        // Two different brackets need at least two characters, so size() - 2 cannot wrap below
        // zero. Keys before the first header go into the section with the empty name.
        if (text.front() == '[' && text.back() == ']') {
            section = trimmed(text.substr(1, text.size() - 2));
            continue;
        }
        const size_t equals = text.find('=');
        if (equals == std::string::npos)
            continue;
        // Only the first '=' splits, so a device name may contain one: "indev=a=b" gives the value
        // "a=b". Spaces right after the '=' stay in the value.
        const std::string key = trimmed(text.substr(0, equals));
        // First occurrence wins, as profile readers do.
        ini[section].emplace(key, text.substr(equals + 1));
    }
    return ini;
}

// The result points into ini and is valid only as long as ini is. Names are matched with their
// case.
const std::string* find(const IniFile& ini, const char* section, const char* key)
{
    const auto s = ini.find(section);
    if (s == ini.end())
        return nullptr;
    const auto k = s->second.find(key);
    return k == s->second.end() ? nullptr : &k->second;
}

std::string readText(const IniFile& ini, const char* section, const char* key, const char* fallback)
{
    const std::string* value = find(ini, section, key);
    // A key with nothing after its '=' gives an empty text, not the fallback.
    return value == nullptr ? fallback : value->substr(0, kMaxTextBytes);
}

// A present key whose value does not start with a number reads as 0; a value
// outside minimum..maximum reads as the fallback.
int readInt(const IniFile& ini, const char* section, const char* key, int fallback, int minimum, int maximum)
{
    const std::string* value = find(ini, section, key);
    if (value == nullptr)
        return fallback;
    const std::string text = trimmed(*value);
    long long number = 0;
    const char* begin = text.c_str();
    // from_chars takes a minus sign but no plus sign.
    if (*begin == '+')
        ++begin;
    // The result is not looked at: without digits, or with too many for a long long, number stays
    // 0. Text after the digits is ignored, so "512 frames" reads as 512.
    std::from_chars(begin, text.c_str() + text.size(), number);
    // Undoes the unsigned form that WriteSettingsIni uses: 4294967295 becomes -1 again, which the
    // range check then judges.
    const int read = static_cast<int>(static_cast<unsigned>(number));
    if (read >= minimum && read <= maximum)
        return read;
    orl::Logger::instance().log("Settings: [%s] %s=%s cannot be valid; using %d", section, key, text.c_str(), fallback);
    return fallback;
}

// A name never breaks the file's line structure.
std::string oneLine(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

} // namespace

bool AudioSettingsInStateAreEqual(const AppState& a, const AppState& b)
{
    return a.mAudioDriverType == b.mAudioDriverType && a.mAudioInDev == b.mAudioInDev &&
           a.mAudioOutDev == b.mAudioOutDev && a.mAudioSR == b.mAudioSR && a.mBufferSize == b.mBufferSize &&
           a.mAudioInChanL == b.mAudioInChanL && a.mAudioInChanR == b.mAudioInChanR &&
           a.mAudioOutChanL == b.mAudioOutChanL && a.mAudioOutChanR == b.mAudioOutChanR;
}

bool MIDISettingsInStateAreEqual(const AppState& a, const AppState& b)
{
    return a.mMidiInDev == b.mMidiInDev && a.mMidiOutDev == b.mMidiOutDev && a.mMidiInChan == b.mMidiInChan &&
           a.mMidiOutChan == b.mMidiOutChan;
}

std::filesystem::path StandaloneSettingsFolder()
{
    // The XDG base-directory rules: an empty or relative value is ignored.
    if (const char* xdg = nonEmptyEnv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
        return std::filesystem::path(xdg) / kFolderName;
    if (const char* home = nonEmptyEnv("HOME"))
        return std::filesystem::path(home) / ".config" / kFolderName;
    // The last resort is the working directory itself, without a subfolder. The error_code form
    // keeps a deleted working directory from throwing.
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    return ec ? std::filesystem::path(".") : cwd;
}

bool CreatePrivateFolder(const std::filesystem::path& folder, std::error_code& ec)
{
    ec.clear();
    if (std::filesystem::is_directory(folder, ec))
        return true;
    const std::filesystem::path parent = folder.parent_path();
    // Missing parents are made first, from the top down. The recursion ends at a folder that
    // exists, at the root (its own parent) or at the empty parent of a relative path. Folders that
    // exist keep their permissions.
    if (!parent.empty() && parent != folder && !CreatePrivateFolder(parent, ec))
        return false;
    // EEXIST is let through because another process may have made the folder since the check
    // above. It also comes up when a plain file has that name, so the path is checked once more
    // below.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        ec = std::error_code(errno, std::generic_category());
        return false;
    }
    if (std::filesystem::is_directory(folder, ec))
        return true;
    // Finding something other than a folder is no error to is_directory, so the caller would
    // otherwise get false with an empty ec.
    if (!ec)
        ec = std::make_error_code(std::errc::not_a_directory);
    return false;
}

namespace {

// An audio device's stored name. Earlier versions stored the names of another
// system's built-in devices at a first start, which no device here has and
// which the start's message would name as what opens: those read as the default.
std::string readDevice(const IniFile& ini, const char* key, const char* formerDefault)
{
    const std::string name = readText(ini, "audio", key, kDefaultAudioDevice);
    return name == formerDefault ? std::string(kDefaultAudioDevice) : name;
}

} // namespace

// Each setting read here is assigned whatever state held before; with no readable file that means
// driver 0, 512 frames and 44100 Hz.
void ReadSettingsIni(const std::filesystem::path& file, AppState& state)
{
    const IniFile ini = readIni(file);
    using orl::standalone::kAudioApiCount;
    state.mAudioDriverType = readInt(ini, "audio", "driver", 0, 0, kAudioApiCount - 1);
    state.mAudioInDev = readDevice(ini, "indev", "Built-in Input");
    state.mAudioOutDev = readDevice(ini, "outdev", "Built-in Output");
    // Channels count from 1, so a value that is not a number reads as 0, falls out of range and
    // ends as the fallback.
    state.mAudioInChanL = readInt(ini, "audio", "in1", 1, 1, kMaxAudioChannel);
    state.mAudioInChanR = readInt(ini, "audio", "in2", 2, 1, kMaxAudioChannel);
    state.mAudioOutChanL = readInt(ini, "audio", "out1", 1, 1, kMaxAudioChannel);
    state.mAudioOutChanR = readInt(ini, "audio", "out2", 2, 1, kMaxAudioChannel);
    state.mBufferSize = readInt(ini, "audio", "buffer", 512, kMinBufferFrames, kMaxBufferFrames);
    state.mAudioSR = readInt(ini, "audio", "sr", 44100, kMinSampleRate, kMaxSampleRate);
    state.mMidiInDev = readText(ini, "midi", "indev", "no input");
    state.mMidiOutDev = readText(ini, "midi", "outdev", "no output");
    // Here 0 is within the range and is also the fallback.
    state.mMidiInChan = readInt(ini, "midi", "inchan", 0, 0, kMaxMidiChannel);
    state.mMidiOutChan = readInt(ini, "midi", "outchan", 0, 0, kMaxMidiChannel);
}

bool WriteSettingsIni(const std::filesystem::path& file, const AppState& state, std::error_code& ec)
{
    // A negative number is written as its unsigned form, -1 as 4294967295.
    auto u = [](int value) { return std::to_string(static_cast<unsigned>(value)); };
    // Section and key names must stay the same as in ReadSettingsIni; one that differs would read
    // back as its default.
    std::string text = "[audio]\n";
    text += "driver=" + u(state.mAudioDriverType) + "\n";
    text += "indev=" + oneLine(state.mAudioInDev) + "\n";
    text += "outdev=" + oneLine(state.mAudioOutDev) + "\n";
    text += "in1=" + u(state.mAudioInChanL) + "\n";
    text += "in2=" + u(state.mAudioInChanR) + "\n";
    text += "out1=" + u(state.mAudioOutChanL) + "\n";
    text += "out2=" + u(state.mAudioOutChanR) + "\n";
    text += "buffer=" + std::to_string(state.mBufferSize) + "\n";
    text += "sr=" + std::to_string(state.mAudioSR) + "\n";
    text += "[midi]\n";
    text += "indev=" + oneLine(state.mMidiInDev) + "\n";
    text += "outdev=" + oneLine(state.mMidiOutDev) + "\n";
    text += "inchan=" + u(state.mMidiInChan) + "\n";
    text += "outchan=" + u(state.mMidiOutChan) + "\n";

    return orl::platform::ReplaceFileAtomic(file, text, ec);
}

} // namespace plugin
