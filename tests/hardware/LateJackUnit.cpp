/*
 * Carries MIDI messages between a JACK client's process thread and the test's main thread through
 * two lock-free byte rings, one in each direction. A message travels as a 4-byte length followed
 * by its bytes, which lets the reader find where it ends. The process callback copies input events
 * into one ring and empties the other onto the output port, while heard() and send() work the main
 * thread's ends. The rings exist only if the client opened, so ok() must hold before either is
 * called.
 */
#include "tests/hardware/LateJackUnit.h"

#include <jack/midiport.h>

#include <cstdint>

#include "hardware/JackSharedClient.h"

namespace orl::test {
namespace {

constexpr size_t kRingBytes = 64 * 1024;
using Length = std::uint32_t;

// One message into a ring as its length and bytes; false when it does not fit.
bool put(jack_ringbuffer_t* ring, const std::uint8_t* bytes, size_t size)
{
    const Length length = static_cast<Length>(size);
    // Room for both parts is checked first, so a message goes in whole or not at all: one of 6
    // bytes needs 10 free. A full ring drops the message, since the process thread must not wait.
    if (jack_ringbuffer_write_space(ring) < sizeof length + size)
        return false;
    jack_ringbuffer_write(ring, reinterpret_cast<const char*>(&length), sizeof length);
    jack_ringbuffer_write(ring, reinterpret_cast<const char*>(bytes), size);
    return true;
}

// The length of the next whole message in the ring, or 0.
Length peekLength(jack_ringbuffer_t* ring)
{
    Length length = 0;
    // The writer adds length and bytes in two steps, so a length can be visible before its message
    // is. Peeking consumes nothing: with a length of 6 and 8 readable bytes the result is 0, and a
    // later call finds the message whole.
    if (jack_ringbuffer_peek(ring, reinterpret_cast<char*>(&length), sizeof length) != sizeof length ||
        jack_ringbuffer_read_space(ring) < sizeof length + length)
        return 0;
    return length;
}

} // namespace

LateJackUnit::LateJackUnit(const std::string& client)
{
    jack_status_t status{};
    client_ = JackSharedClient::openClient(client.c_str(), JackNoStartServer, &status);
    if (client_ == nullptr)
        return;
    heardRing_ = jack_ringbuffer_create(kRingBytes);
    sendRing_ = jack_ringbuffer_create(kRingBytes);
    // The callback uses both rings, so they are created first; JACK accepts a process callback
    // only while the client is inactive.
    jack_set_process_callback(client_, &LateJackUnit::onProcess, this);
    in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    // JACK may alter a client name that is already taken, so the port names are built from the
    // name it really gave.
    const std::string name = jack_get_client_name(client_);
    inputName_ = name + ":in";
    outputName_ = name + ":out";
}

LateJackUnit::~LateJackUnit()
{
    // Closing the client ends its callbacks; only then can the rings they use be freed.
    if (client_ != nullptr)
        jack_client_close(client_);
    if (heardRing_ != nullptr)
        jack_ringbuffer_free(heardRing_);
    if (sendRing_ != nullptr)
        jack_ringbuffer_free(sendRing_);
}

bool LateJackUnit::activate()
{
    return ok() && jack_activate(client_) == 0;
}

bool LateJackUnit::deactivate()
{
    return ok() && jack_deactivate(client_) == 0;
}

const std::vector<Bytes>& LateJackUnit::heard()
{
    while (const Length length = peekLength(heardRing_)) {
        jack_ringbuffer_read_advance(heardRing_, sizeof length);
        Bytes message(length);
        jack_ringbuffer_read(heardRing_, reinterpret_cast<char*>(message.data()), length);
        heard_.push_back(std::move(message));
    }
    return heard_;
}

void LateJackUnit::send(const Bytes& message)
{
    put(sendRing_, message.data(), message.size());
}

void LateJackUnit::abandon(std::unique_ptr<LateJackUnit> unit)
{
    static auto* abandoned = new std::vector<std::unique_ptr<LateJackUnit>>; // reachable, never destroyed
    abandoned->push_back(std::move(unit));
}

int LateJackUnit::onProcess(jack_nframes_t frames, void* self)
{
    auto* unit = static_cast<LateJackUnit*>(self);
    void* input = jack_port_get_buffer(unit->in_, frames);
    const jack_nframes_t count = jack_midi_get_event_count(input);
    for (jack_nframes_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, input, i) == 0)
            put(unit->heardRing_, event.buffer, event.size);
    }
    void* output = jack_port_get_buffer(unit->out_, frames);
    // JACK needs the output buffer cleared in each cycle before events are reserved in it.
    jack_midi_clear_buffer(output);
    while (const Length length = peekLength(unit->sendRing_)) {
        jack_midi_data_t* event = jack_midi_event_reserve(output, 0, length);
        // The buffer is full for this cycle. The length was only peeked at, so the message stays
        // whole in the ring for the next one.
        if (event == nullptr)
            break;
        jack_ringbuffer_read_advance(unit->sendRing_, sizeof length);
        jack_ringbuffer_read(unit->sendRing_, reinterpret_cast<char*>(event), length);
    }
    return 0;
}

} // namespace orl::test
