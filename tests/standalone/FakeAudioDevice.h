#pragma once
// An audio device that lists the devices it is given, opens (or refuses to) and
// starts, but never calls back: for what no JACK server can show (a device that
// stops delivering buffers, one that refuses a stream, more channels than the
// dummy driver offers).
#include <string>
#include <vector>

#include "standalone/AudioDevice.h"

namespace orl::test {

class FakeAudioDevice : public orl::standalone::AudioDevice {
public:
    explicit FakeAudioDevice(std::vector<orl::standalone::AudioDeviceInfo> devices, bool opens = true)
        : mDevices(std::move(devices)), mOpens(opens)
    {
    }
    // One "Maker: Device" with two channels each way, the default on both sides.
    static std::vector<orl::standalone::AudioDeviceInfo> oneDevice()
    {
        return {{"Maker: Device", 2, 2, true, true, {44100, 48000}}};
    }

    // A family whose buffer size and rate the program chooses (not a JACK server's).
    orl::standalone::AudioApi api() const override { return orl::standalone::AudioApi::PulseAudio; }
    std::vector<unsigned> deviceIds() override
    {
        std::vector<unsigned> ids;
        for (unsigned id = 0; id < mDevices.size(); ++id)
            ids.push_back(id);
        return ids;
    }
    bool deviceInfo(unsigned id, orl::standalone::AudioDeviceInfo& info) override
    {
        if (id >= mDevices.size())
            return false;
        info = mDevices[id];
        return true;
    }
    bool openStream(const orl::standalone::AudioStreamRequest& request, unsigned& frames,
                    orl::standalone::AudioStreamCallback, void*, orl::standalone::AudioErrorCallback onError) override
    {
        if (!mOpens) {
            onError("device refused");
            mLastError = "device refused";
            return false;
        }
        lastRequest = request;
        frames = request.bufferFrames;
        mOpen = true;
        ++opened;
        return true;
    }
    bool startStream() override { return mRunning = true; }
    void abortStream() override { mRunning = false; }
    void closeStream() override { mOpen = false; }
    bool isStreamOpen() const override { return mOpen; }
    bool isStreamRunning() const override { return mRunning; }
    std::string lastError() const override { return mLastError; }

    orl::standalone::AudioStreamRequest lastRequest;
    int opened = 0;

private:
    std::vector<orl::standalone::AudioDeviceInfo> mDevices;
    bool mOpens;
    bool mOpen = false;
    bool mRunning = false;
    std::string mLastError;
};

} // namespace orl::test
