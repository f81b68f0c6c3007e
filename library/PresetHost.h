#pragma once
// What the preset protocol needs of the instrument that owns it, and the
// hardware link's share of the protocol. The instrument implements
// PresetHost; the MKS-80 link implements PresetHardwareLink. Tests use
// recording doubles.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "library/PatchTarget.h"

namespace orl::preset {

class PresetLibrary;

class PresetHost {
public:
    virtual ~PresetHost() = default;

    // Main thread: the parameters a load sets and a capture reads.
    virtual PatchTarget& patchTarget() = 0;
    // Main thread: one application message to the page (203 replies, the 204 snapshot).
    virtual void sendToPage(int msgTag, const std::string& text) = 0;
    // Any thread (the library's lister makes the whole snapshot with its
    // listing): what sending text as message msgTag takes besides the text,
    // made ahead; empty where nothing is.
    virtual std::string preparePageMessage(int /*msgTag*/, const std::string& /*text*/) const { return {}; }
    // Main thread: the message, with what preparePageMessage(msgTag, text) made for it.
    virtual void sendPreparedToPage(int msgTag, const std::string& text, const std::string& /*prepared*/)
    {
        sendToPage(msgTag, text);
    }
    // Main thread: a copy of the instance UI-state text, taken under its mutex.
    virtual std::string uiStateText() const = 0;
    // Main thread: writes the three references of a newly loaded sound into
    // the instance UI-state text under its mutex (PatchBankStateRefs).
    virtual void recordPatchReferences(const nlohmann::json& patchRef, const nlohmann::json& upperToneRef,
                                       const nlohmann::json& lowerToneRef) = 0;
    // Main thread: releases the held notes of one tone (offset 0 upper, 49
    // lower) on the audio thread ahead of the parameter changes that follow.
    virtual void requestToneNotesOff(int toneOffset) = 0;
};

// The MKS-80 operations that the preset protocol carries.
class PresetHardwareLink {
public:
    virtual ~PresetHardwareLink() = default;

    // Main thread: sends the whole current sound to the unit.
    virtual void SendCurrentPatchAsApr() = 0;
    // Main thread: one of the dump operations (IsHardwareOperation). Replies
    // through library.SendReply, and may send the snapshot. False when the
    // link does not offer the operation: the protocol then answers it as an
    // unsupported operation.
    virtual bool HandleDumpAction(PresetLibrary& library, const std::string& operation, const nlohmann::json& request,
                                  const std::filesystem::path& libraryRoot, const std::string& defaultName) = 0;
};

// Until the hardware link takes over: no frame is sent, and every dump
// operation is answered as unsupported.
class UnavailableHardwareLink final : public PresetHardwareLink {
public:
    void SendCurrentPatchAsApr() override {}
    bool HandleDumpAction(PresetLibrary&, const std::string&, const nlohmann::json&, const std::filesystem::path&,
                          const std::string&) override
    {
        return false;
    }
};

} // namespace orl::preset
