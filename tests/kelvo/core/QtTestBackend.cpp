// The platform's loop tests, built again here, run against the program's Qt
// backend inside a Qt application, beside the standalone backend.
#include "kelvo/GuiTestApp.h"
#include "kelvo/core/QtLoopBackend.h"
#include "platform/loop/LoopTestSupport.h"

std::vector<vxtest::TestBackend> vxtest::TestBackends()
{
    return {
        {"Qt",
         [] {
             vxtest::GuiApp();
             return std::unique_ptr<vx::LoopBackend>(std::make_unique<vx::host::TQtLoopBackend>());
         }},
        {"Standalone", [] { return std::unique_ptr<vx::LoopBackend>(std::make_unique<vx::StandaloneBackend>()); }},
    };
}
