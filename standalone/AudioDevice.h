#pragma once
// Our seam over the audio devices: device listing and one duplex stream of
// non-interleaved 64-bit float channels. PulseAudio and ALSA run through
// RtAudio 5.2 (RtAudioDevice.cpp), JACK through a device of our own on the
// process's shared JACK client (JackAudioDevice.cpp); their exceptions, result
// codes and errors all end here as a false result and a line through the
// stream's error callback.
// Main thread only, except the stream callback, which runs on the device thread.
#include <memory>
#include <string>
#include <vector>

namespace orl::standalone {

// The device families offered as driver types, in this order (driver type =
// index into AvailableAudioApis()).
enum class AudioApi { Jack, PulseAudio, Alsa };
inline constexpr int kAudioApiCount = 3;

struct AudioDeviceInfo {
    std::string name; // as the library reports it ("maker: device" where it has a maker)
    unsigned inputChannels = 0;
    unsigned outputChannels = 0;
    bool isDefaultInput = false;
    bool isDefaultOutput = false;
    std::vector<unsigned> sampleRates;
};

struct AudioStreamRequest {
    unsigned inputDevice = 0;
    unsigned inputChannels = 0; // 0: output only
    unsigned outputDevice = 0;
    unsigned outputChannels = 0;
    unsigned sampleRate = 44100;
    unsigned bufferFrames = 512; // a wish; the device may choose another size
    std::string clientName;      // what a patchbay shows for the stream (JACK's client name)
};

// Device thread: output and input hold their channels one after another,
// frames doubles each; input is null for an output-only stream.
using AudioStreamCallback = void (*)(double* output, double* input, unsigned frames, void* user);
// Any thread (the library reports stream errors where they happen).
using AudioErrorCallback = void (*)(const std::string& message);

class AudioDevice {
public:
    virtual ~AudioDevice() = default;

    virtual AudioApi api() const = 0;
    // Ids in the library's order.
    virtual std::vector<unsigned> deviceIds() = 0;
    // False for an id that is gone.
    virtual bool deviceInfo(unsigned id, AudioDeviceInfo& info) = 0;

    // Opens the stream; frames receives the buffer size the device chose.
    virtual bool openStream(const AudioStreamRequest& request, unsigned& frames, AudioStreamCallback callback,
                            void* user, AudioErrorCallback onError) = 0;
    virtual bool startStream() = 0;
    // Stops at once, dropping what is queued.
    virtual void abortStream() = 0;
    virtual void closeStream() = 0;
    virtual bool isStreamOpen() const = 0;
    virtual bool isStreamRunning() const = 0;
    // Why the last openStream or startStream failed, as the library said it
    // (empty when it said nothing). Main thread.
    virtual std::string lastError() const = 0;
};

// The device families this build offers, in the order of AudioApi.
std::vector<AudioApi> AvailableAudioApis();
const char* AudioApiName(AudioApi api); // "JACK", "PulseAudio", "ALSA"
// True where a server sets the rate and the buffer size for every client (JACK).
bool ServerSetsStreamFormat(AudioApi api);
// The device of a family; null when it cannot be set up. On JACK, clientName
// is the client the device lists through before a stream names its own.
std::unique_ptr<AudioDevice> MakeAudioDevice(AudioApi api, const std::string& clientName);
// RtAudio's device of a family other than JACK; null when it cannot be set up.
std::unique_ptr<AudioDevice> MakeRtAudioDevice(AudioApi api);
// Ours on JACK (always made: a server that is not running shows as no devices).
std::unique_ptr<AudioDevice> MakeJackAudioDevice(const std::string& clientName);

} // namespace orl::standalone
