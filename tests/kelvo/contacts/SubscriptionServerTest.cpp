// The subscription request dialog in the main window against the harness's
// ejabberd: a stranger's request opens it while the library waits for the
// answer, and other events keep arriving meanwhile; "Auth and Add" leaves
// both sides subscribed with the contact in the given group; Deny and Escape
// add nothing; a logout while it is open answers false and sends nothing.
#include "ContactsFixture.h"

#include "kelvo/contacts/Subscription.h"
#include "kelvo/roster/RosterStore.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

using namespace vx;
using namespace vx::host;
using vxtest::CorePeer;
using vxtest::kPresenceChange;

namespace {

class SubscriptionServerTest : public vxtest::ContactsServerFixture {
protected:
    void Tick() override
    {
        // A request an earlier run left pending at the server is refused.
        for (TfrmSubscription* dialog : SubscriptionDialogs())
            if (dialog->isVisible() && dialog->JID() != askerJid)
                dialog->reject();
        // A dialog the steps never answer would hold the test forever.
        if (TfrmSubscription* dialog = OpenDialog()) {
            if (!openSince)
                openSince = std::chrono::steady_clock::now();
            else if (std::chrono::steady_clock::now() - *openSince > std::chrono::seconds(20)) {
                ADD_FAILURE() << "the dialog stayed open: " << WideToUtf8(dialog->JID()) << ": "
                              << dialog->lblMessage->text().toStdString();
                step = nullptr;
                dialog->reject();
            }
        } else {
            openSince.reset();
        }
    }

    // The open dialog about the asker of the test.
    TfrmSubscription* OpenDialog() const
    {
        for (TfrmSubscription* dialog : SubscriptionDialogs())
            if (dialog->isVisible() && dialog->JID() == askerJid)
                return dialog;
        return nullptr;
    }

    // Whose request the steps answer.
    WideString askerJid;
    std::optional<std::chrono::steady_clock::time_point> openSince;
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
    const QString named = QStringLiteral("sub2@%1 want to be your friend.").arg(QString::fromStdString(Server().Domain()));
    // The asker has no nickname: the address names it from the start.
    EXPECT_EQ(firstText, named);
    EXPECT_EQ(namedText, named);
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

// The asker's card names it with markup: the dialog shows the text as it is
// written (as markup, a picture of an endless file would stall the program).
TEST_F(SubscriptionServerTest, TheAskersCardNameShowsAsText)
{
    const WideString me = Jid("sub1"), stranger = Jid("sub5");
    ForgetBothWays("sub1", "sub5");
    CorePeer asker("sub5", "desk");
    askerJid = stranger;
    const QString hostile = QStringLiteral("<img src=/dev/zero><b>x</b>");
    bool cardStored = false;
    asker.js.RegisterCallback("/packet/iq", {[&](const std::string&, TXMLTag* tag) {
                                  cardStored = cardStored || tag->GetAttribute(u"id") == u"hostile";
                              }});
    asker.Send(u"<iq type='set' id='hostile'><vCard xmlns='vcard-temp'><NICKNAME>n</NICKNAME>"
               u"<JID>&lt;img src=/dev/zero&gt;&lt;b&gt;x&lt;/b&gt;</JID></vCard></iq>");
    ASSERT_TRUE(PumpUntil([&] { return cardStored; }));
    int refused = 0;
    CountAnswers(asker, "unsubscribed", refused);
    LogIn("sub1");

    QString shown;
    Qt::TextFormat format = Qt::AutoText;
    step = [&] {
        TfrmSubscription* dialog = OpenDialog();
        if (!dialog || !dialog->lblMessage->text().contains(QStringLiteral("<img")))
            return;
        shown = dialog->lblMessage->text();
        format = dialog->lblMessage->textFormat();
        // Clearing the step frees this lambda: nothing it captured is used after.
        step = nullptr;
        dialog->reject();
    };
    asker.Send(u"<presence to='" + me + u"' type='subscribe'/>");
    ASSERT_TRUE(PumpUntil([&] { return refused > 0; })) << shown.toStdString();
    EXPECT_EQ(shown, hostile + QStringLiteral(" want to be your friend."));
    EXPECT_EQ(format, Qt::PlainText);
    // The next test's asker has a card of its own again.
    asker.Send(u"<iq type='set' id='plain'><vCard xmlns='vcard-temp'/></iq>");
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
            // Clearing the step frees this lambda: what it captured is taken first.
            TfrmMain& main = *form;
            bool& done = loggedOut;
            step = nullptr;
            dialog->edtGroup->setText(QStringLiteral("Friends"));
            main.AcLogout();
            done = true;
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
