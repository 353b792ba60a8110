// The software screen of the mi tests, compiled into this binary as the
// reference the device drawing is compared with.
#include "tests/mi/software_drawable_fixture.cpp"
