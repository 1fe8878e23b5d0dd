// What the main window holds for the rest of the program: the main-frame
// service plugins find in the registry, the message pool (with the window's
// own filter) and the router behind their globals, the waiting frame and the
// system notices; all gone with the window.
#include "MainFixture.h"

#include "../history/FakeMessage.h"
#include "Components/VxComponent/VxClickLabel.h"
#include "VxCommon/VxServiceManager.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/forms/PopMsg.h"
#include "kelvo/forms/Waiting.h"
#include "kelvo/messages/MessagePool.h"
#include "kelvo/messages/MsgConcentrator.h"
#include "kelvo/pluginui/VxMainFrameService.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vx;
using namespace vx::host;

namespace {

class MessageSeamsTest : public vxtest::MainFixture {};

// A plugin's own login.
class PluginLogin : public VxImplements<TVxDispatchObject, IVxMainUIHandler> {
public:
    HRESULT Login(WideString*, WideString*, WideString*) override { return E_NOTIMPL; }
    HRESULT CancelLogin() override { return S_OK; }
};

ComPtr<IVxMainFrame> RegisteredMainFrame()
{
    ComPtr<IVxService> service;
    if (Failed(ServiceManagerObject()->Get_DefaultService(u"/service/ui/mainframe", service.ReleaseAndGetAddressOf())) ||
        !service)
        return nullptr;
    return service.As<IVxMainFrame>();
}

TEST_F(MessageSeamsTest, TheWindowHoldsTheServicePoolAndRouterForItsLife)
{
    MakeForm();
    // A plugin takes the login over through the registered service; the
    // login cycle sees its handler.
    const ComPtr<IVxMainFrame> frame = RegisteredMainFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(static_cast<IVxMainFrame*>(MainFrameService()), frame.Get());
    const auto handler = MakeCom<PluginLogin>();
    EXPECT_EQ(frame->SetUIHandler(handler.Get()), S_OK);
    EXPECT_EQ(form->MainFrameService()->UIHandler().Get(), static_cast<IVxMainUIHandler*>(handler.Get()));

    // An unclaimed message stays pooled; the router opens no window yet.
    ASSERT_TRUE(MessagePool());
    ASSERT_TRUE(vx::host::MsgConcentrator());
    const auto message = vxtest::Message(u"bob@kelvo.test/pc", u"me@kelvo.test", u"hello");
    form->MessagePool()->ProcessMessage(message.Get());
    ASSERT_EQ(form->MessagePool()->Messages().size(), 1u);
    EXPECT_EQ(MessagePool()->GetLastSenderOfType(XMPPmtChat), u"bob@kelvo.test/pc");
    EXPECT_EQ(form->MsgConcentrator()->GetCount(), 0);
    form->MessagePool()->Clear();
    EXPECT_EQ(MessagePool()->GetCount(), 0);

    // The window's own filter is the first after the pool's, and goes with it.
    ASSERT_NE(form->MessageFilter(), nullptr);
    ASSERT_GE(MessagePool()->Filters().size(), 2u);
    EXPECT_EQ(MessagePool()->Filters()[1].Get(), form->MessageFilter());
    const ComPtr<IVxMessageFilter> filter(form->MessageFilter());
    WordBool handled = VARIANT_TRUE;
    EXPECT_EQ(filter->Process(message.Get(), &handled), S_OK);
    EXPECT_EQ(handled, VARIANT_FALSE);

    form.reset();
    EXPECT_FALSE(RegisteredMainFrame());
    EXPECT_EQ(MainFrameService(), nullptr);
    EXPECT_EQ(MessagePool(), nullptr);
    EXPECT_EQ(vx::host::MsgConcentrator(), nullptr);
}

// A session that ends while the login has no message store (it never opened,
// or could not be opened) still empties the pool: nothing pooled for one
// account is there when the next login starts.
TEST_F(MessageSeamsTest, TheEndOfASessionWithoutAStoreEmptiesThePool)
{
    MakeForm();
    ASSERT_EQ(form->MessageLogCenter(), nullptr);
    const auto message = vxtest::Message(u"bob@kelvo.test/pc", u"me@kelvo.test", u"for me only");
    form->MessagePool()->ProcessMessage(message.Get());
    ASSERT_EQ(form->MessagePool()->Messages().size(), 1u);

    // The end of the session as the library reports it.
    std::int32_t disconnect = 0;
    OleCheck(RegisterEvent(EVENT_XMPP_CORE_DISCONNECT, &disconnect));
    Variant result;
    OleCheck(FireEvent(disconnect, Variant(std::int32_t(0)), Variant(), &result, true));
    (void)RemoveEvent(disconnect);
    EXPECT_TRUE(form->MessagePool()->Messages().empty());
    EXPECT_EQ(MessagePool()->GetCount(), 0);
}

TEST_F(MessageSeamsTest, WaitingFrameAndNoticesShowInTheProgram)
{
    MakeForm();
    form->ShowWaiting(true, u"please waiting ...");
    auto* waiting = dynamic_cast<TfrmWaiting*>(form->WaitingFrame()->Widget());
    ASSERT_TRUE(waiting);
    EXPECT_EQ(form->CurrentFace(), waiting);
    EXPECT_EQ(waiting->lblWaiting->text(), QStringLiteral("please waiting ..."));
    EXPECT_EQ(form->WaitingFrame()->Text(), u"please waiting ...");

    ShowSysPopup(3, AppName, u"the server refused the login", 5000);
    TfrmSysPopBox* notice = SysPopBox();
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->windowTitle().toStdU16String(), AppName);
    EXPECT_EQ(notice->lblTitle->text(), QString());
    EXPECT_EQ(notice->lblMain->Caption(), QStringLiteral("the server refused the login"));
    if (const char* dir = std::getenv("KELVO_SCREENSHOT_DIR")) {
        QCoreApplication::processEvents();
        form->grab().save(QString::fromUtf8(dir) + "/main-waiting.png");
    }

    // The cancel link ends the wait.
    QTest::mouseClick(waiting->lblCancel, Qt::LeftButton);
    EXPECT_TRUE(PumpUntil([&] { return form->CurrentFace() != waiting; }));
    FreePopupWindows();
}

} // namespace
