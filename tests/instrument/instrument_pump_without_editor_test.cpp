// The shipped instrument with no editor open: its main-thread pump sends the
// meters to the page on every tick, and none of it may be kept.
#include <malloc.h>

#include <cstddef>

#include "platform/HeadlessWebView.h"
#include "platform/MainThreadTimer.h"
#include "tests/instrument/InstrumentFixture.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' own allocator keeps the count (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Bytes the process holds on the heap now.
std::size_t LiveHeapBytes()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

TEST(PumpWithoutEditor, TicksKeepNothingInTheShippedWebView)
{
    orl::test::TempHome home;
    orl::platform::ManualClock clock; // no timer of its own: this test runs the pump
    plugin::SetWebViewImplFactory(nullptr); // what a host gets
    orl::test::PlugPtr plug = orl::test::MakeOrlune();
    plugin::SetWebViewImplFactory(&plugin::HeadlessWebView::Make);
    plug->SetSampleRate(48000.0);
    plug->OnReset();

    for (int tick = 0; tick < 100; ++tick) plug->OnIdle(); // whatever is made once
    const std::size_t before = LiveHeapBytes();
    // Ten minutes of 20 ms ticks: the headless double kept about 6 MB for this.
    for (int tick = 0; tick < 30000; ++tick) plug->OnIdle();
    const std::size_t after = LiveHeapBytes();
    EXPECT_LT(after, before + 64 * 1024) << "grew from " << before << " to " << after << " bytes";
}

} // namespace
