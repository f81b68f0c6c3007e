/*
 * Keeps two MIDI port names in a small JSON object on disk. A missing file returns false without a
 * word, a file that cannot be used is logged, and the caller's ports are touched only once a whole
 * object has been read.
 */
#include "standalone/StandaloneMidiPrefs.h"

#include "framework/SettingsFolder.h"
#include "framework/Logger.h"
#include "framework/PageReply.h"

namespace orl::standalone {
namespace {

} // namespace

std::filesystem::path StandaloneMidiStatePath()
{
    return AppSettingsDirectory() / "standalone-midi.json";
}

bool LoadStandaloneMidiPorts(const std::filesystem::path& path, StandaloneMidiPorts& ports)
{
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return false;
    nlohmann::json doc;
    std::string error;
    if (!ReadJsonFile(path, doc, error) || !doc.is_object()) {
        // A file that parses but holds, say, an array can leave error empty, so the log line gets
        // its cause here.
        if (error.empty())
            error = "not a JSON object: " + path.string();
        Logger::instance().log("StandaloneMidi: load failed/invalid (%s)", error.c_str());
        return false;
    }
    ports.in = JsonString(doc, "in");
    ports.out = JsonString(doc, "out");
    return true;
}

bool SaveStandaloneMidiPorts(const std::filesystem::path& path, const StandaloneMidiPorts& ports)
{
    std::string error;
    if (WriteJsonFile(path, nlohmann::json{{"in", ports.in}, {"out", ports.out}}, error))
        return true;
    Logger::instance().log("StandaloneMidi: save failed (%s)", error.c_str());
    return false;
}

} // namespace orl::standalone
