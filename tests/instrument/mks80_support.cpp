// The hardware tests' simulated MKS-80, for the instrument's link tests.
#include "tests/hardware/SimulatedMks80.cpp"
