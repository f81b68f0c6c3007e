// Arms a StackWatchdog around every test of the executable, with the limit
// that CTest gives in ORL_STACK_WATCHDOG_SECONDS (tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tests/support/StackWatchdog.h"

namespace orl::test {
namespace {

class StackWatchdogListener final : public testing::EmptyTestEventListener {
public:
    explicit StackWatchdogListener(std::chrono::seconds limit) : mWatchdog(limit) {}

    void OnTestStart(const testing::TestInfo& test) override
    {
        mWatchdog.arm(std::string(test.test_suite_name()) + "." + test.name());
    }
    void OnTestEnd(const testing::TestInfo& /*test*/) override { mWatchdog.disarm(); }

private:
    StackWatchdog mWatchdog;
};

// Tests register themselves with GoogleTest while the program starts; so
// does the listener. GoogleTest owns and deletes it.
bool appendListener()
{
    const char* text = std::getenv("ORL_STACK_WATCHDOG_SECONDS");
    const long seconds = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    if (seconds <= 0)
        return false;
    testing::UnitTest::GetInstance()->listeners().Append(new StackWatchdogListener(std::chrono::seconds(seconds)));
    return true;
}

const bool kListening = appendListener();

} // namespace
} // namespace orl::test
