// The hardware tests' private JACK server and log reader, for the
// instrument's direct-port tests.
#include "tests/hardware/JackServer.cpp"
#include "tests/hardware/LogCapture.cpp"
