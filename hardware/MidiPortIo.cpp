#include "hardware/MidiPortIo.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <stdexcept>

#include "framework/Logger.h"
#include "hardware/JackSharedClient.h"
#include "hardware/MidiPortIoJack.h"

namespace orl {
namespace {

std::string gDirectOpenInName;
std::string gDirectOpenOutName;
std::string gSharedJackClientName; // empty: each link a JACK client of its own

template <typename Midi>
RtMidi::Api apiOf(const std::unique_ptr<Midi>& midi)
{
    return midi ? midi->getCurrentApi() : RtMidi::UNSPECIFIED;
}

// One side of the pair, so that opening and closing are written once for both.
struct Side {
    RtMidi* midi;
    MidiPortIoJack& jack;
    bool input;
    RtMidi::Api api;
    const char* tag;        // "in" or "out"
    const char* objectName; // "RtMidiIn" or "RtMidiOut"
    const char* ownPortName;
    std::string& openName;
    std::string& processName;
    bool& errorLogged;
};

enum class OpenResult { Opened, Absent, Failed };

int64_t nowMs()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

// Makes a side's object once (again after drop); a failure is logged the
// first time only, so that a side tried again every second stays quiet.
template <typename Midi, typename Factory>
Midi* makeSide(std::unique_ptr<Midi>& midi, bool& made, bool& failLogged, const Factory& make,
               const char* objectName)
{
    if (made)
        return midi.get();
    made = true;
    try {
        midi = make();
        failLogged = false;
        return midi.get();
    } catch (const std::exception& e) {
        midi.reset();
        if (!failLogged)
            Logger::instance().log("MidiPortIo: %s creation FAILED: %s", objectName, e.what());
    } catch (...) {
        midi.reset();
        if (!failLogged)
            Logger::instance().log("MidiPortIo: %s creation FAILED (unknown exception)", objectName);
    }
    failLogged = true;
    return nullptr;
}

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// "Interface 2" -> "Interface": a trailing blank and digits go; anything else stays.
std::string stripPortIndexSuffix(const std::string& name)
{
    const size_t space = name.rfind(' ');
    if (space == std::string::npos || space + 1 >= name.size())
        return name;
    for (size_t i = space + 1; i < name.size(); ++i) {
        if (!isAsciiDigit(name[i]))
            return name;
    }
    return name.substr(0, space);
}

// ALSA names end in the sequencer address " client:port" (e.g. " 20:0"), which the
// system hands out anew when a device is plugged in again.
std::string stripAlsaAddress(const std::string& name)
{
    const size_t space = name.rfind(' ');
    if (space == std::string::npos)
        return name;
    const size_t colon = name.find(':', space + 1);
    if (colon == std::string::npos || colon == space + 1 || colon + 1 >= name.size())
        return name;
    for (size_t i = space + 1; i < name.size(); ++i) {
        if (i != colon && !isAsciiDigit(name[i]))
            return name;
    }
    return name.substr(0, space);
}

// Index of the only port whose key equals the key of name, or -1.
template <typename Key>
int uniqueMatch(const std::vector<std::string>& ports, const std::string& name, Key key)
{
    const std::string wanted = key(name);
    int found = -1;
    for (size_t i = 0; i < ports.size(); ++i) {
        if (key(ports[i]) == wanted) {
            if (found >= 0)
                return -1;
            found = static_cast<int>(i);
        }
    }
    return found;
}

// May throw (RtMidi); the caller catches.
std::vector<std::string> allPortNames(RtMidi& midi)
{
    std::vector<std::string> names;
    const unsigned count = midi.getPortCount();
    for (unsigned i = 0; i < count; ++i)
        names.push_back(midi.getPortName(i));
    return names;
}

// May throw (RtMidi); the caller catches.
int findPortByName(RtMidi& midi, RtMidi::Api api, const std::string& name)
{
    const std::vector<std::string> ports = allPortNames(midi);

    for (size_t i = 0; i < ports.size(); ++i) {
        if (ports[i] == name)
            return static_cast<int>(i);
    }

    const bool alsa = api == RtMidi::LINUX_ALSA;
    if (alsa) {
        const int index = uniqueMatch(ports, name, stripAlsaAddress);
        if (index >= 0) {
            Logger::instance().log("MidiPortIo: '%s' not found, matched without ALSA address -> port %d",
                                   name.c_str(), index);
            return index;
        }
    }

    const int index = uniqueMatch(ports, name, [alsa](const std::string& text) {
        return stripPortIndexSuffix(alsa ? stripAlsaAddress(text) : text);
    });
    if (index >= 0)
        Logger::instance().log("MidiPortIo: '%s' not found, matched by base name -> port %d", name.c_str(), index);
    return index;
}

// The side's own port is open (on JACK: registered), connected or not.
bool holdsPort(const RtMidi* midi, const MidiPortIoJack& jack, bool input)
{
    if (midi == nullptr || jack.serverGone(input))
        return false;
    try {
        return midi->isPortOpen();
    } catch (...) {
        return false;
    }
}

// The side's port is open and connected to the port chosen: only then is
// that port there for the link.
bool isOpen(const RtMidi* midi, const MidiPortIoJack& jack, bool input)
{
    if (!holdsPort(midi, jack, input))
        return false;
    try {
        return jack.connected(input);
    } catch (...) {
        return false;
    }
}

void closeSide(const Side& side)
{
    const std::string remembered = side.openName;
    side.openName.clear();
    side.processName.clear();
    if (side.midi == nullptr)
        return;
    try {
        if (!side.midi->isPortOpen())
            return;
        side.midi->closePort();
        if (!remembered.empty())
            Logger::instance().log("MidiPortIo[%s]: closed '%s'", side.tag, remembered.c_str());
    } catch (const std::exception& e) {
        Logger::instance().log("MidiPortIo[%s]: close '%s' FAILED: %s (handle may leak!)", side.tag,
                               remembered.c_str(), e.what());
    } catch (...) {
        Logger::instance().log("MidiPortIo[%s]: close '%s' FAILED (unknown exception, handle may leak!)", side.tag,
                               remembered.c_str());
    }
}

OpenResult openSide(const Side& side, const std::string& name)
{
    if (name.empty()) {
        closeSide(side);
        return OpenResult::Failed;
    }
    if (side.midi == nullptr) {
        Logger::instance().log("MidiPortIo[%s]: open '%s' skipped (%s unavailable)", side.tag, name.c_str(),
                               side.objectName);
        return OpenResult::Absent;
    }
    if (holdsPort(side.midi, side.jack, side.input) && side.openName == name) {
        side.jack.connectAgain(side.input, true);
        return OpenResult::Opened;
    }
    closeSide(side);

    try {
        const int index = findPortByName(*side.midi, side.api, name);
        if (index < 0) {
            Logger::instance().log("MidiPortIo[%s]: open '%s' FAILED (port not found)", side.tag, name.c_str());
            return OpenResult::Absent;
        }
        // Read the port's own name before opening: on JACK our new port joins the lists.
        std::string actual;
        try {
            actual = side.midi->getPortName(static_cast<unsigned>(index));
        } catch (...) {
            actual.clear();
        }
        if (actual.empty())
            actual = name;
        side.midi->openPort(static_cast<unsigned>(index), side.ownPortName);
        side.openName = actual;
        side.processName = actual;
        side.errorLogged = false;
        if (side.jack.connected(side.input))
            Logger::instance().log("MidiPortIo[%s]: opened '%s' (port %d)", side.tag, actual.c_str(), index);
        else
            Logger::instance().log("MidiPortIo[%s]: opened '%s' (port %d), not connected yet", side.tag,
                                   actual.c_str(), index);
        return OpenResult::Opened;
    } catch (const std::exception& e) {
        side.openName.clear();
        side.processName.clear();
        // A JACK client that failed to activate (a busy machine) is made anew: the port waits for it.
        if (side.jack.serverGone(side.input)) {
            Logger::instance().log("MidiPortIo[%s]: open '%s' waits for a new JACK client: %s", side.tag,
                                   name.c_str(), e.what());
            return OpenResult::Absent;
        }
        Logger::instance().log("MidiPortIo[%s]: open '%s' FAILED: %s (port busy? held by DAW/other app?)", side.tag,
                               name.c_str(), e.what());
    } catch (...) {
        Logger::instance().log("MidiPortIo[%s]: open '%s' FAILED (unknown exception)", side.tag, name.c_str());
    }
    side.openName.clear();
    side.processName.clear();
    return OpenResult::Failed;
}

std::vector<std::string> portNames(RtMidi* midi)
{
    if (midi == nullptr)
        return {};
    try {
        std::vector<std::string> names = allPortNames(*midi);
        names.erase(std::remove_if(names.begin(), names.end(), IsOwnLinkPort), names.end());
        return names;
    } catch (...) {
        return {};
    }
}

// Through an object made for the listing; a failed creation is logged as the
// side's own would be.
template <typename Factory>
std::vector<std::string> listThrough(const Factory& make, const char* objectName)
{
    if (!make)
        return {};
    try {
        const auto midi = make();
        return portNames(midi.get());
    } catch (const std::exception& e) {
        Logger::instance().log("MidiPortIo: %s creation FAILED: %s", objectName, e.what());
    } catch (...) {
        Logger::instance().log("MidiPortIo: %s creation FAILED (unknown exception)", objectName);
    }
    return {};
}

// One side's watch (see watchPorts). lost: the name waited for. connectNow:
// a side whose port is listed but not connected asks for the connection again
// (one a patchbay cut only when evenCut).
bool watchSide(const Side& side, std::string& lost, bool connectNow, bool evenCut)
{
    if (side.midi == nullptr)
        return false;
    bool changed = false;
    try {
        if (holdsPort(side.midi, side.jack, side.input)) {
            const std::vector<std::string> names = allPortNames(*side.midi);
            if (std::find(names.begin(), names.end(), side.openName) != names.end()) {
                if (!connectNow || side.jack.connected(side.input) || !side.jack.connectAgain(side.input, evenCut))
                    return false;
                Logger::instance().log("MidiPortIo[%s]: '%s' connected", side.tag, side.openName.c_str());
                return true;
            }
            lost = side.openName;
            Logger::instance().log("MidiPortIo[%s]: '%s' went away; reopened when it returns", side.tag,
                                   lost.c_str());
            closeSide(side);
            changed = true;
        }
        // A device plugged in again may already be back under a new ALSA address.
        if (lost.empty() || findPortByName(*side.midi, side.api, lost) < 0)
            return changed;
    } catch (...) {
        return changed;
    }
    const std::string name = lost;
    if (openSide(side, name) != OpenResult::Opened)
        return changed;
    Logger::instance().log("MidiPortIo[%s]: '%s' is back, reopened", side.tag, name.c_str());
    lost.clear();
    return true;
}

} // namespace

// A port of a client of this program's link: "Orlune:...", "Orlune (Bass):..."
// (ALSA and JACK) or either with "-01" (JACK renames a further client of the
// same name), or one of a JACK client this process holds, under the name JACK
// gave it ("Orlune-FX", where the link shares the standalone program's client).
bool IsOwnLinkPort(const std::string& name)
{
    if (JackSharedClient::ownsPortName(name))
        return true;
    // A client's name holds no colon (LinkClientName makes sure of it).
    const size_t colon = name.find(':');
    return colon != std::string::npos && IsLinkClientName(name.substr(0, colon));
}

std::string& DirectMidiOpenInputName()
{
    return gDirectOpenInName;
}

std::string& DirectMidiOpenOutputName()
{
    return gDirectOpenOutName;
}

void MidiPortIo::shareJackClient(const std::string& clientName)
{
    gSharedJackClientName = clientName;
}

MidiPortIo::LinkFactories MidiPortIo::linkFor(RtMidi::Api api, std::shared_ptr<const LinkClientLabel> label)
{
    // The name is taken each time a client is made: a label the host gives
    // later names the next one.
    auto clientName = [label] { return label ? label->clientName() : std::string(kClientName); };
    if (api != RtMidi::UNIX_JACK) {
        return {[api, clientName] { return std::make_unique<RtMidiIn>(api, clientName(), kInputQueueLimit); },
                [api, clientName] { return std::make_unique<RtMidiOut>(api, clientName()); }};
    }
    // RtMidi's own JACK objects would be a client each (and are created even
    // when no server runs); the link's share one, made only with a server.
    const std::string shared = gSharedJackClientName;
    auto client = shared.empty() ? std::make_shared<JackLinkClientSlot>(clientName, false)
                                 : std::make_shared<JackLinkClientSlot>([shared] { return shared; }, true);
    return {[client] { return client->makeInput(kInputQueueLimit); }, [client] { return client->makeOutput(); }};
}

namespace {

// A factory that makes its port on the ALSA sequencer, or on JACK where the
// sequencer is unavailable (a machine without /dev/snd/seq). That is said
// once per factory: a side waiting for its JACK server asks every second.
template <class Port>
std::function<std::unique_ptr<Port>()> AlsaElseJack(std::function<std::unique_ptr<Port>()> alsa,
                                                    std::function<std::unique_ptr<Port>()> jack, const char* kind)
{
    auto said = std::make_shared<std::atomic<bool>>(false); // the factory's copies call from two threads
    return [alsa = std::move(alsa), jack = std::move(jack), kind, said]() -> std::unique_ptr<Port> {
        try {
            return alsa();
        } catch (const std::exception& e) {
            if (!said->exchange(true))
                Logger::instance().log("MidiPortIo: %s: ALSA sequencer unavailable (%s), using JACK", kind,
                                       e.what());
        }
        return jack();
    };
}

} // namespace

MidiPortIo::LinkFactories MidiPortIo::defaultLink(std::shared_ptr<const LinkClientLabel> label)
{
    LinkFactories alsa = linkFor(RtMidi::LINUX_ALSA, label);
    LinkFactories jack = linkFor(RtMidi::UNIX_JACK, label);
    return {AlsaElseJack(std::move(alsa.input), std::move(jack.input), "RtMidiIn"),
            AlsaElseJack(std::move(alsa.output), std::move(jack.output), "RtMidiOut")};
}

MidiPortIo::MidiPortIo() : MidiPortIo(std::make_shared<LinkClientLabel>()) {}

MidiPortIo::MidiPortIo(std::shared_ptr<LinkClientLabel> label) : MidiPortIo(defaultLink(label))
{
    mClientLabel = std::move(label);
}

void MidiPortIo::setClientLabel(const std::string& label)
{
    mClientLabel->set(label);
}

MidiPortIo::MidiPortIo(const InputFactory& makeInput, const OutputFactory& makeOutput)
    : mMakeInput(makeInput)
    , mMakeOutput(makeOutput)
    , mJack(std::make_unique<MidiPortIoJack>())
{
}

RtMidiIn* MidiPortIo::input()
{
    const auto make = [this]() -> std::unique_ptr<RtMidiIn> {
        std::unique_ptr<RtMidiIn> midi = mMakeInput ? mMakeInput() : nullptr;
        // SysEx is what the link is for; clock and active sensing would only fill the queue.
        if (midi)
            midi->ignoreTypes(false, true, true);
        return midi;
    };
    RtMidiIn* midi = makeSide(mInput, mInputMade, mInputFailLogged, make, "RtMidiIn");
    mJack->track(mInput.get(), mOutput.get());
    return midi;
}

RtMidiOut* MidiPortIo::output()
{
    const auto make = [this]() -> std::unique_ptr<RtMidiOut> { return mMakeOutput ? mMakeOutput() : nullptr; };
    RtMidiOut* midi = makeSide(mOutput, mOutputMade, mOutputFailLogged, make, "RtMidiOut");
    mJack->track(mInput.get(), mOutput.get());
    return midi;
}

MidiPortIo::~MidiPortIo()
{
    closeInput();
    closeOutput();
    mOutput.reset();
    mInput.reset();
}

std::vector<std::string> MidiPortIo::listInputPorts(const InputFactory& make)
{
    return listThrough(make, "RtMidiIn");
}

std::vector<std::string> MidiPortIo::listOutputPorts(const OutputFactory& make)
{
    return listThrough(make, "RtMidiOut");
}

std::vector<std::string> MidiPortIo::inputPortNames()
{
    dropSidesOfAGoneServer();
    if (mInputMade)
        return portNames(mInput.get());
    return listInputPorts(mMakeInput);
}

std::vector<std::string> MidiPortIo::outputPortNames()
{
    dropSidesOfAGoneServer();
    if (mOutputMade)
        return portNames(mOutput.get());
    return listOutputPorts(mMakeOutput);
}

bool MidiPortIo::dropSidesOfAGoneServer()
{
    bool dropped = false;
    const auto drop = [&](auto& midi, bool& made, const Side& side, std::string& lost) {
        if (!side.jack.serverGone(side.input))
            return;
        if (!side.openName.empty()) {
            lost = side.openName;
            if (side.jack.stalled(side.input))
                Logger::instance().log("MidiPortIo[%s]: the JACK client of '%s' stopped running; reopened on a new "
                                       "one once its server runs",
                                       side.tag, lost.c_str());
            else
                Logger::instance().log("MidiPortIo[%s]: the JACK server of '%s' went away; reopened when it returns",
                                       side.tag, lost.c_str());
        }
        // Its port went with the server: closing it calls nothing of libjack.
        closeSide(side);
        midi.reset();
        made = false;
        dropped = true;
        mJack->track(mInput.get(), mOutput.get());
    };
    drop(mInput, mInputMade,
         {mInput.get(), *mJack, true, apiOf(mInput), "in", "RtMidiIn", kOwnInputPortName, mOpenInName, gDirectOpenInName,
          mPollErrorLogged},
         mLostInName);
    drop(mOutput, mOutputMade,
         {mOutput.get(), *mJack, false, apiOf(mOutput), "out", "RtMidiOut", kOwnOutputPortName, mOpenOutName, gDirectOpenOutName,
          mSendErrorLogged},
         mLostOutName);
    return dropped;
}

void MidiPortIo::remakeWaitedForSides()
{
    const bool inWaits = !mLostInName.empty() && mInput == nullptr;
    const bool outWaits = !mLostOutName.empty() && mOutput == nullptr;
    if (!inWaits && !outWaits)
        return;
    const int64_t now = nowMs();
    if (now < mNextRemakeMs)
        return;
    mNextRemakeMs = now + kRemakeIntervalMs;
    if (inWaits) {
        mInputMade = false;
        input();
    }
    if (outWaits) {
        mOutputMade = false;
        output();
    }
}

bool MidiPortIo::watchPorts()
{
    const int64_t now = nowMs();
    const bool connectNow = now >= mNextConnectMs;
    if (connectNow)
        mNextConnectMs = now + kConnectIntervalMs;
    return watch(connectNow, false);
}

bool MidiPortIo::rescanPorts()
{
    return watch(true, true);
}

bool MidiPortIo::watch(bool connectNow, bool evenCut)
{
    mJack->checkRunning();
    const bool dropped = dropSidesOfAGoneServer();
    remakeWaitedForSides();
    const bool in = watchSide({mInput.get(), *mJack, true, apiOf(mInput), "in", "RtMidiIn", kOwnInputPortName, mOpenInName,
                               gDirectOpenInName, mPollErrorLogged},
                              mLostInName, connectNow, evenCut);
    const bool out = watchSide({mOutput.get(), *mJack, false, apiOf(mOutput), "out", "RtMidiOut", kOwnOutputPortName, mOpenOutName,
                                gDirectOpenOutName, mSendErrorLogged},
                               mLostOutName, connectNow, evenCut);
    // A connection that went (a patchbay undid it) is a change as well.
    const bool inThere = isInputOpen();
    const bool outThere = isOutputOpen();
    const bool flipped = inThere != mInputWasThere || outThere != mOutputWasThere;
    mInputWasThere = inThere;
    mOutputWasThere = outThere;
    return dropped || in || out || flipped;
}

bool MidiPortIo::openInputByName(const std::string& name)
{
    dropSidesOfAGoneServer();
    mLostInName.clear();
    if (!name.empty())
        input();
    const OpenResult result = openSide({mInput.get(), *mJack, true, apiOf(mInput), "in", "RtMidiIn", kOwnInputPortName,
                                        mOpenInName, gDirectOpenInName, mPollErrorLogged},
                                       name);
    if (result == OpenResult::Absent)
        mLostInName = name;
    mInputWasThere = isInputOpen();
    return mInputWasThere;
}

bool MidiPortIo::openOutputByName(const std::string& name)
{
    dropSidesOfAGoneServer();
    mLostOutName.clear();
    if (!name.empty())
        output();
    const OpenResult result = openSide({mOutput.get(), *mJack, false, apiOf(mOutput), "out", "RtMidiOut", kOwnOutputPortName,
                                        mOpenOutName, gDirectOpenOutName, mSendErrorLogged},
                                       name);
    if (result == OpenResult::Absent)
        mLostOutName = name;
    mOutputWasThere = isOutputOpen();
    return mOutputWasThere;
}

void MidiPortIo::closeInput()
{
    mLostInName.clear();
    mInputWasThere = false;
    closeSide({mInput.get(), *mJack, true, apiOf(mInput), "in", "RtMidiIn", kOwnInputPortName, mOpenInName, gDirectOpenInName,
               mPollErrorLogged});
}

void MidiPortIo::closeOutput()
{
    mLostOutName.clear();
    mOutputWasThere = false;
    closeSide({mOutput.get(), *mJack, false, apiOf(mOutput), "out", "RtMidiOut", kOwnOutputPortName, mOpenOutName,
               gDirectOpenOutName, mSendErrorLogged});
}

bool MidiPortIo::isInputOpen() const
{
    return isOpen(mInput.get(), *mJack, true);
}

bool MidiPortIo::isOutputOpen() const
{
    return isOpen(mOutput.get(), *mJack, false);
}

bool MidiPortIo::isInputCut() const
{
    return holdsPort(mInput.get(), *mJack, true) && mJack->cut(true);
}

bool MidiPortIo::isOutputCut() const
{
    return holdsPort(mOutput.get(), *mJack, false) && mJack->cut(false);
}

MidiPortIo::SendMark MidiPortIo::sendMark() const
{
    JackLinkMark mark;
    if (mJack->sendMark(mark))
        return {mark.client, mark.count};
    return {0, mSends};
}

MidiPortIo::Delivery MidiPortIo::delivery(const SendMark& from, const SendMark& to) const
{
    if (from.client == 0 && to.client == 0)
        return Delivery::Taken; // an output that sends at once
    switch (mJack->delivery({from.client, from.count}, {to.client, to.count})) {
    case JackLinkDelivery::Taken: return Delivery::Taken;
    case JackLinkDelivery::Waiting: return Delivery::Waiting;
    case JackLinkDelivery::Lost: break;
    }
    return Delivery::Lost;
}

void MidiPortIo::dropWaiting(const SendMark& through)
{
    if (through.client != 0)
        mJack->dropWaiting({through.client, through.count});
}

bool MidiPortIo::send(const uint8_t* bytes, size_t size)
{
    if (size < 1 || bytes == nullptr || !isOutputOpen())
        return false;
    try {
        mOutput->sendMessage(bytes, size);
        ++mSends;
        return true;
    } catch (const std::exception& e) {
        if (!mSendErrorLogged) {
            mSendErrorLogged = true;
            Logger::instance().log("MidiPortIo[out]: send FAILED on '%s': %s (further errors suppressed)",
                                   mOpenOutName.c_str(), e.what());
        }
    } catch (...) {
        if (!mSendErrorLogged) {
            mSendErrorLogged = true;
            Logger::instance().log("MidiPortIo[out]: send FAILED on '%s' (unknown exception, suppressed)",
                                   mOpenOutName.c_str());
        }
    }
    return false;
}

bool MidiPortIo::poll(std::vector<uint8_t>& out)
{
    out.clear();
    if (!isInputOpen())
        return false;
    try {
        if (mJack->takesInput())
            return mJack->take(out);
        mInput->getMessage(&out);
        return !out.empty();
    } catch (const std::exception& e) {
        if (!mPollErrorLogged) {
            mPollErrorLogged = true;
            Logger::instance().log("MidiPortIo[in]: poll FAILED on '%s': %s (further errors suppressed)",
                                   mOpenInName.c_str(), e.what());
        }
    } catch (...) {
        if (!mPollErrorLogged) {
            mPollErrorLogged = true;
            Logger::instance().log("MidiPortIo[in]: poll FAILED on '%s' (unknown exception, suppressed)",
                                   mOpenInName.c_str());
        }
    }
    out.clear();
    return false;
}

} // namespace orl
