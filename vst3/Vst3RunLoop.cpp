#include "vst3/Vst3RunLoop.h"

#include <atomic>

namespace plugin {

using namespace Steinberg;

// One registered timer; the host holds a reference while it is registered.
class Vst3HostRunLoop::Handler final : public Linux::ITimerHandler {
public:
    explicit Handler(orl::platform::RunLoopTimerTarget* target) : mTarget(target) {}

    void PLUGIN_API onTimer() override
    {
        if (mTarget) mTarget->OnRunLoopTick();
    }
    void Detach() { mTarget = nullptr; }

    tresult PLUGIN_API queryInterface(const TUID _iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(_iid, Linux::ITimerHandler::iid) || FUnknownPrivate::iidEqual(_iid, FUnknown::iid)) {
            addRef();
            *obj = static_cast<Linux::ITimerHandler*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++mRefs; }
    uint32 PLUGIN_API release() override
    {
        const uint32 left = --mRefs;
        if (left == 0) delete this;
        return left;
    }

private:
    orl::platform::RunLoopTimerTarget* mTarget;
    std::atomic<uint32> mRefs{1};
};

// One watched descriptor; the host holds a reference while it is registered.
class Vst3HostRunLoop::FdHandler final : public Linux::IEventHandler {
public:
    explicit FdHandler(orl::platform::FdEventTarget* target) : mTarget(target) {}

    void PLUGIN_API onFDIsSet(Linux::FileDescriptor fd) override
    {
        if (mTarget) mTarget->OnFdReadable(fd);
    }
    void Detach() { mTarget = nullptr; }

    tresult PLUGIN_API queryInterface(const TUID _iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(_iid, Linux::IEventHandler::iid) || FUnknownPrivate::iidEqual(_iid, FUnknown::iid)) {
            addRef();
            *obj = static_cast<Linux::IEventHandler*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++mRefs; }
    uint32 PLUGIN_API release() override
    {
        const uint32 left = --mRefs;
        if (left == 0) delete this;
        return left;
    }

private:
    orl::platform::FdEventTarget* mTarget;
    std::atomic<uint32> mRefs{1};
};

Vst3HostRunLoop::Vst3HostRunLoop(Linux::IRunLoop* runLoop) : mRunLoop(runLoop)
{
    if (mRunLoop) mRunLoop->addRef();
}

Vst3HostRunLoop::~Vst3HostRunLoop()
{
    while (!mHandlers.empty()) UnregisterTimer(mHandlers.back().first);
    while (!mFdHandlers.empty()) UnwatchFd(mFdHandlers.back().first);
    if (mRunLoop) mRunLoop->release();
}

bool Vst3HostRunLoop::RegisterTimer(orl::platform::RunLoopTimerTarget* target, unsigned intervalMs)
{
    if (!mRunLoop || !target) return false;
    auto* handler = new Handler(target);
    if (mRunLoop->registerTimer(handler, intervalMs > 0 ? intervalMs : 1) != kResultTrue) {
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
        mHandlers.erase(it);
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

Linux::IRunLoop* Vst3HostRunLoop::Query(FUnknown* from)
{
    if (!from) return nullptr;
    void* obj = nullptr;
    if (from->queryInterface(Linux::IRunLoop::iid, &obj) != kResultOk || !obj) return nullptr;
    return static_cast<Linux::IRunLoop*>(obj);
}

} // namespace plugin
