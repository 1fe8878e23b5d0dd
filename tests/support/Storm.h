// The storm mode of the gui and integration suites (tests/support/Storm.cpp).
// Main thread, before the Qt application is made.
#pragma once

namespace vxtest {

// Arms the storm for the suite (the program's name): false where this build
// cannot name the places it storms (no sanitizer symbolizer). Weak, so the
// test main links without it: only the gui and integration suites carry it.
bool ArmStorm(const char* suite) __attribute__((weak));

} // namespace vxtest
