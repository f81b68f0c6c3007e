#pragma once
// The host side of the VST3 interfaces the offline host hands to a plug-in.
// These objects live inside the host and are never deleted through release().
#include <deque>
#include <string>
#include <vector>

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

namespace orl::host {

using Steinberg::int32;
using Steinberg::tresult;
using Steinberg::Vst::ParamID;
using Steinberg::Vst::ParamValue;

// The object's interface, or nullptr when the object is null or does not offer it. The
// reference the query adds goes to the caller.
template <class Interface, class From>
Interface* Query(From* from)
{
    void* obj = nullptr;
    if (!from || from->queryInterface(Interface::iid, &obj) != Steinberg::kResultOk)
        return nullptr;
    return static_cast<Interface*>(obj);
}

// A host UI run loop that the test steps by hand: fire() calls every
// registered timer once, on the calling thread.
class ManualRunLoop final : public Steinberg::Linux::IRunLoop {
public:
    std::vector<Steinberg::Linux::ITimerHandler*> timers; // each holds a reference while registered

    void fire();
    tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler*, Steinberg::Linux::FileDescriptor) override
    {
        return Steinberg::kNotImplemented;
    }
    tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler*) override
    {
        return Steinberg::kNotImplemented;
    }
    tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                     Steinberg::Linux::TimerInterval milliseconds) override;
    tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override;
    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
};

class HostApplication final : public Steinberg::Vst::IHostApplication {
public:
    explicit HostApplication(std::string name) : name_(std::move(name)) {}
    // Answered to queryInterface(IRunLoop) when set.
    ManualRunLoop* runLoop = nullptr;
    void setName(std::string name) { name_ = std::move(name); }
    tresult PLUGIN_API getName(Steinberg::Vst::String128 name) override;
    tresult PLUGIN_API createInstance(Steinberg::TUID cid, Steinberg::TUID iid, void** obj) override;
    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    std::string name_;
};

// Records every edit the plug-in reports, in order.
class RecordingComponentHandler final : public Steinberg::Vst::IComponentHandler {
public:
    struct Edit {
        char kind; // 'b' begin, 'p' perform, 'e' end, 'r' restart
        ParamID id;
        ParamValue value;
    };
    std::vector<Edit> edits;

    tresult PLUGIN_API beginEdit(ParamID id) override;
    tresult PLUGIN_API performEdit(ParamID id, ParamValue value) override;
    tresult PLUGIN_API endEdit(ParamID id) override;
    tresult PLUGIN_API restartComponent(int32 flags) override;
    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
};

class EventList final : public Steinberg::Vst::IEventList {
public:
    std::vector<Steinberg::Vst::Event> events;

    int32 PLUGIN_API getEventCount() override { return static_cast<int32>(events.size()); }
    tresult PLUGIN_API getEvent(int32 index, Steinberg::Vst::Event& e) override;
    tresult PLUGIN_API addEvent(Steinberg::Vst::Event& e) override;
    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
};

class ParamValueQueue final : public Steinberg::Vst::IParamValueQueue {
public:
    explicit ParamValueQueue(ParamID id) : id_(id) {}
    ParamID PLUGIN_API getParameterId() override { return id_; }
    int32 PLUGIN_API getPointCount() override { return static_cast<int32>(points_.size()); }
    tresult PLUGIN_API getPoint(int32 index, int32& sampleOffset, ParamValue& value) override;
    tresult PLUGIN_API addPoint(int32 sampleOffset, ParamValue value, int32& index) override;
    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    ParamID id_;
    std::vector<std::pair<int32, ParamValue>> points_;
};

class ParameterChanges final : public Steinberg::Vst::IParameterChanges {
public:
    void clear() { queues_.clear(); }
    int32 PLUGIN_API getParameterCount() override { return static_cast<int32>(queues_.size()); }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(int32 index) override;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const ParamID& id, int32& index) override;
    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    std::deque<ParamValueQueue> queues_; // stable addresses for the queues handed out
};

} // namespace orl::host
