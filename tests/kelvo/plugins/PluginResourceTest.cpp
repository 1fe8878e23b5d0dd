// The resource a plugin receives: folders, its store, the shared objects and
// the command to open a chat.
#include "PluginFixture.h"

#include "VxCommon/VxEventDispatch.h"
#include "VxCommon/VxServiceManager.h"
#include "kelvo/plugins/FrameFunction.h"

using namespace vx;
using namespace vx::host;

// Checks the resource object that a plugin is given, using a fixture that builds a new resource
// for test class 1 for each test. The tests read folders by kind, compare the configuration store
// and the shared objects by identity, and send the open-chat command through the frame function.
// That function, the stores and the chat router live outside the resource, so a test that changes
// one of them affects code that runs after it unless it puts things back.
class PluginResourceTest : public vxtest::PluginFixture {
protected:
    ComPtr<TVxPluginResource> resource = MakeCom<TVxPluginResource>(Utf8ToWide(vxtest::TestPluginClass(1).ToString()));
};

TEST_F(PluginResourceTest, PathInfoOfEveryKind)
{
    const std::string program = vx::host::FolderText(programFolder);
    const std::string data = vx::host::FolderText(dataFolder);
    // Kinds 0 and 10 must succeed with an empty path instead of an error. Skins answers the
    // program folder itself, and Sounds a file instead of a folder.
    const std::pair<int, std::string> kinds[] = {
        {0, ""},
        {VxptMain, program},
        {VxptConfigData, data + "ConfigData/"},
        {VxptImages, program + "Images/"},
        {VxptLangage, program + "locale/"},
        {VxptPlugins, program + "Plugins/"},
        {VxptSkins, program},
        {VxptSounds, program + "Sounds/TestSnd.wav"},
        {VxptTemp, data + "Temp/"},
        {VxptThemes, program + "Themes/"},
        {10, ""},
    };
    for (const auto& [kind, expected] : kinds) {
        // The stale text proves that the call writes its out parameter even when the answer is
        // empty, as for kinds 0 and 10.
        WideString path = u"stale";
        ASSERT_EQ(resource->Get_PathInfo(static_cast<TVxPathType>(kind), &path), S_OK);
        EXPECT_EQ(WideToUtf8(path), expected) << kind;
    }
}

TEST_F(PluginResourceTest, OneStorePerClassIdAndNoneWithoutOne)
{
    // Built from the class id that the first resource reports, so both ask for a store under the
    // same key and must get one object.
    auto second = MakeCom<TVxPluginResource>(resource->PluginClassID());
    ComPtr<IVxConfigData> a;
    ComPtr<IVxConfigData> b;
    ASSERT_EQ(resource->Get_ConfigData(a.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(second->Get_ConfigData(b.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(a);
    EXPECT_TRUE(SameObject(a.Get(), b.Get()));

    ComPtr<IVxConfigData> none;
    // An empty class id is a success without a store, while a malformed one is an error. Both
    // leave the pointer null, so S_OK alone does not promise a store.
    ASSERT_EQ(MakeCom<TVxPluginResource>(u"")->Get_ConfigData(none.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(none);
    EXPECT_TRUE(Failed(MakeCom<TVxPluginResource>(u"{not a class}")->Get_ConfigData(none.ReleaseAndGetAddressOf())));
    EXPECT_FALSE(none);
    // Once the stores are freed, a resource does not bring its store back: the same request now
    // succeeds with null.
    FreeGlobalConfigData();
    ASSERT_EQ(resource->Get_ConfigData(none.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(none);
}

TEST_F(PluginResourceTest, SharedObjectsOfTheProgram)
{
    ComPtr<IVxEventDispatch> bus;
    ComPtr<IVxServiceManager> registry;
    ComPtr<IVxFrameFunction> functions;
    ASSERT_EQ(resource->Get_EventDispatch(bus.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(resource->Get_ServiceManager(registry.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(resource->Get_FrameFunction(functions.ReleaseAndGetAddressOf()), S_OK);
    // The plugin must get the program's own instances; with a bus or registry of its own it would
    // be cut off from the rest of the program.
    EXPECT_TRUE(SameObject(bus.Get(), EventDispatchObject()));
    EXPECT_TRUE(SameObject(registry.Get(), ServiceManagerObject()));
    EXPECT_TRUE(SameObject(functions.Get(), GetFrameFunction()));
    EXPECT_EQ(functions->ShowNotifyMessage(u"a", u"b", 1), S_OK);
}

TEST_F(PluginResourceTest, ExecuteOpensAChatOnlyForAText)
{
    IVxFrameFunction* functions = GetFrameFunction();
    // Without the chat router a text cannot be shown; a number is not looked at.
    EXPECT_TRUE(Failed(functions->Execute(VxctShowChatBox, Variant(u"bob@example.org"), Variant(u"hi"), nullptr)));
    EXPECT_EQ(functions->Execute(VxctShowChatBox, Variant(std::int32_t{5}), Variant(u"hi"), nullptr), S_OK);

    std::vector<std::pair<WideString, WideString>> opened;
    SetOpenChatWithText([&](const WideString& jid, const WideString& text) { opened.emplace_back(jid, text); });
    // Starts at 9 so that a write to the result would show; it is still 9 after three successful
    // commands.
    Variant out(std::int32_t{9});
    EXPECT_EQ(functions->Execute(VxctShowChatBox, Variant(u"bob@example.org"), Variant(u"hi"), &out), S_OK);
    // The number and the undefined command also answer S_OK but open nothing, so the result code
    // does not tell whether a chat was opened.
    EXPECT_EQ(functions->Execute(VxctShowChatBox, Variant(std::int32_t{5}), Variant(u"hi"), &out), S_OK);
    EXPECT_EQ(functions->Execute(VxctUndefine, Variant(u"bob@example.org"), Variant(u"hi"), &out), S_OK);
    // The router holds a reference to the local vector, so it must be cleared before the test
    // returns. The checks above use EXPECT, which lets a failed one still reach this line.
    SetOpenChatWithText({});
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], std::make_pair(WideString(u"bob@example.org"), WideString(u"hi")));
    EXPECT_EQ(out.ToInt32(), 9);
}
