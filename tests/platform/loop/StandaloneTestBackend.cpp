// The loop tests of the platform run against the standalone backend.
#include "LoopTestSupport.h"

std::unique_ptr<vx::LoopBackend> vxtest::MakeTestBackend() { return std::make_unique<vx::StandaloneBackend>(); }
