// The hardware link's direct MIDI ports: the port list for the page, the
// page's selection, polling the input and reopening the ports a state load
// named. Main thread.
#include <nlohmann/json.hpp>

#include "framework/Logger.h"
#include "framework/PageReply.h"
#include "instrument/HardwareLink.h"
#include "instrument/PageMessages.h"
#include "params/ParamIds.h"

namespace orl {

namespace {

constexpr int kMaxPolledMessagesPerTick = 64;
// How often the open ports are looked for in the port lists (a device unplugged).
constexpr int64_t kPortWatchIntervalMs = 250;

} // namespace

std::string HardwareLink::openInputName() const
{
    return mMidiPorts.isInputOpen() ? mMidiPorts.openInputName() : std::string();
}

std::string HardwareLink::openOutputName() const
{
    return mMidiPorts.isOutputOpen() ? mMidiPorts.openOutputName() : std::string();
}

std::string HardwareLink::chosenInputName() const
{
    return mMidiPorts.chosenInputName();
}

std::string HardwareLink::chosenOutputName() const
{
    return mMidiPorts.chosenOutputName();
}

std::string HardwareLink::absentOutputName() const
{
    return mMidiPorts.isOutputOpen() ? std::string() : mMidiPorts.chosenOutputName();
}

std::string HardwareLink::absentInputName() const
{
    return mMidiPorts.isInputOpen() ? std::string() : mMidiPorts.chosenInputName();
}

void HardwareLink::requestPortList()
{
    if (mMidiPorts.rescanPorts()) {
        forgetUnitValues();
        moveWaitingFramesToDirectPort();
    }
    mPortLister.request();
}

void HardwareLink::sendPortListToWeb(const std::string& failedDirection, const std::string& failedName)
{
    nlohmann::json list = nlohmann::json::object();
    list["inputs"] = mPortLists.inputs;
    list["outputs"] = mPortLists.outputs;
    list["selectedIn"] = openInputName();
    list["selectedOut"] = openOutputName();
    // Chosen ports that are not there now, shown as such and opened when they return.
    list["waitingIn"] = absentInputName();
    list["waitingOut"] = absentOutputName();
    // A choice kept (its port waited for, or its connection asked for) is
    // shown as chosen and not there; only one given up failed.
    const std::string kept = failedDirection == "in" ? chosenInputName() : chosenOutputName();
    if (!failedDirection.empty() && !failedName.empty() && kept.empty())
        list["openFailed"] = {{"direction", failedDirection}, {"name", failedName}};
    SendJsonToPage(mPlug, kMsgMidiPortList, list);
}

void HardwareLink::handlePortSelect(const std::string& text)
{
    std::string failedDirection;
    std::string failedName;
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_object()) {
        const std::string direction = JsonString(doc, "direction");
        const std::string name = JsonString(doc, "name");
        Logger& log = Logger::instance();
        // The user's choice replaces what a state load named on that side,
        // opened or not.
        if (direction == "in") mKeepRestoreIn = false;
        if (direction == "out") mKeepRestoreOut = false;
        // Choosing the open port again reopens it: its connection may have gone with
        // a device or client that came back under the same name.
        if (direction == "in" && !name.empty() && name == mMidiPorts.openInputName()) mMidiPorts.closeInput();
        if (direction == "out" && !name.empty() && name == mMidiPorts.openOutputName()) mMidiPorts.closeOutput();
        if (direction == "in") {
            if (name.empty())
                mMidiPorts.closeInput();
            else
                mMidiPorts.openInputByName(name);
            const bool open = mMidiPorts.isInputOpen();
            log.log("MidiPortSelect[in]: '%s' -> open=%d", name.c_str(), open ? 1 : 0);
            if (!name.empty() && !open) {
                failedDirection = "in";
                failedName = name;
            }
        } else if (direction == "out") {
            if (name.empty())
                mMidiPorts.closeOutput();
            else
                mMidiPorts.openOutputByName(name);
            const bool open = mMidiPorts.isOutputOpen();
            log.log("MidiPortSelect[out]: '%s' -> open=%d", name.c_str(), open ? 1 : 0);
            moveWaitingFramesToDirectPort();
            if (!name.empty() && !open) {
                failedDirection = "out";
                failedName = name;
            }
        }
    }
    forgetUnitValues();
    sendPortListToWeb(failedDirection, failedName);
    mPortLister.request();
    // The ports chosen are kept in the state: the project is marked changed.
    // Reporting every parameter instead would make a host that hands values
    // back send them all to the unit.
    mPlug.InformHostOfStateChangeFromUI();
}

void HardwareLink::watchPorts()
{
    answerSoundSends();
    if (mPortLister.take(mPortLists)) sendPortListToWeb("", "");
    const int64_t now = nowMs();
    if (now - mLastPortWatchMs < kPortWatchIntervalMs) return;
    mLastPortWatchMs = now;
    if (!mMidiPorts.watchPorts()) return;
    forgetUnitValues();
    moveWaitingFramesToDirectPort();
    sendPortListToWeb("", "");
    mPortLister.request();
}

void HardwareLink::pollDirectInput()
{
    if (!mMidiPorts.isInputOpen()) return;
    for (int i = 0; i < kMaxPolledMessagesPerTick; ++i) {
        if (!mMidiPorts.poll(mDirectInputBuffer)) break;
        const int size = static_cast<int>(mDirectInputBuffer.size());
        // Only the unit's SysEx is for the hardware link; notes and
        // controllers reach the instrument through the host.
        if (size >= 2 && mDirectInputBuffer[0] == 0xF0)
            handleDirectSysEx(plugin::ISysEx(0, mDirectInputBuffer.data(), size));
    }
}

void HardwareLink::setPortsToRestore(const std::string& input, const std::string& output)
{
    mRestoreInPortName = input;
    mRestoreOutPortName = output;
    mPortRestorePending = true;
    mKeepRestoreIn = true;
    mKeepRestoreOut = true;
}

void HardwareLink::clearPortsToRestore()
{
    mRestoreInPortName.clear();
    mRestoreOutPortName.clear();
    mPortRestorePending = false;
    mKeepRestoreIn = false;
    mKeepRestoreOut = false;
}

void HardwareLink::restorePortsIfPending(bool pageOpen)
{
    if (!mPortRestorePending) return;
    mPortRestorePending = false;
    // A side the user chose for since the load keeps that choice.
    if (mKeepRestoreIn) {
        if (mRestoreInPortName.empty())
            mMidiPorts.closeInput();
        else
            mMidiPorts.openInputByName(mRestoreInPortName);
        // A port chosen from the name (open, or waited for) is saved as
        // chosen; a name none was chosen from (listed, but it did not open)
        // stays the one saved.
        mKeepRestoreIn = !mRestoreInPortName.empty() && chosenInputName().empty();
    }
    if (mKeepRestoreOut) {
        if (mRestoreOutPortName.empty())
            mMidiPorts.closeOutput();
        else
            mMidiPorts.openOutputByName(mRestoreOutPortName);
        mKeepRestoreOut = !mRestoreOutPortName.empty() && chosenOutputName().empty();
    }
    moveWaitingFramesToDirectPort();
    Logger::instance().log("MidiPortRestore: in='%s' -> open=%d, out='%s' -> open=%d", mRestoreInPortName.c_str(),
                           mMidiPorts.isInputOpen() ? 1 : 0, mRestoreOutPortName.c_str(),
                           mMidiPorts.isOutputOpen() ? 1 : 0);
    // The page is shown the ports open now; nothing is listed here.
    if (pageOpen) sendPortListToWeb("", "");
}

} // namespace orl
