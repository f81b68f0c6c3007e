#include "standalone/shell/GLibRunLoop.h"

#include <glib-unix.h>

namespace orl::shell {

namespace {

struct FdWatch {
    int fd;
    platform::FdEventTarget* target;
};

// main thread (GTK loop): the target takes the main-thread lock itself
gboolean OnTimer(gpointer target)
{
    static_cast<platform::RunLoopTimerTarget*>(target)->OnRunLoopTick();
    return G_SOURCE_CONTINUE;
}

// main thread (GTK loop)
gboolean OnFd(gint /*fd*/, GIOCondition /*condition*/, gpointer data)
{
    const auto* watch = static_cast<const FdWatch*>(data);
    watch->target->OnFdReadable(watch->fd);
    return G_SOURCE_CONTINUE;
}

void DeleteWatch(gpointer data)
{
    delete static_cast<FdWatch*>(data);
}

} // namespace

GLibRunLoop::~GLibRunLoop()
{
    for (const auto& [target, source] : mTimers)
        g_source_remove(source);
    for (const auto& [target, source] : mWatches)
        g_source_remove(source);
}

bool GLibRunLoop::RegisterTimer(platform::RunLoopTimerTarget* target, unsigned intervalMs)
{
    UnregisterTimer(target);
    mTimers[target] = g_timeout_add(intervalMs, &OnTimer, target);
    return true;
}

void GLibRunLoop::UnregisterTimer(platform::RunLoopTimerTarget* target)
{
    if (const auto it = mTimers.find(target); it != mTimers.end()) {
        g_source_remove(it->second);
        mTimers.erase(it);
    }
}

bool GLibRunLoop::WatchFd(int fd, platform::FdEventTarget* target)
{
    UnwatchFd(target);
    // A peer that hangs up wakes the target too: it reads the end of the channel.
    const auto conditions = static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR);
    mWatches[target] =
        g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, conditions, &OnFd, new FdWatch{fd, target}, &DeleteWatch);
    return true;
}

void GLibRunLoop::UnwatchFd(platform::FdEventTarget* target)
{
    if (const auto it = mWatches.find(target); it != mWatches.end()) {
        g_source_remove(it->second);
        mWatches.erase(it);
    }
}

} // namespace orl::shell
