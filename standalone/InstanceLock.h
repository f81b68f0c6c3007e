#pragma once
// One running copy of Orlune-FX per settings folder: the first copy holds an
// exclusive lock on "orlune-fx.lock" there for its whole life (the system
// releases it when the process ends, also after a crash); a second copy finds
// it held and ends before it touches the log, the settings or any device.
// The file holds the holder's process id, for the second copy's message.
// Main thread, before anything else of the program starts.
#include <filesystem>
#include <string>

namespace plugin {

class InstanceLock {
public:
    static constexpr const char* kFileName = "orlune-fx.lock";

    enum class Result {
        Acquired,
        HeldByAnother,
        Unavailable, // no folder or file for it: the program runs unguarded
    };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Creates the folder when missing; holderPid receives the running copy's
    // process id when another holds the lock (0 when it cannot be read).
    Result Acquire(const std::filesystem::path& folder, long& holderPid);

private:
    int mFd = -1;
};

} // namespace plugin
