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
// Port numbers used inside this unit: 0 is off, 1 the virtual port, and from 2 on the library's
// own index plus 2. The third listed port (index 2) is therefore 4. GetMIDIPortNumber adds the
// offset, SelectSinglePort takes it off again, and -1 stands for a name not found.
constexpr int kPortOff = 0;
constexpr int kPortVirtual = 1;
constexpr int kFirstRealPort = 2;

const char* routeTag(ERoute direction)
{
    return direction == kInput ? "in" : "out";
}

// The ALSA sequencer on a desktop; JACK where ALSA cannot be opened. Throws when neither can.
// watchServer() holds the process's client on the JACK server and says whether one runs:
// RtMidi's JACK objects come into being even when none does (portless, and leaking their
// buffers), and asking through the client already held opens no throwaway one.
template <typename Midi, typename WatchServer, typename... Args>
std::unique_ptr<Midi> makeMidi(const char* clientName, const WatchServer& watchServer, Args... args)
{
    // Only a throwing constructor leads on to JACK. The arguments are passed by value and not
    // moved, because the second attempt below needs them again.
    try {
        return std::make_unique<Midi>(RtMidi::LINUX_ALSA, clientName, args...);
    } catch (const std::exception&) {
    }
    if (!watchServer())
        throw std::runtime_error("no ALSA sequencer and no JACK server");
    // RtMidi opens its JACK client in the constructor: one of the process's opens.
    const auto lock = orl::JackSharedClient::openLock();
    // The lock lives until the return, so it spans the whole constructor.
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

// The name is worded from the other program's side: our input is the port it sends to, our output
// the one it receives from.
std::string virtualPortName(ERoute direction)
{
    return std::string(direction == kInput ? "To " : "From ") + IPluginAPPHost::kVirtualPortName;
}

// The library's current port names; on a failure, what was gathered until then,
// and "<caller>: enumeration FAILED ..." in the log.
std::vector<std::string> portNames(RtMidi& midi, const char* caller, bool* failed = nullptr)
{
    std::vector<std::string> names;
    // Cleared only after the last name has been read, so a throw at any point counts as a failure.
    // If the third of five names throws, the caller gets two names and a failure.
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

// The queue limit is an argument of RtMidi's input constructor only, so MakeMidiOutput passes
// none. The lambda is called inside makeMidi and not kept, so capturing this is harmless to
// lifetimes.
std::unique_ptr<RtMidiIn> IPluginAPPHost::MakeMidiInput() const
{
    return makeMidi<RtMidiIn>(kInputClientName, [this] { return WatchJackMidiServer(); }, kMidiInputQueueLimit);
}

std::unique_ptr<RtMidiOut> IPluginAPPHost::MakeMidiOutput() const
{
    return makeMidi<RtMidiOut>(kOutputClientName, [this] { return WatchJackMidiServer(); });
}

// Keeps a living watch client and replaces one that is missing or shut down. It is const because
// the const listing and making methods need it, which is why mJackMidiWatch is mutable.
bool IPluginAPPHost::WatchJackMidiServer() const
{
    if (!mJackMidiWatch || !mJackMidiWatch->alive())
        mJackMidiWatch = orl::JackSharedClient::shared(kAudioClientName);
    // Asked again after the assignment: the new client may be null, or already shut down.
    return mJackMidiWatch != nullptr && mJackMidiWatch->alive();
}

// Moves each port object to the lists that are never freed, without cancelCallback or closePort,
// since both could call into the dead client. mState is left alone: WatchJackMidi reads from it
// what to open again.
void IPluginAPPHost::AbandonJackMidiObjects()
{
    for (MergedInput& merged : mMergedInputs)
        abandonedInputs().push_back(std::move(merged.input));
    // The entries now hold null pointers, which CloseMergedMIDIInputs and SelectMIDIInputs would
    // dereference, so they must go at once.
    mMergedInputs.clear();
    if (mMidiIn)
        abandonedInputs().push_back(std::move(mMidiIn));
    // Without this SelectMIDIInputs would take the virtual port for open and not make it again.
    mVirtualInputOpen = false;
    if (mMidiOut)
        abandonedOutputs().push_back(std::move(mMidiOut));
}

// Works in two stages over several ticks. The tick that finds the server gone drops the objects
// and sets the first retry; later ticks look for a server once per interval. With a loss seen at
// 5000 ms the first try is at 6000, and if no server runs then, the next is at 7000.
void IPluginAPPHost::WatchJackMidi(int64_t now)
{
    if (mJackMidiWatch && !mJackMidiWatch->alive()) {
        Logger::instance().log("WatchDevices: the JACK server of the MIDI ports went away; they are opened again "
                               "when it returns");
        AbandonJackMidiObjects();
        // The dead client must not be kept: each later tick would enter this branch again and push
        // the retry time ahead without ever reaching the retry.
        mJackMidiWatch.reset();
        mMidiReopenPending = true;
        mNextMidiTryMs = now + kDeviceRetryMs;
        return;
    }
    if (!mMidiReopenPending || now < mNextMidiTryMs)
        return;
    // Moved on before the attempt, so that a failed one also waits the full interval.
    mNextMidiTryMs = now + kDeviceRetryMs;
    if (!WatchJackMidiServer())
        return;
    // One reopening per return of the server: a port that fails to open below is not tried again
    // from here.
    mMidiReopenPending = false;
    // The stored choices, as they stand: a port not back yet is not taken for gone.
    ProbeMidiIO();
    // Real copies, not references: the select calls may write "off" into these very fields and
    // into the settings file. The copies keep the user's choice, and it is put back below.
    const std::string input = mState.mMidiInDev;
    const std::string output = mState.mMidiOutDev;
    SelectMIDIDevice(kInput, input);
    SelectMIDIDevice(kOutput, output);
    // The file is written again only if a select call changed a choice.
    if (mState.mMidiInDev != input || mState.mMidiOutDev != output) {
        mState.mMidiInDev = input;
        mState.mMidiOutDev = output;
        UpdateINI();
    }
}

// Must run before the port is opened, as its callers do, so that no message arrives while the
// object has no callback. RtMidi keeps the bare this pointer, so the host has to outlive the input
// or cancel the callback.
void IPluginAPPHost::InstallInputCallback(RtMidiIn& input)
{
    input.setCallback(&IPluginAPPHost::MIDICallback, this);
    // SysEx and active sensing pass; timing clock does not.
    input.ignoreTypes(false, true, false);
}

// Tests whether MIDI can be used and sets mMidiAvailable, on which probing and opening depend.
// Without I/O it reports success but leaves the flag false, so later selections open nothing.
bool IPluginAPPHost::InitMidi()
{
    if (NoIO())
        return true;
    // Both kinds must come into being; the objects that hold ports are made
    // when a port opens (under JACK an idle client is woken every period).
    try {
        // The result is dropped on purpose: the object is destroyed at the end of the statement,
        // and only whether its making throws matters.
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

// Lists through a temporary ALSA object, or through the watch client when ALSA cannot be opened.
// An empty list from a working system is a success; callers tell "no ports" from "could not look"
// by the return value.
bool IPluginAPPHost::ListMidiPorts(ERoute direction, const char* caller, std::vector<std::string>& names) const
{
    names.clear();
    bool failed = true;
    try {
        if (direction == kInput)
            names = portNames(*std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, kInputClientName, kMidiInputQueueLimit),
                              caller, &failed);
        else
            names = portNames(*std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, kOutputClientName), caller, &failed);
        // portNames catches its own exceptions, so a listing that broke off under ALSA returns
        // false here with a partial list. JACK is asked only when the ALSA object could not be
        // made.
        return !failed;
    } catch (const std::exception&) {
    }
    // JACK's graph, in the order RtMidi's JACK objects open ports by index:
    // sources for an input, destinations for an output.
    if (!WatchJackMidiServer()) {
        Logger::instance().log("MIDI %s: cannot list ports: no ALSA sequencer and no JACK server", routeTag(direction));
        return false;
    }
    // The server can still go away after the check above, so the handle is tested before its
    // client is used, and it stays in scope for the calls below.
    const orl::JackSharedClient::Handle live{*mJackMidiWatch};
    if (!live) {
        Logger::instance().log("%s: enumeration FAILED: the JACK server went away", caller);
        return false;
    }
    // A source is an output port in JACK's terms, so the flag is the opposite of our direction.
    // The result is null when no port matches, which the loop allows for; the names are copied
    // into strings before the array is freed.
    const char** ports = jack_get_ports(live.get(), nullptr, JACK_DEFAULT_MIDI_TYPE,
                                        direction == kInput ? JackPortIsOutput : JackPortIsInput);
    for (const char** port = ports; port != nullptr && *port != nullptr; ++port)
        names.emplace_back(*port);
    jack_free(ports);
    return true;
}

// Rebuilds the lists offered to the user: the fixed choices first, then the real ports. When MIDI
// is not available the old lists stay as they are.
void IPluginAPPHost::ProbeMidiIO()
{
    if (!mMidiAvailable) {
        Logger::instance().log("ProbeMidiIO: skipped (midi in=0 out=0)");
        return;
    }
    auto probe = [this](ERoute direction, std::vector<std::string>& offered) {
        std::vector<std::string> names;
        // The result is not needed: after a listing that broke off, the names gathered so far are
        // still offered.
        ListMidiPorts(direction, "ProbeMidiIO", names);
        for (size_t i = 0; i < names.size(); ++i) {
            // The MKS-80 link's own ports: taking MIDI from them or sending to them makes a loop.
            const bool own = orl::IsOwnLinkPort(names[i]);
            Logger::instance().log("ProbeMidiIO: %s[%d] = '%s'%s", routeTag(direction), static_cast<int>(i),
                                   names[i].c_str(), own ? " (the MKS-80 link's own, not offered)" : "");
            // Leaving ports out shifts positions: of A, a link port and B, the user is offered A
            // and B, while B keeps library index 2. A place in the offered list must therefore not
            // be used as a port index; ports are looked up by name.
            if (!own)
                offered.push_back(names[i]);
        }
    };
    mMidiInputDevNames = {kMidiOff, kMidiAllInputs, kMidiVirtualInput};
    probe(kInput, mMidiInputDevNames);
    mMidiOutputDevNames = {kMidiOff, kMidiVirtualOutput};
    probe(kOutput, mMidiOutputDevNames);
}

// Turns a name into the numbering above, with a fresh listing on each call for real ports. Off and
// virtual are answered before the availability test, so they get their number without a MIDI
// system. Of two ports with the same name the first is found.
int IPluginAPPHost::GetMIDIPortNumber(ERoute direction, const std::string& name) const
{
    if (name == kMidiOff)
        return kPortOff;
    if (name == (direction == kInput ? kMidiVirtualInput : kMidiVirtualOutput))
        return kPortVirtual;
    if (!mMidiAvailable)
        return -1;
    std::vector<std::string> names;
    ListMidiPorts(direction, "GetMIDIPortNumber", names);
    const auto found = std::find(names.begin(), names.end(), name);
    if (found != names.end())
        return kFirstRealPort + static_cast<int>(found - names.begin());
    return -1;
}

// The entry point for a stored or chosen name. Real and virtual inputs go through SelectMIDIInputs
// as a list, even a single one; for inputs only "off" or an empty name reaches SelectSinglePort.
// Outputs go straight there.
bool IPluginAPPHost::SelectMIDIDevice(ERoute direction, const std::string& name)
{
    if (direction == kInput) {
        if (name == kMidiAllInputs)
            return SelectAllMIDIInputs();
        // A tab marks a stored list of several inputs. One opened port is enough for success: with
        // three names and one device plugged in, the result is true.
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
        // Turning the input off has to close the merged inputs here, because SelectSinglePort
        // knows only the single object.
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

// Opens, changes or closes the one port of a route. The setting is written only when it has to
// fall back to "off"; storing a successful choice is left to the caller.
bool IPluginAPPHost::SelectSinglePort(ERoute direction, const std::string& name)
{
    std::string& setting = direction == kInput ? mState.mMidiInDev : mState.mMidiOutDev;
    int port = GetMIDIPortNumber(direction, name);
    Logger::instance().log("SelectMIDIDevice[%s]: name='%s' -> port=%d", routeTag(direction), name.c_str(), port);
    // A name not found is stored as "off" and then treated as such, so that a port opened earlier
    // does not stay open against the setting.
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
            // Set to true again only after the virtual port has opened, so a throw in between
            // leaves it false.
            mVirtualInputOpen = false;
        } else {
            if (!mMidiOut)
                mMidiOut = MakeMidiOutput();
            midi = mMidiOut.get();
        }
        // An RtMidi object holds one connection and does not open a second over it, so the old
        // port is closed before the object is used again.
        midi->closePort();
        if (port == kPortVirtual) {
            midi->openVirtualPort(virtualPortName(direction));
            if (direction == kInput)
                mVirtualInputOpen = true;
        } else {
            // Back to the library's index: port 4 opens index 2.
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

// Changes the open inputs to the wanted set by difference, so those in both sets play on without a
// gap. With A and B open and B and C wanted, it closes A, keeps B and opens C. A port that fails
// is logged and skipped, and the settings are not touched; callers judge the result from opened,
// where the virtual input comes first.
void IPluginAPPHost::SelectMIDIInputs(const std::vector<std::string>& wanted, std::vector<std::string>* opened)
{
    // Emptied before the early return, so that a caller sees "nothing opened" when MIDI is not
    // available.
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
        // Outside the try block: the object goes even when cancelling or closing threw.
        mMidiIn.reset();
        mVirtualInputOpen = false;
    };
    // Three cases: wanted and closed is opened, not wanted is closed, and wanted and already open
    // is left alone so that its connections survive.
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
    std::vector<std::string> present;
    // A broken listing may lack ports that are still there, and inputs would be closed for it. The
    // names already open stand in for it, so only unwanted inputs are closed.
    if (!ListMidiPorts(kInput, "SelectMIDIInputs", present))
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
        // Erasing destroys the input object and gives the next entry, so this path does not
        // advance the iterator itself.
        it = mMergedInputs.erase(it);
    }

    for (const std::string& name : wanted) {
        if (name == kMidiVirtualInput)
            continue;
        // Also covers a name that occurs twice in wanted: the second finds the first one open, so
        // the port is opened once, though opened then lists it twice.
        const bool isOpen = std::any_of(mMergedInputs.begin(), mMergedInputs.end(),
                                        [&](const MergedInput& merged) { return merged.name == name; });
        if (isOpen) {
            if (opened != nullptr)
                opened->push_back(name);
            continue;
        }
        try {
            // Each port gets an object of its own, and the index is looked up on that same object,
            // since openPort counts in its list.
            std::unique_ptr<RtMidiIn> input = MakeMidiInput();
            const unsigned count = input->getPortCount();
            unsigned port = 0;
            while (port < count && input->getPortName(port) != name)
                ++port;
            if (port == count) {
                Logger::instance().log("SelectMIDIInputs: '%s' not found (skipped)", name.c_str());
                // The new object is destroyed on leaving this pass, so no client without a port
                // remains.
                continue;
            }
            InstallInputCallback(*input);
            input->openPort(port, kInputPortName);
            // Stored only after openPort has succeeded; on a throw the local pointer destroys the
            // object and the list holds open inputs only.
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

// Opens inputs from the port list as it stands now; a device plugged in later is not added until
// this runs again.
bool IPluginAPPHost::SelectAllMIDIInputs()
{
    if (!mMidiAvailable)
        return false;
    std::vector<std::string> names;
    // A listing that broke off but gave some names goes on with those. With none, the open inputs
    // and the setting stay as they were.
    if (!ListMidiPorts(kInput, "SelectAllMIDIInputs", names) && names.empty())
        return false;
    std::vector<std::string> opened;
    SelectMIDIInputs(names, &opened);
    // "Off" is stored only when ports were there and none opened. Having no ports at all counts as
    // success, so the stored choice is still there for a later start with devices connected.
    if (!names.empty() && opened.empty()) {
        mState.mMidiInDev = kMidiOff;
        UpdateINI();
        return false;
    }
    return true;
}

// Closes the merged inputs and the virtual one as well. A failure at one port is logged and does
// not keep the others open.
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
    // Destroys the objects, including those whose closing threw above.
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

// In the order they were opened. The virtual input is not among them; VirtualInputOpen tells about
// that one.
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
    // Exiting is asked before the plug-in is touched, so messages that arrive during shutdown are
    // dropped.
    if (message == nullptr || message->empty() || host->Exiting() || !host->mPlug)
        return;
    const std::vector<unsigned char>& bytes = *message;
    const size_t size = bytes.size();
    // Up to three bytes make a short message, with missing bytes set to 0: a program change C0 05
    // is pushed as C0 05 00.
    if (size <= 3) {
        host->mPlug->GetDeviceMidiRing().Push(
            IMidiMsg(0, bytes[0], size > 1 ? bytes[1] : 0, size > 2 ? bytes[2] : 0));
    } else if (size <= static_cast<size_t>(kMaxSysExBytes)) {
        // Four bytes up to the limit go to the SysEx ring whole. A longer message is dropped
        // entirely rather than cut, since a SysEx without its end would be malformed.
        host->mPlug->GetDeviceSysExRing().Push(SysExData(0, static_cast<int32_t>(size), bytes.data()));
    }
}

} // namespace plugin
