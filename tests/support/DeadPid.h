#pragma once
// A process id that no process has any more: a child that has exited and been
// reaped. For tests of what a killed writer leaves behind.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orl::test {

inline pid_t DeadPid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

} // namespace orl::test
