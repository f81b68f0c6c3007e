#include "tests/hardware/JackMks80.h"

namespace orl::test {

JackMks80::JackMks80(const std::string& client, const std::string& port, int unit)
    : out_(RtMidi::UNIX_JACK, client + "-tx"),
      unit_([this](const Bytes& frame) { out_.sendMessage(&frame); }, unit),
      in_(RtMidi::UNIX_JACK, client + "-rx", 100),
      inputName_(client + "-rx:" + port),
      outputName_(client + "-tx:" + port)
{
    in_.ignoreTypes(false, true, true);
    in_.setCallback(&JackMks80::onMessage, this);
    in_.openVirtualPort(port);
    out_.openVirtualPort(port);
}

JackMks80::~JackMks80()
{
    in_.cancelCallback();
    in_.closePort();
    out_.closePort();
}

void JackMks80::sendRaw(const Bytes& message)
{
    std::lock_guard<std::mutex> lock(mutex_);
    out_.sendMessage(&message);
}

void JackMks80::onMessage(double, std::vector<unsigned char>* message, void* self)
{
    auto* peer = static_cast<JackMks80*>(self);
    std::lock_guard<std::mutex> lock(peer->mutex_);
    peer->unit_.receive(message->data(), static_cast<int>(message->size()));
}

} // namespace orl::test
