// The main window's presence against the harness's ejabberd: win2 is
// subscribed to win1 and watches what the window, logged in as win1, sends
// for each status action, for a changed status text, from the status line's
// editor, and after a connection cut while hidden.
#include "LoopbackRelay.h"
#include "WindowFixture.h"
#include "../roster/RoomPeer.h"

#include "Components/VxComponent/VxLabeledControls.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/away/SwitchState.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/login/LoginFrame.h"
#include "kelvo/main/MainForm.h"
#include "kelvo/roster/ConferenceTree.h"

#include <QAction>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <utility>

using namespace vx;
using namespace vx::host;

namespace {

class MainPresenceTest : public vxtest::WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        const WideString me = Jid("win1"), other = Jid("win2");
        {
            vxtest::CorePeer clean("win1", "clean", false);
            Forget(clean, other);
        }
        watcher = std::make_unique<vxtest::WatchingPeer>("win2", "watch");
        Forget(*watcher, me);
        // win2 subscribes; win1, online for a moment, approves.
        vxtest::WatchingPeer approver("win1", "approve");
        watcher->Send(u"<presence to='" + me + u"' type='subscribe'/>");
        ASSERT_TRUE(PumpUntil([&] { return !watcher->From(me + u"/approve").empty(); }));
    }
    void TearDown() override
    {
        watcher.reset();
        WindowFixture::TearDown();
    }

    // The next presence win2 receives from the window, after `seen` of them.
    const TXMLTag* NextPresence(std::size_t seen)
    {
        if (!PumpUntil([&] { return watcher->From(WindowFullJid()).size() > seen; }))
            return nullptr;
        return watcher->From(WindowFullJid()).back();
    }
    std::size_t Seen() const { return watcher->From(WindowFullJid()).size(); }

    std::unique_ptr<vxtest::WatchingPeer> watcher;
};

TEST_F(MainPresenceTest, EachStatusActionIsSeenByAContact)
{
    // The text kept from an earlier login goes with the first presence.
    UseUserStore("win1");
    Config().SetUserConfigString(Con_User_PresenceStatus.Key, u"back soon");
    ASSERT_TRUE(LogInAs("win1"));
    const TXMLTag* first = NextPresence(0);
    ASSERT_NE(first, nullptr) << "no presence after login";
    EXPECT_EQ(first->GetAttribute(u"type"), u"");
    EXPECT_EQ(first->GetBasicText(u"show"), u"");
    EXPECT_EQ(first->GetBasicText(u"status"), u"back soon");
    EXPECT_EQ(first->GetBasicText(u"priority"), u"5");
    EXPECT_TRUE(form->Action("Ac_Status_Online")->isChecked());
    EXPECT_EQ(form->StatusLabel()->text(), QStringLiteral("back soon"));
    EXPECT_TRUE(form->NickNameLabel()->text().startsWith(QStringLiteral("(Online)")))
        << form->NickNameLabel()->text().toStdString();

    // Mapped by Tag: the names of the last three do not match their shows.
    struct Case {
        const char* action;
        const char16_t* show;
        const char* nick;
    };
    for (const Case& c : {Case{"Ac_Status_Away", u"away", "(Away)"}, Case{"Ac_Status_Chat", u"chat", "(Free for chat)"},
                          Case{"Ac_Status_Invisible", u"dnd", "(Do Not Disturb)"},
                          Case{"Ac_Status_Offline", u"xa", "(Extended Away)"},
                          Case{"Ac_Status_Online", u"", "(Online)"}}) {
        SCOPED_TRACE(c.action);
        const std::size_t seen = Seen();
        QAction* action = form->Action(c.action);
        ASSERT_NE(action, nullptr);
        ASSERT_TRUE(action->isEnabled());
        action->trigger();
        const TXMLTag* presence = NextPresence(seen);
        ASSERT_NE(presence, nullptr);
        EXPECT_EQ(presence->GetAttribute(u"type"), u"");
        EXPECT_EQ(presence->GetBasicText(u"show"), c.show);
        EXPECT_EQ(presence->GetBasicText(u"status"), u"back soon");
        EXPECT_EQ(presence->GetBasicText(u"priority"), u"5");
        EXPECT_TRUE(action->isChecked());
        EXPECT_TRUE(PumpUntil([&] { return form->NickNameLabel()->text().startsWith(QString::fromLatin1(c.nick)); }))
            << form->NickNameLabel()->text().toStdString();
    }

    // Hide: the contact sees the account leave, then come back.
    std::size_t seen = Seen();
    form->Action("Ac_Status_Hide")->trigger();
    const TXMLTag* gone = NextPresence(seen);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->GetAttribute(u"type"), u"unavailable");
    EXPECT_TRUE(PumpUntil([&] { return form->NickNameLabel()->text().startsWith(QStringLiteral("(Hide)")); }))
        << form->NickNameLabel()->text().toStdString();
    seen = Seen();
    form->Action("Ac_Status_Away")->trigger();
    const TXMLTag* back = NextPresence(seen);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetAttribute(u"type"), u"");
    EXPECT_EQ(back->GetBasicText(u"show"), u"away");

    // Logged out: no status action can run.
    handler->password.clear(); // the handler then leaves the asking to the login frame
    form->AcLogout();
    ASSERT_TRUE(PumpUntil([&] { return !form->LoggedIn(); }));
    EXPECT_FALSE(form->Action("Ac_Status_Online")->isEnabled());
    EXPECT_EQ(form->StatusLabel()->text(), QStringLiteral("<input your satus>"));
}

TEST_F(MainPresenceTest, TheStatusTextAndItsEditor)
{
    UseUserStore("win1");
    Config().SetUserConfigString(Con_User_PresenceStatus.Key, u"");
    ASSERT_TRUE(LogInAs("win1"));
    const TXMLTag* first = NextPresence(0);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->TagExists(u"status"));
    form->Action("Ac_Status_Away")->trigger();
    ASSERT_NE(NextPresence(1), nullptr);
    // An empty text shows the prompt.
    EXPECT_EQ(form->StatusLabel()->text(), QStringLiteral("<input your satus>"));

    // Kept in presense\status, sent with the current show and priority.
    std::size_t seen = Seen();
    form->ChangeStatusText(u"at lunch");
    const TXMLTag* lunch = NextPresence(seen);
    ASSERT_NE(lunch, nullptr);
    EXPECT_EQ(lunch->GetBasicText(u"status"), u"at lunch");
    EXPECT_EQ(lunch->GetBasicText(u"show"), u"away");
    EXPECT_EQ(lunch->GetBasicText(u"priority"), u"5");
    EXPECT_EQ(Config().Get(Config().UserStore(), Con_User_PresenceStatus), u"at lunch");
    EXPECT_EQ(form->StatusLabel()->text(), QStringLiteral("at lunch"));
    EXPECT_EQ(form->StatusLabel()->toolTip(), QStringLiteral("at lunch"));
    // Sent once, though the window's own store of the key fires its change.
    loop->ProcessMessages();
    EXPECT_EQ(Seen(), seen + 1);

    // A change of the key made elsewhere (the options) is sent.
    seen = Seen();
    Config().SetUserConfigString(Con_User_PresenceStatus.Key, u"from the options");
    const TXMLTag* options = NextPresence(seen);
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->GetBasicText(u"status"), u"from the options");

    QLabel* label = form->StatusLabel();
    QLineEdit* editor = form->StatusEditor();
    struct Case {
        const char* name;
        const char* typed;
        std::function<void()> leave;
        const char* expected; // nullptr: nothing sent
    };
    const std::vector<Case> cases = {
        {"Enter commits", "typed", [&] { QTest::keyClick(editor, Qt::Key_Return); }, "typed"},
        {"Escape keeps", "dropped", [&] { QTest::keyClick(editor, Qt::Key_Escape); }, nullptr},
        {"leaving commits", "left",
         [&] {
             QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
             QApplication::sendEvent(editor, &out);
         },
         "left"},
        {"deactivating commits", "deactivated",
         [&] {
             // Another window of the program becomes the active one.
             QApplication::setActiveWindow(form.get());
             QWidget other;
             other.show();
             QApplication::setActiveWindow(&other);
             loop->ProcessMessages();
         },
         "deactivated"},
        {"an empty text is sent empty", "", [&] { QTest::keyClick(editor, Qt::Key_Enter); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString before = label->text();
        QTest::mouseClick(label, Qt::LeftButton);
        ASSERT_TRUE(editor->isVisible());
        EXPECT_FALSE(label->isVisible());
        EXPECT_EQ(editor->maxLength(), 100);
        EXPECT_EQ(editor->selectedText(), editor->text()); // the current text, all selected
        editor->setText(QString::fromUtf8(c.typed));
        seen = Seen();
        c.leave();
        EXPECT_FALSE(editor->isVisible());
        EXPECT_TRUE(label->isVisible());
        if (!c.expected) {
            loop->ProcessMessages();
            EXPECT_EQ(Seen(), seen);
            EXPECT_EQ(label->text(), before);
            continue;
        }
        const TXMLTag* sent = NextPresence(seen);
        ASSERT_NE(sent, nullptr);
        EXPECT_EQ(sent->GetBasicText(u"status"), Utf8ToWide(c.expected));
        EXPECT_EQ(sent->GetBasicText(u"show"), u"away");
        EXPECT_EQ(label->text(), *c.expected ? QString::fromUtf8(c.expected) : QStringLiteral("<input your satus>"));
    }
    // Logged out the status text does not open its editor.
    handler->password.clear();
    form->AcLogout();
    ASSERT_TRUE(PumpUntil([&] { return !form->LoggedIn(); }));
    form->ShowLoginFrame(false);
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_FALSE(editor->isVisible());
}

// Hidden, the connection is cut and comes back: the relogin keeps the user
// hidden from the contact and out of the room it sat in automatically.
TEST_F(MainPresenceTest, AHiddenUserStaysHiddenAcrossAReconnect)
{
    const WideString room = u"hidden-back@" + Utf8ToWide(Server().MucHost());
    vxtest::RoomPeer host("win3", "room", *loop);
    ASSERT_TRUE(host.Enter(room, u"Host"));
    int inRoom = 0;
    host.js.RegisterCallback("/packet/presence", {[&](const std::string&, TXMLTag* tag) {
                                 if (tag->GetAttribute(u"from") == room + u"/me")
                                     inRoom = tag->GetAttribute(u"type") == u"unavailable" ? 0 : 1;
                             }});
    {
        vxtest::RoomPeer clean("win1", "bookmarks", *loop, false);
        ASSERT_TRUE(clean.StoreBookmarks(u"<conference jid='" + room + u"' autojoin='true'><nick>me</nick></conference>"));
    }
    vxtest::LoopbackRelay relay(static_cast<std::uint16_t>(Server().StartTlsPort()));
    Config().SetMainConfigInt(Con_Main_ServerPort.Key, relay.Port());
    Config().SetMainConfigInt(Con_Main_ReloginTime.Key, 300);
    ASSERT_TRUE(LogInAs("win1"));
    ASSERT_NE(NextPresence(0), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return inRoom == 1; })) << "the automatic room was not joined";

    std::size_t seen = Seen();
    form->Action("Ac_Status_Hide")->trigger();
    ASSERT_NE(NextPresence(seen), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return inRoom == 0; })) << "hiding left the room";

    const std::size_t beforeCut = Seen();
    relay.Cut();
    ASSERT_TRUE(PumpUntil([&] { return !form->LoggedIn(); }));
    ASSERT_TRUE(relay.Restore());
    ASSERT_TRUE(PumpUntil([&] { return form->LoggedIn(); }));
    EXPECT_TRUE(PumpUntil([&] { return form->NickNameLabel()->text().startsWith(QStringLiteral("(Hide)")); }))
        << form->NickNameLabel()->text().toStdString();
    EXPECT_TRUE(form->Action("Ac_Status_Hide")->isChecked());
    // Time for what a visible login sends: the presence, the room's join.
    (void)PumpUntil([] { return false; }, std::chrono::seconds(2));
    for (std::size_t i = beforeCut; i < Seen(); ++i)
        EXPECT_EQ(watcher->From(WindowFullJid())[i]->GetAttribute(u"type"), u"unavailable");
    EXPECT_EQ(inRoom, 0);
}

// Online in a room joined automatically, then logged out; "Hide" chosen on
// the login screen and Login: the occupant sees nothing of the new login, the
// contact sees nothing but offline, and no error box shows. The login screen
// still holds the online session's saved status while the list of rooms comes.
TEST_F(MainPresenceTest, AHideLoginRightAfterAnOnlineSessionStaysOutOfTheAutomaticRoom)
{
    const WideString room = u"hide-after@" + Utf8ToWide(Server().MucHost());
    vxtest::RoomPeer host("win3", "room", *loop);
    ASSERT_TRUE(host.Enter(room, u"Host"));
    std::vector<WideString> fromMe; // the types of our presences the occupant received
    host.js.RegisterCallback("/packet/presence", {[&](const std::string&, TXMLTag* tag) {
                                 if (tag->GetAttribute(u"from") == room + u"/me")
                                     fromMe.push_back(tag->GetAttribute(u"type"));
                             }});
    {
        vxtest::RoomPeer clean("win1", "bookmarks", *loop, false);
        ASSERT_TRUE(clean.StoreBookmarks(u"<conference jid='" + room + u"' autojoin='true'><nick>me</nick></conference>"));
    }
    ASSERT_TRUE(LogInAs("win1"));
    ASSERT_TRUE(PumpUntil([&] { return !fromMe.empty() && fromMe.back().empty(); }))
        << "the online login did not join the automatic room";

    handler->password.clear(); // the handler leaves the next login to the login screen
    form->AcLogout();
    ASSERT_TRUE(PumpUntil([&] { return !form->LoggedIn() && LoginFrameShows(); }));
    ASSERT_TRUE(PumpUntil([&] { return fromMe.back() == u"unavailable"; }));
    const std::size_t roomSeen = fromMe.size();
    const std::size_t contactSeen = watcher->presences.size();

    auto* frame = dynamic_cast<TframeLogin*>(form->LoginFrame()->Widget());
    ASSERT_NE(frame, nullptr);
    frame->cmbJID->setEditText(QString::fromStdU16String(Jid("win1")));
    frame->edtPassword->setText(QString::fromStdString(Server().User("win1").password));
    frame->menStatus->findChild<QAction*>("Hide1")->trigger();
    frame->btnLoginClick();
    ASSERT_TRUE(PumpUntil([&] { return form->LoggedIn(); }));
    ASSERT_TRUE(PumpUntil([&] {
        return form->NickNameLabel()->text().startsWith(QStringLiteral("(Hide)")) &&
               form->ConferenceTree->FindRoomNode(room) != nullptr;
    })) << form->NickNameLabel()->text().toStdString();
    // Time for what a visible login sends: the presence, the room's join.
    (void)PumpUntil([] { return false; }, std::chrono::seconds(2));
    EXPECT_EQ(fromMe.size(), roomSeen) << "the room saw the hidden login";
    for (std::size_t i = contactSeen; i < watcher->presences.size(); ++i)
        EXPECT_EQ(watcher->presences[i]->GetAttribute(u"type"), u"unavailable");
    EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
}

// "Hide" chosen on the login screen after an online session, and a roster push
// handled before the program sets the login's presence (a hook ahead of the
// window's holds the connect result back until then; another resource of the
// account renames the contact): the presence the library sends of itself for
// a push does not show the user; the contact sees nothing but offline.
TEST_F(MainPresenceTest, AHiddenLoginShowsNothingWhenARosterPushComesBeforeTheLoginsPresence)
{
    ASSERT_TRUE(LogInAs("win1"));
    ASSERT_NE(NextPresence(0), nullptr);
    handler->password.clear(); // the handler leaves the next login to the login screen
    form->AcLogout();
    ASSERT_TRUE(PumpUntil([&] { return !form->LoggedIn() && LoginFrameShows(); }));
    ASSERT_TRUE(PumpUntil([&] { return watcher->From(WindowFullJid()).back()->GetAttribute(u"type") == u"unavailable"; }));
    const std::size_t seen = watcher->presences.size();

    const WideString contact = Jid("win2");
    vxtest::CorePeer otherResource("win1", "other", false);
    const auto pushed = [&] {
        ComPtr<IVxXMPPRoster> roster;
        ComPtr<IVxXMPPRosterItem> item;
        WideString name;
        const ComPtr<IVxXMPPSession> session = GetXMPPSession();
        return session && Succeeded(session->Get_Roster(roster.ReleaseAndGetAddressOf())) && roster &&
               Succeeded(roster->Get_Items(Variant(contact), item.ReleaseAndGetAddressOf())) && item &&
               Succeeded(item->Get_Name(&name)) && name == u"Pushed";
    };
    bool pushCame = false;
    std::vector<vxtest::TFired> fired;
    const std::int32_t hook = HookEventWithPriority(
        EVENT_XMPP_CORE_CONNECTRESULT,
        MakeCom<vxtest::TEventSink>(EVENT_XMPP_CORE_CONNECTRESULT, &fired,
                                    [&](const Variant&, const Variant&, Variant*) {
                                        otherResource.Send(u"<iq type='set' id='push'><query xmlns='jabber:iq:roster'>"
                                                           u"<item jid='" + contact + u"' name='Pushed'/></query></iq>");
                                        pushCame = PumpUntil(pushed);
                                    })
            .Get(),
        1000);
    // Taken off however the test ends: the hook's sink writes to locals of this body.
    struct HookHeld {
        std::int32_t id;
        ~HookHeld()
        {
            if (id != 0)
                UnHookEvent(id);
        }
    } held{hook};
    auto* frame = dynamic_cast<TframeLogin*>(form->LoginFrame()->Widget());
    ASSERT_NE(frame, nullptr);
    frame->cmbJID->setEditText(QString::fromStdU16String(Jid("win1")));
    frame->edtPassword->setText(QString::fromStdString(Server().User("win1").password));
    frame->menStatus->findChild<QAction*>("Hide1")->trigger();
    frame->btnLoginClick();
    ASSERT_TRUE(PumpUntil([&] { return form->LoggedIn(); }));
    UnHookEvent(std::exchange(held.id, 0));
    EXPECT_TRUE(pushCame) << "the push did not come before the login's presence";
    EXPECT_TRUE(PumpUntil([&] { return form->NickNameLabel()->text().startsWith(QStringLiteral("(Hide)")); }))
        << form->NickNameLabel()->text().toStdString();
    (void)PumpUntil([] { return false; }, std::chrono::seconds(2));
    // The login screen's login has a resource of its own: every presence counts.
    for (std::size_t i = seen; i < watcher->presences.size(); ++i)
        EXPECT_EQ(watcher->presences[i]->GetAttribute(u"type"), u"unavailable") << WideToUtf8(watcher->presences[i]->XML());
}

// An idle source whose screen saver the test switches.
class SaverSource : public TVxIdleSource {
public:
    bool saver = false;
    std::uint32_t IdleMilliseconds() override { return 0; }
    bool ScreenSaverRunning() override { return saver; }
};

// The screen saver starts and stops under each status, through the program's
// own settings and presence: online and away go to do-not-disturb and come
// back; hidden, the contact sees nothing at all.
TEST_F(MainPresenceTest, TheScreenSaverLeavesAHiddenUserHidden)
{
    ASSERT_TRUE(LogInAs("win1"));
    ASSERT_NE(NextPresence(0), nullptr);
    struct Case {
        const char* action;
        std::vector<WideString> seen; // the contact's view of each presence: its type or its show
    };
    for (const Case& c : {Case{"Ac_Status_Online", {u"dnd", u""}}, Case{"Ac_Status_Away", {u"dnd", u"away"}},
                          Case{"Ac_Status_Hide", {}}}) {
        SCOPED_TRACE(c.action);
        std::size_t seen = Seen();
        form->Action(c.action)->trigger();
        ASSERT_NE(NextPresence(seen), nullptr);
        ASSERT_TRUE(PumpUntil([&] { return form->Action(c.action)->isChecked(); }));
        seen = Seen();
        auto source = std::make_unique<SaverSource>();
        SaverSource& saver = *source;
        TVxSwitchState state(ProgramSwitchStateHost(), std::move(source));
        saver.saver = true;
        state.Tick();
        saver.saver = false;
        state.Tick();
        if (!c.seen.empty())
            ASSERT_TRUE(PumpUntil([&] { return Seen() >= seen + c.seen.size(); }));
        else // time for what a visible change sends
            (void)PumpUntil([] { return false; }, std::chrono::seconds(2));
        std::vector<WideString> got;
        for (std::size_t i = seen; i < Seen(); ++i) {
            const TXMLTag* p = watcher->From(WindowFullJid())[i];
            got.push_back(p->GetAttribute(u"type").empty() ? p->GetBasicText(u"show") : p->GetAttribute(u"type"));
        }
        EXPECT_EQ(got, c.seen);
    }
}

} // namespace
