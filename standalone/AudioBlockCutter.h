#pragma once
// The audio-thread side of one device stream: cuts every device buffer into
// 64-frame blocks for the plug-in, fades the stream's first buffer in and, when
// asked, the next buffer out, after which it plays silence.
//
// prepare() (main thread, stream closed) sizes the staging blocks and clears the
// counters; process() (audio thread) touches only that memory. A device buffer
// whose size is a multiple of 64 is processed in place, block by block. Any
// other size (32 and 96 are offered; a device may impose others) goes through a
// 64-frame staging block in each direction: the stream then runs 64 frames late,
// and never reads or writes outside the device's buffers.
//
// The main thread and the audio thread share only the two fade flags.
#include <atomic>
#include <cstdint>
#include <vector>

namespace plugin {

// What the cutter feeds: the standalone plug-in base implements it.
class AppBlockProcessor {
public:
    virtual ~AppBlockProcessor() = default;
    // audio thread: one block; inputs or outputs are null when there are no channels
    virtual void AppProcess(double** inputs, double** outputs, int nFrames) = 0;
};

class AudioBlockCutter {
public:
    static constexpr int kBlockSize = 64;
    static_assert(kBlockSize == 64, "the plug-in always processes 64-frame blocks");

    // Main thread, no stream running: channel counts and the device's buffer size.
    void prepare(AppBlockProcessor* processor, int inputChannels, int outputChannels, unsigned deviceFrames);

    // Audio thread: one device buffer, channels one after another.
    void process(double* output, double* input, unsigned frames);

    // Main thread: the next buffer fades out; every later one is silent.
    void requestFadeOut() { mFadeOutRequested.store(true, std::memory_order_release); }
    bool fadeOutDone() const { return mFadeOutDone.load(std::memory_order_acquire); }

    // Any thread: frames handed to the plug-in since prepare (counts in steps of 64).
    uint32_t processedSamples() const { return mProcessedSamples.load(std::memory_order_relaxed); }
    // True once the stream has gone through the staging blocks.
    bool staged() const { return mStaged; }

private:
    void processInPlace(double* output, double* input, unsigned frames, int nIn, int nOut);
    void processStaged(double* output, const double* input, unsigned frames, int nIn, int nOut);
    void processBlock(int nIn, int nOut);

    AppBlockProcessor* mProcessor = nullptr;
    int mInputChannels = 0;
    int mOutputChannels = 0;
    bool mStaged = false;
    uint32_t mFirstBuffer = 0; // 0 until the stream's first buffer has run
    uint32_t mBlockPos = 0;    // position inside the staging block
    std::atomic<uint32_t> mProcessedSamples{0};
    std::atomic<bool> mFadeOutRequested{false};
    std::atomic<bool> mFadeOutDone{false};
    std::vector<double> mInputStage;  // inputs × 64
    std::vector<double> mOutputStage; // outputs × 64
    std::vector<double*> mInputs;     // the pointers handed to AppProcess
    std::vector<double*> mOutputs;
};

} // namespace plugin
