// The platform's loop tests, built again here, run against the program's Qt
// backend inside a Qt application.
#include "kelvo/GuiTestApp.h"
#include "kelvo/core/QtLoopBackend.h"
#include "platform/loop/LoopTestSupport.h"

std::unique_ptr<vx::LoopBackend> vxtest::MakeTestBackend()
{
    vxtest::GuiApp();
    return std::make_unique<vx::host::TQtLoopBackend>();
}
