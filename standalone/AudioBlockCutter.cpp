/*
 * Turns device buffers of varying size into fixed 64-frame calls to the processor and ramps the
 * start and end of a stream. prepare sets up all state and memory, and then each device callback
 * enters through process. That ramps the input, hands it on either in place or through the staging
 * blocks, and ramps the output. Block position and first-buffer state carry over from one call to
 * the next, so prepare must not overlap process.
 */
#include "standalone/AudioBlockCutter.h"

#include <algorithm>
#include <cstring>

namespace plugin {
namespace {

enum class Fade { In, Out };

// Linear over exactly one buffer: in from 0 to one step short of unity, out from
// one step below unity to 0.
void applyFade(double* channels, int nChannels, unsigned frames, Fade fade)
{
    const double step = 1.0 / frames;
    for (int c = 0; c < nChannels; ++c) {
        double* samples = channels + static_cast<size_t>(c) * frames;
        for (unsigned j = 0; j < frames; ++j)
            samples[j] *= fade == Fade::In ? j * step : (frames - j - 1) * step;
    }
}

} // namespace

void AudioBlockCutter::prepare(AppBlockProcessor* processor, int inputChannels, int outputChannels,
                               unsigned deviceFrames)
{
    mProcessor = processor;
    mInputChannels = std::max(inputChannels, 0);
    mOutputChannels = std::max(outputChannels, 0);
    // 512 frames divide evenly and run in place; 96 leave 32 over and need staging.
    mStaged = deviceFrames % kBlockSize != 0;
    mFirstBuffer = 0;
    mBlockPos = 0;
    mProcessedSamples.store(0, std::memory_order_relaxed);
    mFadeOutRequested.store(false, std::memory_order_relaxed);
    mFadeOutDone.store(false, std::memory_order_relaxed);
    // All allocation happens here, none in process. The zeros matter too: a staged stream plays
    // them as its first 64 frames.
    mInputStage.assign(static_cast<size_t>(mInputChannels) * kBlockSize, 0.0);
    mOutputStage.assign(static_cast<size_t>(mOutputChannels) * kBlockSize, 0.0);
    mInputs.assign(static_cast<size_t>(mInputChannels), nullptr);
    mOutputs.assign(static_cast<size_t>(mOutputChannels), nullptr);
}

void AudioBlockCutter::process(double* output, double* input, unsigned frames)
{
    if (frames == 0)
        return;
    if (mFadeOutDone.load(std::memory_order_relaxed) || mProcessor == nullptr) {
        if (output != nullptr)
            std::fill(output, output + static_cast<size_t>(mOutputChannels) * frames, 0.0);
        mFirstBuffer = 1;
        return;
    }
    const bool fadeOut = mFadeOutRequested.load(std::memory_order_acquire);
    const bool fades = mFirstBuffer == 0 || fadeOut;
    // A fade-out requested before the first buffer wins over the fade-in.
    const Fade fade = fadeOut ? Fade::Out : Fade::In;
    const int nIn = input != nullptr ? mInputChannels : 0;
    const int nOut = output != nullptr ? mOutputChannels : 0;

    if (fades && nIn > 0)
        applyFade(input, nIn, frames, fade);
    // A device that changes to a size off the grid mid-stream moves to staging for good.
    if (!mStaged && frames % kBlockSize != 0)
        mStaged = true;
    if (mStaged)
        processStaged(output, input, frames, nIn, nOut);
    else
        processInPlace(output, input, frames, nIn, nOut);
    if (fades && nOut > 0)
        applyFade(output, nOut, frames, fade);

    // Set only after the output ramp is written; the release store pairs with the acquire in
    // fadeOutDone, so a waiting thread that sees true can stop the stream without cutting the
    // ramp.
    if (fadeOut)
        mFadeOutDone.store(true, std::memory_order_release);
    mFirstBuffer = 1;
}

void AudioBlockCutter::processInPlace(double* output, double* input, unsigned frames, int nIn, int nOut)
{
    // Needs frames to be a multiple of 64, or the last block would run past its channel. With 128
    // frames, the second block of channel 1 starts at sample 192.
    for (unsigned i = 0; i < frames; i += kBlockSize) {
        for (int c = 0; c < nIn; ++c)
            mInputs[static_cast<size_t>(c)] = input + static_cast<size_t>(c) * frames + i;
        for (int c = 0; c < nOut; ++c)
            mOutputs[static_cast<size_t>(c)] = output + static_cast<size_t>(c) * frames + i;
        mProcessor->AppProcess(nIn > 0 ? mInputs.data() : nullptr,
                               nOut > 0 ? mOutputs.data() : nullptr, kBlockSize);
        mProcessedSamples.fetch_add(kBlockSize, std::memory_order_relaxed);
    }
}

void AudioBlockCutter::processStaged(double* output, const double* input, unsigned frames, int nIn, int nOut)
{
    unsigned i = 0;
    while (i < frames) {
        // Stops at whichever ends first, the device buffer or the block. From an empty stage, 96
        // frames split into 64 and 32; the next 96 split into 32 and 64, finishing two blocks.
        const unsigned n = std::min<unsigned>(frames - i, kBlockSize - mBlockPos);
        // The output block was processed from the input 64 frames earlier.
        for (int c = 0; c < nIn; ++c)
            std::memcpy(&mInputStage[static_cast<size_t>(c) * kBlockSize + mBlockPos],
                        input + static_cast<size_t>(c) * frames + i, n * sizeof(double));
        for (int c = 0; c < nOut; ++c)
            std::memcpy(output + static_cast<size_t>(c) * frames + i,
                        &mOutputStage[static_cast<size_t>(c) * kBlockSize + mBlockPos], n * sizeof(double));
        i += n;
        mBlockPos += n;
        // Runs only after the old output was copied out, because processing overwrites that stage.
        if (mBlockPos == kBlockSize) {
            processBlock(nIn, nOut);
            mBlockPos = 0;
        }
    }
}

void AudioBlockCutter::processBlock(int nIn, int nOut)
{
    for (int c = 0; c < nIn; ++c)
        mInputs[static_cast<size_t>(c)] = &mInputStage[static_cast<size_t>(c) * kBlockSize];
    for (int c = 0; c < nOut; ++c)
        mOutputs[static_cast<size_t>(c)] = &mOutputStage[static_cast<size_t>(c) * kBlockSize];
    mProcessor->AppProcess(nIn > 0 ? mInputs.data() : nullptr,
                           nOut > 0 ? mOutputs.data() : nullptr, kBlockSize);
    mProcessedSamples.fetch_add(kBlockSize, std::memory_order_relaxed);
}

} // namespace plugin
