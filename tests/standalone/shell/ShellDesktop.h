#pragma once
// The desktop the shell's tests share: one private X server for the whole
// test program, with GTK started on it (GTK starts once per process and
// keeps its display), and the GTK loop run until a condition holds.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tests/editor/ui/XTestSupport.h"

namespace orl::test {

class ShellDesktop {
public:
    // Why there is no desktop; empty when there is one.
    static const std::string& Problem()
    {
        static ShellDesktop desktop;
        return desktop.mProblem;
    }

private:
    ShellDesktop()
    {
        mProblem = mDisplay.Problem();
        if (!mProblem.empty())
            return;
        gdk_set_allowed_backends("x11");
        gtk_disable_setlocale();
        if (!gtk_init_check(nullptr, nullptr))
            mProblem = "GTK cannot open " + mDisplay.Name();
    }

    XvfbDisplay mDisplay;
    std::string mProblem;
};

// Runs the GTK loop until done() or timeoutMs; the result of done().
inline bool RunGtkUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        while (gtk_events_pending())
            gtk_main_iteration_do(FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Lets GTK handle what is pending (a resize, a map) for a moment.
inline void SettleGtk(int ms = 200)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    RunGtkUntil([&] { return std::chrono::steady_clock::now() > end; }, ms + 1000);
}

} // namespace orl::test

#define ORL_REQUIRE_DESKTOP()                                                                                          \
    do {                                                                                                               \
        if (!orl::test::ShellDesktop::Problem().empty())                                                               \
            GTEST_SKIP() << orl::test::ShellDesktop::Problem();                                                        \
    } while (false)
