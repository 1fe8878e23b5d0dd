// Pins the table-of-methods slot of every member of the plugin contract: the
// deliverables are built apart and call each other only through these slots.
#include "VxCommon/VxSDK.h"

#include "support/VtableSlot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vx;

namespace {

// The members of one interface in slot order, after IDispatch's seven.
struct Pinned {
    // Printed only when a check fails. SLOTS makes it from the same token that selects the type,
    // so the message cannot name another interface.
    const char* interfaceName;
    // The position in this vector is the expectation itself: entry i must hold 7 + i. Reordering
    // entries therefore changes what the test demands, not only how it reads.
    std::vector<std::ptrdiff_t> slots;
};

// Variadic because the slot list carries its own commas. SLOTS(IVxQuerySelf, S(IVxQuerySelf,
// GetSelfObject)) becomes a Pinned with the name "IVxQuerySelf" and a vector of one slot.
#define SLOTS(I, ...) Pinned{#I, {__VA_ARGS__}}
// Takes the member by address, so a member that is renamed or removed stops the build instead of
// failing at run time.
#define S(I, m) vxtest::SlotOf(&I::m)

} // namespace

// Checks the base interfaces first, then each listed interface against consecutive numbers. A
// virtual inserted between Load and UnLoad of IVxPlugin would move UnLoad from 8 to 9 and
// Get_PluginInfo from 9 to 10, and both would be reported. A member appended after the last listed
// one moves nothing and goes unnoticed until it is added to the list.
TEST(ContractAbi, MembersKeepTheirSlots)
{
    // IUnknown takes slots 0 to 2 and IDispatch 3 to 6, which is where the 7 in the loop below
    // comes from. Another virtual function declared ahead of these, a destructor included, would
    // shift every interface built on them.
    EXPECT_EQ(S(IUnknown, QueryInterface), 0);
    EXPECT_EQ(S(IUnknown, AddRef), 1);
    EXPECT_EQ(S(IUnknown, Release), 2);
    EXPECT_EQ(S(IDispatch, GetTypeInfoCount), 3);
    EXPECT_EQ(S(IDispatch, GetTypeInfo), 4);
    EXPECT_EQ(S(IDispatch, GetIDsOfNames), 5);
    EXPECT_EQ(S(IDispatch, Invoke), 6);

    // Each row must follow the order of declaration in the interface, with getters and setters as
    // separate entries. The last of the fourteen IVxConfigData members, Save, is thus expected in
    // slot 7 + 13 = 20. An interface without a row here is not checked.
    const Pinned pinned[] = {
        SLOTS(IVxPlugin, S(IVxPlugin, Load), S(IVxPlugin, UnLoad), S(IVxPlugin, Get_PluginInfo)),
        SLOTS(IVxPluginResource, S(IVxPluginResource, Get_EventDispatch), S(IVxPluginResource, Get_ServiceManager),
              S(IVxPluginResource, Get_ConfigData), S(IVxPluginResource, Get_FrameFunction),
              S(IVxPluginResource, Get_PathInfo)),
        SLOTS(IVxEventDispatch, S(IVxEventDispatch, RegisterEvent), S(IVxEventDispatch, RemoveEvent),
              S(IVxEventDispatch, FireEvent), S(IVxEventDispatch, HookEvent), S(IVxEventDispatch, UnHookEvent)),
        SLOTS(IVxEventCallBack, S(IVxEventCallBack, OnEvent)),
        SLOTS(IVxServiceManager, S(IVxServiceManager, RegisterService), S(IVxServiceManager, RemoveService),
              S(IVxServiceManager, EnumServices), S(IVxServiceManager, Get_DefaultService)),
        SLOTS(IVxServiceSet, S(IVxServiceSet, GetServiceByID), S(IVxServiceSet, Get_Count),
              S(IVxServiceSet, Get_Items), S(IVxServiceSet, Get_DefaultService)),
        SLOTS(IVxService, S(IVxService, Get_ID), S(IVxService, Get_Name), S(IVxService, Get_Description)),
        SLOTS(IVxFrameFunction, S(IVxFrameFunction, Execute), S(IVxFrameFunction, ShowMessageBox),
              S(IVxFrameFunction, ShowNotifyMessage)),
        SLOTS(IVxConfigData, S(IVxConfigData, Get_Name), S(IVxConfigData, Set_Name), S(IVxConfigData, Get_Explain),
              S(IVxConfigData, Set_Explain), S(IVxConfigData, Get_StringValue), S(IVxConfigData, Set_StringValue),
              S(IVxConfigData, Get_LongValue), S(IVxConfigData, Set_LongValue), S(IVxConfigData, Get_DoubleValue),
              S(IVxConfigData, Set_DoubleValue), S(IVxConfigData, Get_ChildItems),
              S(IVxConfigData, RemoveChildItem), S(IVxConfigData, GetChildItem), S(IVxConfigData, Save)),
        SLOTS(IVxWideStringList, S(IVxWideStringList, Add), S(IVxWideStringList, Insert),
              S(IVxWideStringList, Delete), S(IVxWideStringList, IndexOf), S(IVxWideStringList, Clear),
              S(IVxWideStringList, Copy), S(IVxWideStringList, Clone), S(IVxWideStringList, SaveToFile),
              S(IVxWideStringList, LoadFromFile), S(IVxWideStringList, Get_Strings),
              S(IVxWideStringList, Set_Strings), S(IVxWideStringList, Get_Count),
              S(IVxWideStringList, Get_Delimiter), S(IVxWideStringList, Set_Delimiter),
              S(IVxWideStringList, Get_DelimitedText), S(IVxWideStringList, Set_DelimitedText),
              S(IVxWideStringList, Get_Names), S(IVxWideStringList, Get_Values), S(IVxWideStringList, Get_Default),
              S(IVxWideStringList, Get_DefaultIndex), S(IVxWideStringList, Set_DefaultIndex),
              S(IVxWideStringList, Get_Progress)),
        SLOTS(IVxInterfaceSet, S(IVxInterfaceSet, Add), S(IVxInterfaceSet, Insert), S(IVxInterfaceSet, Delete),
              S(IVxInterfaceSet, Clear), S(IVxInterfaceSet, Get_Count), S(IVxInterfaceSet, Get_Items)),
        SLOTS(IVxStream, S(IVxStream, Clear), S(IVxStream, Seek), S(IVxStream, Read), S(IVxStream, Write),
              S(IVxStream, Clone), S(IVxStream, Copy), S(IVxStream, SaveToFile), S(IVxStream, LoadFromFile),
              S(IVxStream, Get_Size), S(IVxStream, Set_Size), S(IVxStream, Get_Position),
              S(IVxStream, Set_Position)),
        SLOTS(IVxPicture, S(IVxPicture, Draw), S(IVxPicture, Get_Stream), S(IVxPicture, Get_PictureType),
              S(IVxPicture, Set_PictureType), S(IVxPicture, Get_Width), S(IVxPicture, Get_Height)),
        SLOTS(IVxAsynchronous, S(IVxAsynchronous, Start), S(IVxAsynchronous, Paush), S(IVxAsynchronous, Cancel),
              S(IVxAsynchronous, Get_Progress), S(IVxAsynchronous, Get_LastStatus),
              S(IVxAsynchronous, Get_LastError), S(IVxAsynchronous, Get_State), S(IVxAsynchronous, Get_Max),
              S(IVxAsynchronous, Get_Max32)),
        SLOTS(IVxEmbedWindow, S(IVxEmbedWindow, SetParentWindow), S(IVxEmbedWindow, Get_Left),
              S(IVxEmbedWindow, Set_Left), S(IVxEmbedWindow, Get_Top), S(IVxEmbedWindow, Set_Top),
              S(IVxEmbedWindow, Get_Width), S(IVxEmbedWindow, Set_Width), S(IVxEmbedWindow, Get_Height),
              S(IVxEmbedWindow, Set_Height), S(IVxEmbedWindow, Get_Hint), S(IVxEmbedWindow, Get_Visible),
              S(IVxEmbedWindow, Set_Visible), S(IVxEmbedWindow, Get_Enabled), S(IVxEmbedWindow, Set_Enabled),
              S(IVxEmbedWindow, Get_HWND)),
        SLOTS(IVxQuerySelf, S(IVxQuerySelf, GetSelfObject)),
    };
    // EXPECT_EQ rather than ASSERT_EQ lets one run list every displaced member. The message counts
    // from one: Get_Count of IVxServiceSet has i = 1, must be in slot 8 and is reported as member
    // 2. The cast keeps both sides of the comparison signed.
    for (const auto& p : pinned)
        for (size_t i = 0; i < p.slots.size(); ++i)
            EXPECT_EQ(p.slots[i], static_cast<std::ptrdiff_t>(7 + i)) << p.interfaceName << " member " << i + 1;
}
