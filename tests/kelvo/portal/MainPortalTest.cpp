// The main window's portal and network-disk actions reach the single sign-on,
// and its workgroup events watch received stanzas from the start.
#include "../main/MainFixture.h"
#include "kelvo/portal/LoopbackHttpServer.h"
#include "kelvo/portal/PortalTestSupport.h"

#include "kelvo/core/HostEvents.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/portal/SmsForm.h"
#include "kelvo/workgroup/WorkgroupEvent.h"

#include <QAction>

#include <fstream>
#include <set>

namespace {

using namespace vx;
using namespace vx::host;

class MainPortalTest : public vxtest::MainFixture {};

TEST_F(MainPortalTest, PortalAndNetDiskActionsSignOn)
{
    vxtest::UrlCatcher browser;
    vxtest::LoopbackHttpServer server(true);
    server.Answer("/login", {200, R"({"success":"success","url":"https://portal.example/"})"});
    std::ofstream(programFolder / "config.ini")
        << "[OAInfo]\nLoginUrl=" << server.Url("/login") << "\nUserField=u\nPasswordField=p\nActionField=a\n";
    MakeForm();
    SetLogin(u"main", u"pw");
    for (const char* action : {"Ac_OA", "Ac_NetDisk"}) {
        QAction* a = form->Action(action);
        ASSERT_TRUE(a->isEnabled()) << action;
        a->trigger();
    }
    ASSERT_TRUE(PumpUntil([&] { return browser.opened.size() == 2; })) << boxes.size();
    ASSERT_EQ(server.Requests().size(), 2u);
    std::set<QByteArray> bodies{server.Requests()[0].body, server.Requests()[1].body}; // two connections, any order
    EXPECT_EQ(bodies, (std::set<QByteArray>{"u=main&p=pw", "u=main&p=pw&a=edisk"}));
}

TEST_F(MainPortalTest, SmsActionOpensTheWaitingForm)
{
    std::ofstream(programFolder / "config.ini") << "[Other]\n";
    MakeForm();
    QAction* sms = form->Action("Ac_Sms");
    ASSERT_TRUE(sms->isEnabled());
    sms->trigger();
    ASSERT_TRUE(PumpUntil([&] { return !boxes.empty(); })); // the waiting form asks for the configuration
    EXPECT_EQ(boxes[0], QStringLiteral("请正确配置config.ini文件"));
    // The start failed: its progress window does not stay behind.
    EXPECT_TRUE(PumpUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (dynamic_cast<TfrmSmsWaiting*>(w) && w->isVisible())
                return false;
        return true;
    }));
}

TEST_F(MainPortalTest, WorkgroupEventsWatchFromTheStart)
{
    MakeForm();
    DefaultDomain = u"kelvo.test";
    std::vector<vxtest::TFired> fired;
    auto sink = MakeCom<vxtest::TEventSink>(kWorkgroupListEvent, &fired);
    const std::int32_t hook = HookEvent(kWorkgroupListEvent, sink.Get());
    std::int32_t received = 0;
    OleCheck(RegisterEvent(u"/event/xmpp/receviexml", &received));
    FireSyncNoResultEvent(received,
                          Variant(WideString(u"<iq type='result' from='workgroup.kelvo.test'><workgroups "
                                             u"xmlns='http://jabber.org/protocol/workgroup'><workgroup jid='w@workgroup."
                                             u"kelvo.test'/></workgroups></iq>")),
                          Variant(std::int32_t{0}));
    EXPECT_EQ(fired.size(), 1u);
    OleCheck(RemoveEvent(received));
    UnHookEvent(hook);
    DefaultDomain.clear();
}

} // namespace
