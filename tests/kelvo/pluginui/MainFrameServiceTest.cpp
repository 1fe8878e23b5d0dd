// The main-frame service as plugins meet it through the registry, its login
// handler and last command URI, and the UI service's directory of objects.
#include "kelvo/core/HostFixture.h"

#include "VxCommon/VxServiceManager.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/pluginui/VxMainFrameService.h"
#include "kelvo/pluginui/VxUIService.h"
#include "platform/disp/Dispatch.h"
#include "platform/loop/MessageLoop.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vx;
using namespace vx::host;

namespace {

// An object a plugin files under an ID of its choosing.
class FakeUIObject : public VxImplements<TVxDispatchObject, IVxVCLBaseObject> {
public:
    explicit FakeUIObject(WideString id) : Id(std::move(id)) {}
    HRESULT HookEvent(IDispatch*) override { return S_OK; }
    HRESULT UnHookEvent(IDispatch*) override { return S_OK; }
    // The comma expression copies the value out and then yields S_OK as the result; the other
    // accessors here work the same way.
    HRESULT Get_ID(WideString* r) override { return *r = Id, S_OK; }
    HRESULT Set_ID(const WideString& v) override { return Id = v, S_OK; }
    HRESULT Get_Description(WideString* r) override { return *r = Description, S_OK; }
    HRESULT Set_Description(const WideString& v) override { return Description = v, S_OK; }
    // Public so that a test can change an ID without going through Set_ID, as the directory test
    // does with the form.
    WideString Id, Description;
};

// An object whose ID, when asked, takes other objects out of the directory
// (as a plugin's own object may).
class RemovingUIObject : public FakeUIObject {
public:
    RemovingUIObject(WideString id, IVxUIService* ui) : FakeUIObject(std::move(id)), FUI(ui) {}
    HRESULT Get_ID(WideString* r) override
    {
        // The list is emptied before the first removal, because RemoveUIObject may ask this same
        // object for its ID again; the nested call then finds nothing to remove instead of
        // starting over. The vector moved out lives until the loop ends.
        for (const WideString& other : std::exchange(Remove, {}))
            FUI->RemoveUIObject(other);
        return FakeUIObject::Get_ID(r);
    }
    std::vector<WideString> Remove; // taken out at the next question

private:
    // Held without a reference, so the service has to outlive every question put to this object.
    // The test that uses it creates the service first, which makes it the last to be destroyed.
    IVxUIService* FUI;
};

// The tests use a handler only for its identity and its reference count; none of them calls a
// method on it.
class FakeUIHandler : public VxImplements<TVxDispatchObject, IVxMainUIHandler> {
public:
    HRESULT Login(WideString*, WideString*, WideString*) override { return E_NOTIMPL; }
    HRESULT CancelLogin() override { return S_OK; }
};

// Looks the service up by its path, as a plugin would. Null stands for a failed lookup as well as
// for one that succeeds without an object, so callers need only test the pointer.
ComPtr<IVxMainFrame> RegisteredMainFrame()
{
    ComPtr<IVxService> service;
    if (Failed(ServiceManagerObject()->Get_DefaultService(u"/SERVICE/ui/mainframe", service.ReleaseAndGetAddressOf())) ||
        !service)
        return nullptr;
    return service.As<IVxMainFrame>();
}

class MainFrameServiceTest : public vxtest::HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        // Comes after the base set-up and is undone before the base tear-down. The getter test
        // compares the service's SystemConfig with the one held by this global data.
        CreateGlobalConfigData();
    }
    void TearDown() override
    {
        FreeGlobalConfigData();
        HostFixture::TearDown();
    }
    // As a member it exists before SetUp runs and goes only after TearDown, so the whole of each
    // test has a message loop, though none names it.
    MessageLoop loop;
};

TEST_F(MainFrameServiceTest, PluginsFindTheServiceWhileTheRegistrationLasts)
{
    // Both pointers are declared outside the block so that they outlive the registration. What
    // ends with the registration can then be told apart from what lives on through a plugin's
    // reference.
    ComPtr<IVxMainFrame> kept;
    ComPtr<FakeUIObject> toolbar = MakeCom<FakeUIObject>(kUIObjectMainToolBar);
    {
        TVxMainFrameRegistration registration;
        EXPECT_EQ(MainFrameService(), registration.Service());
        kept = RegisteredMainFrame();
        ASSERT_TRUE(kept);
        // The cast gives the address of the IVxMainFrame part, which is what the kept pointer
        // holds and which may differ from the address of the whole object.
        EXPECT_EQ(static_cast<IVxMainFrame*>(registration.Service()), kept.Get());

        ComPtr<IVxUIService> ui;
        ASSERT_EQ(kept->Get_UIService(ui.ReleaseAndGetAddressOf()), S_OK);
        EXPECT_EQ(ui.Get(), static_cast<IVxUIService*>(registration.Service()->UIService()));
        // The temporary pointer gives up its reference at the end of this statement, so from then
        // on only a reference held by the directory can keep this form alive.
        EXPECT_EQ(ui->RegisterUIObject(MakeCom<FakeUIObject>(kUIObjectMainForm).Get()), S_OK);
        EXPECT_EQ(ui->RegisterUIObject(toolbar.Get()), S_OK);
    }
    // Gone from the registry and the global; the main form left the
    // directory, the other parts stay while a plugin keeps the service.
    EXPECT_FALSE(RegisteredMainFrame());
    EXPECT_EQ(MainFrameService(), nullptr);
    ComPtr<IVxUIService> ui;
    ASSERT_EQ(kept->Get_UIService(ui.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IVxVCLBaseObject> found;
    // An ID that is not filed is no error: the call answers S_OK with a null object, so the result
    // code alone does not tell whether anything was found.
    EXPECT_EQ(ui->QueryUIObject(kUIObjectMainForm, found.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(found);
    EXPECT_EQ(ui->QueryUIObject(kUIObjectMainToolBar, found.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(found.Get(), static_cast<IVxVCLBaseObject*>(toolbar.Get()));
}

TEST_F(MainFrameServiceTest, GettersAnswerTheSameObjectsEveryTime)
{
    TVxMainFrameRegistration registration;
    IVxMainFrame* frame = registration.Service();
    // Two pointers for each getter keep both answers alive together. With one reused pointer, a
    // newly made second object could happen to get the address of the released first one and pass
    // as the same.
    ComPtr<IVxMainLanguage> language1, language2;
    ComPtr<IVxConfigData> system1, system2;
    ComPtr<IVxUIService> ui1, ui2;
    EXPECT_EQ(frame->Get_Language(language1.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(frame->Get_Language(language2.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(frame->Get_SystemConfig(system1.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(frame->Get_SystemConfig(system2.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(frame->Get_UIService(ui1.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(frame->Get_UIService(ui2.ReleaseAndGetAddressOf()), S_OK);
    // Two nulls would also compare equal, so the equality checks below mean something only once
    // these are known to be set.
    EXPECT_TRUE(language1 && ui1);
    EXPECT_EQ(language1, language2);
    EXPECT_EQ(system1, system2);
    EXPECT_EQ(system1, GlobalConfigData()->GetSystemConfig());
    EXPECT_EQ(ui1, ui2);
    // Not part of the program yet: none, without an error.
    ComPtr<IVxCustomFaceDatabase> faces;
    EXPECT_EQ(frame->Get_CustomfaceDatabase(faces.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(faces);
    ComPtr<IVxChatWindowPanel> panels1, panels2;
    EXPECT_EQ(frame->Get_ChatWindowPanel(panels1.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(frame->Get_ChatWindowPanel(panels2.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_TRUE(panels1);
    EXPECT_EQ(panels1, panels2);
    // Late binding reaches the same members.
    const Variant viaName = DispatchInvokeByName(frame, u"UIService", {}, DISPATCH_PROPERTYGET);
    EXPECT_EQ(viaName.ToInterface<IVxUIService>(), ui1);
}

TEST_F(MainFrameServiceTest, EveryMemberAnswersANullOutPointerWithEPointer)
{
    TVxMainFrameRegistration registration;
    IVxMainFrame* frame = registration.Service();
    TVxMainFrameService* service = registration.Service();
    // All five parts are given text so that a partial write would show. If LastURI copied the
    // protocol before noticing a null params pointer, s[0] would hold "xmpp" and the check for
    // empty strings below would fail.
    service->SetLastURI(u"xmpp", u"a@kelvo.test", u"b@kelvo.test", u"message", u"body=hi");
    WideString s[5];
    const struct {
        const char* member;
        std::function<HRESULT()> call;
    } cases[] = {
        {"Language", [&] { return frame->Get_Language(nullptr); }},
        {"ChatWindowPanel", [&] { return frame->Get_ChatWindowPanel(nullptr); }},
        {"UIService", [&] { return frame->Get_UIService(nullptr); }},
        {"CustomfaceDatabase", [&] { return frame->Get_CustomfaceDatabase(nullptr); }},
        {"SystemConfig", [&] { return frame->Get_SystemConfig(nullptr); }},
        {"ID", [&] { return service->Get_ID(nullptr); }},
        {"Name", [&] { return service->Get_Name(nullptr); }},
        {"Description", [&] { return service->Get_Description(nullptr); }},
        {"LastURI protocol", [&] { return frame->LastURI(nullptr, &s[1], &s[2], &s[3], &s[4]); }},
        {"LastURI from", [&] { return frame->LastURI(&s[0], nullptr, &s[2], &s[3], &s[4]); }},
        {"LastURI to", [&] { return frame->LastURI(&s[0], &s[1], nullptr, &s[3], &s[4]); }},
        {"LastURI command", [&] { return frame->LastURI(&s[0], &s[1], &s[2], nullptr, &s[4]); }},
        {"LastURI params", [&] { return frame->LastURI(&s[0], &s[1], &s[2], &s[3], nullptr); }},
    };
    // The LastURI rows share the strings in s, each with the null in another position, so one
    // check after the loop covers them all.
    for (const auto& c : cases)
        EXPECT_EQ(c.call(), E_POINTER) << c.member;
    // Nothing was half written, and the service still answers.
    for (const WideString& part : s)
        EXPECT_TRUE(part.empty());
    ASSERT_EQ(frame->LastURI(&s[0], &s[1], &s[2], &s[3], &s[4]), S_OK);
    EXPECT_EQ(s[4], u"body=hi");
}

TEST_F(MainFrameServiceTest, TheLoginHandlerIsReplacedAndRemoved)
{
    TVxMainFrameRegistration registration;
    IVxMainFrame* frame = registration.Service();
    EXPECT_EQ(registration.Service()->UIHandler(), nullptr);
    const auto first = MakeCom<FakeUIHandler>();
    const auto second = MakeCom<FakeUIHandler>();
    EXPECT_EQ(frame->SetUIHandler(first.Get()), S_OK);
    EXPECT_EQ(frame->SetUIHandler(second.Get()), S_OK);
    EXPECT_EQ(registration.Service()->UIHandler(), static_cast<IVxMainUIHandler*>(second.Get()));
    // The one reference left is the test's own pointer, so replacing the handler has released
    // whatever the service held on the first.
    EXPECT_EQ(first->RefCount(), 1);
    // Null is a valid argument here and removes the current handler; the count checked below shows
    // that no reference to it stays behind.
    EXPECT_EQ(frame->SetUIHandler(nullptr), S_OK);
    EXPECT_EQ(registration.Service()->UIHandler(), nullptr);
    EXPECT_EQ(second->RefCount(), 1);
}

TEST_F(MainFrameServiceTest, ANewCommandURIIsStoredThenAnnounced)
{
    TVxMainFrameRegistration registration;
    TVxMainFrameService* service = registration.Service();
    // Filled with "x" so that the empty strings expected before any URI is set prove that each
    // part was really written.
    WideString parts[5] = {u"x", u"x", u"x", u"x", u"x"};
    ASSERT_EQ(service->LastURI(&parts[0], &parts[1], &parts[2], &parts[3], &parts[4]), S_OK);
    for (const auto& part : parts)
        EXPECT_EQ(part, u"");

    // A hook reads the new values through the interface while it runs.
    std::vector<vxtest::TFired> journal;
    WideString seenCommand;
    // The callback captures local variables by reference, so the hook must be removed before they
    // go out of scope.
    const auto sink = MakeCom<vxtest::TEventSink>(u"uri", &journal, [&](const Variant&, const Variant&, Variant*) {
        WideString p, f, t, c, a;
        OleCheck(service->LastURI(&p, &f, &t, &c, &a));
        seenCommand = c;
    });
    const std::int32_t hook = HookEvent(kLastURIChangedEvent, sink.Get());
    service->SetLastURI(u"kelvo", u"me@kelvo.local", u"bob@kelvo.local", u"chat", u"a=1");
    EXPECT_EQ(journal.size(), 1u);
    // Shows the order of storing and announcing: had the event fired first, the hook would have
    // read the command as still empty instead of "chat".
    EXPECT_EQ(seenCommand, u"chat");
    ASSERT_EQ(service->LastURI(&parts[0], &parts[1], &parts[2], &parts[3], &parts[4]), S_OK);
    EXPECT_EQ(parts[0], u"kelvo");
    EXPECT_EQ(parts[2], u"bob@kelvo.local");
    EXPECT_EQ(parts[4], u"a=1");
    UnHookEvent(hook);

    // A failing announcement fails the call; the URI stays stored.
    const auto bad = MakeCom<vxtest::TEventSink>(u"bad", &journal, [](const Variant&, const Variant&, Variant*) {
        throw Exception("hook failed");
    });
    const std::int32_t badHook = HookEvent(kLastURIChangedEvent, bad.Get());
    // The exception thrown in the hook comes out of SetLastURI itself. The new recipient is
    // readable afterwards because it was stored before the event fired.
    EXPECT_THROW(service->SetLastURI(u"xmpp", u"", u"eve@kelvo.local", u"", u""), Exception);
    EXPECT_EQ(service->LastURIParts().To, u"eve@kelvo.local");
    UnHookEvent(badHook);
}

TEST_F(MainFrameServiceTest, TheDirectoryFilesObjectsByTheirCurrentID)
{
    const auto ui = MakeCom<TVxUIService>();
    const auto form = MakeCom<FakeUIObject>(kUIObjectMainForm);
    ASSERT_EQ(ui->RegisterUIObject(form.Get()), S_OK);

    ComPtr<IVxVCLBaseObject> found;
    // The path is spelled out here while the form was filed under the constant, so this also pins
    // the constant's exact text, which plugins may write by hand.
    EXPECT_EQ(ui->QueryUIObject(u"/object/ui/mainform", found.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(found.Get(), static_cast<IVxVCLBaseObject*>(form.Get()));
    EXPECT_EQ(ui->QueryUIObject(u"/OBJECT/UI/MAINFORM", found.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(found); // IDs compare case-sensitively

    EXPECT_EQ(ui->RegisterUIObject(MakeCom<FakeUIObject>(u"").Get()), VX_E_UIOBJECT_NOID);
    // Filing the same object twice and filing another object under a taken ID are refused with the
    // same code, and neither changes the count.
    EXPECT_EQ(ui->RegisterUIObject(form.Get()), VX_E_UIOBJECT_EXISTS);
    EXPECT_EQ(ui->RegisterUIObject(MakeCom<FakeUIObject>(kUIObjectMainForm).Get()), VX_E_UIOBJECT_EXISTS);
    EXPECT_EQ(ui->Count(), 1);

    EXPECT_EQ(ui->RemoveUIObject(u"/object/ui/nothing"), S_OK);
    EXPECT_EQ(ui->Count(), 1);

    // An ID changed after registration is found under the new one; when two
    // come to share an ID, the earlier wins.
    const auto plugin = MakeCom<FakeUIObject>(u"/object/plugin/panel");
    ASSERT_EQ(ui->RegisterUIObject(plugin.Get()), S_OK);
    // Written straight into the field, so the directory gets no notice of it. The query below can
    // succeed only if the directory asks its objects for their IDs at the time of the search.
    form->Id = u"/object/plugin/panel";
    EXPECT_EQ(ui->QueryUIObject(u"/object/plugin/panel", found.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(found.Get(), static_cast<IVxVCLBaseObject*>(form.Get()));
    // Two objects now answer to this ID and only the earlier one, the form, is taken out; the next
    // query therefore finds the plugin's object.
    EXPECT_EQ(ui->RemoveUIObject(u"/object/plugin/panel"), S_OK);
    EXPECT_EQ(ui->QueryUIObject(u"/object/plugin/panel", found.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(found.Get(), static_cast<IVxVCLBaseObject*>(plugin.Get()));

}

TEST_F(MainFrameServiceTest, TheDirectoryAnswersANullOutPointerAndSurvivesObjectsChangingItWhileAsked)
{
    const auto ui = MakeCom<TVxUIService>();
    EXPECT_EQ(ui->QueryUIObject(u"/object/test/a", nullptr), E_POINTER);

    const auto a = MakeCom<FakeUIObject>(u"/object/test/a");
    const auto b = MakeCom<FakeUIObject>(u"/object/test/b");
    const auto c = MakeCom<FakeUIObject>(u"/object/test/c");
    // Asked for its ID first, it takes the others out of the directory.
    const auto remover = MakeCom<RemovingUIObject>(u"/object/test/remover", ui.Get());
    // The order of filing matters: the remover goes first so that a search asks it before it
    // reaches the others. The casts give the list a single element type.
    for (IVxVCLBaseObject* object : {static_cast<IVxVCLBaseObject*>(remover.Get()), static_cast<IVxVCLBaseObject*>(a.Get()),
                                     static_cast<IVxVCLBaseObject*>(b.Get()), static_cast<IVxVCLBaseObject*>(c.Get())})
        ASSERT_EQ(ui->RegisterUIObject(object), S_OK);
    // Set only after all four are filed, since registering looks at IDs too in order to refuse
    // duplicates, and could set off the removals too early.
    remover->Remove = {u"/object/test/a", u"/object/test/b"};
    ComPtr<IVxVCLBaseObject> found;
    // The search starts with four objects and c at index 3. Asking the remover at index 0 takes
    // out a and b, which leaves c at index 1, so a search that relied on its old position or
    // length would miss c or run past the end.
    EXPECT_EQ(ui->QueryUIObject(u"/object/test/c", found.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(found.Get(), static_cast<IVxVCLBaseObject*>(c.Get()));
    // The remover and c are left.
    EXPECT_EQ(ui->Count(), 2);
}

} // namespace
