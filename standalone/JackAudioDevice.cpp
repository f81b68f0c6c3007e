// The audio device on JACK, on the process's shared JACK client of the
// stream's client name (JackSharedClient.h): the hardware link's ports go on
// that same client, so that the program is woken once a cycle, not once per
// client. It behaves as RtAudio's JACK back end did where the program relies
// on it: a device is a client with audio ports, listed in the order JACK lists
// them, its playback ports our output channels and its capture ports our input
// channels; the first is the default; the server's rate is the only rate, and
// a stream asked for another is refused; the server's buffer size is the
// stream's; our ports are "outport N" and "inport N", connected when the
// stream starts.
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/Logger.h"
#include "hardware/JackSharedClient.h"
#include "standalone/AudioDevice.h"

namespace orl::standalone {
namespace {

// JACK's largest buffer: the stream's buffers are sized once for it, so that a
// server that changes its buffer size never makes the process hook allocate.
constexpr jack_nframes_t kMaxFrames = 8192;

struct JackDevice {
    std::string name;
    std::vector<std::string> playback; // the client's audio inputs: our output channels
    std::vector<std::string> capture;  // its audio outputs: our input channels
};

std::vector<std::string> audioPorts(jack_client_t* client, unsigned long flags)
{
    std::vector<std::string> names;
    if (const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags)) {
        for (const char** p = ports; *p != nullptr; ++p)
            names.emplace_back(*p);
        jack_free(ports);
    }
    return names;
}

// Every client with audio ports, in the order of its first port.
std::vector<JackDevice> listDevices(jack_client_t* client)
{
    std::vector<JackDevice> devices;
    auto deviceOf = [&](const std::string& port) -> JackDevice& {
        const std::string name = port.substr(0, port.find(':'));
        auto found = std::find_if(devices.begin(), devices.end(), [&](const JackDevice& d) { return d.name == name; });
        if (found != devices.end())
            return *found;
        devices.push_back({name, {}, {}});
        return devices.back();
    };
    for (const std::string& port : audioPorts(client, 0))
        deviceOf(port);
    for (const std::string& port : audioPorts(client, JackPortIsInput))
        deviceOf(port).playback.push_back(port);
    for (const std::string& port : audioPorts(client, JackPortIsOutput))
        deviceOf(port).capture.push_back(port);
    return devices;
}

// Main-thread state, but for the process hook (JACK's process thread), which
// touches only the ports and buffers made by openStream, and the shutdown
// notice (the client's notice thread), which only reports.
class JackAudioDevice final : public AudioDevice, private JackClientHook {
public:
    explicit JackAudioDevice(std::string clientName) : mClientName(std::move(clientName)) {}
    ~JackAudioDevice() override { closeStream(); }

    AudioApi api() const override { return AudioApi::Jack; }

    std::vector<unsigned> deviceIds() override
    {
        std::vector<unsigned> ids;
        const auto devices = listThroughClient();
        for (unsigned id = 0; id < devices.size(); ++id)
            ids.push_back(id);
        return ids;
    }

    bool deviceInfo(unsigned id, AudioDeviceInfo& info) override
    {
        const auto devices = listThroughClient();
        if (id >= devices.size())
            return false;
        const JackDevice& device = devices[id];
        info.name = device.name;
        info.outputChannels = static_cast<unsigned>(device.playback.size());
        info.inputChannels = static_cast<unsigned>(device.capture.size());
        info.isDefaultOutput = id == 0 && info.outputChannels > 0;
        info.isDefaultInput = id == 0 && info.inputChannels > 0;
        info.sampleRates = {mListRate};
        return true;
    }

    bool openStream(const AudioStreamRequest& request, unsigned& frames, AudioStreamCallback callback, void* user,
                    AudioErrorCallback onError) override
    {
        if (isStreamOpen())
            return false;
        closeStream(); // what is left of a stream the server ended
        mLastError.clear();
        mOnError.store(onError);
        if (!request.clientName.empty())
            mClientName = request.clientName;
        mClient = JackSharedClient::shared(mClientName);
        if (mClient == nullptr)
            return fail("no JACK server is running");
        // fail() may let the client go: it is called outside every Handle.
        std::vector<JackDevice> devices;
        unsigned serverRate = 0;
        if (const JackSharedClient::Handle client{*mClient}) {
            devices = listDevices(client.get());
            serverRate = jack_get_sample_rate(client.get());
        } else {
            return fail("the JACK server went away");
        }
        if (request.sampleRate != serverRate) {
            return fail("the requested sample rate (" + std::to_string(request.sampleRate) +
                        ") is different than the JACK server rate (" + std::to_string(serverRate) + ")");
        }
        if (!findPorts(devices, request.outputDevice, request.outputChannels, true, mOutTargets) ||
            !findPorts(devices, request.inputDevice, request.inputChannels, false, mInTargets))
            return false;
        bool registered = false;
        if (const JackSharedClient::Handle client{*mClient}) {
            registered = registerPorts(client.get(), request.outputChannels, JackPortIsOutput, "outport ", mOutPorts) &&
                         registerPorts(client.get(), request.inputChannels, JackPortIsInput, "inport ", mInPorts);
            if (registered)
                frames = jack_get_buffer_size(client.get());
            else
                unregisterPorts(client.get());
        }
        if (!registered) {
            unregisterPorts(nullptr);
            return fail("cannot register the stream's ports");
        }
        mOutput.assign(static_cast<size_t>(request.outputChannels) * kMaxFrames, 0.0);
        mInput.assign(static_cast<size_t>(request.inputChannels) * kMaxFrames, 0.0);
        mCallback = callback;
        mUser = user;
        mOpen = true;
        return true;
    }

    bool startStream() override
    {
        mLastError.clear();
        if (!isStreamOpen())
            return fail("no stream is open");
        if (mRunning.load())
            return true;
        if (!mClient->addHook(*this))
            return fail("the JACK client does not run the stream");
        mRunning.store(true);
        bool connected = true;
        if (const JackSharedClient::Handle client{*mClient}) {
            for (size_t i = 0; i < mOutPorts.size(); ++i) {
                connected = jack_connect(client.get(), jack_port_name(mOutPorts[i]), mOutTargets[i].c_str()) == 0 &&
                            connected;
            }
            for (size_t i = 0; i < mInPorts.size(); ++i) {
                connected = jack_connect(client.get(), mInTargets[i].c_str(), jack_port_name(mInPorts[i])) == 0 &&
                            connected;
            }
        } else {
            connected = false;
        }
        if (!connected) {
            abortStream();
            return fail("error connecting the stream's ports");
        }
        // Each connection is a round trip to the server, some cycles apart:
        // the stream begins once all are made, on every channel at once.
        mFlowing.store(true, std::memory_order_release);
        return true;
    }

    // The hook leaves the cycle, then the ports leave the device's.
    void abortStream() override
    {
        mFlowing.store(false, std::memory_order_release);
        if (!mRunning.exchange(false))
            return;
        mClient->removeHook(*this);
        const JackSharedClient::Handle client{*mClient};
        if (!client)
            return;
        for (jack_port_t* port : mOutPorts)
            jack_port_disconnect(client.get(), port);
        for (jack_port_t* port : mInPorts)
            jack_port_disconnect(client.get(), port);
    }

    void closeStream() override
    {
        if (!mOpen)
            return;
        abortStream();
        unregisterPorts(JackSharedClient::Handle(*mClient).get());
        mOpen = false;
        mClient.reset();
    }

    bool isStreamOpen() const override { return mOpen && mClient->alive(); }
    bool isStreamRunning() const override { return mRunning.load() && mClient->alive(); }
    std::string lastError() const override { return mLastError; }

private:
    // JACK's process thread: the ports' floats to and from the stream's
    // doubles, around the stream callback. No allocation, lock or system call.
    void process(jack_nframes_t frames) override
    {
        const size_t outCount = mOutPorts.size();
        if (frames > kMaxFrames || !mFlowing.load(std::memory_order_acquire)) {
            for (size_t c = 0; c < outCount; ++c) {
                auto* out = static_cast<float*>(jack_port_get_buffer(mOutPorts[c], frames));
                std::fill(out, out + frames, 0.0f);
            }
            return;
        }
        for (size_t c = 0; c < mInPorts.size(); ++c) {
            const auto* in = static_cast<const float*>(jack_port_get_buffer(mInPorts[c], frames));
            std::copy(in, in + frames, mInput.begin() + static_cast<long>(c * frames));
        }
        mCallback(mOutput.data(), mInPorts.empty() ? nullptr : mInput.data(), frames, mUser);
        for (size_t c = 0; c < outCount; ++c) {
            auto* out = static_cast<float*>(jack_port_get_buffer(mOutPorts[c], frames));
            const double* from = mOutput.data() + c * frames;
            for (jack_nframes_t i = 0; i < frames; ++i)
                out[i] = static_cast<float>(from[i]);
        }
    }

    // The client's notice thread: the server ended the stream.
    void shutdown(const char* reason) override
    {
        if (AudioErrorCallback onError = mOnError.load())
            onError(std::string("the JACK server shut the stream down (") + reason + "); stream stopped and closed");
    }

    // The devices through the stream's client, else through the process's
    // shared client of that name (the link's, when it holds one; otherwise
    // one opened for the listing alone and closed after it, never activated).
    std::vector<JackDevice> listThroughClient()
    {
        std::shared_ptr<JackSharedClient> client =
            mOpen && mClient->alive() ? mClient : JackSharedClient::shared(mClientName);
        if (client == nullptr)
            return {};
        const JackSharedClient::Handle live{*client};
        if (!live)
            return {};
        mListRate = jack_get_sample_rate(live.get());
        return listDevices(live.get());
    }

    // The device's ports for count channels of one direction, or false with the error reported.
    bool findPorts(const std::vector<JackDevice>& devices, unsigned id, unsigned count, bool output,
                   std::vector<std::string>& targets)
    {
        targets.clear();
        if (count == 0)
            return true;
        if (id >= devices.size())
            return fail("the device ID " + std::to_string(id) + " is invalid");
        const std::vector<std::string>& ports = output ? devices[id].playback : devices[id].capture;
        if (ports.size() < count) {
            return fail("requested number of channels (" + std::to_string(count) + ") not found for device (" +
                        std::to_string(id) + ":" + devices[id].name + ")");
        }
        targets.assign(ports.begin(), ports.begin() + count);
        return true;
    }

    bool registerPorts(jack_client_t* client, unsigned count, unsigned long flags, const char* prefix,
                       std::vector<jack_port_t*>& ports)
    {
        for (unsigned c = 0; c < count; ++c) {
            const std::string name = prefix + std::to_string(c);
            jack_port_t* port = jack_port_register(client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, flags, 0);
            if (port == nullptr)
                return false;
            ports.push_back(port);
        }
        return true;
    }

    // client: null once the server has shut the client down (its ports went with it).
    void unregisterPorts(jack_client_t* client)
    {
        if (client != nullptr) {
            for (jack_port_t* port : mOutPorts)
                jack_port_unregister(client, port);
            for (jack_port_t* port : mInPorts)
                jack_port_unregister(client, port);
        }
        mOutPorts.clear();
        mInPorts.clear();
    }

    // Main thread: a failed call's reason, kept and reported. Always false.
    bool fail(const std::string& message)
    {
        mLastError = message;
        if (AudioErrorCallback onError = mOnError.load())
            onError(message);
        if (!mOpen)
            mClient.reset();
        return false;
    }

    std::string mClientName;
    std::shared_ptr<JackSharedClient> mClient; // held while the stream is open
    unsigned mListRate = 0;
    bool mOpen = false;
    std::atomic<bool> mRunning{false};
    std::atomic<bool> mFlowing{false}; // the stream's ports are connected: the callback runs
    std::atomic<AudioErrorCallback> mOnError{nullptr};
    std::string mLastError;
    std::vector<std::string> mOutTargets;
    std::vector<std::string> mInTargets;
    std::vector<jack_port_t*> mOutPorts;
    std::vector<jack_port_t*> mInPorts;
    std::vector<double> mOutput; // channels one after another, kMaxFrames each at most
    std::vector<double> mInput;
    AudioStreamCallback mCallback = nullptr;
    void* mUser = nullptr;
};

} // namespace

std::unique_ptr<AudioDevice> MakeJackAudioDevice(const std::string& clientName)
{
    return std::make_unique<JackAudioDevice>(clientName);
}

} // namespace orl::standalone
