/*
 * Lets timer and descriptor targets run on the run loop a VST3 host offers. Each registration
 * wraps its target in a small reference-counted handler, which is given to the host and remembered
 * in a list beside the target. Ticks and readable descriptors arrive at the handler and are passed
 * on while it is attached. Unregistering looks the handler up by target, detaches it and drops our
 * reference; the destructor does this for whatever is left before it releases the run loop.
 */
#include "vst3/Vst3RunLoop.h"

#include <atomic>

namespace plugin {

using namespace Steinberg;

namespace {

// A handler object the host keeps a reference on while it is registered;
// Detach stops it from reaching its target once we unregister it.
template <class Derived, class Interface, class Target>
class RunLoopHandler : public Interface {
public:
    explicit RunLoopHandler(Target* target) : mTarget(target) {}
    void Detach() { mTarget = nullptr; }

    tresult PLUGIN_API queryInterface(const TUID _iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(_iid, Interface::iid) || FUnknownPrivate::iidEqual(_iid, FUnknown::iid)) {
            addRef();
            *obj = static_cast<Interface*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++mRefs; }
    uint32 PLUGIN_API release() override
    {
        const uint32 left = --mRefs;
        // Deleted as Derived because the interface has no virtual destructor to find the full
        // type.
        if (left == 0) delete static_cast<Derived*>(this);
        return left;
    }

protected:
    Target* mTarget;

private:
    // Starts at one for the reference the run loop wrapper holds until it unregisters the handler;
    // the host's references come on top.
    std::atomic<uint32> mRefs{1};
};

} // namespace

// One registered timer.
class Vst3HostRunLoop::Handler final
    : public RunLoopHandler<Handler, Linux::ITimerHandler, orl::platform::RunLoopTimerTarget> {
public:
    using RunLoopHandler::RunLoopHandler;
    void PLUGIN_API onTimer() override
    {
        if (mTarget) mTarget->OnRunLoopTick();
    }
};

// One watched descriptor.
class Vst3HostRunLoop::FdHandler final
    : public RunLoopHandler<FdHandler, Linux::IEventHandler, orl::platform::FdEventTarget> {
public:
    using RunLoopHandler::RunLoopHandler;
    void PLUGIN_API onFDIsSet(Linux::FileDescriptor fd) override
    {
        if (mTarget) mTarget->OnFdReadable(fd);
    }
};

Vst3HostRunLoop::Vst3HostRunLoop(Linux::IRunLoop* runLoop) : mRunLoop(runLoop)
{
    if (mRunLoop) mRunLoop->addRef();
}

Vst3HostRunLoop::~Vst3HostRunLoop()
{
    while (!mHandlers.empty()) UnregisterTimer(mHandlers.back().first);
    while (!mFdHandlers.empty()) UnwatchFd(mFdHandlers.back().first);
    // Released last, since the unregister calls above still use it.
    if (mRunLoop) mRunLoop->release();
}

bool Vst3HostRunLoop::RegisterTimer(orl::platform::RunLoopTimerTarget* target, unsigned intervalMs)
{
    if (!mRunLoop || !target) return false;
    auto* handler = new Handler(target);
    // An interval of 0 is raised to 1 ms.
    if (mRunLoop->registerTimer(handler, intervalMs > 0 ? intervalMs : 1) != kResultTrue) {
        // The handler was not stored, so our reference is given up here.
        handler->release();
        return false;
    }
    mHandlers.emplace_back(target, handler);
    return true;
}

void Vst3HostRunLoop::UnregisterTimer(orl::platform::RunLoopTimerTarget* target)
{
    for (auto it = mHandlers.begin(); it != mHandlers.end(); ++it) {
        if (it->first != target) continue;
        Handler* handler = it->second;
        // The entry leaves the list before the host is called, so a nested call for this target
        // cannot find the same handler again. Our reference keeps the handler alive until the
        // release below.
        mHandlers.erase(it);
        // Detached first, so a tick delivered while the host unregisters it, or later if the host
        // still holds a reference, does nothing.
        handler->Detach();
        mRunLoop->unregisterTimer(handler);
        handler->release();
        return;
    }
}

bool Vst3HostRunLoop::WatchFd(int fd, orl::platform::FdEventTarget* target)
{
    if (!mRunLoop || !target || fd < 0) return false;
    auto* handler = new FdHandler(target);
    if (mRunLoop->registerEventHandler(handler, fd) != kResultTrue) {
        handler->release();
        return false;
    }
    mFdHandlers.emplace_back(target, handler);
    return true;
}

void Vst3HostRunLoop::UnwatchFd(orl::platform::FdEventTarget* target)
{
    // Removes the first entry for the target only; a target watching two descriptors needs two
    // calls.
    for (auto it = mFdHandlers.begin(); it != mFdHandlers.end(); ++it) {
        if (it->first != target) continue;
        FdHandler* handler = it->second;
        mFdHandlers.erase(it);
        handler->Detach();
        mRunLoop->unregisterEventHandler(handler);
        handler->release();
        return;
    }
}

// The result carries the reference queryInterface added, which the caller must release; the
// constructor takes a separate one.
Linux::IRunLoop* Vst3HostRunLoop::Query(FUnknown* from)
{
    if (!from) return nullptr;
    void* obj = nullptr;
    if (from->queryInterface(Linux::IRunLoop::iid, &obj) != kResultOk || !obj) return nullptr;
    return static_cast<Linux::IRunLoop*>(obj);
}

} // namespace plugin
