#pragma once
// The host state stream of the VST3 plug-in object: the plug-in's state
// chunk exactly as SerializeState writes it, followed by the bypass word
// (int32, little-endian, 0 or 1). No header or length of our own: the end of
// the chunk is found by the plug-in's reader.
//
// Streams are the host's and borrowed for the call. We read and write only
// from the stream's current position: a host may hand us a window on a
// larger stream (a preset file, or both chunks of a project in one stream).
#include "framework/IPluginAPIBase.h"
#include "framework/IPluginProcessor.h"
#include "pluginterfaces/base/ibstream.h"

namespace plugin {

class IPluginVST3ControllerBase;

struct IPluginVST3State {
    static constexpr int kBypassBytes = 4;
    // The first read asks for this much, which every real state fits; the
    // buffer doubles whenever reads have filled it and each read asks for the
    // rest of it, so that even a stream at the plug-in's bound is read in a
    // few calls, and one that answers in small pieces grows it only as often.
    static constexpr int kFirstReadBytes = 64 * 1024;

    // kResultFalse (and nothing written) when the plug-in has nothing to save.
    static Steinberg::tresult GetState(IPluginAPIBase& plug, const IPluginProcessor& processor,
                                       Steinberg::IBStream* stream);
    // Reads the rest of the stream, up to the plug-in's MaxStateBytes and the
    // bypass word, hands all but its last four bytes (the bypass word of a
    // stream that holds only our state) to UnserializeState and takes the
    // bypass word after the plug-in's data, so that older, shorter layouts
    // load whatever the word. kResultFalse, with neither the plug-in, the
    // controller nor the page touched, for a stream shorter than the bypass
    // word, a state the plug-in refuses (too short for the parameter values,
    // or cut inside a later block), or an earlier layout followed by a word
    // that is no bypass word (a state cut at the start of a later block: the
    // word is that block's length). Otherwise the stream is left just after
    // our data when it can seek.
    // A later block the plug-in finds damaged is its to log: it has taken the
    // state, so the answer is kResultOk and the controller and page follow.
    static Steinberg::tresult SetState(IPluginAPIBase& plug, IPluginVST3ControllerBase& controller,
                                       Steinberg::IBStream* stream);
};

} // namespace plugin
