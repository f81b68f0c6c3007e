#pragma once
// Frames for the MKS-80 on their way to the host's MIDI output (main thread only).
// The host road is a small queue that the audio thread empties once per processing
// block; a burst larger than that queue (the five frames of a whole sound, a dump
// frame behind a reply) would lose its tail. The outbox keeps every frame, in order,
// and hands the host queue only what it accepts, now and on every pump tick.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace orl::mks80 {

class Mks80FrameOutbox {
public:
    // Offers one frame to the host queue; false when the queue is full.
    using HostPush = std::function<bool(const uint8_t* bytes, int n)>;
    // Frames waiting at most; a burst beyond it is refused, and counted as not sent.
    static constexpr size_t kCapacity = 64;

    // maxFrameSize: the largest frame the host queue can ever take.
    Mks80FrameOutbox(HostPush push, int maxFrameSize) : push_(std::move(push)), maxFrameSize_(maxFrameSize) {}

    // Queues a frame behind those waiting and passes on what the host queue takes.
    // False when the frame is empty or too large for the host queue, or the outbox is
    // full: then it is not sent.
    bool send(const uint8_t* bytes, int n);
    // Pump step: passes on waiting frames until the host queue refuses one.
    void flush();
    size_t waiting() const { return frames_.size(); }
    // Hands every waiting frame, oldest first, to another road (a direct port that
    // opened meanwhile) and empties the outbox; returns how many were handed on.
    size_t moveTo(const std::function<void(const uint8_t* bytes, int n)>& send);
    // Drops what waits (the host output went away, or the instrument resets).
    void clear() { frames_.clear(); }

private:
    HostPush push_;
    int maxFrameSize_;
    std::deque<std::vector<uint8_t>> frames_;
};

} // namespace orl::mks80
