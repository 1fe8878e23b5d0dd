// The subscription request dialog in the main window against the harness's
// ejabberd: a stranger's request opens it while the library waits for the
// answer, and other events keep arriving meanwhile; "Auth and Add" leaves
// both sides subscribed with the contact in the given group; Deny and Escape
// add nothing; a logout while it is open answers false and sends nothing.
#include "../main/MainFixture.h"

#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/session/CorePeer.h"
#include "kelvo/com/EventController.h"
#include "kelvo/contacts/Subscription.h"
#include "kelvo/core/ConfigKeys.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/roster/RosterStore.h"
#include "support/XmppServer.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>

using namespace vx;
using namespace vx::host;
using vxtest::CorePeer;

namespace {

constexpr const char16_t* kPresenceChange = u"/event/xmpp/presence/change";
constexpr const char16_t* kPrivacyComplete = u"/event/xmpp/privacy/complete";

class SubscriptionServerTest : public vxtest::MainFixture {
protected:
    static const vxtest::XmppServer& Server() { return vxtest::XmppServer::Get(); }
    static WideString Jid(const char* name) { return Utf8ToWide(Server().User(name).jid); }

    void SetUp() override
    {
        MainFixture::SetUp();
        setenv("SSL_CERT_FILE", Server().CaFile().c_str(), 1);
        for (const char16_t* path : {kPresenceChange, kPrivacyComplete}) {
            sinks.push_back(MakeCom<vxtest::TEventSink>(path, &fired));
            hooks.push_back(DoHookEvent(path, sinks.back().Get()));
        }
        driver.setInterval(5);
        QObject::connect(&driver, &QTimer::timeout, [this] {
            // A request an earlier run left pending at the server is refused.
            for (TfrmSubscription* dialog : SubscriptionDialogs())
                if (dialog->isVisible() && dialog->JID() != askerJid)
                    dialog->reject();
            if (step)
                step();
            // A dialog the steps never answer would hold the test forever.
            if (TfrmSubscription* dialog = OpenDialog()) {
                if (!openSince)
                    openSince = std::chrono::steady_clock::now();
                else if (std::chrono::steady_clock::now() - *openSince > std::chrono::seconds(20)) {
                    ADD_FAILURE() << "the dialog stayed open: " << WideToUtf8(dialog->JID()) << ": "
                                  << dialog->lblMessage->text().toStdString() << " of " << SubscriptionDialogs().size();
                    step = nullptr;
                    dialog->reject();
                }
            } else {
                openSince.reset();
            }
        });
        driver.start();
    }
    void TearDown() override
    {
        driver.stop();
        for (std::int32_t hook : hooks)
            DoUnHookEvent(hook);
        MainFixture::TearDown();
    }

    // The main window logs the account in automatically.
    void LogIn(const char* user)
    {
        Config().SetMainConfigString(Con_Main_ServerAddr.Key, Utf8ToWide(Server().Host()));
        Config().SetMainConfigInt(Con_Main_ServerPort.Key, Server().StartTlsPort());
        const WideString jid = Jid(user);
        Config().UserNames().FindOrAdd(jid);
        Config().UserNames().UpdateLogin(jid, jid);
        Config().SetMainConfigString(Con_Main_AutoLoginUser.Key, jid);
        form = std::make_unique<TfrmMain>();
        const std::string password = Server().User(user).password;
        form->SavedPassword = [password](const WideString&) { return Utf8ToWide(password); };
        form->show();
        ASSERT_TRUE(PumpUntil([&] { return form->LoggedIn(); }));
        // The window's own work after login is done (its block list).
        ASSERT_TRUE(PumpUntil([&] {
            return std::any_of(fired.begin(), fired.end(), [](const vxtest::TFired& f) { return f.path == kPrivacyComplete; });
        }));
    }

    // Removing the items on both sides ends whatever an earlier run left.
    static void Forget(CorePeer& peer, const WideString& other)
    {
        peer.Send(u"<iq type='set' id='forget'><query xmlns='jabber:iq:roster'><item jid='" + other +
                  u"' subscription='remove'/></query></iq>");
    }
    void ForgetBothWays(const char* me, const char* other)
    {
        CorePeer a(me, "clean", false);
        Forget(a, Jid(other));
        CorePeer b(other, "clean", false);
        Forget(b, Jid(me));
    }

    // Whether the account's roster, as the server keeps it, lists the JID
    // (asked through a login of its own).
    static bool ServerLists(const char* user, const WideString& jid)
    {
        CorePeer check(user, "check", false);
        bool fetched = false;
        check.js.RegisterRosterCallback("/roster/end", {[&](const std::string&, TXMLTag*, TJabberRosterItem*) {
                                            fetched = true;
                                        }});
        check.js.Roster().Fetch();
        EXPECT_TRUE(MessageLoop::Current()->PumpUntil([&] { return fetched; }, std::chrono::seconds(20)));
        return check.js.Roster().Find(jid) != nullptr;
    }

    // Counts the presence answers (of that type) the peer receives from the account.
    static void CountAnswers(CorePeer& peer, const char* type, int& count)
    {
        peer.js.RegisterCallback("/packet/presence[@type=\"" + std::string(type) + "\"]",
                                 {[&count](const std::string&, TXMLTag*) { ++count; }});
    }

    // The open dialog about the asker of the test.
    TfrmSubscription* OpenDialog() const
    {
        for (TfrmSubscription* dialog : SubscriptionDialogs())
            if (dialog->isVisible() && dialog->JID() == askerJid)
                return dialog;
        return nullptr;
    }
    bool Fired(const char16_t* path, const WideString& w) const
    {
        for (const vxtest::TFired& f : fired)
            if (f.path == path && f.wParam.ToString() == w)
                return true;
        return false;
    }

    QTimer driver;
    // What the driver does on each tick (inside the dialog's loop too).
    std::function<void()> step;
    // Whose request the steps answer.
    WideString askerJid;
    std::optional<std::chrono::steady_clock::time_point> openSince;
    std::vector<vxtest::TFired> fired;
    std::vector<ComPtr<vxtest::TEventSink>> sinks;
    std::vector<std::int32_t> hooks;
};

TEST_F(SubscriptionServerTest, AuthAndAddSubscribesBothWaysIntoTheGroupWhileEventsKeepComing)
{
    const WideString me = Jid("sub1"), stranger = Jid("sub2");
    ForgetBothWays("sub1", "sub2");
    CorePeer asker("sub2", "desk");
    askerJid = stranger;
    // The stranger has a card with a nickname; it accepts the request back.
    bool cardStored = false;
    asker.js.RegisterCallback("/packet/iq", {[&](const std::string&, TXMLTag* tag) {
                                  cardStored = cardStored || tag->GetAttribute(u"id") == u"card";
                              }});
    asker.Send(u"<iq type='set' id='card'><vCard xmlns='vcard-temp'><NICKNAME>Stranger</NICKNAME></vCard></iq>");
    ASSERT_TRUE(PumpUntil([&] { return cardStored; }));
    int askedBack = 0;
    CountAnswers(asker, "subscribe", askedBack);
    CorePeer otherDesk("sub1", "other", false);
    LogIn("sub1");

    QString firstText, namedText;
    bool presenceWhileOpen = false;
    step = [&] {
        TfrmSubscription* dialog = OpenDialog();
        if (!dialog)
            return;
        if (firstText.isEmpty()) {
            firstText = dialog->lblMessage->text();
            EXPECT_TRUE(dialog->rbAuthAndAdd->isChecked());
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Subscription"));
            // Another resource of the own account comes online meanwhile.
            otherDesk.Send(u"<presence/>");
        }
        presenceWhileOpen = presenceWhileOpen || Fired(kPresenceChange, me + u"/other");
        if (dialog->lblMessage->text().contains(QStringLiteral("sub2")))
            namedText = dialog->lblMessage->text();
        if (!presenceWhileOpen || namedText.isEmpty())
            return;
        if (const char* dir = std::getenv("KELVO_SCREENSHOT_DIR"))
            dialog->grab().save(QString::fromUtf8(dir) + QStringLiteral("/subscription.png"));
        dialog->edtGroup->setText(QStringLiteral("Friends"));
        dialog->edtRosterItemName->setText(QStringLiteral("Stranger Two"));
        step = nullptr;
        dialog->btnOK->click();
    };
    asker.Send(u"<presence to='" + me + u"' type='subscribe'/>");

    // Our request reaches the stranger, who accepts it.
    ASSERT_TRUE(PumpUntil([&] { return askedBack > 0; }))
        << firstText.toStdString() << " presence " << presenceWhileOpen << " named " << namedText.toStdString();
    EXPECT_EQ(firstText, QStringLiteral(" want to be your friend.")); // no card yet
    EXPECT_EQ(namedText, QStringLiteral("sub2@%1 want to be your friend.").arg(QString::fromStdString(Server().Domain())));
    EXPECT_TRUE(presenceWhileOpen);
    EXPECT_TRUE(SubscriptionDialogs().empty());
    asker.Send(u"<presence to='" + me + u"' type='subscribed'/>");

    ComPtr<IVxXMPPRosterItem> item;
    ASSERT_TRUE(PumpUntil([&] {
        item = nullptr;
        const ComPtr<IVxXMPPRoster> roster = [] {
            ComPtr<IVxXMPPRoster> r;
            OleCheck(GetXMPPSession()->Get_Roster(r.ReleaseAndGetAddressOf()));
            return r;
        }();
        OleCheck(roster->Get_Items(Variant(stranger), item.ReleaseAndGetAddressOf()));
        TVxXMPPSubscriptionState state = XMPPssNone;
        return item && Succeeded(item->Get_SubscriptionState(&state)) && state == XMPPssBoth;
    }));
    EXPECT_EQ(ItemName(item.Get()), u"Stranger Two");
    EXPECT_EQ(ItemGroups(item.Get()), (TVxGroupList{u"Friends"}));
}

TEST_F(SubscriptionServerTest, DenyAndEscapeAddNothing)
{
    const WideString me = Jid("sub1");
    ForgetBothWays("sub1", "sub3");
    ForgetBothWays("sub1", "sub4");
    CorePeer denied("sub3", "desk"), escaped("sub4", "desk");
    int deniedNo = 0, escapedNo = 0, deniedYes = 0, escapedYes = 0;
    CountAnswers(denied, "unsubscribed", deniedNo);
    CountAnswers(escaped, "unsubscribed", escapedNo);
    CountAnswers(denied, "subscribed", deniedYes);
    CountAnswers(escaped, "subscribed", escapedYes);
    LogIn("sub1");

    // Deny, with a name and a group typed: OK refuses and adds nothing.
    step = [&] {
        if (TfrmSubscription* dialog = OpenDialog()) {
            step = nullptr;
            dialog->edtGroup->setText(QStringLiteral("Friends"));
            dialog->edtRosterItemName->setText(QStringLiteral("Three"));
            dialog->rbDenySubscription->setChecked(true);
            dialog->btnOK->click();
        }
    };
    askerJid = Jid("sub3");
    denied.Send(u"<presence to='" + me + u"' type='subscribe'/>");
    ASSERT_TRUE(PumpUntil([&] { return deniedNo > 0; }));

    // Escape with "Auth and Add" checked refuses too.
    step = [&] {
        if (TfrmSubscription* dialog = OpenDialog()) {
            step = nullptr;
            dialog->edtRosterItemName->setText(QStringLiteral("Four"));
            QTest::keyClick(dialog, Qt::Key_Escape);
        }
    };
    askerJid = Jid("sub4");
    escaped.Send(u"<presence to='" + me + u"' type='subscribe'/>");
    ASSERT_TRUE(PumpUntil([&] { return escapedNo > 0; }));
    EXPECT_TRUE(SubscriptionDialogs().empty());
    EXPECT_EQ(deniedYes + escapedYes, 0);

    form.reset();
    for (const char* other : {"sub3", "sub4"})
        EXPECT_FALSE(ServerLists("sub1", Jid(other))) << other;
}

TEST_F(SubscriptionServerTest, LogoutWhileOpenAnswersFalseAndSendsNothing)
{
    const WideString me = Jid("sub1"), stranger = Jid("sub5");
    ForgetBothWays("sub1", "sub5");
    CorePeer asker("sub5", "desk");
    askerJid = stranger;
    int answers = 0;
    CountAnswers(asker, "subscribed", answers);
    CountAnswers(asker, "unsubscribed", answers);
    CountAnswers(asker, "subscribe", answers);
    LogIn("sub1");

    bool loggedOut = false;
    step = [&] {
        if (TfrmSubscription* dialog = OpenDialog()) {
            step = nullptr;
            dialog->edtGroup->setText(QStringLiteral("Friends"));
            form->AcLogout();
            loggedOut = true;
        }
    };
    asker.Send(u"<presence to='" + me + u"' type='subscribe'/>");
    ASSERT_TRUE(PumpUntil([&] { return loggedOut && !form->LoggedIn() && SubscriptionDialogs().empty(); }));
    EXPECT_TRUE(PumpUntil([&] { return LoginFrameShows(); }));

    // The server never heard an answer: the account does not list the stranger.
    EXPECT_FALSE(ServerLists("sub1", stranger));
    EXPECT_EQ(answers, 0);
}

} // namespace
