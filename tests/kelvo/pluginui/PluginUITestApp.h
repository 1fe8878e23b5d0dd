// The program's application object for the plugin UI tests (events reach the
// wrappers from its notify), made on first use and kept to the end.
#pragma once

#include "kelvo/crash/ReportingApplication.h"

namespace vxtest {

inline vx::host::TVxApplication& PluginUIApp()
{
    static int argc = 1;
    static char name[] = "pluginui_test";
    static char* argv[] = {name, nullptr};
    static auto* app = new vx::host::TVxApplication(argc, argv);
    return *app;
}

} // namespace vxtest
