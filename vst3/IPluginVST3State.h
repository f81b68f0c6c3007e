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
    static constexpr int kReadBlockSize = 128;
    static constexpr int kBypassBytes = 4;

    // kResultFalse (and nothing written) when the plug-in has nothing to save.
    static Steinberg::tresult GetState(IPluginAPIBase& plug, const IPluginProcessor& processor,
                                       Steinberg::IBStream* stream);
    // Reads the rest of the stream, hands all but its last four bytes (the
    // bypass word of a stream that holds only our state) to UnserializeState
    // and takes the bypass word after the plug-in's data, so that older,
    // shorter layouts load whatever the word. kResultFalse for a stream
    // shorter than the bypass word (the plug-in is not called) or a state
    // the plug-in refuses (too short for the parameter values): then neither
    // the controller nor the page is touched. Otherwise the stream is left
    // just after our data when it can seek.
    // A later block the plug-in finds damaged is its to log: it has taken the
    // state, so the answer is kResultOk and the controller and page follow.
    static Steinberg::tresult SetState(IPluginAPIBase& plug, IPluginVST3ControllerBase& controller,
                                       Steinberg::IBStream* stream);
};

} // namespace plugin
