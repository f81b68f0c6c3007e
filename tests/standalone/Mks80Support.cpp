// The hardware tests' simulated MKS-80, alone and as a JACK client, and the
// unit whose client is active late, for the effects build's MKS-80
// actions.
#include "tests/hardware/SimulatedMks80.cpp"
#include "tests/hardware/JackMks80.cpp"
#include "tests/hardware/LateJackUnit.cpp"
