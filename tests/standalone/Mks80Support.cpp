// The hardware tests' simulated MKS-80, alone and as a JACK client, for the
// effects build's MKS-80 actions.
#include "tests/hardware/SimulatedMks80.cpp"
#include "tests/hardware/JackMks80.cpp"
