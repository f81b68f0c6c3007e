// Test output reaches CTest's log a line at a time. Into a pipe stdout is
// otherwise written in blocks, and a test process that ends abruptly (killed at
// its time limit, a sanitizer report, std::terminate) would take the failures
// it had already printed down with it.
#include <cstdio>

namespace {
const bool kLineBuffered = std::setvbuf(stdout, nullptr, _IOLBF, 0) == 0;
} // namespace
