#include "vst3/IPluginVST3State.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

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
    std::vector<uint8_t> bytes;
    const bool tolerant = plug.GetHost() == kHostWaveLab;
    uint8_t buffer[kReadBlockSize];
    for (;;) {
        int32 got = 0;
        const tresult result = stream->read(buffer, kReadBlockSize, &got);
        if (got < 0 || got > kReadBlockSize) break;
        if (result != kResultOk && !tolerant) break;
        if (got == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }

    // The plug-in's reader accepts older, shorter layouts and stops where a
    // block is missing; it must not take our trailing bypass word for the
    // start of a block (a word of 0 reads as an empty one). So it sees the
    // stream without its last four bytes, and the word is read after the
    // position it returns (which, in a window on a larger stream, lies
    // before those four bytes). The binding's own reason to refuse is found
    // before the plug-in takes anything, so a refusal changes no more than
    // the plug-in's reader does when it refuses.
    const int total = static_cast<int>(std::min<std::size_t>(bytes.size(), INT32_MAX));
    if (total < kBypassBytes) {
        orl::Logger::instance().log("setState: state ends before its bypass word (%d bytes)", total);
        return kResultFalse;
    }
    IByteChunk chunk;
    chunk.PutBytes(bytes.data(), total - kBypassBytes);
    const int end = plug.UnserializeState(chunk, 0);
    if (end < 0) {
        orl::Logger::instance().log("setState: short or damaged state (%d bytes)", total);
        return kResultFalse;
    }
    // The reader stops inside the bytes it was given, so the word is there.
    const int at = std::min(end, chunk.Size());
    int32_t bypass = 0;
    std::memcpy(&bypass, bytes.data() + at, kBypassBytes);
    // The word written is 0 or 1. Other bytes there belong to the plug-in's
    // data, where its reader stopped short (damage, or a state written
    // without the word, whose last block then ran four bytes short): they
    // switch no bypass on.
    if (bypass != 0 && bypass != 1) {
        orl::Logger::instance().log("setState: the word after the plug-in's data (%d at byte %d) is no bypass word; "
                                    "the state lacks it or is damaged, and bypass stays off",
                                    static_cast<int>(bypass), at);
        bypass = 0;
    }
    // Leave the stream just after our data, for a host that reads on.
    if (start >= 0) stream->seek(start + at + kBypassBytes, IBStream::kIBSeekSet, nullptr);
    controller.UpdateParams(plug, bypass != 0 ? 1.0 : 0.0);
    plug.OnRestoreState();
    return kResultOk;
}

} // namespace plugin
