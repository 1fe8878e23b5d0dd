// The room window with the real Plugins/VxREZAVoz.so against the harness's
// ejabberd, its view on a theme page that records the calls: rchat1 is the
// user, rchat2 and rchat3 are core sessions in the same rooms. Rooms made
// as owner and rejoined, temporary rooms, refused nicknames, passwords and
// the bookmark, pooled and own messages, kick, ban and the outcast list, the
// occupant commands (access level, chat, card), the room's history, and a
// members-only room's registration refused.
#include "../GuiTestApp.h"
#include "../roster/RoomPeer.h"
#include "../skin/SessionFixture.h"
#include "TestFrames.h"
#include "Components/VxComponent/ChatViewSupport.h"
#include "Components/VxComponent/VxChatEngine.h"
#include "VxCommon/VxWideStringList.h"
#include "kelvo/chat/ChatHost.h"
#include "kelvo/chat/ChatRouter.h"
#include "kelvo/chat/FormSend.h"
#include "kelvo/chat/ComposerEditor.h"
#include "kelvo/roomchat/RoomChatForm.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/JIDRoutines.h"
#include "kelvo/core/TextRoutines.h"
#include "kelvo/messages/MessagePool.h"
#include "kelvo/roster/RoomRosterTree.h"
#include "kelvo/rooms/RoomWaits.h"

#include <QAction>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>

using namespace vx;
using namespace vx::host;
using vxtest::RoomPeer;

namespace {

class RoomChatApp : public testing::Environment {
public:
    void SetUp() override
    {
        PrepareChatViewEngine();
        vxtest::GuiApp();
        AddChatViewRoot(QStringLiteral(KELVO_TEST_PAGES));
    }
};
[[maybe_unused]] testing::Environment* const kApp = testing::AddGlobalTestEnvironment(new RoomChatApp);

// One input box the frame asked for.
struct Prompt {
    WideString Caption, Text, Value, Check;
    int MaxLength = 0;
    int Mode = -1;
};

ComPtr<IVxWideStringList> List(std::initializer_list<WideString> items)
{
    auto list = MakeCom<TVxWideStringList>();
    for (const WideString& item : items)
        OleCheck(list->Add(item));
    return list.As<IVxWideStringList>();
}

bool Has(const std::vector<WideString>& list, const WideString& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

TVxXMPPRoomState StateOf(IVxXMPPConferenceRoom* room)
{
    TVxXMPPRoomState state = XMPPrsDisconnected;
    OleCheck(room->Get_RoomState(&state));
    return state;
}

WideString NickOf(IVxXMPPConferenceRoom* room)
{
    ComPtr<IVxXMPPRoomRosterItem> user;
    OleCheck(room->Get_User(user.ReleaseAndGetAddressOf()));
    WideString nick;
    OleCheck(user->Get_NickName(&nick));
    return nick;
}

class RoomChatServerTest : public vxtest::SessionFixture {
protected:
    static WideString Jid(const char* user) { return Utf8ToWide(vxtest::XmppServer::Get().User(user).jid); }
    static WideString Conference() { return Utf8ToWide(vxtest::XmppServer::Get().MucHost()); }
    // A room name of its own for each run.
    static WideString Unique(const char16_t* stem)
    {
        return stem + (u"-" + WideLowerCase(CreateSimpleGUID()).substr(0, 8));
    }

    void SetUp() override
    {
        SessionFixture::SetUp();
        ChatThemePage = Utf8ToWide(KELVO_TEST_PAGES "/recording/index.html");
        pool = std::make_unique<TVxMessagePool>(TVxMessagePoolHost{});
        SetMessagePool(pool.get());
        router = CreateChatRouter(false);
        SetMsgConcentrator(router.get());
        SetChatFrameFactory({[](QWidget* owner) -> TVxPeerChatFrame* { return new vxtest::TestChatFrame(owner); },
                             [this](QWidget* owner) {
                                 TVxRoomChatDialogs dialogs = ProgramRoomChatDialogs();
                                 dialogs.AccessLevel = [this](QWidget*, TVxXMPPRoomAffiliations& affiliation,
                                                              TVxXMPPRoomRole& role, TVxXMPPRoomAffiliations own) {
                                     if (const auto run = std::exchange(whileAsked, nullptr))
                                         run();
                                     return accessLevel && accessLevel(affiliation, role, own);
                                 };
                                 dialogs.ShowVCard = [this](const WideString& jid) { cards.push_back(jid); };
                                 dialogs.ShowHistory = [this](const WideString& jid) { histories.push_back(jid); };
                                 dialogs.Register = [this](QWidget*, WideString& nick, WideString& faq) {
                                     registrations.push_back(nick);
                                     if (registrations.size() > 1)
                                         return false;
                                     nick = u"Applicant";
                                     faq = u"let me in";
                                     return true;
                                 };
                                 dialogs.InputBox = [this](const WideString& caption, const WideString& text,
                                                           const WideString& value, int maxLength, int mode,
                                                           const WideString& check, bool& checked,
                                                           WideString& answer) {
                                     prompts.push_back({caption, text, value, check, maxLength, mode});
                                     if (const auto run = std::exchange(whileAsked, nullptr))
                                         run();
                                     if (answers.empty() || !answers.front()) {
                                         if (!answers.empty())
                                             answers.pop_front();
                                         return false;
                                     }
                                     answer = answers.front()->first;
                                     checked = answers.front()->second;
                                     answers.pop_front();
                                     return true;
                                 };
                                 auto* frame = new TfrmRoomChat(owner, dialogs);
                                 frames.push_back(frame);
                                 return frame;
                             }});
        manager = std::make_unique<TVxPluginManager>();
        session = GetXMPPSession();
        ASSERT_TRUE(session);
        ASSERT_TRUE(Login(session.Get(), NewAccount(u"rchat1", Utf8ToWide(vxtest::XmppServer::Get().User("rchat1").password))));
        ComPtr<IVxXMPPRosterItem> user;
        OleCheck(session->Get_User(user.ReleaseAndGetAddressOf()));
        ComPtr<IVxXMPPPresence> own;
        OleCheck(user->Get_Presence(own.ReleaseAndGetAddressOf()));
        OleCheck(own->ChangePresence(u"", 0, XMPPswNone));
    }
    void TearDown() override
    {
        router.reset();
        SetMsgConcentrator(nullptr);
        SetChatFrameFactory({});
        if (session)
            Logout(session.Get());
        session = nullptr;
        manager.reset();
        SetMessagePool(nullptr);
        pool.reset();
        SessionFixture::TearDown();
    }
    // Runs the library's loop and Qt's events (the view, the window's deferred
    // steps) until the condition holds; false after 20 s, or at once when a
    // room window of the test has gone (the storm mode closes them).
    bool Settles(const std::function<bool()>& condition)
    {
        QDeadlineTimer deadline(20000);
        const auto windowGone = [this] {
            return std::any_of(frames.begin(), frames.end(), [](const QPointer<TfrmRoomChat>& f) { return !f; });
        };
        while (windowGone() || !condition()) {
            if (deadline.hasExpired() || windowGone())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            loop.PumpUntil([] { return false; }, std::chrono::milliseconds(5));
        }
        return true;
    }

    ComPtr<IVxXMPPConferenceRoom> RoomObject(const WideString& name, const WideString& nick,
                                             const WideString& password = {})
    {
        return OpenRoom(session.Get(), name, Conference(), nick, password);
    }
    // The room's window through the router.
    TfrmRoomChat* Open(IVxXMPPConferenceRoom* room)
    {
        QWidget* frame = nullptr;
        OleCheck(router->OpenRoom(room, &frame));
        return dynamic_cast<TfrmRoomChat*>(frame);
    }
    bool Joined(IVxXMPPConferenceRoom* room)
    {
        return Settles([&] { return StateOf(room) == XMPPrsConnected; });
    }
    // A room the user makes as its owner, configured, with these accounts as members.
    struct TOwnedRoom {
        WideString JID;
        ComPtr<IVxXMPPConferenceRoom> Room;
        QPointer<TfrmRoomChat> Frame;
    };
    TOwnedRoom MakeOwnedRoom(const char16_t* stem, std::initializer_list<WideString> members)
    {
        TOwnedRoom made;
        const WideString name = Unique(stem);
        made.JID = name + u"@" + Conference();
        made.Room = RoomObject(name, u"Boss");
        made.Frame = Open(made.Room.Get());
        EXPECT_TRUE(Joined(made.Room.Get()));
        EXPECT_TRUE(Settles([&] { return !made.Frame->PendingRoomConfig(); }));
        OleCheck(made.Room->UpdateItemsWithAffi(XMPPraMember, List(members).Get()));
        return made;
    }

    // The calls the view's page recorded, read from the page as the user sees it.
    static QJsonArray Calls(TfrmRoomChat& frame)
    {
        return QJsonDocument::fromJson(vxtest::PageValue(*frame.memRecive, QStringLiteral("JSON.stringify(calls)"))
                                           .toString()
                                           .toUtf8())
            .array();
    }
    static std::vector<WideString> SysTexts(TfrmRoomChat& frame)
    {
        std::vector<WideString> texts;
        for (const QJsonValue& call : Calls(frame))
            if (call.toArray().at(0).toString() == QStringLiteral("appendSysMessage"))
                texts.push_back(call.toArray().at(1).toString().toStdU16String());
        return texts;
    }
    // The group messages shown: body and whether flagged own.
    static std::vector<std::pair<WideString, bool>> GroupMessages(TfrmRoomChat& frame)
    {
        std::vector<std::pair<WideString, bool>> shown;
        for (const QJsonValue& value : Calls(frame)) {
            const QJsonArray call = value.toArray();
            if (call.at(0).toString() == QStringLiteral("appendGroupMessage"))
                shown.emplace_back(call.at(1).toObject().value(QStringLiteral("body")).toString().toStdU16String(),
                                   call.at(2).toBool());
        }
        return shown;
    }
    ::testing::AssertionResult ShowsSysText(TfrmRoomChat& frame, const WideString& text)
    {
        if (Settles([&] { return Has(SysTexts(frame), text); }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << QJsonDocument(Calls(frame)).toJson().toStdString();
    }
    static WideString Caption(TfrmRoomChat& frame)
    {
        WideString caption;
        OleCheck(frame.Host()->GetCaption(&caption));
        return caption;
    }
    // The caption that shows the title: with the count of the room messages
    // that came while the window was not the active one (under the shared X
    // server another test's window may hold the focus).
    static WideString Titled(TfrmRoomChat& frame, const WideString& title)
    {
        const std::int32_t unread = frame.UnreadCount();
        return unread > 0 ? title + u"(" + Utf8ToWide(std::to_string(unread)) + u")" : title;
    }
    // The occupant whose nickname that is, in the window's tree.
    static QModelIndex NodeOf(TfrmRoomChat& frame, const WideString& nick)
    {
        TVxRoomRosterTree& tree = *frame.tvUsers;
        for (int row = 0; row < tree.model()->rowCount(); ++row) {
            const QModelIndex node = tree.model()->index(row, 0);
            if (IVxXMPPRoomRosterItem* occupant = tree.OccupantOf(node)) {
                WideString name;
                OleCheck(occupant->Get_NickName(&name));
                if (name == nick)
                    return node;
            }
        }
        return {};
    }
    // The owner's configuration of the room as the service answers it now.
    ComPtr<IVxXMPPRoomTransaction> FreshConfig(IVxXMPPConferenceRoom* room)
    {
        EXPECT_TRUE(FetchRoomConfig(room));
        ComPtr<IVxXMPPRoomTransaction> config;
        OleCheck(room->Get_Option2(config.ReleaseAndGetAddressOf()));
        return config;
    }
    void Bookmark(const WideString& jid, const WideString& nick)
    {
        ComPtr<IVxXMPPBookmarkList> bookmarks;
        OleCheck(session->Get_Bookmarks(bookmarks.ReleaseAndGetAddressOf()));
        // None once the login has ended (the storm mode ends it inside a save).
        if (!bookmarks) {
            ADD_FAILURE() << "the login has no bookmark list";
            return;
        }
        ComPtr<IVxXMPPBKConference> bookmark;
        OleCheck(bookmarks->AddConference(JIDName(jid), jid, VARIANT_FALSE, nick, u"", bookmark.ReleaseAndGetAddressOf()));
        OleCheck(bookmarks->Save());
    }
    // The password the server keeps in rchat1's bookmark of the room; none without one.
    std::optional<WideString> StoredPassword(const WideString& jid)
    {
        RoomPeer check("rchat1", "check", loop, false);
        for (const auto& [room, password] : check.StoredRooms())
            if (room == jid)
                return password;
        return std::nullopt;
    }

    std::unique_ptr<TVxMessagePool> pool;
    std::unique_ptr<TVxChatRouter> router;
    std::unique_ptr<TVxPluginManager> manager;
    ComPtr<IVxXMPPSession> session;
    // Held as a person sees them: a window the storm closed is gone.
    std::vector<QPointer<TfrmRoomChat>> frames;
    std::vector<Prompt> prompts;
    // The input boxes' answers in order: text and check box, or none for Cancel.
    std::deque<std::optional<std::pair<WideString, bool>>> answers;
    // The access-level dialog (none: Cancel); the cards and histories asked for.
    std::function<bool(TVxXMPPRoomAffiliations&, TVxXMPPRoomRole&, TVxXMPPRoomAffiliations)> accessLevel;
    // Runs once inside the next input box or access-level dialog, while it is open.
    std::function<void()> whileAsked;
    std::vector<WideString> cards, histories;
    // The nicknames the registration dialog was opened with; the first is
    // answered with "Applicant", the others cancelled.
    std::vector<WideString> registrations;
};

TEST_F(RoomChatServerTest, MadeAsOwnerTakesTheDefaultsAndKeepsItsSettingsWhenRejoined)
{
    const WideString name = Unique(u"rc-made");
    const WideString jid = name + u"@" + Conference();
    const ComPtr<IVxXMPPConferenceRoom> room = RoomObject(name, u"Owner");
    const QPointer<TfrmRoomChat> frame = Open(room.Get());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->JID(), jid);
    ASSERT_TRUE(frame->PendingRoomConfig());
    ASSERT_TRUE(Joined(room.Get()));
    // The default configuration goes out once the join created the room.
    ASSERT_TRUE(Settles([&] { return !frame->PendingRoomConfig(); }));
    {
        RoomPeer peer("rchat2", "look", loop);
        std::vector<WideString> features;
        ASSERT_TRUE(Settles([&] {
            features = peer.Features(jid);
            return Has(features, u"muc_membersonly");
        }));
        EXPECT_TRUE(Has(features, u"muc_persistent"));
    }
    ComPtr<IVxXMPPRoomTransaction> config = FreshConfig(room.Get());
    std::int32_t maxUsers = 0;
    WideString roomName, description;
    WordBool invite = VARIANT_FALSE;
    OleCheck(config->Get_MaxUsers(&maxUsers));
    OleCheck(config->Get_RoomName(&roomName));
    OleCheck(config->Get_RoomDesc(&description));
    OleCheck(config->Get_AllowInvite(&invite));
    EXPECT_EQ(maxUsers, 30);
    EXPECT_EQ(roomName, name);
    EXPECT_EQ(description, name);
    EXPECT_TRUE(invite);
    EXPECT_EQ(Caption(*frame), name);
    EXPECT_TRUE(frame->btnInvite->isEnabled());
    EXPECT_TRUE(frame->mnuDestroy->isEnabled());

    // The owner changes the description, leaves and comes back: nothing is reset.
    OleCheck(config->Set_RoomDesc(u"changed by hand"));
    OleCheck(config->Update());
    ASSERT_TRUE(Settles([&] {
        WordBool changed = VARIANT_TRUE;
        OleCheck(config->Get_Changed(&changed));
        return !changed;
    }));
    OleCheck(room->Leave(u""));
    ASSERT_TRUE(ShowsSysText(*frame, u"you are disconnected with this room"));
    EXPECT_FALSE(frame->btnInvite->isEnabled());
    std::size_t configAnswers = 0;
    const auto sink = MakeCom<vxtest::TEventSink>(u"/event/xmpp/conference/config", &fired);
    const std::int32_t hook = HookEvent(u"/event/xmpp/conference/config", sink.Get());
    configAnswers = Count(u"/event/xmpp/conference/config");
    EXPECT_EQ(Open(room.Get()), frame);
    ASSERT_TRUE(Joined(room.Get()));
    // The window's own fetch answered: whatever it did has reached the service.
    ASSERT_TRUE(Settles([&] { return Count(u"/event/xmpp/conference/config") > configAnswers; }));
    UnHookEvent(hook);
    config = FreshConfig(room.Get());
    OleCheck(config->Get_RoomDesc(&description));
    OleCheck(config->Get_MaxUsers(&maxUsers));
    EXPECT_EQ(description, u"changed by hand");
    EXPECT_EQ(maxUsers, 30);
}

TEST_F(RoomChatServerTest, CreateDialogSettingsInvitationsAndDestroying)
{
    // The room tree hands the create-room dialog's values over right after opening the window.
    const WideString name = Unique(u"rc-dialog");
    const WideString jid = name + u"@" + Conference();
    const ComPtr<IVxXMPPConferenceRoom> room = RoomObject(name, u"Boss");
    const QPointer<TfrmRoomChat> frame = Open(room.Get());
    TVxNewRoom answer;
    answer.RoomName = name;
    answer.Server = Conference();
    answer.Description = u"Our team";
    answer.Password = u"pw7";
    answer.MaxUsers = 20;
    SetPendingRoomConfig(frame, answer);
    ASSERT_TRUE(frame->PendingRoomConfig());
    EXPECT_EQ(frame->PendingRoomConfig()->Description, u"Our team");
    ASSERT_TRUE(Joined(room.Get()));
    ASSERT_TRUE(Settles([&] { return !frame->PendingRoomConfig(); }));
    const ComPtr<IVxXMPPRoomTransaction> config = FreshConfig(room.Get());
    WideString description, password;
    std::int32_t maxUsers = 0;
    WordBool protectedRoom = VARIANT_FALSE, membersOnly = VARIANT_FALSE;
    OleCheck(config->Get_RoomDesc(&description));
    OleCheck(config->Get_Password(&password));
    OleCheck(config->Get_MaxUsers(&maxUsers));
    OleCheck(config->Get_IsProtectedRoom(&protectedRoom));
    OleCheck(config->Get_IsMembersOnly(&membersOnly));
    EXPECT_EQ(description, u"Our team");
    EXPECT_EQ(password, u"pw7");
    EXPECT_EQ(maxUsers, 20);
    EXPECT_TRUE(protectedRoom);
    EXPECT_TRUE(membersOnly);

    // "Invite": the chosen contacts get the room's invitation with the reason.
    RoomPeer guest("rchat2", "desk", loop);
    frame->Dialogs.PickInvitees = [](QWidget*, WideString& reason) {
        reason = u"join us";
        return std::optional<std::vector<WideString>>(std::vector<WideString>{Jid("rchat2")});
    };
    frame->InviteClick();
    const TXMLTag* invitation = guest.WaitForMessage(u"join us");
    ASSERT_TRUE(invitation);
    EXPECT_EQ(invitation->GetAttribute(u"from"), jid);

    // "Destroy room", with its reason shown to the owner.
    answers.push_back(std::pair<WideString, bool>{u"all done", false});
    frame->DestroyClick();
    EXPECT_EQ(prompts.back().Caption, u"Destory");
    EXPECT_EQ(prompts.back().Text, u"Destory reason:");
    EXPECT_TRUE(ShowsSysText(*frame, u"the room was destoryed, because of \"all done\""));
    EXPECT_TRUE(Settles([&] { return StateOf(room.Get()) != XMPPrsConnected; }));
}

TEST_F(RoomChatServerTest, TemporaryRoomIsADiscussionNotListedNotKept)
{
    OleCheck(router->OpenTempRoom(Conference(), u"Temp", List({}).Get()));
    ASSERT_EQ(frames.size(), 1u);
    const QPointer<TfrmRoomChat> frame = frames[0];
    EXPECT_TRUE(frame->IsTemporaryRoom());
    EXPECT_FALSE(frame->PendingRoomConfig());
    ASSERT_TRUE(Joined(frame->Room()));
    ASSERT_TRUE(Settles([&] { return frame->memSubject->toPlainText() == QStringLiteral("Discuss"); }));
    EXPECT_EQ(Caption(*frame), Titled(*frame, u"Discuss"));
    RoomPeer peer("rchat2", "look", loop);
    std::vector<WideString> features;
    ASSERT_TRUE(Settles([&] {
        features = peer.Features(frame->JID());
        return Has(features, u"muc_hidden");
    }));
    EXPECT_TRUE(Has(features, u"muc_temporary"));
    // The subject is plain text wherever it shows.
    peer.Join(frame->JID(), u"Peer");
    peer.Send(u"<message type='groupchat' to='" + frame->JID() +
              u"'><subject>&lt;b&gt;bold&lt;/b&gt; &amp; co</subject></message>");
    EXPECT_TRUE(ShowsSysText(*frame, u"the subject has be set to <b>bold</b> & co"));
    EXPECT_TRUE(Settles([&] { return frame->memSubject->toPlainText() == QStringLiteral("<b>bold</b> & co"); }));
    EXPECT_TRUE(Settles([&] { return Caption(*frame) == Titled(*frame, u"<b>bold</b> & co"); }));
    // A long subject: the line and the caption show its start, the subject
    // box more of it.
    WideString longSubject;
    while (longSubject.size() < 12000)
        longSubject += u"long subject ";
    const WideString heading = longSubject.substr(0, 1000) + u"\u2026";
    const QString boxed = QString::fromStdU16String(longSubject.substr(0, 10000)) + QChar(0x2026);
    peer.Send(u"<message type='groupchat' to='" + frame->JID() + u"'><subject>" + longSubject + u"</subject></message>");
    EXPECT_TRUE(ShowsSysText(*frame, u"the subject has be set to " + heading));
    EXPECT_TRUE(Settles([&] { return frame->memSubject->toPlainText() == boxed; }));
    // The caption is a heading as a whole: after so long a subject an unread
    // count (the window may be inactive) is cut with the rest.
    EXPECT_TRUE(Settles([&] { return Caption(*frame) == heading; }));
}

// Invited into another's discussion: the room's settings are the owner's
// to change, and the window comes up whole (menus, caption) without a box.
TEST_F(RoomChatServerTest, AnotherOwnersTemporaryRoomIsJoinedAsItIs)
{
    const WideString name = Unique(u"tmp_rc");
    const WideString jid = name + u"@" + Conference();
    RoomPeer owner("rchat2", "owner", loop);
    ASSERT_TRUE(owner.Enter(jid, u"Owner"));
    owner.Send(u"<message type='groupchat' to='" + jid + u"'><subject>Their talk</subject></message>");

    const ComPtr<IVxXMPPConferenceRoom> room = RoomObject(name, u"Guest");
    const QPointer<TfrmRoomChat> frame = Open(room.Get());
    ASSERT_TRUE(frame->IsTemporaryRoom());
    ASSERT_TRUE(Joined(room.Get()));
    EXPECT_TRUE(Settles([&] { return frame->memSubject->toPlainText() == QStringLiteral("Their talk"); }));
    EXPECT_TRUE(Settles([&] { return Caption(*frame) == Titled(*frame, u"Their talk"); })) << WideToUtf8(Caption(*frame));
    EXPECT_TRUE(frame->btnInvite->isEnabled());
    // The owner's room stays listed as the owner left it.
    EXPECT_TRUE(Has(owner.Features(jid), u"muc_public"));
}

TEST_F(RoomChatServerTest, RefusedNicknameIsAskedAgain)
{
    const WideString name = Unique(u"rc-nick");
    const WideString jid = name + u"@" + Conference();
    RoomPeer peer("rchat2", "desk", loop);
    ASSERT_TRUE(peer.Enter(jid, u"Taken"));

    answers.push_back(std::pair<WideString, bool>{u"Other", false});
    const ComPtr<IVxXMPPConferenceRoom> room = RoomObject(name, u"Taken");
    const QPointer<TfrmRoomChat> frame = Open(room.Get());
    ASSERT_TRUE(Joined(room.Get()));
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].Caption, u"Change nickname");
    EXPECT_EQ(prompts[0].Text, u"please, input the new nickname");
    EXPECT_EQ(prompts[0].Value, u"Taken");
    EXPECT_EQ(prompts[0].MaxLength, 100);
    EXPECT_EQ(prompts[0].Mode, 2);
    EXPECT_EQ(NickOf(room.Get()), u"Other");
    EXPECT_TRUE(Settles([&] { return NodeOf(*frame, u"Taken").isValid() && NodeOf(*frame, u"Other").isValid(); }));

    // Later changes allow ten characters, trimmed.
    answers.push_back(std::pair<WideString, bool>{u"  Renamed  ", false});
    frame->ChangeNickClick();
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[1].MaxLength, 10);
    EXPECT_EQ(prompts[1].Value, u"Other");
    EXPECT_TRUE(Settles([&] { return NodeOf(*frame, u"Renamed").isValid(); }));

    // A nickname longer than the box takes: the box offers its start, and
    // OK on that offer as it was changes nothing; an edited one renames.
    const WideString wide = Unique(u"rc-nick");
    const ComPtr<IVxXMPPConferenceRoom> third = RoomObject(wide, u"Wanderer-long");
    const QPointer<TfrmRoomChat> wandering = Open(third.Get());
    ASSERT_TRUE(Joined(third.Get()));
    answers.push_back(std::pair<WideString, bool>{u"Wanderer-l", false});
    wandering->ChangeNickClick();
    ASSERT_EQ(prompts.size(), 3u);
    EXPECT_EQ(prompts[2].Value, u"Wanderer-long");
    EXPECT_EQ(prompts[2].MaxLength, 10);
    // A round trip to the room: a change of nickname asked for would have come back before its answer.
    FreshConfig(third.Get());
    EXPECT_TRUE(Settles([&] { return NodeOf(*wandering, u"Wanderer-long").isValid(); }));
    EXPECT_EQ(NickOf(third.Get()), u"Wanderer-long");
    answers.push_back(std::pair<WideString, bool>{u"Wanderer", false});
    wandering->ChangeNickClick();
    EXPECT_TRUE(Settles([&] { return NodeOf(*wandering, u"Wanderer").isValid(); }));
    EXPECT_FALSE(NodeOf(*wandering, u"Wanderer-l").isValid());

    // Cancel leaves the window with the failure.
    const WideString other = Unique(u"rc-nick");
    ASSERT_TRUE(peer.Enter(other + u"@" + Conference(), u"Taken"));
    answers.push_back(std::nullopt);
    const ComPtr<IVxXMPPConferenceRoom> second = RoomObject(other, u"Taken");
    const QPointer<TfrmRoomChat> refused = Open(second.Get());
    EXPECT_TRUE(ShowsSysText(*refused, u"Join room faild!"));
    EXPECT_NE(StateOf(second.Get()), XMPPrsConnected);
    EXPECT_FALSE(refused->btnInvite->isEnabled());
}

TEST_F(RoomChatServerTest, PasswordEntersTheBookmarkOnlyWhenSaved)
{
    RoomPeer keeper("rchat2", "desk", loop);
    const auto protectedRoom = [&](const WideString& jid, const WideString& secret) {
        ASSERT_TRUE(keeper.Join(jid, u"Keeper"));
        ASSERT_TRUE(keeper.Call(u"type='set' to='" + jid + u"'",
                                u"<query xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' "
                                u"type='submit'><field var='FORM_TYPE'><value>http://jabber.org/protocol/"
                                u"muc#roomconfig</value></field><field var='muc#roomconfig_passwordprotectedroom'>"
                                u"<value>1</value></field><field var='muc#roomconfig_roomsecret'><value>" +
                                    secret + u"</value></field></x></query>"));
    };
    const WideString plain = Unique(u"rc-pw");
    const WideString saved = Unique(u"rc-pw");
    const WideString plainJid = plain + u"@" + Conference();
    const WideString savedJid = saved + u"@" + Conference();
    protectedRoom(plainJid, u"secret1");
    protectedRoom(savedJid, u"secret2");
    Bookmark(plainJid, u"Me");
    Bookmark(savedJid, u"Me");
    ASSERT_TRUE(Settles([&] { return StoredPassword(savedJid).has_value(); }));

    answers.push_back(std::pair<WideString, bool>{u"secret1", false});
    const ComPtr<IVxXMPPConferenceRoom> first = RoomObject(plain, u"Me");
    Open(first.Get());
    ASSERT_TRUE(Joined(first.Get()));
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].Caption, plain + u" Need password");
    EXPECT_EQ(prompts[0].Text, u"please, input the password");
    EXPECT_EQ(prompts[0].Value, u"");
    EXPECT_EQ(prompts[0].Mode, 1);
    EXPECT_EQ(prompts[0].Check, u"save password");
    EXPECT_EQ(prompts[0].MaxLength, 100);

    answers.push_back(std::pair<WideString, bool>{u"secret2", true});
    const ComPtr<IVxXMPPConferenceRoom> second = RoomObject(saved, u"Me");
    Open(second.Get());
    ASSERT_TRUE(Joined(second.Get()));
    EXPECT_TRUE(Settles([&] { return StoredPassword(savedJid) == u"secret2"; }));
    EXPECT_EQ(StoredPassword(plainJid), u"");
}

TEST_F(RoomChatServerTest, PooledAndOwnMessagesShowOnce)
{
    const WideString name = Unique(u"rc-talk");
    const WideString jid = name + u"@" + Conference();
    RoomPeer peer("rchat2", "desk", loop);
    ASSERT_TRUE(peer.Enter(jid, u"Peer"));
    // Joined without a window: the room's messages wait in the pool.
    const ComPtr<IVxXMPPConferenceRoom> room = RoomObject(name, u"Me");
    OleCheck(room->Join());
    ASSERT_TRUE(Joined(room.Get()));
    peer.Send(u"<message type='groupchat' to='" + jid + u"'><body>pooled one</body></message>");
    peer.Send(u"<message type='groupchat' to='" + jid + u"'><body>pooled two</body></message>");
    ASSERT_TRUE(Settles([&] { return pool->GetMessagesFrom(jid, XMPPmtGroupChat)->Count() == 2; }));

    const QPointer<TfrmRoomChat> frame = Open(room.Get());
    ASSERT_TRUE(Settles([&] { return GroupMessages(*frame).size() == 2; }));
    EXPECT_EQ(GroupMessages(*frame),
              (std::vector<std::pair<WideString, bool>>{{u"pooled one", false}, {u"pooled two", false}}));
    EXPECT_EQ(pool->GetCount(), 0);
    EXPECT_TRUE(frame->CanClose());

    // The own message: claimed on its way out, shown from the room's echo, flagged own.
    ASSERT_TRUE(Settles([&] { return frame->frmSend->IsEditorReady(); }));
    frame->frmSend->Editor().setPlainText(QStringLiteral("mine"));
    frame->frmSend->Send();
    ASSERT_TRUE(peer.WaitForMessage(u"mine"));
    peer.Send(u"<message type='groupchat' to='" + jid + u"'><body>after</body></message>");
    ASSERT_TRUE(Settles([&] { return GroupMessages(*frame).size() == 4; }));
    EXPECT_EQ(GroupMessages(*frame), (std::vector<std::pair<WideString, bool>>{{u"pooled one", false},
                                                                                {u"pooled two", false},
                                                                                {u"mine", true},
                                                                                {u"after", false}}));
    EXPECT_EQ(pool->GetCount(), 0);

    // A busy room: a dozen messages a few milliseconds apart, then the
    // user's own. Each shows once and in order, read from the page.
    QStringList shown{"pooled one", "pooled two", "mine", "after"};
    int quick = 0;
    QTimer flood;
    flood.setInterval(4);
    QObject::connect(&flood, &QTimer::timeout, [&] {
        const QString body = QStringLiteral("quick %1").arg(quick++);
        shown << body;
        peer.Send(u"<message type='groupchat' to='" + jid + u"'><body>" + body.toStdU16String() + u"</body></message>");
        if (quick == 12)
            flood.stop();
    });
    flood.start();
    ASSERT_TRUE(Settles([&] { return quick == 12; }));
    const auto pageShows = [&] {
        return vxtest::PageTextsAre(*frame->memRecive, QStringLiteral(".msg"), shown,
                                    [this](const std::function<bool()>& done) { return Settles(done); });
    };
    EXPECT_EQ(pageShows(), shown.join(u' ').toStdString());
    frame->frmSend->Editor().setPlainText(QStringLiteral("mine again"));
    frame->frmSend->Send();
    shown << QStringLiteral("mine again");
    EXPECT_EQ(pageShows(), shown.join(u' ').toStdString());
}

// Room messages that come while the page loads, the first time or again
// after a theme switch, show as room messages: named as the room names
// their sender, the user's own flagged own. A page loaded again shows what
// the last one showed first.
TEST_F(RoomChatServerTest, MessagesWhileThePageLoadsKeepTheirSenderAndOwnFlag)
{
    const WideString name = Unique(u"rc-early");
    const WideString jid = name + u"@" + Conference();
    RoomPeer peer("rchat2", "desk", loop);
    ASSERT_TRUE(peer.Enter(jid, u"Peer"));
    const ComPtr<IVxXMPPConferenceRoom> room = RoomObject(name, u"Me");
    OleCheck(room->Join());
    ASSERT_TRUE(Joined(room.Get()));
    QTemporaryDir dir;
    const WideString again =
        vxtest::PageCopy(dir, QStringLiteral(KELVO_TEST_PAGES "/recording/index.html")).toStdU16String();
    const QPointer<TfrmRoomChat> frame = Open(room.Get());
    std::vector<std::pair<WideString, bool>> shown;
    std::vector<QString> named;
    for (const bool reload : {false, true}) {
        SCOPED_TRACE(reload ? "theme switch" : "first load");
        if (reload) {
            ASSERT_TRUE(Settles([&] { return frame->memRecive->IsLoaded(); }));
            frame->memRecive->SetDefaultPage(again);
        }
        ASSERT_FALSE(frame->memRecive->IsLoaded());
        for (const auto& [from, body] : {std::pair<WideString, WideString>{jid + u"/Peer", u"theirs"},
                                         std::pair<WideString, WideString>{jid + u"/Me", u"mine"}}) {
            auto message = vxtest::Msg(from, body);
            message->Type = XMPPmtGroupChat;
            bool handled = false;
            frame->FilterMessage(message.Get(), handled);
            ASSERT_TRUE(handled);
        }
        shown.insert(shown.end(), {{u"theirs", false}, {u"mine", true}});
        named.insert(named.end(), {QStringLiteral("Peer"), QStringLiteral("Me")});
        ASSERT_TRUE(Settles([&] { return frame->memRecive->IsLoaded() && GroupMessages(*frame).size() == shown.size(); }))
            << QJsonDocument(Calls(*frame)).toJson().toStdString();
        EXPECT_EQ(GroupMessages(*frame), shown);
        std::vector<QString> senders;
        for (const QJsonValue& value : Calls(*frame))
            if (value.toArray().at(0).toString() == QStringLiteral("appendGroupMessage"))
                senders.push_back(value.toArray().at(1).toObject().value(QStringLiteral("sender")).toString());
        EXPECT_EQ(senders, named);
    }
}

// Two occupants whose nicknames look alike ("Carol" and "Carol" with a
// space) are told apart in the conversation as in the occupant list, and a
// subject that would turn itself around shows its control as a mark.
TEST_F(RoomChatServerTest, LookAlikeSendersAndTurningSubjectsAreToldApart)
{
    const WideString name = Unique(u"rc-alike");
    const WideString jid = name + u"@" + Conference();
    RoomPeer carol("rchat2", "desk", loop);
    ASSERT_TRUE(carol.Enter(jid, u"Carol"));
    RoomPeer other("rchat3", "desk", loop);
    ASSERT_TRUE(other.Join(jid, u"Carol "));
    const ComPtr<IVxXMPPConferenceRoom> room = RoomObject(name, u"Me");
    OleCheck(room->Join());
    ASSERT_TRUE(Joined(room.Get()));
    const QPointer<TfrmRoomChat> frame = Open(room.Get());
    // Messages that come before the page is up replay as plain messages.
    ASSERT_TRUE(Settles([&] { return frame->tvUsers->NodeCount() == 3 && frame->memRecive->IsLoaded(); }));
    carol.Send(u"<message type='groupchat' to='" + jid + u"'><body>one</body></message>");
    other.Send(u"<message type='groupchat' to='" + jid + u"'><body>two</body></message>");
    std::vector<WideString> senders;
    ASSERT_TRUE(Settles([&] {
        senders.clear();
        for (const QJsonValue& value : Calls(*frame))
            if (value.toArray().at(0).toString() == QStringLiteral("appendGroupMessage"))
                senders.push_back(
                    value.toArray().at(1).toObject().value(QStringLiteral("sender")).toString().toStdU16String());
        return senders.size() == 2;
    })) << QJsonDocument(Calls(*frame)).toJson().toStdString();
    EXPECT_NE(senders[0], senders[1]);
    for (const WideString& sender : senders) {
        SCOPED_TRACE(WideToUtf8(sender));
        EXPECT_EQ(sender.substr(0, 5), u"Carol");
        // The occupant list's own words for each.
        bool listed = false;
        for (int i = 0; i < frame->tvUsers->NodeCount(); ++i)
            listed = listed || frame->tvUsers->ShownText(frame->tvUsers->OccupantOf(
                                   frame->tvUsers->model()->index(i, 0))) == sender;
        EXPECT_TRUE(listed);
        EXPECT_NE(sender.find(u" #"), WideString::npos);
    }

    carol.Send(u"<message type='groupchat' to='" + jid + u"'><subject>\u202Eexe.fdp</subject></message>");
    EXPECT_TRUE(ShowsSysText(*frame, u"the subject has be set to [U+202E]exe.fdp"));
    EXPECT_TRUE(Settles([&] { return frame->memSubject->toPlainText() == QStringLiteral("[U+202E]exe.fdp"); }));
}

TEST_F(RoomChatServerTest, KickAndBanSeenByBothSides)
{
    // The user moderates: the other side is kicked, and the window says who did it and why.
    const TOwnedRoom owned = MakeOwnedRoom(u"rc-mod", {Jid("rchat2")});
    const WideString& jid = owned.JID;
    const QPointer<TfrmRoomChat> frame = owned.Frame;
    // Outlives the guest: its logout still hands presences to the callback.
    WideString guestStatus;
    RoomPeer guest("rchat2", "desk", loop);
    guest.js.RegisterCallback("/packet/presence", {[&](const std::string&, TXMLTag* tag) {
                                  if (tag->GetAttribute(u"type") == u"unavailable")
                                      guestStatus = tag->XML();
                              }});
    ASSERT_TRUE(Settles([&] { return guest.Join(jid, u"Guest"); }));
    ASSERT_TRUE(Settles([&] { return NodeOf(*frame, u"Guest").isValid(); }));
    frame->tvUsers->SelectNode(NodeOf(*frame, u"Guest"));
    frame->UpdateOccupantMenu();
    EXPECT_TRUE(frame->mnuKick->isEnabled());
    answers.push_back(std::pair<WideString, bool>{u"too loud", false});
    frame->KickClick();
    EXPECT_EQ(prompts.back().Caption, u"Kick");
    EXPECT_EQ(prompts.back().Text, u"Say someting to him/her:");
    EXPECT_TRUE(ShowsSysText(*frame, jid + u"/Guest are kicked by Boss. because of \"too loud\""));
    ASSERT_TRUE(Settles([&] { return guestStatus.find(u"307") != WideString::npos; }));
    EXPECT_NE(guestStatus.find(u"too loud"), WideString::npos);

    // Another owner moderates the user: kicked, back, banned.
    const WideString theirs = Unique(u"rc-mod");
    const WideString theirJid = theirs + u"@" + Conference();
    ASSERT_TRUE(guest.Enter(theirJid, u"Chief"));
    const ComPtr<IVxXMPPConferenceRoom> visited = RoomObject(theirs, u"Me");
    const QPointer<TfrmRoomChat> mine = Open(visited.Get());
    ASSERT_TRUE(Joined(visited.Get()));
    EXPECT_FALSE(mine->mnuDestroy->isEnabled());
    ASSERT_TRUE(guest.Call(u"type='set' to='" + theirJid + u"'",
                           u"<query xmlns='http://jabber.org/protocol/muc#admin'><item nick='Me' role='none'>"
                           u"<reason>go away</reason></item></query>"));
    EXPECT_TRUE(ShowsSysText(*mine, u"you are kicked by Chief. because of \"go away\""));
    EXPECT_NE(StateOf(visited.Get()), XMPPrsConnected);
    EXPECT_EQ(Open(visited.Get()), mine);
    ASSERT_TRUE(Joined(visited.Get()));
    ASSERT_TRUE(guest.Call(u"type='set' to='" + theirJid + u"'",
                           u"<query xmlns='http://jabber.org/protocol/muc#admin'><item jid='" + Jid("rchat1") +
                               u"' affiliation='outcast'><reason>for good</reason></item></query>"));
    EXPECT_TRUE(ShowsSysText(*mine, u"you are baned by Chief. because of \"for good\""));
}

TEST_F(RoomChatServerTest, OutcastsListedForAdminsOnlyAndUnbanned)
{
    const TOwnedRoom owned = MakeOwnedRoom(u"rc-ban", {Jid("rchat2"), Jid("rchat3")});
    const WideString& jid = owned.JID;
    IVxXMPPConferenceRoom* room = owned.Room.Get();
    const QPointer<TfrmRoomChat> frame = owned.Frame;
    RoomPeer second("rchat2", "desk", loop);
    RoomPeer bad("rchat3", "desk", loop);
    ASSERT_TRUE(Settles([&] { return second.Join(jid, u"Second"); }));
    ASSERT_TRUE(Settles([&] { return bad.Join(jid, u"Bad"); }));
    ASSERT_TRUE(Settles([&] { return NodeOf(*frame, u"Bad").isValid(); }));

    frame->tvUsers->SelectNode(NodeOf(*frame, u"Bad"));
    answers.push_back(std::pair<WideString, bool>{u"spam", false});
    frame->BanClick();
    EXPECT_EQ(prompts.back().Caption, u"Ban");
    EXPECT_TRUE(ShowsSysText(*frame, jid + u"/Bad are baned by Boss. because of \"spam\""));
    // The owner still sees the outcast, whose menu offers "UnBan".
    ASSERT_TRUE(Settles([&] { return NodeOf(*frame, u"Bad").isValid(); }));
    frame->tvUsers->SelectNode(NodeOf(*frame, u"Bad"));
    frame->UpdateOccupantMenu();
    EXPECT_EQ(frame->mnuBan->text(), QStringLiteral("UnBan"));

    // Made a plain member, the user no longer sees it.
    ComPtr<IVxXMPPRoomRoster> roster;
    OleCheck(room->Get_Roster(roster.ReleaseAndGetAddressOf()));
    ComPtr<IVxXMPPRoomRosterItem> secondItem;
    OleCheck(roster->Get_Items(Variant(u"Second"), secondItem.ReleaseAndGetAddressOf()));
    ASSERT_TRUE(secondItem);
    OleCheck(secondItem->Set_Affiliation(XMPPraOwner));
    ASSERT_TRUE(Settles([&] {
        return second.Call(u"type='set' to='" + jid + u"'",
                           u"<query xmlns='http://jabber.org/protocol/muc#admin'><item jid='" + Jid("rchat1") +
                               u"' affiliation='member'/></query>");
    }));
    EXPECT_TRUE(Settles([&] { return !NodeOf(*frame, u"Bad").isValid(); }));
    frame->UpdateMenus();
    EXPECT_FALSE(frame->mnuDestroy->isEnabled());

    // An admin again: listed, and "UnBan" lifts the ban at once.
    ASSERT_TRUE(second.Call(u"type='set' to='" + jid + u"'",
                            u"<query xmlns='http://jabber.org/protocol/muc#admin'><item jid='" + Jid("rchat1") +
                                u"' affiliation='admin'/></query>"));
    ASSERT_TRUE(Settles([&] { return NodeOf(*frame, u"Bad").isValid(); }));
    frame->tvUsers->SelectNode(NodeOf(*frame, u"Bad"));
    const std::size_t asked = prompts.size();
    frame->BanClick();
    EXPECT_EQ(prompts.size(), asked);
    ComPtr<IVxWideStringList> outcasts;
    ASSERT_TRUE(Settles([&] {
        OleCheck(room->QueryItemsByAffi(XMPPraOutcast, outcasts.ReleaseAndGetAddressOf()));
        std::int32_t count = -1;
        OleCheck(outcasts->Get_Count(&count));
        return count == 0;
    }));

    // The admin's option menu opens the settings: the subject and the users
    // without the owner's form, "Room options" asking for it.
    frame->UpdateMenus();
    std::vector<std::pair<int, bool>> opened;
    frame->Dialogs.RoomConfig = [&](IVxXMPPConferenceRoom* shown, int page, QWidget*, bool options) {
        EXPECT_EQ(shown, room);
        opened.emplace_back(page, options);
    };
    for (QAction* action : {frame->mnuChangeSubject, frame->mnuUserManage, frame->mnuRoomOptions}) {
        EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
        action->trigger();
    }
    EXPECT_EQ(opened, (std::vector<std::pair<int, bool>>{{0, false}, {1, false}, {0, true}}));
}

TEST_F(RoomChatServerTest, OccupantCommandsAndTheRoomsHistory)
{
    const TOwnedRoom owned = MakeOwnedRoom(u"rc-occ", {Jid("rchat2")});
    const QPointer<TfrmRoomChat> frame = owned.Frame;
    RoomPeer guest("rchat2", "desk", loop);
    ASSERT_TRUE(Settles([&] { return guest.Join(owned.JID, u"Guest"); }));
    ASSERT_TRUE(Settles([&] { return NodeOf(*frame, u"Guest").isValid(); }));
    frame->tvUsers->SelectNode(NodeOf(*frame, u"Guest"));
    frame->UpdateMenus();
    EXPECT_TRUE(frame->mnuVCard->isEnabled());
    EXPECT_TRUE(frame->mnuChat->isEnabled());

    // "Access level" (a hidden menu item): the dialog sees the occupant's and the own standing; Cancel changes nothing, OK goes
    // to the service.
    std::vector<std::tuple<TVxXMPPRoomAffiliations, TVxXMPPRoomRole, TVxXMPPRoomAffiliations>> asked;
    bool accept = false;
    accessLevel = [&](TVxXMPPRoomAffiliations& affiliation, TVxXMPPRoomRole& role, TVxXMPPRoomAffiliations own) {
        asked.emplace_back(affiliation, role, own);
        affiliation = XMPPraAdmin;
        role = XMPPrrModerator;
        return accept;
    };
    const auto admins = [&] {
        ComPtr<IVxWideStringList> list;
        OleCheck(owned.Room->QueryItemsByAffi(XMPPraAdmin, list.ReleaseAndGetAddressOf()));
        std::int32_t count = 0;
        OleCheck(list->Get_Count(&count));
        std::vector<WideString> jids;
        for (std::int32_t i = 0; i < count; ++i) {
            WideString jid;
            OleCheck(list->Get_Strings(i, &jid));
            jids.push_back(WideLowerCase(JIDWithoutRes(jid)));
        }
        return jids;
    };
    frame->AccessLevelClick();
    accept = true;
    frame->AccessLevelClick();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], std::make_tuple(XMPPraMember, XMPPrrParticipant, XMPPraOwner));
    EXPECT_TRUE(Settles([&] { return Has(admins(), WideLowerCase(Jid("rchat2"))); }));

    // "VCard": the occupant's bare JID; "History": the room's log.
    ASSERT_TRUE(Settles([&] { return NodeOf(*frame, u"Guest").isValid(); }));
    frame->tvUsers->SelectNode(NodeOf(*frame, u"Guest"));
    frame->VCardClick();
    EXPECT_EQ(cards, (std::vector<WideString>{WideLowerCase(Jid("rchat2"))}));
    frame->btnHistory->click();
    EXPECT_EQ(histories, (std::vector<WideString>{owned.JID}));

    // "Chat" by a double click on the occupant: a conversation with it.
    const QModelIndex node = NodeOf(*frame, u"Guest");
    ASSERT_TRUE(node.isValid());
    frame->tvUsers->scrollTo(node);
    QTest::mouseDClick(frame->tvUsers->viewport(), Qt::LeftButton, {}, frame->tvUsers->TextRect(node).center());
    ASSERT_TRUE(Settles([&] { return router->FindFrame(guest.FullJid()) != nullptr; }));
}

// Kick, Ban and a role change behind their boxes: while a box is open the
// chosen occupant leaves and someone else joins under the nickname. The act
// reaches nobody, and the window says why; with the occupant still there it
// goes to them.
TEST_F(RoomChatServerTest, AModerationActReachesOnlyTheOccupantChosenBeforeItsBox)
{
    const TOwnedRoom owned = MakeOwnedRoom(u"rc-swap", {Jid("rchat2"), Jid("rchat3")});
    const QPointer<TfrmRoomChat> frame = owned.Frame;
    // The real address of whoever is in the room under the nickname now.
    const auto occupantJID = [&](const WideString& nick) {
        ComPtr<IVxXMPPRoomRoster> roster;
        ComPtr<IVxXMPPRoomRosterItem> item;
        ComPtr<IVxXMPPPresence> presence;
        TVxXMPPPresenceShow show = XMPPswOffline;
        TVxXMPPRoomRole role = XMPPrrNone;
        WideString jid;
        OleCheck(owned.Room->Get_Roster(roster.ReleaseAndGetAddressOf()));
        if (Failed(roster->Get_Items(Variant(nick), item.ReleaseAndGetAddressOf())) || !item)
            return WideString();
        OleCheck(item->Get_JID(&jid));
        OleCheck(item->Get_Role(&role));
        OleCheck(item->Get_Presence(presence.ReleaseAndGetAddressOf()));
        OleCheck(presence->Get_Show(&show));
        return show == XMPPswOffline || role == XMPPrrNone ? WideString() : WideLowerCase(JIDWithoutRes(jid));
    };
    const auto outcasts = [&] {
        ComPtr<IVxWideStringList> list;
        OleCheck(owned.Room->QueryItemsByAffi(XMPPraOutcast, list.ReleaseAndGetAddressOf()));
        std::int32_t count = 0;
        OleCheck(list->Get_Count(&count));
        return count;
    };
    const auto roleOf = [&](const WideString& nick) {
        ComPtr<IVxXMPPRoomRoster> roster;
        ComPtr<IVxXMPPRoomRosterItem> item;
        TVxXMPPRoomRole role = XMPPrrNone;
        OleCheck(owned.Room->Get_Roster(roster.ReleaseAndGetAddressOf()));
        if (Succeeded(roster->Get_Items(Variant(nick), item.ReleaseAndGetAddressOf())) && item)
            OleCheck(item->Get_Role(&role));
        return role;
    };
    accessLevel = [](TVxXMPPRoomAffiliations&, TVxXMPPRoomRole& role, TVxXMPPRoomAffiliations) {
        role = XMPPrrVisitor;
        return true;
    };
    enum class Act { Kick, Ban, Role };
    struct Case {
        const char* name;
        Act act;
    };
    int round = 0;
    for (const Case& c : {Case{"kick", Act::Kick}, Case{"ban", Act::Ban}, Case{"role", Act::Role}}) {
        SCOPED_TRACE(c.name);
        const WideString nick = u"Bob" + Utf8ToWide(std::to_string(++round));
        RoomPeer bob("rchat2", "desk" + std::to_string(round), loop);
        RoomPeer carol("rchat3", "desk" + std::to_string(round), loop);
        // Carol hears whether she was kicked or banned.
        WideString carolGone;
        carol.js.RegisterCallback("/packet/presence", {[&](const std::string&, TXMLTag* tag) {
                                      if (tag->GetAttribute(u"type") == u"unavailable")
                                          carolGone = tag->XML();
                                  }});
        ASSERT_TRUE(Settles([&] { return bob.Join(owned.JID, nick); }));
        ASSERT_TRUE(Settles([&] {
            return occupantJID(nick) == WideLowerCase(Jid("rchat2")) && NodeOf(*frame, nick).isValid();
        }));
        frame->tvUsers->SelectNode(NodeOf(*frame, nick));
        frame->UpdateOccupantMenu();
        whileAsked = [&] {
            bob.Send(u"<presence to='" + owned.JID + u"/" + nick + u"' type='unavailable'/>");
            ASSERT_TRUE(Settles([&] { return occupantJID(nick).empty(); }));
            ASSERT_TRUE(carol.Join(owned.JID, nick));
            ASSERT_TRUE(Settles([&] { return occupantJID(nick) == WideLowerCase(Jid("rchat3")); }));
        };
        answers.push_back(std::pair<WideString, bool>{u"bye", false});
        switch (c.act) {
        case Act::Kick: frame->KickClick(); break;
        case Act::Ban: frame->BanClick(); break;
        case Act::Role: frame->AccessLevelClick(); break;
        }
        EXPECT_FALSE(whileAsked);
        answers.clear();
        EXPECT_TRUE(ShowsSysText(*frame, nick + u" left the room while you were asked: nothing was done."));
        // Carol, who holds the nickname now, is left alone: whatever the
        // room did for the user's act, it did before answering the user's
        // next request and before carol's.
        FreshConfig(owned.Room.Get());
        ASSERT_TRUE(carol.Call(u"type='get' to='" + owned.JID + u"'",
                               u"<query xmlns='http://jabber.org/protocol/disco#info'/>"));
        EXPECT_TRUE(carolGone.empty()) << WideToUtf8(carolGone);
        EXPECT_EQ(outcasts(), 0);
        EXPECT_EQ(occupantJID(nick), WideLowerCase(Jid("rchat3")));
        EXPECT_EQ(roleOf(nick), XMPPrrParticipant);
        carol.Send(u"<presence to='" + owned.JID + u"/" + nick + u"' type='unavailable'/>");
        ASSERT_TRUE(Settles([&] { return occupantJID(nick).empty(); }));
    }

    // Nobody swapped: the role change reaches the occupant chosen.
    RoomPeer dave("rchat2", "desk-stays", loop);
    ASSERT_TRUE(Settles([&] { return dave.Join(owned.JID, u"Dave"); }));
    ASSERT_TRUE(Settles([&] { return NodeOf(*frame, u"Dave").isValid(); }));
    frame->tvUsers->SelectNode(NodeOf(*frame, u"Dave"));
    frame->AccessLevelClick();
    EXPECT_TRUE(Settles([&] { return roleOf(u"Dave") == XMPPrrVisitor; }));
}

// In a room that shows the user real addresses, an occupant writes privately
// and nothing is open for it: a double click on the occupant leads to the
// window of their address in the room, which holds what they wrote, for as
// long as it is open or something of theirs waits; with neither, to their
// real address.
TEST_F(RoomChatServerTest, TheOccupantListLeadsToTheOccupantsPrivateMessages)
{
    const TOwnedRoom owned = MakeOwnedRoom(u"rc-priv", {Jid("rchat2")});
    const QPointer<TfrmRoomChat> frame = owned.Frame;
    RoomPeer guest("rchat2", "desk", loop);
    ASSERT_TRUE(Settles([&] { return guest.Join(owned.JID, u"Guest"); }));
    ASSERT_TRUE(Settles([&] { return NodeOf(*frame, u"Guest").isValid(); }));
    const WideString inRoom = owned.JID + u"/Guest";
    // The room shows the user who the occupant is.
    WideString real;
    OleCheck(frame->tvUsers->OccupantOf(NodeOf(*frame, u"Guest"))->Get_JID(&real));
    ASSERT_TRUE(SameJID(real, guest.FullJid(), false)) << WideToUtf8(real);

    guest.Send(u"<message type='chat' to='" + owned.JID + u"/Boss'><body>just for you</body></message>");
    ASSERT_TRUE(Settles([&] { return pool->GetMessagesFrom(inRoom, XMPPmtChat)->Count() == 1; }))
        << "the private message did not wait in the pool";
    const auto doubleClick = [&] {
        const QModelIndex node = NodeOf(*frame, u"Guest");
        ASSERT_TRUE(node.isValid());
        frame->tvUsers->scrollTo(node);
        QTest::mouseDClick(frame->tvUsers->viewport(), Qt::LeftButton, {}, frame->tvUsers->TextRect(node).center());
    };
    doubleClick();
    ASSERT_TRUE(Settles([&] { return router->FindFrame(inRoom) != nullptr; }))
        << "the double click did not open the occupant's window in the room";
    EXPECT_EQ(router->FindFrame(guest.FullJid()), nullptr);

    // Read there, and the window still open: it is where the conversation is.
    (void)pool->TakeMessagesFrom(inRoom);
    doubleClick();
    QCoreApplication::processEvents();
    EXPECT_EQ(router->FindFrame(guest.FullJid()), nullptr);

    // Closed, with nothing waiting: the real address.
    auto* opened = router->FindFrame(inRoom);
    ASSERT_NE(opened, nullptr);
    opened->window()->close();
    ASSERT_TRUE(Settles([&] { return router->FindFrame(inRoom) == nullptr; })) << "the window did not close";
    doubleClick();
    ASSERT_TRUE(Settles([&] { return router->FindFrame(guest.FullJid()) != nullptr; }))
        << "the double click did not open the occupant's real address";
}

// A members-only room asks a non-member to register (407): the window asks
// the room for its registration form, and the harness's ejabberd, which only
// takes registrations at the service, refuses; the join ends as failed, with
// no registration dialog and no second join.
TEST_F(RoomChatServerTest, AMembersOnlyRoomRefusingRegistrationEndsTheJoin)
{
    RoomPeer owner("rchat2", "desk", loop);
    const WideString name = Unique(u"rc-reg");
    const WideString jid = name + u"@" + Conference();
    ASSERT_TRUE(owner.Enter(jid, u"Owner"));
    ASSERT_TRUE(owner.Call(u"type='set' to='" + jid + u"'",
                           u"<query xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' type='submit'>"
                           u"<field var='FORM_TYPE'><value>http://jabber.org/protocol/muc#roomconfig</value></field>"
                           u"<field var='muc#roomconfig_membersonly'><value>1</value></field></x></query>"));
    const ComPtr<IVxXMPPConferenceRoom> room = RoomObject(name, u"Me");
    const QPointer<TfrmRoomChat> frame = Open(room.Get());
    ASSERT_TRUE(frame);
    EXPECT_TRUE(ShowsSysText(*frame, u"Join room faild!"));
    EXPECT_TRUE(registrations.empty());
    EXPECT_NE(StateOf(room.Get()), XMPPrsConnected);
    const std::vector<WideString> texts = SysTexts(*frame);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), WideString(u"Join room faild!")), 1);
}

// Hidden, the user opens a room by hand and answers Yes: the window joins and
// the occupant sees us, while a contact still sees nothing; once left, our
// presence changes reach the room no more.
TEST_F(RoomChatServerTest, AJoinByHandWhileHiddenShowsTheUserToThatRoomAlone)
{
    const WideString me = Jid("rchat1"), full = GetOwnFullJID(), room = Unique(u"rc-hidden") + u"@" + Conference();
    // rchat3 is a contact that sees our presence.
    RoomPeer contact("rchat3", "watch", loop);
    std::vector<WideString> contactSaw; // the types of our presences it received
    bool subscribed = false;
    contact.js.RegisterCallback("/packet/presence", {[&](const std::string&, TXMLTag* tag) {
                                    if (tag->GetAttribute(u"type") == u"subscribed")
                                        subscribed = true;
                                    if (tag->GetAttribute(u"from") == full)
                                        contactSaw.push_back(tag->GetAttribute(u"type"));
                                }});
    const auto forget = [](RoomPeer& owner, const WideString& other) {
        return owner.Call(u"type='set'", u"<query xmlns='jabber:iq:roster'><item jid='" + other +
                                             u"' subscription='remove'/></query>");
    };
    ASSERT_TRUE(forget(contact, me));
    {
        RoomPeer approver("rchat1", "approve", loop);
        ASSERT_TRUE(forget(approver, Jid("rchat3")));
        // Listed first, the window's library approves the request as well.
        ASSERT_TRUE(approver.Call(u"type='set'", u"<query xmlns='jabber:iq:roster'><item jid='" + Jid("rchat3") +
                                                     u"'/></query>"));
        approver.js.RegisterCallback("/packet/presence[@type=\"subscribe\"]", {[&](const std::string&, TXMLTag* tag) {
                                         approver.Send(u"<presence to='" + tag->GetAttribute(u"from") +
                                                       u"' type='subscribed'/>");
                                     }});
        contact.Send(u"<presence to='" + me + u"' type='subscribe'/>");
        ASSERT_TRUE(Settles([&] { return subscribed; }));
    }
    ComPtr<IVxXMPPRosterItem> user;
    OleCheck(session->Get_User(user.ReleaseAndGetAddressOf()));
    ComPtr<IVxXMPPPresence> own;
    OleCheck(user->Get_Presence(own.ReleaseAndGetAddressOf()));
    OleCheck(own->ChangePresence(u"", 0, XMPPswNone));
    ASSERT_TRUE(Settles([&] { return !contactSaw.empty() && contactSaw.back().empty(); }));
    OleCheck(own->ChangePresence(u"", 0, XMPPswOffline));
    ASSERT_TRUE(Settles([&] { return contactSaw.back() == u"unavailable"; }));
    const std::size_t contactSeen = contactSaw.size();

    RoomPeer occupant("rchat2", "desk", loop);
    ASSERT_TRUE(occupant.Enter(room, u"Host"));
    std::vector<WideString> roomSaw;
    occupant.js.RegisterCallback("/packet/presence", {[&](const std::string&, TXMLTag* tag) {
                                     if (tag->GetAttribute(u"from") == room + u"/Hidden")
                                         roomSaw.push_back(tag->GetAttribute(u"type"));
                                 }});
    int asked = 0;
    SetJoinWhileHiddenQuestion([&] {
        ++asked;
        return true;
    });
    const ComPtr<IVxXMPPConferenceRoom> object = OpenRoom(session.Get(), JIDName(room), Conference(), u"Hidden", {});
    QPointer<TfrmRoomChat> frame = Open(object.Get());
    SetJoinWhileHiddenQuestion({});
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(Joined(object.Get()));
    EXPECT_TRUE(Settles([&] { return !roomSaw.empty(); }));
    EXPECT_EQ(roomSaw, std::vector<WideString>{u""});
    const std::vector<WideString> texts = SysTexts(*frame);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), WideString(u"Join room faild!")), 0);

    // Left: the room sees us go; a change of the hidden status goes nowhere.
    OleCheck(object->Leave(u""));
    ASSERT_TRUE(Settles([&] { return roomSaw.size() == 2; }));
    EXPECT_EQ(roomSaw.back(), u"unavailable");
    OleCheck(own->ChangePresence(u"later", 0, XMPPswOffline));
    // Time for what a visible change sends.
    (void)loop.PumpUntil([] { return false; }, std::chrono::seconds(2));
    EXPECT_EQ(roomSaw.size(), 2u);
    for (std::size_t i = contactSeen; i < contactSaw.size(); ++i)
        EXPECT_EQ(contactSaw[i], u"unavailable");
    EXPECT_TRUE(forget(contact, me));
    RoomPeer cleaner("rchat1", "clean", loop, false);
    EXPECT_TRUE(forget(cleaner, Jid("rchat3")));
}

} // namespace
