/*
 * Holds frames in arrival order for a host queue that may refuse them: send appends and then
 * flushes, so a new frame cannot overtake a waiting one.
 */
#include "hardware/Mks80FrameOutbox.h"

namespace orl::mks80 {

bool Mks80FrameOutbox::send(const uint8_t* bytes, int n)
{
    if (bytes == nullptr || n <= 0 || n > maxFrameSize_ || frames_.size() >= kCapacity) return false;
    frames_.emplace_back(bytes, bytes + n);
    flush();
    return true;
}

void Mks80FrameOutbox::flush()
{
    while (!frames_.empty()) {
        const std::vector<uint8_t>& frame = frames_.front();
        // A refused frame stays at the front and is offered again on the next flush.
        if (!push_(frame.data(), static_cast<int>(frame.size()))) return;
        frames_.pop_front();
    }
}

size_t Mks80FrameOutbox::moveTo(const std::function<void(const uint8_t* bytes, int n)>& send)
{
    const size_t moved = frames_.size();
    for (const std::vector<uint8_t>& frame : frames_) send(frame.data(), static_cast<int>(frame.size()));
    frames_.clear();
    return moved;
}

} // namespace orl::mks80
