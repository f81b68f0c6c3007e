#include "platform/MainThread.h"

namespace orl::platform {

std::recursive_timed_mutex& MainThreadMutex()
{
    static std::recursive_timed_mutex mutex;
    return mutex;
}

} // namespace orl::platform
