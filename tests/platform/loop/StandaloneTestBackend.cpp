// The loop tests of the platform run against the standalone backend.
#include "LoopTestSupport.h"

std::vector<vxtest::TestBackend> vxtest::TestBackends()
{
    return {{"Standalone", [] { return std::make_unique<vx::StandaloneBackend>(); }}};
}
