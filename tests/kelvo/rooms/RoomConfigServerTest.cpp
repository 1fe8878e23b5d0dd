// "Room config" on a real room of the harness's ejabberd, the test playing
// the room window: a room made through "Add Room" gets its settings once it
// exists; then users are added through the picker's answer, changed twice
// and removed; description, subject, password (also in the bookmark),
// maximum and registration policy are written; the server's state is read
// as owner and as another account. An admin who does not own the room
// changes its subject and users without the owner's form, and is told the
// server's refusal of its options.
#include "RoomsServerFixture.h"

#include "Components/VxComponent/VxLabeledControls.h"
#include "kelvo/core/JIDRoutines.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/rooms/CreateRoom.h"
#include "kelvo/rooms/RoomConfig.h"
#include "kelvo/rooms/RoomWaits.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <set>

using namespace vx;
using namespace vx::host;
using vxtest::RoomPeer;

namespace {

class RoomConfigServerTest : public vxtest::RoomsServerFixture {
protected:
    static ComPtr<IVxXMPPRoomTransaction> Config(IVxXMPPConferenceRoom* room)
    {
        ComPtr<IVxXMPPRoomTransaction> config;
        OleCheck(room->Get_Option2(config.ReleaseAndGetAddressOf()));
        return config;
    }
    static WideString Description(IVxXMPPConferenceRoom* room)
    {
        WideString text;
        OleCheck(Config(room)->Get_RoomDesc(&text));
        return text;
    }
    static std::int32_t Occupants(IVxXMPPConferenceRoom* room)
    {
        ComPtr<IVxXMPPRoomRoster> roster;
        OleCheck(room->Get_Roster(roster.ReleaseAndGetAddressOf()));
        std::int32_t count = 0;
        OleCheck(roster->Get_Count(&count));
        return count;
    }
    // The room's list of that affiliation as the server keeps it (bare JIDs).
    static std::set<WideString> Listed(IVxXMPPConferenceRoom* room, TVxXMPPRoomAffiliations affiliation)
    {
        ComPtr<IVxWideStringList> list;
        OleCheck(room->QueryItemsByAffi(affiliation, list.ReleaseAndGetAddressOf()));
        std::set<WideString> jids;
        std::int32_t count = 0;
        OleCheck(list->Get_Count(&count));
        for (std::int32_t i = 0; i < count; ++i) {
            WideString jid;
            OleCheck(list->Get_Strings(i, &jid));
            jids.insert(jid);
        }
        return jids;
    }
    // Shows the room's settings on that page while `act` works the dialog.
    void RunConfig(IVxXMPPConferenceRoom* room, int page, std::function<void(TfrmRoomConfig&)> act,
                   bool options = false)
    {
        bool acted = false;
        WhenShown<TfrmRoomConfig>([&](TfrmRoomConfig& dialog) {
            acted = true;
            EXPECT_EQ(dialog.pgRoomConfig->currentIndex(), page);
            act(dialog);
            // Every step ends with the dialog closed; one stopped by a
            // failure (the storm mode ends the login) would leave it waiting.
            if (dialog.isVisible())
                dialog.reject();
        });
        ShowRoomConfig(room, page, form.get(), options);
        EXPECT_TRUE(acted);
        step = nullptr;
    }
    static TVxRoomUser* User(TfrmRoomConfig& dialog, const WideString& nick)
    {
        for (const auto& user : dialog.lstUsers->Users())
            if (user->NickName == nick)
                return user.get();
        ADD_FAILURE() << "no user " << WideToUtf8(nick);
        return nullptr;
    }
};

TEST_F(RoomConfigServerTest, SettingsAndUsersOfARealRoom)
{
    LogInWithoutRooms("mroom1");
    const WideString jid = Room("mr-cfg");

    // Made through "Add Room": its description and maximum are set once it exists.
    WhenShown<TfrmCreateRoom>([](TfrmCreateRoom& dialog) {
        dialog.edtRoomName->setText(QStringLiteral("mr-cfg"));
        dialog.edtRoomDesc->setText(QStringLiteral("First"));
        dialog.cmbMaxUsers->setCurrentText(QStringLiteral("50"));
        dialog.timCheckTimer();
        dialog.btnCreate->click();
    });
    form->Action("Ac_CreateRoom")->trigger();
    ASSERT_EQ(frames.size(), 1u);
    IVxXMPPConferenceRoom* room = frames[0]->Room();
    ASSERT_TRUE(PumpUntil([&] {
        TVxXMPPRoomState state = XMPPrsDisconnected;
        return Succeeded(room->Get_RoomState(&state)) && state == XMPPrsConnected;
    }));
    bool configured = false;
    for (int attempt = 0; attempt < 20 && !configured; ++attempt)
        configured = FetchRoomConfig(room) && Description(room) == u"First";
    ASSERT_TRUE(configured);
    std::int32_t maxUsers = 0;
    OleCheck(Config(room)->Get_MaxUsers(&maxUsers));
    EXPECT_EQ(maxUsers, 50);

    // Two more occupants, neither with an affiliation.
    RoomPeer two("mroom2", "desk", *loop), three("mroom3", "desk", *loop);
    ASSERT_TRUE(two.Join(jid, u"Two"));
    ASSERT_TRUE(three.Join(jid, u"Three"));
    ASSERT_TRUE(PumpUntil([&] { return Occupants(room) == 3; }));
    int twoKicked = 0;
    two.js.RegisterCallback("/packet/presence[@type=\"unavailable\"]", {[&](const std::string&, TXMLTag* tag) {
                                if (tag->GetAttribute(u"from") != jid + u"/Two")
                                    return;
                                for (const TXMLTag* x : tag->QueryTags(u"x"))
                                    for (const TXMLTag* status : x->QueryTags(u"status"))
                                        if (status->GetAttribute(u"code") == u"307")
                                            ++twoKicked;
                            }});
    const WideString ghost = u"ghost@" + Utf8ToWide(Server().Domain());

    // A member from the picker (an occupant) and a new one; the third occupant is left alone.
    RunConfig(room, TfrmRoomConfig::PageUsers, [&](TfrmRoomConfig& dialog) {
        ASSERT_EQ(dialog.lstUsers->Users().size(), 3u);
        EXPECT_EQ(dialog.lstUsers->model()->index(0, TVxRoomUserList::ColNick).data().toString(),
                  QStringLiteral("mroom1")); // owners first
        dialog.PickUsers = [&]() -> std::optional<std::vector<WideString>> {
            return std::vector<WideString>{two.FullJid(), ghost};
        };
        dialog.meuAdd->trigger();
        EXPECT_EQ(User(dialog, u"ghost" + Utf8ToWide(Server().Domain()))->State, TVxRoomUser::Changed);
        dialog.btnOk->click();
    });
    EXPECT_EQ(Listed(room, XMPPraMember), (std::set<WideString>{Jid("mroom2"), ghost}));

    // The third changed twice stays a member; the member of this open room removed is kicked and set to none.
    RunConfig(room, TfrmRoomConfig::PageUsers, [&](TfrmRoomConfig& dialog) {
        dialog.lstUsers->Select(User(dialog, u"Three"));
        dialog.meuAdmin->trigger();
        dialog.lstUsers->Select(User(dialog, u"Three"));
        dialog.meuMember->trigger();
        dialog.lstUsers->Select(User(dialog, u"Two"));
        dialog.popUsersPopup();
        EXPECT_TRUE(dialog.meuRemove->isEnabled());
        EXPECT_TRUE(dialog.meuAdmin->isEnabled());
        dialog.meuRemove->trigger();
        dialog.btnOk->click();
    });
    EXPECT_EQ(Listed(room, XMPPraMember), (std::set<WideString>{Jid("mroom3"), ghost}));
    EXPECT_TRUE(Listed(room, XMPPraAdmin).empty());
    EXPECT_TRUE(PumpUntil([&] { return twoKicked == 1; }));
    EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();

    // Description, subject, password, maximum and policy.
    bool subjectSeen = false;
    three.js.RegisterCallback("/packet/message", {[&](const std::string&, TXMLTag* tag) {
                                  if (const TXMLTag* subject = tag->GetFirstTag(u"subject"))
                                      subjectSeen = subjectSeen || subject->Data() == u"Topic";
                              }});
    RunConfig(room, TfrmRoomConfig::PageInfo, [&](TfrmRoomConfig& dialog) {
        EXPECT_EQ(dialog.edtRoomName->text(), QString::fromStdU16String(jid));
        EXPECT_EQ(dialog.mmRoomDesc->toPlainText(), QStringLiteral("First"));
        EXPECT_EQ(dialog.cmbMaxUsers->currentText(), QStringLiteral("50"));
        EXPECT_FALSE(dialog.chbPassword->isChecked());
        EXPECT_TRUE(dialog.rbtnCanRegister->isChecked());
        dialog.mmRoomDesc->setPlainText(QStringLiteral("Second"));
        dialog.mmRoomSubject->setPlainText(QStringLiteral("Topic"));
        dialog.chbPassword->setChecked(true);
        dialog.edtPassword->setText(QStringLiteral("pw2"));
        dialog.cmbMaxUsers->setCurrentText(QStringLiteral("250"));
        dialog.rbtnAuthentication->setChecked(true);
        dialog.btnOk->click();
    });
    ASSERT_TRUE(FetchRoomConfig(room));
    const ComPtr<IVxXMPPRoomTransaction> config = Config(room);
    WideString password;
    OleCheck(config->Get_Password(&password));
    WordBool isProtected = VARIANT_FALSE, membersOnly = VARIANT_FALSE;
    OleCheck(config->Get_IsProtectedRoom(&isProtected));
    OleCheck(config->Get_IsMembersOnly(&membersOnly));
    OleCheck(config->Get_MaxUsers(&maxUsers));
    EXPECT_EQ(Description(room), u"Second");
    EXPECT_EQ(password, u"pw2");
    EXPECT_NE(isProtected, VARIANT_FALSE);
    EXPECT_NE(membersOnly, VARIANT_FALSE);
    EXPECT_EQ(maxUsers, 200);
    EXPECT_TRUE(PumpUntil([&] { return subjectSeen; }));
    // Another account sees a members-only room behind a password.
    const std::vector<WideString> features = three.Features(jid);
    EXPECT_NE(std::find(features.begin(), features.end(), u"muc_passwordprotected"), features.end());
    EXPECT_NE(std::find(features.begin(), features.end(), u"muc_membersonly"), features.end());
    // The bookmark holds the new password.
    RoomPeer check("mroom1", "check", *loop, false);
    EXPECT_EQ(check.StoredRooms(), (std::vector<std::pair<WideString, WideString>>{{jid, u"pw2"}}));
    EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();

    // A maximum the box does not let the user type, or none at all: OK with
    // nothing changed sends it back as the server gave it.
    for (const std::int32_t serverValue : {1000, 300, 0}) {
        SCOPED_TRACE(serverValue);
        ASSERT_TRUE(FetchRoomConfig(room));
        OleCheck(Config(room)->Set_MaxUsers(serverValue));
        OleCheck(Config(room)->Update());
        ASSERT_TRUE(FetchRoomConfig(room));
        OleCheck(Config(room)->Get_MaxUsers(&maxUsers));
        ASSERT_EQ(maxUsers, serverValue);
        RunConfig(room, TfrmRoomConfig::PageInfo, [&](TfrmRoomConfig& dialog) {
            EXPECT_EQ(dialog.cmbMaxUsers->currentText(), serverValue ? QString::number(serverValue) : QString());
            dialog.btnOk->click();
            EXPECT_FALSE(dialog.isVisible()); // OK refused: RunConfig closes it
        });
        ASSERT_TRUE(FetchRoomConfig(room));
        OleCheck(Config(room)->Get_MaxUsers(&maxUsers));
        EXPECT_EQ(maxUsers, serverValue);
    }
    EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();

    // A subject and a description that would turn themselves around show
    // marked; OK with nothing changed leaves the room's own texts as they are.
    const WideString subject = u"\u202Egpj.exe topic", description = u"\u202Egpj.exe about";
    OleCheck(room->Set_Subject(subject));
    ASSERT_TRUE(PumpUntil([&] {
        WideString text;
        return Succeeded(room->Get_Subject(&text)) && text == subject;
    }));
    ASSERT_TRUE(FetchRoomConfig(room));
    OleCheck(Config(room)->Set_RoomDesc(description));
    OleCheck(Config(room)->Update());
    RunConfig(room, TfrmRoomConfig::PageInfo, [&](TfrmRoomConfig& dialog) {
        EXPECT_EQ(dialog.mmRoomSubject->toPlainText(), QStringLiteral("[U+202E]gpj.exe topic"));
        EXPECT_EQ(dialog.mmRoomDesc->toPlainText(), QStringLiteral("[U+202E]gpj.exe about"));
        dialog.btnOk->click();
        EXPECT_FALSE(dialog.isVisible());
    });
    // Our own subject change would come back before the form's answer.
    ASSERT_TRUE(FetchRoomConfig(room));
    EXPECT_EQ(Description(room), description);
    WideString shownSubject;
    OleCheck(room->Get_Subject(&shownSubject));
    EXPECT_EQ(shownSubject, subject);
    EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
}

TEST_F(RoomConfigServerTest, AnAdminWhoIsNotTheOwner)
{
    LogInWithoutRooms("mroom1");
    const WideString jid = Room("mr-admin");
    // Outlives the peers: their logout still hands stanzas to the callbacks.
    WideString subjectSeen;
    RoomPeer owner("mroom2", "desk", *loop), three("mroom3", "desk", *loop);
    ASSERT_TRUE(owner.Enter(jid, u"Owner"));
    ASSERT_TRUE(owner.Call(u"type='set' to='" + jid + u"'",
                           u"<query xmlns='http://jabber.org/protocol/muc#admin'><item affiliation='admin' jid='" +
                               Jid("mroom1") + u"'/></query>"));
    ASSERT_TRUE(three.Join(jid, u"Three"));
    owner.js.RegisterCallback("/packet/message", {[&](const std::string&, TXMLTag* tag) {
                                  if (const TXMLTag* subject = tag->GetFirstTag(u"subject"))
                                      subjectSeen = subject->Data();
                              }});

    const ComPtr<IVxXMPPConferenceRoom> room =
        OpenRoom(GetXMPPSession().Get(), u"mr-admin", MucHost(), u"Admin", WideString());
    ASSERT_TRUE(room);
    OleCheck(room->Join());
    ASSERT_TRUE(PumpUntil([&] { return Occupants(room.Get()) == 3; }));
    ComPtr<IVxXMPPRoomRosterItem> self;
    OleCheck(room->Get_User(self.ReleaseAndGetAddressOf()));
    TVxXMPPRoomAffiliations affiliation = XMPPraNone;
    OleCheck(self->Get_Affiliation(&affiliation));
    ASSERT_EQ(affiliation, XMPPraAdmin);

    // "Change subject": the subject goes to the room; the owner's settings stay out of reach.
    RunConfig(room.Get(), TfrmRoomConfig::PageInfo, [&](TfrmRoomConfig& dialog) {
        EXPECT_FALSE(dialog.WithOptions());
        EXPECT_FALSE(dialog.pgRoomConfig->isTabEnabled(TfrmRoomConfig::PageAdvanced));
        EXPECT_TRUE(dialog.mmRoomDesc->isReadOnly());
        EXPECT_EQ(dialog.edtRoomName->text(), QString::fromStdU16String(jid));
        dialog.mmRoomSubject->setPlainText(QStringLiteral("Admin topic"));
        dialog.btnOk->click();
    });
    EXPECT_TRUE(PumpUntil([&] { return subjectSeen == u"Admin topic"; }));

    // "User manage": an occupant made a member; an admin cannot make admins.
    RunConfig(room.Get(), TfrmRoomConfig::PageUsers, [&](TfrmRoomConfig& dialog) {
        ASSERT_EQ(dialog.lstUsers->Users().size(), 3u);
        dialog.lstUsers->Select(User(dialog, u"Three"));
        dialog.popUsersPopup();
        EXPECT_FALSE(dialog.meuAdmin->isEnabled());
        EXPECT_TRUE(dialog.meuOutcast->isEnabled());
        dialog.PickUsers = [&]() -> std::optional<std::vector<WideString>> {
            return std::vector<WideString>{three.FullJid()};
        };
        dialog.meuAdd->trigger();
        dialog.btnOk->click();
    });
    EXPECT_TRUE(PumpUntil([&] { return Listed(room.Get(), XMPPraMember) == std::set<WideString>{Jid("mroom3")}; }));

    // "Room options" need the owner's form: the server's refusal is told, no dialog opens.
    bool opened = false;
    WhenShown<TfrmRoomConfig>([&](TfrmRoomConfig& dialog) {
        opened = true;
        dialog.reject();
    });
    ShowRoomConfig(room.Get(), TfrmRoomConfig::PageInfo, form.get(), true);
    step = nullptr;
    EXPECT_FALSE(opened);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], QStringLiteral("The server refused the room's options: only an owner of the room may change them."));
}

} // namespace
