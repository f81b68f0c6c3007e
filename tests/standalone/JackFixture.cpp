// The private JACK server of the hardware tests serves these tests too: the same
// server start, the same turns through the shared lock file.
#include "tests/hardware/JackServer.cpp"
#include "tests/hardware/LogCapture.cpp"
