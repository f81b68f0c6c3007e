// The hardware tests' private JACK server and log reader, for the
// instrument's direct-port tests.
#include "tests/hardware/JackServer.cpp"
#include "tests/hardware/LogCapture.cpp"

namespace {

// Before any test of this process logs: its log goes to a private folder, so
// that test processes running side by side never rotate the file a log
// capture reads (the first instrument would otherwise open the shared one).
[[maybe_unused]] const bool kPrivateLogFolder = (orl::test::privateTestFolder(), true);

} // namespace
