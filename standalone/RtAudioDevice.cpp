/*
 * Implements AudioDevice on RtAudio for PulseAudio and ALSA, and picks between that and the
 * separate JACK device. openStream keeps the client's callback and registers onBuffer, which
 * passes the device's buffers on to it. Errors arrive either as exceptions or through RtAudio's
 * callback; stream errors from both go to the owner's error callback, and those of opening and
 * starting also to lastError(). A stream is opened, then started, and has to be closed before
 * another can be opened.
 */
#include <rtaudio/RtAudio.h>

#include <atomic>
#include <exception>

#include "framework/Logger.h"
#include "standalone/AudioDevice.h"

namespace orl::standalone {
namespace {

struct ApiName {
    AudioApi api;
    RtAudio::Api rtApi;
    const char* name;
};
// The order counts: AvailableAudioApis() follows it, and the preferences store a position in that
// result, so reordering would make a stored number select another driver. The JACK row serves only
// for its name.
constexpr ApiName kApis[] = {
    {AudioApi::Jack, RtAudio::UNIX_JACK, "JACK"},
    {AudioApi::PulseAudio, RtAudio::LINUX_PULSE, "PulseAudio"},
    {AudioApi::Alsa, RtAudio::LINUX_ALSA, "ALSA"},
};

// RtAudio 5.2 hands its error callback no user data; one program has one stream
// owner, so the owner's callback is kept process-wide.
std::atomic<AudioErrorCallback> gOnError{nullptr};

// Where an error that the library reports through its callback during one of
// our calls is kept for lastError(): set on the calling thread for that call.
thread_local std::string* tCallError = nullptr;

// Directs errors of the calling thread into one string for the length of a call, emptying it first
// so that an older error is not taken for a new one. Scopes must not be nested, because the
// destructor sets null and not the previous pointer.
class CallErrorScope {
public:
    explicit CallErrorScope(std::string& error)
    {
        error.clear();
        tCallError = &error;
    }
    ~CallErrorScope() { tCallError = nullptr; }
    // A copy's destructor would clear the pointer while the original still needs it.
    CallErrorScope(const CallErrorScope&) = delete;
    CallErrorScope& operator=(const CallErrorScope&) = delete;
};

// Any thread: RtAudio's error callback.
void forwardError(RtAudioError::Type type, const std::string& message)
{
    // Warnings stop here and reach neither lastError() nor the owner.
    if (type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING)
        return;
    // Null on a thread outside a CallErrorScope, so an error raised on the device thread goes to
    // the owner without writing mLastError from there.
    if (tCallError != nullptr)
        *tCallError = message;
    if (AudioErrorCallback onError = gOnError.load())
        onError(message);
}

// For errors caught as exceptions, which do not pass through forwardError. A null callback is
// allowed.
void report(AudioErrorCallback onError, const char* what)
{
    if (onError)
        onError(what);
}

class RtAudioDevice final : public AudioDevice {
public:
    RtAudioDevice(AudioApi api, RtAudio::Api rtApi) : mApi(api), mAudio(rtApi) { mAudio.showWarnings(false); }

    ~RtAudioDevice() override
    {
        // An exception leaving a destructor would end the program, so it is only logged.
        try {
            if (mAudio.isStreamOpen())
                mAudio.closeStream();
        } catch (const std::exception& e) {
            Logger::instance().log("AudioDevice: close on destruction failed: %s", e.what());
        }
    }

    AudioApi api() const override { return mApi; }

    std::vector<unsigned> deviceIds() override
    {
        std::vector<unsigned> ids;
        try {
            // Ids are positions, 0 to count - 1, so they can shift when devices are added or
            // removed.
            const unsigned count = mAudio.getDeviceCount();
            for (unsigned id = 0; id < count; ++id)
                ids.push_back(id);
        } catch (const std::exception& e) {
            Logger::instance().log("AudioDevice: listing devices failed: %s", e.what());
        }
        return ids;
    }

    bool deviceInfo(unsigned id, AudioDeviceInfo& info) override
    {
        try {
            const RtAudio::DeviceInfo rt = mAudio.getDeviceInfo(id);
            // On an unprobed device info is left untouched, so the caller must look at the result
            // before using it.
            if (!rt.probed)
                return false;
            info.name = rt.name;
            info.inputChannels = rt.inputChannels;
            info.outputChannels = rt.outputChannels;
            info.isDefaultInput = rt.isDefaultInput;
            info.isDefaultOutput = rt.isDefaultOutput;
            info.sampleRates = rt.sampleRates;
            return true;
        } catch (const std::exception& e) {
            Logger::instance().log("AudioDevice: device %u: %s", id, e.what());
            return false;
        }
    }

    bool openStream(const AudioStreamRequest& request, unsigned& frames, AudioStreamCallback callback, void* user,
                    AudioErrorCallback onError) override
    {
        // Refused before anything is stored, so the callback of the stream already open stays in
        // place.
        if (mAudio.isStreamOpen())
            return false;
        // Stored before the stream exists, because onBuffer reads both on the device thread
        // without a lock.
        mCallback = callback;
        mUser = user;
        gOnError.store(onError);
        RtAudio::StreamParameters output;
        output.deviceId = request.outputDevice;
        output.nChannels = request.outputChannels;
        RtAudio::StreamParameters input;
        input.deviceId = request.inputDevice;
        input.nChannels = request.inputChannels;
        RtAudio::StreamOptions options;
        // Each channel arrives as one block: with 2 channels of 256 frames, the second starts at
        // sample 256.
        options.flags = RTAUDIO_NONINTERLEAVED;
        options.streamName = request.clientName;
        // Goes in as the wanted size and may come back changed by RtAudio, so the caller must use
        // the returned value.
        frames = request.bufferFrames;
        const CallErrorScope scope(mLastError);
        try {
            // A null parameter block tells RtAudio that the direction is not used.
            mAudio.openStream(request.outputChannels > 0 ? &output : nullptr,
                              request.inputChannels > 0 ? &input : nullptr, RTAUDIO_FLOAT64, request.sampleRate,
                              &frames, &RtAudioDevice::onBuffer, this, &options, &forwardError);
        } catch (const std::exception& e) {
            mLastError = e.what();
            report(onError, e.what());
            return false;
        }
        // With an error callback installed RtAudio reports some failures there
        // instead of throwing, and leaves the stream closed.
        return mAudio.isStreamOpen();
    }

    bool startStream() override
    {
        const CallErrorScope scope(mLastError);
        try {
            mAudio.startStream();
        } catch (const std::exception& e) {
            mLastError = e.what();
            report(gOnError.load(), e.what());
            return false;
        }
        // As in openStream, a failure may come through the callback without an exception, so the
        // stream's own state decides.
        return mAudio.isStreamRunning();
    }

    void abortStream() override
    {
        try {
            // Without a running stream the call does nothing, so it may be repeated.
            if (mAudio.isStreamRunning())
                mAudio.abortStream();
        } catch (const std::exception& e) {
            report(gOnError.load(), e.what());
        }
    }

    void closeStream() override
    {
        try {
            if (mAudio.isStreamOpen())
                mAudio.closeStream();
        } catch (const std::exception& e) {
            report(gOnError.load(), e.what());
        }
    }

    bool isStreamOpen() const override { return mAudio.isStreamOpen(); }
    bool isStreamRunning() const override { return mAudio.isStreamRunning(); }
    std::string lastError() const override { return mLastError; }

private:
    // Device thread.
    static int onBuffer(void* output, void* input, unsigned frames, double /*time*/, RtAudioStreamStatus /*status*/,
                        void* self)
    {
        // self is the pointer given to openStream, so the object has to outlive the stream; the
        // destructor closes it for that reason.
        auto* device = static_cast<RtAudioDevice*>(self);
        device->mCallback(static_cast<double*>(output), static_cast<double*>(input), frames, device->mUser);
        // Zero keeps the stream going.
        return 0;
    }

    AudioApi mApi;
    RtAudio mAudio;
    AudioStreamCallback mCallback = nullptr;
    void* mUser = nullptr;
    std::string mLastError;
};

} // namespace

std::vector<AudioApi> AvailableAudioApis()
{
    std::vector<RtAudio::Api> compiled;
    RtAudio::getCompiledApi(compiled);
    // JACK is our own device; the others are offered where RtAudio has them.
    std::vector<AudioApi> apis{AudioApi::Jack};
    // JACK is already first, so its row is skipped. If RtAudio has only ALSA compiled in, the
    // result is JACK, ALSA.
    for (const ApiName& entry : kApis) {
        if (entry.api == AudioApi::Jack)
            continue;
        for (RtAudio::Api api : compiled) {
            if (api == entry.rtApi)
                apis.push_back(entry.api);
        }
    }
    return apis;
}

const char* AudioApiName(AudioApi api)
{
    for (const ApiName& entry : kApis) {
        if (entry.api == api)
            return entry.name;
    }
    return "";
}

bool ServerSetsStreamFormat(AudioApi api)
{
    return api == AudioApi::Jack;
}

std::unique_ptr<AudioDevice> MakeAudioDevice(AudioApi api, const std::string& clientName)
{
    return api == AudioApi::Jack ? MakeJackAudioDevice(clientName) : MakeRtAudioDevice(api);
}

std::unique_ptr<AudioDevice> MakeRtAudioDevice(AudioApi api)
{
    for (const ApiName& entry : kApis) {
        // JACK is turned away although the table has an RtAudio value for it; MakeAudioDevice
        // sends it to MakeJackAudioDevice.
        if (entry.api != api || api == AudioApi::Jack)
            continue;
        // Constructing RtAudio can throw. The result is then null, as for an API without a usable
        // row, so callers have to check it.
        try {
            return std::make_unique<RtAudioDevice>(api, entry.rtApi);
        } catch (const std::exception& e) {
            Logger::instance().log("AudioDevice: %s unavailable: %s", entry.name, e.what());
            return nullptr;
        }
    }
    return nullptr;
}

} // namespace orl::standalone
