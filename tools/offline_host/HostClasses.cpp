/*
 * These host objects answer a plug-in's calls from plain containers that the host fills before
 * processing and reads afterwards. Edits and events are appended in call order, while parameter
 * changes are grouped into one queue per parameter ID with its points sorted by sample offset.
 * Timers run when fire() is called and not by the clock. Reference counts are fixed at 1, so the
 * host must keep each object alive for as long as a plug-in may hold a pointer to it.
 */
#include "tools/offline_host/HostClasses.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace orl::host {
namespace {

using Steinberg::FUnknownPrivate::iidEqual;

// Offers the given interface and FUnknown. No addRef is made, because the host objects passed here
// ignore reference counting; any other ID nulls the output pointer.
template <class Interface>
tresult answer(Interface* self, const Steinberg::TUID requested, void** obj) {
    if (iidEqual(requested, Interface::iid) || iidEqual(requested, Steinberg::FUnknown::iid)) {
        *obj = self;
        return Steinberg::kResultOk;
    }
    *obj = nullptr;
    return Steinberg::kNoInterface;
}

} // namespace

tresult HostApplication::getName(Steinberg::Vst::String128 name) {
    // String128 holds 128 characters, so at most 127 are copied and the terminator always fits.
    std::size_t i = 0;
    for (; i < name_.size() && i < 127; ++i) name[i] = static_cast<Steinberg::Vst::TChar>(name_[i]);
    name[i] = 0;
    return Steinberg::kResultOk;
}

tresult HostApplication::createInstance(Steinberg::TUID, Steinberg::TUID, void** obj) {
    *obj = nullptr;
    return Steinberg::kResultFalse;
}

tresult HostApplication::queryInterface(const Steinberg::TUID _iid, void** obj) {
    // The run loop is a separate object, so this must be tested before answer(), which knows just
    // the IHostApplication side and would refuse the ID.
    if (runLoop != nullptr && iidEqual(_iid, Steinberg::Linux::IRunLoop::iid)) {
        *obj = static_cast<Steinberg::Linux::IRunLoop*>(runLoop);
        return Steinberg::kResultOk;
    }
    return answer(this, _iid, obj);
}

void ManualRunLoop::fire() {
    const auto current = timers; // a tick may unregister timers
    // The copy keeps the iteration valid while a tick changes the list. The lookup compares
    // pointers without dereferencing them, so a handler that was unregistered and destroyed during
    // an earlier tick is skipped. Timers added during a tick wait for the next fire().
    for (auto* handler : current) {
        if (std::find(timers.begin(), timers.end(), handler) != timers.end()) handler->onTimer();
    }
}
tresult ManualRunLoop::registerTimer(Steinberg::Linux::ITimerHandler* handler, Steinberg::Linux::TimerInterval ms) {
    // The interval is checked for zero but not stored, since the caller of fire() sets the pace.
    if (handler == nullptr || ms == 0) return Steinberg::kInvalidArgument;
    handler->addRef();
    timers.push_back(handler);
    return Steinberg::kResultTrue;
}
tresult ManualRunLoop::unregisterTimer(Steinberg::Linux::ITimerHandler* handler) {
    // One call removes one registration and drops its reference; a handler registered twice stays
    // in the list once.
    auto it = std::find(timers.begin(), timers.end(), handler);
    if (it == timers.end()) return Steinberg::kResultFalse;
    timers.erase(it);
    handler->release();
    return Steinberg::kResultTrue;
}
tresult ManualRunLoop::queryInterface(const Steinberg::TUID _iid, void** obj) { return answer(this, _iid, obj); }

tresult RecordingComponentHandler::beginEdit(ParamID id) {
    edits.push_back({'b', id, 0.0});
    return Steinberg::kResultOk;
}
tresult RecordingComponentHandler::performEdit(ParamID id, ParamValue value) {
    edits.push_back({'p', id, value});
    return Steinberg::kResultOk;
}
tresult RecordingComponentHandler::endEdit(ParamID id) {
    edits.push_back({'e', id, 0.0});
    return Steinberg::kResultOk;
}
tresult RecordingComponentHandler::restartComponent(int32 flags) {
    edits.push_back({'r', 0, static_cast<ParamValue>(flags)});
    return Steinberg::kResultOk;
}
tresult RecordingComponentHandler::queryInterface(const Steinberg::TUID _iid, void** obj) {
    return answer(this, _iid, obj);
}

tresult EventList::getEvent(int32 index, Steinberg::Vst::Event& e) {
    if (index < 0 || index >= getEventCount()) return Steinberg::kInvalidArgument;
    e = events[static_cast<std::size_t>(index)];
    return Steinberg::kResultOk;
}
tresult EventList::addEvent(Steinberg::Vst::Event& e) {
    events.push_back(e);
    return Steinberg::kResultOk;
}
tresult EventList::queryInterface(const Steinberg::TUID _iid, void** obj) { return answer(this, _iid, obj); }

tresult ParamValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value) {
    if (index < 0 || index >= getPointCount()) return Steinberg::kInvalidArgument;
    std::tie(sampleOffset, value) = points_[static_cast<std::size_t>(index)];
    return Steinberg::kResultOk;
}
tresult ParamValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index) {
    // Points stay ordered by offset; a point at an existing offset replaces it.
    auto it = std::lower_bound(points_.begin(), points_.end(), sampleOffset,
                               [](const auto& p, int32 offset) { return p.first < offset; });
    // With points at offsets 0 and 64, adding 32 inserts at index 1 and moves 64 to index 2. An
    // index returned earlier may therefore be out of date after another insertion.
    if (it != points_.end() && it->first == sampleOffset) {
        it->second = value;
    } else {
        it = points_.insert(it, {sampleOffset, value});
    }
    index = static_cast<int32>(it - points_.begin());
    return Steinberg::kResultOk;
}
tresult ParamValueQueue::queryInterface(const Steinberg::TUID _iid, void** obj) { return answer(this, _iid, obj); }

Steinberg::Vst::IParamValueQueue* ParameterChanges::getParameterData(int32 index) {
    if (index < 0 || index >= getParameterCount()) return nullptr;
    return &queues_[static_cast<std::size_t>(index)];
}
Steinberg::Vst::IParamValueQueue* ParameterChanges::addParameterData(const ParamID& id, int32& index) {
    // Reusing the queue of a known ID keeps one queue per parameter, so changes from several
    // sources merge in offset order.
    for (std::size_t i = 0; i < queues_.size(); ++i) {
        if (queues_[i].getParameterId() == id) {
            index = static_cast<int32>(i);
            return &queues_[i];
        }
    }
    queues_.emplace_back(id);
    index = static_cast<int32>(queues_.size() - 1);
    return &queues_.back();
}
tresult ParameterChanges::queryInterface(const Steinberg::TUID _iid, void** obj) { return answer(this, _iid, obj); }

} // namespace orl::host
