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

// The chosen ports that are away, in the words the status line names them by:
// those waited for, or (cut) those whose connection a patchbay removed.
struct AbsentPorts {
    std::string output;
    std::string input;

    AbsentPorts(orl::HardwareLink& link, bool cut)
        : output(link.midiPorts().isOutputCut() == cut ? link.absentOutputName() : std::string())
        , input(link.midiPorts().isInputCut() == cut ? AbsentInputName(link) : std::string())
    {
    }
    bool none() const { return output.empty() && input.empty(); }
    bool both() const { return !output.empty() && !input.empty(); }
    // "output \"a\" and input \"b\"", or the one that is away.
    std::string phrase() const
    {
        if (both()) return "output " + Quoted(output) + " and input " + Quoted(input);
        return output.empty() ? "input " + Quoted(input) : "output " + Quoted(output);
    }
};

} // namespace

void OrluneFx::SetStatusNotice(const std::string& key, const std::string& text, plugin::NoticeKind kind)
{
    if (key != plugin::IPluginAPPHost::kAudioNoticeKey) {
        mNotices.set(key, text, kind, plugin::NoticeLife::UntilCleared);
        return;
    }
    mAudioNotice = text;
    mAbsentLinkPorts = AbsentLinkPortsText();
    // A stopped stream's notice names the MKS-80 ports it took along in its
    // first words; while the stream runs, the ports have a notice of their own.
    std::string audio = text;
    plugin::IPluginAPPHost* host = GetAppHost();
    const AbsentPorts away(mLink, false);
    if (!text.empty() && !away.none() && host != nullptr)
        audio = host->StoppedStreamNotice("no MKS-80", "the MKS-80's " + away.phrase());
    mNotices.set(key, audio, kind, plugin::NoticeLife::UntilCleared);
    mNotices.set(kLinkNoticeKey, text.empty() ? mAbsentLinkPorts : std::string(), plugin::NoticeKind::Error,
                 plugin::NoticeLife::UntilCleared);
}

std::string OrluneFx::AbsentLinkPortsText()
{
    const AbsentPorts absent(mLink, false);
    const AbsentPorts cut(mLink, true);
    std::string text;
    if (!absent.none())
        text = "The MKS-80's MIDI " + absent.phrase() +
               (absent.both() ? " are not there now; they are opened again when they return."
                              : " is not there now; it is opened again when it returns.");
    if (!cut.none())
        text += (text.empty() ? "" : " ") + std::string("The MKS-80's MIDI ") + cut.phrase() +
                (cut.both() ? " are not connected: their connections were removed. \"Rescan Ports\" or choosing "
                              "them again connects them."
                            : " is not connected: its connection was removed. \"Rescan Ports\" or choosing it again "
                              "connects it.");
    return text;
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
