// The tests' own sound server (the harness's, started by the `pulse`
// fixture): points PULSE_SERVER at it, as its pulse.env says, so the sound
// routines of this process use it and nothing else.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace vxtest {

inline void UseHarnessSoundServer()
{
    const char* harness = std::getenv("KELVO_PULSE_HARNESS");
    ASSERT_NE(harness, nullptr) << "run through ctest: the pulse fixture starts the server";
    std::ifstream env(std::string(harness) + "/pulse.env");
    for (std::string line; std::getline(env, line);)
        if (line.rfind("PULSE_SERVER=", 0) == 0)
            setenv("PULSE_SERVER", line.substr(13).c_str(), 1);
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr);
}

} // namespace vxtest
