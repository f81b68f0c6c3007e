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

namespace {

// The bytes of the stream from its position on, at most limit of them, in
// large calls; more is set when the stream holds more. The bytes a read
// delivers count whatever its result: a stream may answer its last, short
// read with kResultFalse (the SDK's FileStream does at its end, and some
// WaveLab versions report errors while still delivering). A read that
// delivers nothing ends the reading; one that claims more than it was asked
// for is taken as far as asked. Each read asks for the rest of the buffer,
// which doubles once the reads have filled it: a stream that answers in
// small pieces costs one growth per doubling, not one at every read.
std::vector<uint8_t> ReadStream(IBStream& stream, int limit, bool& more)
{
    // One byte past the limit tells a longer stream.
    const std::size_t wanted = static_cast<std::size_t>(limit) + 1;
    std::vector<uint8_t> bytes(std::min<std::size_t>(IPluginVST3State::kFirstReadBytes, wanted));
    std::size_t filled = 0;
    while (filled < wanted) {
        if (filled == bytes.size()) bytes.resize(std::min(2 * bytes.size(), wanted));
        const auto n = static_cast<int32>(bytes.size() - filled);
        int32 got = 0;
        stream.read(bytes.data() + filled, n, &got);
        const int32 taken = std::clamp(got, int32{0}, n);
        if (taken == 0) break;
        filled += static_cast<std::size_t>(taken);
    }
    more = filled > static_cast<std::size_t>(limit);
    bytes.resize(std::min(filled, static_cast<std::size_t>(limit)));
    return bytes;
}

} // namespace

tresult IPluginVST3State::SetState(IPluginAPIBase& plug, IPluginVST3ControllerBase& controller, IBStream* stream)
{
    if (!stream) return kInvalidArgument;
    int64 start = -1;
    if (stream->tell(&start) != kResultOk) start = -1;

    // Everything from the current position on, up to the most the plug-in's
    // state and our word take: whatever follows is not ours.
    const int limit = static_cast<int>(std::min<int64>(int64{plug.MaxStateBytes()} + kBypassBytes, INT32_MAX - 1));
    bool more = false;
    const std::vector<uint8_t> bytes = ReadStream(*stream, limit, more);
    if (more)
        orl::Logger::instance().log("setState: the stream holds more than %d bytes, the most the plug-in's state "
                                    "and the bypass word take; what follows is not read", limit);

    // The plug-in's reader accepts older, shorter layouts and stops where a
    // block is missing; it must not take our trailing bypass word for the
    // start of a block (a word of 0 reads as an empty one). So it sees the
    // stream without its last four bytes, and the word is read after the
    // position it returns (which, in a window on a larger stream, lies
    // before those four bytes). The binding's own reasons to refuse are found
    // before the plug-in takes anything, so a refusal changes no more than
    // the plug-in's reader does when it refuses.
    const int total = static_cast<int>(bytes.size());
    if (total < kBypassBytes) {
        orl::Logger::instance().log("setState: state ends before its bypass word (%d bytes)", total);
        return kResultFalse;
    }
    IByteChunk chunk;
    chunk.PutBytes(bytes.data(), total - kBypassBytes);
    const auto wordAt = [&](int at) {
        int32_t word = 0;
        std::memcpy(&word, bytes.data() + std::min(at, chunk.Size()), kBypassBytes);
        return word;
    };
    // An earlier layout ends where a later block would start. A state cut
    // just there leaves that block's length where the word should be: a word
    // that is no bypass word (every state has one, 0 or 1) tells the cut.
    const IPluginBase::StateExtent extent = plug.ReadStateExtent(chunk, 0);
    if (extent.end >= 0 && extent.earlierLayout) {
        const int32_t word = wordAt(extent.end);
        if (word != 0 && word != 1) {
            orl::Logger::instance().log("setState: the plug-in's data ends at byte %d as an earlier layout does, "
                                        "but the word after it (%d) is no bypass word: the state is cut short "
                                        "or damaged, and is refused (%d bytes)",
                                        extent.end, static_cast<int>(word), total);
            return kResultFalse;
        }
    }
    const int end = plug.UnserializeState(chunk, 0);
    if (end < 0) {
        orl::Logger::instance().log("setState: short or damaged state (%d bytes)", total);
        return kResultFalse;
    }
    // The reader stops inside the bytes it was given, so the word is there.
    const int at = std::min(end, chunk.Size());
    int32_t bypass = wordAt(at);
    // The word written is 0 or 1. Other bytes there belong to the plug-in's
    // data, where its reader stopped short (damage): they switch no bypass on.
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
