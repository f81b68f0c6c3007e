// What Orlune-FX's status line says about the MKS-80's ports: chosen ports
// that are not there now, alone or with the host's notice of a stopped stream,
// and a bulk dump that their going cut short. Main thread only.
#include <string>

#include "hardware/JackSharedClient.h"
#include "instrument/OrluneFx.h"
#include "standalone/IPluginAPPHost.h"

namespace {

std::string Quoted(const std::string& name)
{
    return "\"" + name + "\"";
}

// A chosen input port that is not open is waited for, as the MIDI panel shows it.
std::string AbsentInputName(orl::HardwareLink& link)
{
    return link.midiPorts().isInputOpen() ? std::string() : link.chosenInputName();
}

} // namespace

void OrluneFx::SetStatusNotice(const std::string& key, const std::string& text, plugin::NoticeKind kind)
{
    if (key != plugin::IPluginAPPHost::kAudioNoticeKey) {
        mNotices.set(key, text, kind, plugin::NoticeLife::UntilCleared);
        return;
    }
    mAudioNotice = text;
    mAbsentLinkPorts = AbsentLinkPortsText();
    // A stopped stream names the MKS-80 ports it took along; running, the ports have their own notice.
    const std::string audio = text.empty() || mAbsentLinkPorts.empty() ? text : text + " " + mAbsentLinkPorts;
    mNotices.set(key, audio, kind, plugin::NoticeLife::UntilCleared);
    mNotices.set(kLinkNoticeKey, text.empty() ? mAbsentLinkPorts : std::string(), plugin::NoticeKind::Error,
                 plugin::NoticeLife::UntilCleared);
}

std::string OrluneFx::AbsentLinkPortsText()
{
    const std::string output = mLink.absentOutputName();
    const std::string input = AbsentInputName(mLink);
    if (output.empty() && input.empty()) return {};
    if (!output.empty() && !input.empty())
        return "The MKS-80's MIDI output " + Quoted(output) + " and input " + Quoted(input) +
               " are not there now; they are opened again when they return.";
    return "The MKS-80's MIDI " + (output.empty() ? "input " + Quoted(input) : "output " + Quoted(output)) +
           " is not there now; it is opened again when it returns.";
}

void OrluneFx::ShowAbsentLinkPorts()
{
    const std::string absent = AbsentLinkPortsText();
    if (absent == mAbsentLinkPorts) return;
    // The same notices again, with the ports as they are now; once they are
    // all back, what was shown under the link's key goes even when the audio
    // notice carried them (a refused action may stand there).
    SetStatusNotice(plugin::IPluginAPPHost::kAudioNoticeKey, mAudioNotice, plugin::NoticeKind::Error);
    if (absent.empty()) mNotices.clear(kLinkNoticeKey);
}

void OrluneFx::EndDumpCutOffFromTheUnit()
{
    orl::mks80::Mks80DumpReceiver& receiver = mLink.receiver();
    if (!receiver.awaiting() && !receiver.receiving()) {
        mServerLossesBeforeDump = orl::JackSharedClient::serverLosses();
        return;
    }
    const std::string input = AbsentInputName(mLink);
    const std::string output = mLink.absentOutputName();
    if (input.empty() && output.empty()) return;
    // Read after the ports: a server's loss is counted as its clients learn of it.
    const bool serverStopped = orl::JackSharedClient::serverLosses() != mServerLossesBeforeDump;
    std::string cause = serverStopped ? std::string("The JACK server stopped")
                        : !input.empty()                 ? "The MIDI input " + Quoted(input) + " went away"
                                                         : "The MIDI output " + Quoted(output) + " went away";
    const int blocks = receiver.datCount();
    if (blocks == 0)
        cause += " before the MKS-80 sent its dump";
    else
        cause += " mid-dump, after " + std::to_string(blocks) + (blocks == 1 ? " block" : " blocks") +
                 "; what came was discarded";
    receiver.abandon(cause);
}
