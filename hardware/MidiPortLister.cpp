/*
 * Runs one port listing at a time on a worker thread. The worker fills result_ and then stores
 * done_; take() reads done_ first, joins, moves the lists out and clears running_, so the two
 * threads do not use result_ at once.
 */
#include "hardware/MidiPortLister.h"

#include <utility>

namespace orl {

MidiPortLister::MidiPortLister(MidiPortIo::InputFactory makeInput, MidiPortIo::OutputFactory makeOutput)
    : makeInput_(std::move(makeInput)), makeOutput_(std::move(makeOutput))
{
}

MidiPortLister::~MidiPortLister()
{
    if (worker_.joinable()) worker_.join();
}

void MidiPortLister::start()
{
    if (worker_.joinable()) worker_.join(); // finished: its lists were taken
    done_.store(false, std::memory_order_relaxed);
    running_ = true;
    worker_ = std::thread([this] {
        result_.inputs = MidiPortIo::listInputPorts(makeInput_);
        result_.outputs = MidiPortIo::listOutputPorts(makeOutput_);
        done_.store(true, std::memory_order_release);
    });
}

void MidiPortLister::request()
{
    if (running_) {
        again_ = true;
        return;
    }
    start();
}

bool MidiPortLister::take(MidiPortLists& lists)
{
    if (!running_ || !done_.load(std::memory_order_acquire)) return false;
    worker_.join();
    running_ = false;
    lists = std::move(result_);
    result_ = {};
    // Requests made during a listing collapse into one further run: three calls to request() still
    // start a single follow-up.
    if (again_) {
        again_ = false;
        start();
    }
    return true;
}

} // namespace orl
