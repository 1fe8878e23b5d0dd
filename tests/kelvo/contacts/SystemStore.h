// A deployed System.dat for the contact dialogs' tests, so that a test may
// change the deployment's keys of the running program. Main thread only.
#pragma once

#include "kelvo/core/ConfigData.h"
#include "kelvo/core/ConfigDataObject.h"
#include "kelvo/core/ConfigKeys.h"
#include "kelvo/core/Folders.h"

#include <gtest/gtest.h>

namespace vxtest {

// Writes System.dat holding option\addrosteronlyonce (its default) and makes
// the configuration again, which then reads it.
inline void DeploySystemStore()
{
    using namespace vx;
    using namespace vx::host;
    const ComPtr<IVxConfigData> store = OpenConfigData(SystemConfigFile, {});
    ASSERT_TRUE(store);
    ComPtr<IVxConfigData> node;
    ASSERT_EQ(store->GetChildItem(Variant(WideString(Con_Sys_AddRosterOnlyOnce.Key)), node.ReleaseAndGetAddressOf()),
              S_OK);
    ASSERT_EQ(node->Set_LongValue(1), S_OK);
    ASSERT_EQ(store->Save(), S_OK);
    FreeGlobalConfigData();
    CreateGlobalConfigData();
    ASSERT_TRUE(GlobalConfigData()->GetSystemConfig());
}

} // namespace vxtest
