#include "vst3/IPluginVST3State.h"

#include <cstdint>
#include <cstring>

#include "framework/Logger.h"
#include "vst3/IPluginVST3ControllerBase.h"

namespace plugin {

using namespace Steinberg;

tresult IPluginVST3State::GetState(IPluginAPIBase& plug, const IPluginProcessor& processor, IBStream* stream)
{
    if (!stream) return kInvalidArgument;
    IByteChunk chunk;
    if (!plug.SerializeState(chunk)) return kResultFalse;
    int32 written = 0;
    if (chunk.Size() > 0) stream->write(chunk.Data(), chunk.Size(), &written);
    int32_t bypass = processor.GetBypassed() ? 1 : 0;
    stream->write(&bypass, static_cast<int32>(sizeof(bypass)), &written);
    return kResultOk;
}

tresult IPluginVST3State::SetState(IPluginAPIBase& plug, IPluginVST3ControllerBase& controller, IBStream* stream)
{
    if (!stream) return kInvalidArgument;
    int64 start = -1;
    if (stream->tell(&start) != kResultOk) start = -1;

    // Everything from the current position on. Some WaveLab versions report
    // an error while still delivering bytes: there, bytes count, not results.
    IByteChunk chunk;
    const bool tolerant = plug.GetHost() == kHostWaveLab;
    uint8_t buffer[kReadBlockSize];
    for (;;) {
        int32 got = 0;
        const tresult result = stream->read(buffer, kReadBlockSize, &got);
        if (got < 0 || got > kReadBlockSize) break;
        if (result != kResultOk && !tolerant) break;
        if (got == 0) break;
        chunk.PutBytes(buffer, got);
    }

    const int end = plug.UnserializeState(chunk, 0);
    if (end < 0) {
        orl::Logger::instance().log("setState: short or damaged state (%d bytes)", chunk.Size());
        return kResultFalse;
    }
    int32_t bypass = 0;
    const int afterBypass = chunk.Get(&bypass, end);
    // Leave the stream just after our data, for a host that reads on.
    const int consumed = afterBypass < 0 ? end : afterBypass;
    if (start >= 0) stream->seek(start + consumed, IBStream::kIBSeekSet, nullptr);
    if (afterBypass < 0) {
        orl::Logger::instance().log("setState: state ends before its bypass word (%d bytes)", chunk.Size());
        return kResultFalse;
    }
    controller.UpdateParams(plug, bypass != 0 ? 1.0 : 0.0);
    plug.OnRestoreState();
    return kResultOk;
}

} // namespace plugin
