// The main window's four parts as plugins find them through the UI service,
// with the plugin UI test plugin loaded by the window's own plugin manager,
// and what a plugin that holds them meets once the window is gone.
#include "MainFixture.h"

#include "Components/VxComponent/VxPageControl.h"
#include "kelvo/base/Form.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/uri/UriCommands.h"
#include "kelvo/pluginui/UITestProbe.h"
#include "kelvo/pluginui/VxMainFrameService.h"
#include "kelvo/pluginui/VxUIService.h"
#include "kelvo/pluginui/VxVCLComFactory.h"
#include "kelvo/pluginui/VxVCLControls.h"
#include "kelvo/pluginuiintf/VxVCLPageLibrary.h"
#include "kelvo/pluginuiintf/VxVCLToolLibrary.h"
#include "platform/disp/Dispatch.h"

#include <QApplication>
#include <QPointer>
#include <QToolBar>

#include <cctype>

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::host;

namespace {

class MainUIObjectsTest : public vxtest::MainFixture {
protected:
    void SetUp() override
    {
        MainFixture::SetUp();
        vxtest::PlaceModule(vxtest::BinDir() / "testplugins" / "pluginui_testplugin.so",
                            programFolder / "Plugins" / "PluginUITest.so");
        MakeForm();
        ASSERT_TRUE(MainFrameService());
        const ComPtr<IVxMainFrame> frame(static_cast<IVxMainFrame*>(MainFrameService()));
        OleCheck(frame->Get_UIService(ui.ReleaseAndGetAddressOf()));
        ComPtr<IVxVCLBaseObject> found;
        OleCheck(ui->QueryUIObject(vxtest::kProbeID, found.ReleaseAndGetAddressOf()));
        probe = found.As<vxtest::IVxUITestProbe>();
        ASSERT_TRUE(probe) << "the test plugin did not file its probe";
    }
    void TearDown() override
    {
        probe.Reset();
        ui.Reset();
        MainFixture::TearDown();
    }

    ComPtr<IVxVCLBaseObject> Query(const WideString& id)
    {
        ComPtr<IVxVCLBaseObject> found;
        EXPECT_EQ(ui->QueryUIObject(id, found.ReleaseAndGetAddressOf()), S_OK);
        return found;
    }
    // A property of the part filed under id, read by the plugin by name.
    Variant Read(const WideString& id, const WideString& member)
    {
        Variant result;
        OleCheck(probe->CallByName(id, member, DISPATCH_PROPERTYGET, {}, &result));
        return result;
    }

    ComPtr<IVxUIService> ui;
    ComPtr<vxtest::IVxUITestProbe> probe;
};

struct TPart {
    const char16_t* id;
    const char16_t* description;
    const char16_t* name;
};
constexpr TPart kParts[] = {
    {u"/object/ui/mainform", u"main form", u"frmMain"},
    {u"/object/ui/mainform/pagecontrol", u"main page control", u"pgcMain"},
    {u"/object/ui/mainform/toolbar", u"main toolbar", u"tlbMain"},
    {u"/object/ui/mainform/roster/pagecontrol", u"main roster page control", u"pgcRoster"},
};

TEST_F(MainUIObjectsTest, PluginsFindTheFourPartsByTheirPaths)
{
    for (const TPart& part : kParts) {
        SCOPED_TRACE(WideToUtf8(part.id));
        const ComPtr<IVxVCLBaseObject> found = Query(part.id);
        ASSERT_TRUE(found);
        WideString description;
        OleCheck(found->Get_Description(&description));
        EXPECT_EQ(description, part.description);
        EXPECT_EQ(Read(part.id, u"Name").ToString(), part.name);
        // Paths compare with their letter case.
        WideString upper = part.id;
        for (char16_t& c : upper)
            c = static_cast<char16_t>(std::toupper(c));
        EXPECT_FALSE(Query(upper));
    }
    // The page controls and the tool bar are the wrappers of their kinds.
    EXPECT_TRUE(Query(u"/object/ui/mainform/pagecontrol").As<IVxVCLPageControl>());
    EXPECT_TRUE(Query(u"/object/ui/mainform/roster/pagecontrol").As<IVxVCLPageControl>());
    EXPECT_TRUE(Query(u"/object/ui/mainform/toolbar").As<IVxVCLToolBar>());
    // The contact area's three pages, their tabs hidden; the message panel's one page.
    EXPECT_EQ(Read(u"/object/ui/mainform/roster/pagecontrol", u"TabSheetCount").ToInt32(), 3);
    EXPECT_EQ(Read(u"/object/ui/mainform/pagecontrol", u"TabSheetCount").ToInt32(), 1);
    // The tool bar's pictures are the skin's 16-pixel list.
    const ComPtr<IUnknown> images = Read(u"/object/ui/mainform/toolbar", u"Images").ToUnknown();
    ASSERT_TRUE(images);
    EXPECT_EQ(QueryAs<IVxVCLImageList>(images.Get()), WrapperOf<IVxVCLImageList>(&skin->iml16Size));
    // A registered path stays taken.
    const ComPtr<IVxVCLBaseObject> toolbar = Query(u"/object/ui/mainform/toolbar");
    EXPECT_EQ(ui->RegisterUIObject(toolbar.Get()), VX_E_UIOBJECT_EXISTS);
}

// The window goes while a plugin holds the service and every part: the main
// form leaves the directory, the other three stay and fail every member.
TEST_F(MainUIObjectsTest, APluginHoldingThePartsOutlivesTheWindow)
{
    std::vector<ComPtr<IVxVCLBaseObject>> held;
    for (const TPart& part : kParts)
        held.push_back(Query(part.id));
    const ComPtr<IVxMainFrame> frame(static_cast<IVxMainFrame*>(MainFrameService()));
    probe.Reset();
    form.reset();
    EXPECT_EQ(MainFrameService(), nullptr);
    ComPtr<IVxUIService> still;
    ASSERT_EQ(frame->Get_UIService(still.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IVxVCLBaseObject> found;
    EXPECT_EQ(still->QueryUIObject(kParts[0].id, found.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(found);
    for (std::size_t i = 0; i < held.size(); ++i) {
        SCOPED_TRACE(WideToUtf8(kParts[i].id));
        if (i > 0) {
            EXPECT_EQ(still->QueryUIObject(kParts[i].id, found.ReleaseAndGetAddressOf()), S_OK);
            EXPECT_EQ(found, held[i]);
        }
        Variant result;
        EXPECT_EQ(DispatchCallByName(held[i].Get(), u"Name", {}, &result), VX_E_VCLOBJECT_DESTROYED);
        WideString id;
        EXPECT_EQ(held[i]->Get_ID(&id), S_OK);
        EXPECT_EQ(id, kParts[i].id);
    }
}

// A plugin's own window takes the program's skin; a handle of no window
// of the program changes nothing.
TEST_F(MainUIObjectsTest, SkinGivesAPluginsWindowTheProgramsSkin)
{
    QWidget own;
    const WId id = own.winId();
    EXPECT_EQ(ui->Skin(static_cast<std::int64_t>(id)), S_OK);
    EXPECT_EQ(own.styleSheet(), skin->SkinStyleSheet());
    EXPECT_EQ(ui->Skin(0x7FFFFFF0), S_OK);
}

// NewForm: a hidden form of the program's form base for each call, freed
// when the UI service goes; the plugin's wrapper then fails.
TEST_F(MainUIObjectsTest, NewFormGivesAHiddenFormFreedWithTheService)
{
    ComPtr<IVxVCLForm> first, second;
    ASSERT_EQ(ui->NewForm(first.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(ui->NewForm(second.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    QPointer<QWidget> made;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (WrapperOf<IVxVCLForm>(window) == first)
            made = window;
    ASSERT_TRUE(made);
    EXPECT_TRUE(dynamic_cast<TVxForm*>(made.data()));
    EXPECT_FALSE(made->isVisible());
    Variant visible;
    EXPECT_EQ(DispatchCallByName(first.Get(), u"Visible", {}, &visible), S_OK);
    EXPECT_FALSE(visible.ToBool());
    probe.Reset();
    form.reset();
    ui.Reset();
    EXPECT_TRUE(made.isNull());
    EXPECT_EQ(DispatchCallByName(first.Get(), u"Visible", {}, &visible), VX_E_VCLOBJECT_DESTROYED);
}

// A plugin's hook on "/event/main/lasturi/changed" reads the command the
// window accepted through the service, the password left out.
TEST_F(MainUIObjectsTest, AHookReadsTheLastCommandURI)
{
    const ComPtr<IVxMainFrame> frame(static_cast<IVxMainFrame*>(MainFrameService()));
    WideString parts[5] = {u"x", u"x", u"x", u"x", u"x"};
    ASSERT_EQ(frame->LastURI(&parts[0], &parts[1], &parts[2], &parts[3], &parts[4]), S_OK);
    for (const WideString& part : parts)
        EXPECT_EQ(part, u"");
    std::vector<vxtest::TFired> journal;
    std::vector<WideString> seen;
    const auto sink = MakeCom<vxtest::TEventSink>(u"uri", &journal, [&](const Variant&, const Variant&, Variant*) {
        WideString p[5];
        OleCheck(frame->LastURI(&p[0], &p[1], &p[2], &p[3], &p[4]));
        seen.assign(std::begin(p), std::end(p));
    });
    const std::int32_t hook = HookEvent(kLastURIChangedEvent, sink.Get());
    // Logged out, without an authority: the chat waits for the next login.
    EXPECT_TRUE(ExecuteURICommand(u"kelvo:bob@kelvo.test?message;pass=secret&a=1"));
    UnHookEvent(hook);
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(seen, (std::vector<WideString>{u"kelvo", u"", u"bob@kelvo.test", u"message", u"a=1"}));
    ClearPendingURI();
}

} // namespace
