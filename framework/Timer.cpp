/*
 * Adapts the platform's main-thread timer so that a tick calls the stored callback with the timer
 * itself.
 */
#include "framework/Timer.h"

#include "platform/MainThreadTimer.h"

namespace plugin {

Timer* Timer::Create(ITimerFunction func, uint32_t intervalMs)
{
    return new Timer_impl(std::move(func), intervalMs);
}

// mTimer is the last member, so the callback exists before a tick can need it.
Timer_impl::Timer_impl(ITimerFunction func, uint32_t intervalMs)
    : mTimerFunc(std::move(func))
    , mIntervalMs(intervalMs)
    , mTimer(std::make_unique<orl::platform::MainThreadTimer>([this] { TimerProc(this); }, intervalMs))
{
}

Timer_impl::~Timer_impl()
{
    // The tick lambda holds this, so ticking must end before the members go.
    Stop();
}

void Timer_impl::Stop()
{
    mTimer->Stop();
}

void Timer_impl::AttachHostRunLoop(orl::platform::HostRunLoop* runLoop)
{
    mTimer->AttachHostRunLoop(runLoop);
}

void Timer_impl::TimerProc(Timer_impl* timer)
{
    if (timer->mTimerFunc) timer->mTimerFunc(*timer);
}

} // namespace plugin
