#pragma once
// The preset protocol as the page drives it, against a toy instrument: a
// temporary HOME (library in Documents/Orlune, settings in .config/Orlune),
// a host double that records every page message, and a hardware link double
// that counts the sounds sent to the MKS-80.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FactoryFixture.h"
#include "ListingPump.h"
#include "TempFolder.h"
#include "ToyInstrument.h"
#include "library/PatchRefs.h"
#include "library/PresetLibrary.h"
#include "platform/ScriptedFileDialogs.h"

namespace orl::test {

// HOME and the XDG folders pointed into a fresh folder for one test.
class TemporaryHome {
public:
    TemporaryHome()
    {
        for (const char* name : kVariables) {
            const char* value = std::getenv(name);
            mSaved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("HOME", mFolder.path().c_str(), 1);
        ::unsetenv("XDG_DOCUMENTS_DIR");
        ::unsetenv("XDG_CONFIG_HOME");
    }
    ~TemporaryHome()
    {
        for (size_t i = 0; i < std::size(kVariables); ++i) {
            if (mSaved[i])
                ::setenv(kVariables[i], mSaved[i]->c_str(), 1);
            else
                ::unsetenv(kVariables[i]);
        }
    }
    const std::filesystem::path& path() const { return mFolder.path(); }
    std::filesystem::path Library() const { return mFolder / "Documents/Orlune"; }

private:
    static constexpr const char* kVariables[] = {"HOME", "XDG_DOCUMENTS_DIR", "XDG_CONFIG_HOME"};
    TempFolder mFolder;
    std::vector<std::optional<std::string>> mSaved;
};

// The library as the page holds it after one message with tag 204: a whole
// snapshot replaces it, what changed is applied to it (entries by path, each
// path's entries all together), {"listing": true} leaves it. Its patches are
// kept in path order, Init last, so that it compares equal to a whole one.
inline preset::json ApplyLibraryMessage(preset::json held, const preset::json& message)
{
    if (!message.is_object())
        return held;
    if (message.contains("patches"))
        return message;
    const auto changes = message.find("changes");
    if (held.is_null() || changes == message.end())
        return held;
    std::set<std::string> gone;
    for (const preset::json& path : changes->value("removed", preset::json::array()))
        gone.insert(path.get<std::string>());
    std::multimap<std::string, preset::json> byPath;
    for (const preset::json& entry : changes->value("entries", preset::json::array()))
        gone.insert(entry["path"].get<std::string>());
    for (const preset::json& entry : changes->value("entries", preset::json::array()))
        byPath.emplace(entry["path"].get<std::string>(), entry);
    preset::json init;
    for (const preset::json& entry : held["patches"]) {
        if (entry.value("isBuiltin", false))
            init = entry;
        else if (gone.count(entry["path"].get<std::string>()) == 0)
            byPath.emplace(entry["path"].get<std::string>(), entry);
    }
    preset::json result = message;
    result.erase("changes");
    result["patches"] = preset::json::array();
    for (auto& [path, entry] : byPath)
        result["patches"].push_back(entry);
    if (!init.is_null())
        result["patches"].push_back(init);
    return result;
}

// The entry of a path in a snapshot, or null.
inline const preset::json* PatchIn(const preset::json& snapshot, const std::string& path)
{
    const auto patches = snapshot.find("patches");
    if (patches == snapshot.end() || !patches->is_array())
        return nullptr;
    for (const preset::json& entry : *patches)
        if (entry.is_object() && entry.value("path", "") == path)
            return &entry;
    return nullptr;
}

class RecordingHost final : public preset::PresetHost {
public:
    struct Message {
        int tag;
        preset::json body;
    };

    preset::PatchTarget& patchTarget() override { return instrument; }
    void sendToPage(int msgTag, const std::string& text) override
    {
        messages.push_back({msgTag, preset::json::parse(text, nullptr, false)});
        if (msgTag == preset::kLibrarySnapshotTag) {
            library = ApplyLibraryMessage(std::move(library), messages.back().body);
            listing = messages.back().body.value("listing", false);
        }
        // Every message is compact JSON with its members in key order, the
        // snapshot too, whose listing is joined from texts kept per file.
        EXPECT_EQ(text, PageJsonText(messages.back().body)) << "message " << msgTag;
    }
    std::string uiStateText() const override
    {
        std::lock_guard<std::mutex> lock(uiMutex);
        return uiState;
    }
    void recordPatchReferences(const preset::json& patchRef, const preset::json& upper,
                               const preset::json& lower) override
    {
        preset::PatchBankStateRefs(uiMutex, uiState, patchRef, upper, lower);
    }
    void requestToneNotesOff(int toneOffset) override { toneNotesOff.push_back(toneOffset); }

    ToyInstrument instrument;
    std::vector<Message> messages;
    // The library as the page holds it, and whether it shows a listing under way.
    preset::json library;
    bool listing = false;
    mutable std::mutex uiMutex;
    std::string uiState;
    std::vector<int> toneNotesOff;
};

class CountingHardware final : public preset::PresetHardwareLink {
public:
    void SendCurrentPatchAsApr() override { ++aprSent; }
    bool HandleDumpAction(preset::PresetLibrary& library, const std::string& operation, const preset::json&,
                          const std::filesystem::path&, const std::string& defaultName) override
    {
        if (!offersDumps)
            return false;
        preset::json reply = orl::ActionResult(operation, "ok", "");
        reply["defaultName"] = defaultName;
        library.SendReply(reply);
        return true;
    }

    int aprSent = 0;
    bool offersDumps = false;
};

// Everything one protocol test needs, with the page's request as one call.
struct PresetPage {
    TemporaryHome home;
    FactoryFixture factory;
    RecordingHost host;
    CountingHardware hardware;
    platform::ScriptedFileDialogs dialogs;
    platform::ScopedFileDialogs useDialogs{dialogs};
    preset::PresetLibrary library{host, hardware, {factory.rows(), factory.count()}};

    // Sends one request, lets the listing it asks for be made and taken, and
    // returns the messages it caused.
    std::vector<RecordingHost::Message> Send(const std::string& request)
    {
        host.messages.clear();
        library.HandlePresetAction(request);
        EXPECT_TRUE(PumpUntilListed(library));
        return host.messages;
    }
    // refreshLibrary; the library as the page then holds it.
    preset::json Refresh()
    {
        Send(R"({"operation":"refreshLibrary"})");
        return host.library;
    }
    std::vector<RecordingHost::Message> Send(const char* request) { return Send(std::string(request)); }
    std::vector<RecordingHost::Message> Send(const preset::json& request) { return Send(request.dump()); }
};

} // namespace orl::test
