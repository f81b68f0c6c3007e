// The MIDI side of the standalone host: merged input ports, the virtual ports,
// one output port, and the callback that hands what arrives to the plug-in.
#include <jack/jack.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "framework/Logger.h"
#include "hardware/JackSharedClient.h"
#include "hardware/MidiPortIo.h"
#include "standalone/IPluginAPPHost.h"
#include "standalone/MidiInputList.h"

namespace plugin {

using orl::Logger;

namespace {

constexpr const char* kInputClientName = "RtMidi Input Client";
constexpr const char* kOutputClientName = "RtMidi Output Client";
constexpr const char* kInputPortName = "RtMidi Input";
constexpr const char* kOutputPortName = "RtMidi Output";
constexpr int kPortOff = 0;
constexpr int kPortVirtual = 1;
constexpr int kFirstRealPort = 2;

const char* routeTag(ERoute direction)
{
    return direction == kInput ? "in" : "out";
}

// RtMidi's JACK objects come into being even when no server runs (portless, and
// leaking their buffers); without a server there is no JACK MIDI instead.
void requireJackServer(const char* clientName)
{
    jack_status_t status{};
    jack_client_t* probe = orl::JackSharedClient::openClient(clientName, JackNoStartServer, &status);
    if (probe == nullptr)
        throw std::runtime_error("no ALSA sequencer and no JACK server");
    jack_client_close(probe);
}

// The ALSA sequencer on a desktop; JACK where ALSA cannot be opened. Throws when neither can.
// beforeJack() runs before a JACK object is made.
template <typename Midi, typename BeforeJack, typename... Args>
std::unique_ptr<Midi> makeMidi(const char* clientName, const BeforeJack& beforeJack, Args... args)
{
    try {
        return std::make_unique<Midi>(RtMidi::LINUX_ALSA, clientName, args...);
    } catch (const std::exception&) {
    }
    requireJackServer(clientName);
    beforeJack();
    // RtMidi opens its JACK client in the constructor: one of the process's opens.
    const auto lock = orl::JackSharedClient::openLock();
    return std::make_unique<Midi>(RtMidi::UNIX_JACK, clientName, args...);
}

// The objects of a server that went away: kept, never used or closed.
std::vector<std::unique_ptr<RtMidiIn>>& abandonedInputs()
{
    static auto* kept = new std::vector<std::unique_ptr<RtMidiIn>>; // reachable, never destroyed
    return *kept;
}

std::vector<std::unique_ptr<RtMidiOut>>& abandonedOutputs()
{
    static auto* kept = new std::vector<std::unique_ptr<RtMidiOut>>;
    return *kept;
}

std::string virtualPortName(ERoute direction)
{
    return std::string(direction == kInput ? "To " : "From ") + IPluginAPPHost::kVirtualPortName;
}

// The library's current port names; on a failure, what was gathered until then,
// and "<caller>: enumeration FAILED ..." in the log.
std::vector<std::string> portNames(RtMidi& midi, const char* caller, bool* failed = nullptr)
{
    std::vector<std::string> names;
    bool broke = true;
    try {
        const unsigned count = midi.getPortCount();
        for (unsigned i = 0; i < count; ++i)
            names.push_back(midi.getPortName(i));
        broke = false;
    } catch (const std::exception& e) {
        Logger::instance().log("%s: enumeration FAILED: %s", caller, e.what());
    } catch (...) {
        Logger::instance().log("%s: enumeration FAILED (unknown exception)", caller);
    }
    if (failed != nullptr)
        *failed = broke;
    return names;
}

bool contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

std::unique_ptr<RtMidiIn> IPluginAPPHost::MakeMidiInput() const
{
    return makeMidi<RtMidiIn>(kInputClientName, [this] { WatchJackMidiServer(); }, kMidiInputQueueLimit);
}

std::unique_ptr<RtMidiOut> IPluginAPPHost::MakeMidiOutput() const
{
    return makeMidi<RtMidiOut>(kOutputClientName, [this] { WatchJackMidiServer(); });
}

void IPluginAPPHost::WatchJackMidiServer() const
{
    if (!mJackMidiWatch || !mJackMidiWatch->alive())
        mJackMidiWatch = orl::JackSharedClient::shared(kAudioClientName);
}

void IPluginAPPHost::AbandonJackMidiObjects()
{
    for (MergedInput& merged : mMergedInputs)
        abandonedInputs().push_back(std::move(merged.input));
    mMergedInputs.clear();
    if (mMidiIn)
        abandonedInputs().push_back(std::move(mMidiIn));
    mVirtualInputOpen = false;
    if (mMidiOut)
        abandonedOutputs().push_back(std::move(mMidiOut));
}

void IPluginAPPHost::WatchJackMidi(int64_t now)
{
    if (mJackMidiWatch && !mJackMidiWatch->alive()) {
        Logger::instance().log("WatchDevices: the JACK server of the MIDI ports went away; they are opened again "
                               "when it returns");
        AbandonJackMidiObjects();
        mJackMidiWatch.reset();
        mMidiReopenPending = true;
        mNextMidiTryMs = now + kDeviceRetryMs;
        return;
    }
    if (!mMidiReopenPending || now < mNextMidiTryMs)
        return;
    mNextMidiTryMs = now + kDeviceRetryMs;
    try {
        requireJackServer(kInputClientName);
    } catch (const std::exception&) {
        return;
    }
    mMidiReopenPending = false;
    // The stored choices, as they stand: a port not back yet is not taken for gone.
    ProbeMidiIO();
    const std::string input = mState.mMidiInDev;
    const std::string output = mState.mMidiOutDev;
    SelectMIDIDevice(kInput, input);
    SelectMIDIDevice(kOutput, output);
    if (mState.mMidiInDev != input || mState.mMidiOutDev != output) {
        mState.mMidiInDev = input;
        mState.mMidiOutDev = output;
        UpdateINI();
    }
}

void IPluginAPPHost::InstallInputCallback(RtMidiIn& input)
{
    input.setCallback(&IPluginAPPHost::MIDICallback, this);
    // SysEx and active sensing pass; timing clock does not.
    input.ignoreTypes(false, true, false);
}

bool IPluginAPPHost::InitMidi()
{
    if (NoIO())
        return true;
    // Both kinds must come into being; the objects that hold ports are made
    // when a port opens (under JACK an idle client is woken every period).
    try {
        MakeMidiInput();
    } catch (const std::exception& e) {
        Logger::instance().log("InitMidi: RtMidiIn creation FAILED: %s", e.what());
        return false;
    }
    try {
        MakeMidiOutput();
    } catch (const std::exception& e) {
        Logger::instance().log("InitMidi: RtMidiOut creation FAILED: %s", e.what());
        return false;
    }
    mMidiAvailable = true;
    Logger::instance().log("InitMidi: OK");
    return true;
}

std::shared_ptr<RtMidi> IPluginAPPHost::MakeMidiLister(ERoute direction) const
{
    try {
        if (direction == kInput)
            return MakeMidiInput();
        return MakeMidiOutput();
    } catch (const std::exception& e) {
        Logger::instance().log("MIDI %s: cannot list ports: %s", routeTag(direction), e.what());
    } catch (...) {
        Logger::instance().log("MIDI %s: cannot list ports (unknown exception)", routeTag(direction));
    }
    return nullptr;
}

void IPluginAPPHost::ProbeMidiIO()
{
    if (!mMidiAvailable) {
        Logger::instance().log("ProbeMidiIO: skipped (midi in=0 out=0)");
        return;
    }
    auto probe = [](RtMidi* midi, const char* tag, std::vector<std::string>& names) {
        if (midi == nullptr)
            return;
        unsigned count = 0;
        try {
            count = midi->getPortCount();
        } catch (const std::exception& e) {
            Logger::instance().log("ProbeMidiIO: %s port count failed: %s", tag, e.what());
        }
        for (unsigned i = 0; i < count; ++i) {
            try {
                const std::string name = midi->getPortName(i);
                // The MKS-80 link's own ports: taking MIDI from them or sending to them makes a loop.
                if (orl::IsOwnLinkPort(name)) {
                    Logger::instance().log("ProbeMidiIO: %s[%d] = '%s' (the MKS-80 link's own, not offered)", tag,
                                           static_cast<int>(i), name.c_str());
                    continue;
                }
                names.push_back(name);
                Logger::instance().log("ProbeMidiIO: %s[%d] = '%s'", tag, static_cast<int>(i), names.back().c_str());
            } catch (const std::exception& e) {
                Logger::instance().log("ProbeMidiIO: %s[%d] getPortName failed: %s", tag, static_cast<int>(i), e.what());
            } catch (...) {
                Logger::instance().log("ProbeMidiIO: %s[%d] getPortName failed (unknown exception)", tag,
                                       static_cast<int>(i));
            }
        }
    };
    mMidiInputDevNames = {kMidiOff, kMidiAllInputs, kMidiVirtualInput};
    probe(MakeMidiLister(kInput).get(), "in", mMidiInputDevNames);
    mMidiOutputDevNames = {kMidiOff, kMidiVirtualOutput};
    probe(MakeMidiLister(kOutput).get(), "out", mMidiOutputDevNames);
}

int IPluginAPPHost::GetMIDIPortNumber(ERoute direction, const std::string& name) const
{
    if (name == kMidiOff)
        return kPortOff;
    if (name == (direction == kInput ? kMidiVirtualInput : kMidiVirtualOutput))
        return kPortVirtual;
    if (!mMidiAvailable)
        return -1;
    const std::shared_ptr<RtMidi> midi = MakeMidiLister(direction);
    if (midi == nullptr)
        return -1;
    try {
        const unsigned count = midi->getPortCount();
        for (unsigned i = 0; i < count; ++i) {
            if (midi->getPortName(i) == name)
                return kFirstRealPort + static_cast<int>(i);
        }
    } catch (const std::exception& e) {
        Logger::instance().log("GetMIDIPortNumber[%s]: exception '%s' while resolving '%s'", routeTag(direction),
                               e.what(), name.c_str());
    } catch (...) {
        Logger::instance().log("GetMIDIPortNumber[%s]: unknown exception while resolving '%s'", routeTag(direction),
                               name.c_str());
    }
    return -1;
}

bool IPluginAPPHost::SelectMIDIDevice(ERoute direction, const std::string& name)
{
    if (direction == kInput) {
        if (name == kMidiAllInputs)
            return SelectAllMIDIInputs();
        if (name.find('\t') != std::string::npos) {
            std::vector<std::string> opened;
            SelectMIDIInputs(ParseMidiInputList(name.c_str()), &opened);
            return !opened.empty();
        }
        if (!name.empty() && name != kMidiOff) {
            std::vector<std::string> opened;
            SelectMIDIInputs({name}, &opened);
            return contains(opened, name);
        }
        CloseMergedMIDIInputs();
    }
    return SelectSinglePort(direction, name);
}

void IPluginAPPHost::DropPortlessObject(ERoute direction)
{
    if (direction == kInput) {
        if (mMidiIn)
            mMidiIn->cancelCallback();
        mMidiIn.reset();
        mVirtualInputOpen = false;
    } else {
        mMidiOut.reset();
    }
}

bool IPluginAPPHost::SelectSinglePort(ERoute direction, const std::string& name)
{
    std::string& setting = direction == kInput ? mState.mMidiInDev : mState.mMidiOutDev;
    int port = GetMIDIPortNumber(direction, name);
    Logger::instance().log("SelectMIDIDevice[%s]: name='%s' -> port=%d", routeTag(direction), name.c_str(), port);
    if (port < 0) {
        setting = kMidiOff;
        UpdateINI();
        port = kPortOff;
    }
    if (!mMidiAvailable)
        return false;
    try {
        // The object on this route exists only while it holds a port.
        if (port == kPortOff) {
            DropPortlessObject(direction); // closes its port on the way
            return true;
        }
        RtMidi* midi = nullptr;
        if (direction == kInput) {
            if (!mMidiIn) {
                mMidiIn = MakeMidiInput();
                InstallInputCallback(*mMidiIn);
            }
            midi = mMidiIn.get();
            mVirtualInputOpen = false;
        } else {
            if (!mMidiOut)
                mMidiOut = MakeMidiOutput();
            midi = mMidiOut.get();
        }
        midi->closePort();
        if (port == kPortVirtual) {
            midi->openVirtualPort(virtualPortName(direction));
            if (direction == kInput)
                mVirtualInputOpen = true;
        } else {
            midi->openPort(static_cast<unsigned>(port - kFirstRealPort),
                           direction == kInput ? kInputPortName : kOutputPortName);
        }
    } catch (const std::exception& e) {
        Logger::instance().log("SelectMIDIDevice[%s]: FAILED to open '%s': %s — falling back to off",
                               routeTag(direction), name.c_str(), e.what());
        DropPortlessObject(direction);
        setting = kMidiOff;
        UpdateINI();
        return false;
    } catch (...) {
        Logger::instance().log("SelectMIDIDevice[%s]: FAILED to open '%s' (unknown exception) — falling back to off",
                               routeTag(direction), name.c_str());
        DropPortlessObject(direction);
        setting = kMidiOff;
        UpdateINI();
        return false;
    }
    return true;
}

void IPluginAPPHost::SelectMIDIInputs(const std::vector<std::string>& wanted, std::vector<std::string>* opened)
{
    if (opened != nullptr)
        opened->clear();
    if (!mMidiAvailable)
        return;

    // The single input object exists only while the virtual input is open.
    auto closeSingle = [this] {
        try {
            if (mMidiIn) {
                mMidiIn->cancelCallback();
                mMidiIn->closePort();
            }
        } catch (...) {
            Logger::instance().log("SelectMIDIInputs: closePort FAILED (ignored)");
        }
        mMidiIn.reset();
        mVirtualInputOpen = false;
    };
    const bool virtualWanted = contains(wanted, kMidiVirtualInput);
    if (virtualWanted && !mVirtualInputOpen) {
        closeSingle();
        try {
            mMidiIn = MakeMidiInput();
            InstallInputCallback(*mMidiIn);
            mMidiIn->openVirtualPort(virtualPortName(kInput));
            mVirtualInputOpen = true;
            Logger::instance().log("SelectMIDIInputs: opened '%s' (virtual)", kMidiVirtualInput);
        } catch (const std::exception& e) {
            Logger::instance().log("SelectMIDIInputs: '%s' FAILED: %s (skipped)", kMidiVirtualInput, e.what());
        } catch (...) {
            Logger::instance().log("SelectMIDIInputs: '%s' FAILED (unknown exception, skipped)", kMidiVirtualInput);
        }
        if (!mVirtualInputOpen)
            DropPortlessObject(kInput);
    } else if (!virtualWanted) {
        closeSingle();
    }
    if (opened != nullptr && mVirtualInputOpen)
        opened->push_back(kMidiVirtualInput);

    // An input whose port has gone since it was opened receives nothing, and
    // would not reconnect when the port returns: it is closed like an unwanted one.
    bool listFailed = true;
    std::vector<std::string> present;
    if (const std::shared_ptr<RtMidi> lister = MakeMidiLister(kInput))
        present = portNames(*lister, "SelectMIDIInputs", &listFailed);
    if (listFailed)
        present = OpenMergedInputNames(); // nothing is taken for gone

    // Inputs no longer wanted (or gone) go; the others keep their order.
    for (auto it = mMergedInputs.begin(); it != mMergedInputs.end();) {
        if (contains(wanted, it->name) && contains(present, it->name)) {
            ++it;
            continue;
        }
        try {
            it->input->cancelCallback();
            it->input->closePort();
        } catch (...) {
            Logger::instance().log("SelectMIDIInputs: close '%s' FAILED (ignored)", it->name.c_str());
        }
        Logger::instance().log("SelectMIDIInputs: closed '%s'", it->name.c_str());
        it = mMergedInputs.erase(it);
    }

    for (const std::string& name : wanted) {
        if (name == kMidiVirtualInput)
            continue;
        const bool isOpen = std::any_of(mMergedInputs.begin(), mMergedInputs.end(),
                                        [&](const MergedInput& merged) { return merged.name == name; });
        if (isOpen) {
            if (opened != nullptr)
                opened->push_back(name);
            continue;
        }
        try {
            std::unique_ptr<RtMidiIn> input = MakeMidiInput();
            const unsigned count = input->getPortCount();
            unsigned port = 0;
            while (port < count && input->getPortName(port) != name)
                ++port;
            if (port == count) {
                Logger::instance().log("SelectMIDIInputs: '%s' not found (skipped)", name.c_str());
                continue;
            }
            InstallInputCallback(*input);
            input->openPort(port, kInputPortName);
            mMergedInputs.push_back({name, std::move(input)});
            if (opened != nullptr)
                opened->push_back(name);
            Logger::instance().log("SelectMIDIInputs: opened '%s' (port %d)", name.c_str(), static_cast<int>(port));
        } catch (const std::exception& e) {
            Logger::instance().log("SelectMIDIInputs: '%s' FAILED: %s (skipped)", name.c_str(), e.what());
        } catch (...) {
            Logger::instance().log("SelectMIDIInputs: '%s' FAILED (unknown exception, skipped)", name.c_str());
        }
    }
    Logger::instance().log("SelectMIDIInputs: %d/%d ports open",
                           (mVirtualInputOpen ? 1 : 0) + static_cast<int>(mMergedInputs.size()),
                           static_cast<int>(wanted.size()));
}

bool IPluginAPPHost::SelectAllMIDIInputs()
{
    if (!mMidiAvailable)
        return false;
    const std::shared_ptr<RtMidi> lister = MakeMidiLister(kInput);
    if (!lister)
        return false;
    const std::vector<std::string> names = portNames(*lister, "SelectAllMIDIInputs");
    std::vector<std::string> opened;
    SelectMIDIInputs(names, &opened);
    if (!names.empty() && opened.empty()) {
        mState.mMidiInDev = kMidiOff;
        UpdateINI();
        return false;
    }
    return true;
}

void IPluginAPPHost::CloseMergedMIDIInputs()
{
    for (MergedInput& merged : mMergedInputs) {
        try {
            merged.input->cancelCallback();
            merged.input->closePort();
        } catch (...) {
            Logger::instance().log("CloseMergedMIDIInputs: close '%s' FAILED (ignored)", merged.name.c_str());
        }
    }
    if (!mMergedInputs.empty())
        Logger::instance().log("CloseMergedMIDIInputs: closed %d merged inputs", static_cast<int>(mMergedInputs.size()));
    mMergedInputs.clear();
    if (mVirtualInputOpen && mMidiIn) {
        try {
            mMidiIn->cancelCallback();
            mMidiIn->closePort();
        } catch (...) {
            Logger::instance().log("CloseMergedMIDIInputs: close '%s' FAILED (ignored)", kMidiVirtualInput);
        }
        mMidiIn.reset();
        mVirtualInputOpen = false;
    }
}

std::vector<std::string> IPluginAPPHost::OpenMergedInputNames() const
{
    std::vector<std::string> names;
    for (const MergedInput& merged : mMergedInputs)
        names.push_back(merged.name);
    return names;
}

void IPluginAPPHost::MIDICallback(double /*time*/, std::vector<unsigned char>* message, void* user)
{
    // Several input objects may call back from several threads; the plug-in's
    // device rings take one producer at a time.
    static std::mutex sCallbackMutex;
    const std::lock_guard<std::mutex> lock(sCallbackMutex);
    auto* host = static_cast<IPluginAPPHost*>(user);
    if (message == nullptr || message->empty() || host->Exiting() || !host->mPlug)
        return;
    const std::vector<unsigned char>& bytes = *message;
    const size_t size = bytes.size();
    if (size <= 3) {
        host->mPlug->GetDeviceMidiRing().Push(
            IMidiMsg(0, bytes[0], size > 1 ? bytes[1] : 0, size > 2 ? bytes[2] : 0));
    } else if (size <= static_cast<size_t>(kMaxSysExBytes)) {
        host->mPlug->GetDeviceSysExRing().Push(SysExData(0, static_cast<int32_t>(size), bytes.data()));
    }
}

} // namespace plugin
