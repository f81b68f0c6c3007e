/*
 * Connects the simulated unit to JACK. Input reaches onMessage, the unit answers through its frame
 * callback, and that sends on out_; the clock thread lets out answers that fall due later. Both
 * threads and sendRaw take mutex_, which also keeps their sends apart.
 */
#include "tests/hardware/JackMks80.h"

#include <vector>

namespace orl::test {

JackMks80::JackMks80(const std::string& client, const std::string& port, int unit)
    : out_(RtMidi::UNIX_JACK, client + "-tx"),
      unit_([this](const Bytes& frame) { out_.sendMessage(&frame); }, unit),
      in_(RtMidi::UNIX_JACK, client + "-rx", 100),
      inputName_(client + "-rx:" + port),
      outputName_(client + "-tx:" + port)
{
    // Lets system exclusive through; timing and active sensing stay filtered out.
    in_.ignoreTypes(false, true, true);
    in_.setCallback(&JackMks80::onMessage, this);
    in_.openVirtualPort(port);
    out_.openVirtualPort(port);
    clock_ = std::thread([this] { runClock(); });
}

JackMks80::~JackMks80()
{
    running_ = false;
    // Joined first, since the clock thread may still send through out_, which is closed below.
    clock_.join();
    in_.cancelCallback();
    in_.closePort();
    out_.closePort();
}

void JackMks80::abandon(std::unique_ptr<JackMks80> unit)
{
    if (unit == nullptr)
        return;
    // The clock thread could go on calling out_, so it ends before the unit is set aside.
    unit->running_ = false;
    unit->clock_.join();
    static auto* abandoned = new std::vector<std::unique_ptr<JackMks80>>; // reachable, never destroyed
    abandoned->push_back(std::move(unit));
}

void JackMks80::sendRaw(const Bytes& message)
{
    std::lock_guard<std::mutex> lock(mutex_);
    out_.sendMessage(&message);
}

int64_t JackMks80::elapsedMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
}

void JackMks80::runClock()
{
    while (running_) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            unit_.advance(elapsedMs());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void JackMks80::onMessage(double, std::vector<unsigned char>* message, void* self)
{
    auto* peer = static_cast<JackMks80*>(self);
    std::lock_guard<std::mutex> lock(peer->mutex_);
    // Brings the unit up to the present first, as the clock thread may lag by a sleep.
    peer->unit_.advance(peer->elapsedMs());
    peer->unit_.receive(message->data(), static_cast<int>(message->size()));
}

} // namespace orl::test
