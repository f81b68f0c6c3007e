#pragma once
// The preset protocol as the page drives it, against a toy instrument: a
// temporary HOME (library in Documents/Orlune, settings in .config/Orlune),
// a host double that records every page message, and a hardware link double
// that counts the sounds sent to the MKS-80.
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FactoryFixture.h"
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

    // Sends one request and returns the messages it caused.
    std::vector<RecordingHost::Message> Send(const std::string& request)
    {
        host.messages.clear();
        library.HandlePresetAction(request);
        return host.messages;
    }
    std::vector<RecordingHost::Message> Send(const char* request) { return Send(std::string(request)); }
    std::vector<RecordingHost::Message> Send(const preset::json& request) { return Send(request.dump()); }
};

} // namespace orl::test
