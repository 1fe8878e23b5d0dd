// Room invitations on Qt's offscreen platform without a login, as a stranger
// sends them: what came with one is kept and shown cut, one room's further
// invitations open nothing, and only so many rooms' invitations wait, shown
// in the order they came.
#include "RoomsGuiFixture.h"

#include "Components/VxComponent/VxClickLabel.h"
#include "Components/VxComponent/VxOutsideText.h"
#include "kelvo/rooms/Invited.h"

#include <QPlainTextEdit>
#include <QPointer>

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::host;

namespace {

class TInvite : public VxImplements<TVxDispatchObject, IVxXMPPConferenceInvite> {
public:
    TInvite(WideString room, WideString reason, WideString from = u"owner@kelvo.test/desk",
            WideString password = {})
        : Room(std::move(room)), Reason(std::move(reason)), From(std::move(from)), Password(std::move(password))
    {
    }
    HRESULT Declines(const WideString&) override { return ++Declined, S_OK; }
    HRESULT Get_FromID(WideString* result) override { return *result = From, S_OK; }
    HRESULT Get_RoomJID(WideString* result) override { return *result = Room, S_OK; }
    HRESULT Get_Body(WideString* result) override { return *result = Reason, S_OK; }
    HRESULT Get_Password(WideString* result) override { return *result = Password, S_OK; }

    WideString Room, Reason, From, Password;
    int Declined = 0;
};

class InvitedTest : public vxtest::RoomsGuiFixture {
protected:
    void TearDown() override
    {
        CloseInvitationWindows();
        Settles([] { return Shown().empty(); });
        RoomsGuiFixture::TearDown();
    }
    static std::vector<TfrmInited*> Shown()
    {
        std::vector<TfrmInited*> shown;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* invited = dynamic_cast<TfrmInited*>(window); invited && invited->isVisible())
                shown.push_back(invited);
        return shown;
    }
    // Offers the invitation as the room dialogs do, recording what each window was given.
    TInvitationFate Offer(const WideString& room, const WideString& reason, const WideString& from = u"owner@kelvo.test/desk",
                          const WideString& password = {})
    {
        const auto invite = MakeCom<TInvite>(room, reason, from, password);
        return OfferRoomInvitation(invite.Get(), true, [this](const TRoomInvitation& invitation) {
            given.push_back(invitation);
            (new TfrmInited)->ShowInvite(invitation);
        });
    }
    static WideString Text(std::size_t length, char16_t c) { return WideString(length, c); }

    std::vector<TRoomInvitation> given;
};

TEST_F(InvitedTest, WhatCameWithAnInvitationIsKeptAndShownCut)
{
    const WideString room = u"big@conference.kelvo.test";
    // Twenty kilobytes of reason, a long inviter and password; a direction
    // control in the reason shows as its mark.
    const WideString reason = u"\u202E" + Text(20000, u'r');
    ASSERT_EQ(Offer(room, reason, Text(5000, u'i') + u"@kelvo.test", Text(5000, u'p')), TInvitationFate::Shown);
    ASSERT_EQ(given.size(), 1u);
    const TRoomInvitation& kept = given[0];
    EXPECT_EQ(kept.Room, room);
    EXPECT_EQ(kept.Reason.size(), static_cast<std::size_t>(kOutsideBoxLimit) + 1);
    EXPECT_EQ(kept.Inviter.size(), static_cast<std::size_t>(kOutsideHeadingLimit) + 1);
    EXPECT_EQ(kept.Password.size(), static_cast<std::size_t>(kOutsideHeadingLimit) + 1);
    ASSERT_EQ(Shown().size(), 1u);
    TfrmInited& window = *Shown().front();
    const QString shown = window.memMessage->toPlainText();
    EXPECT_LE(shown.size(), kOutsideBoxLimit + 1);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("[U+202E]rrr"))) << shown.left(20).toStdString();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    EXPECT_LE(window.lblJID->Caption().size(), kOutsideHeadingLimit + 1);
    EXPECT_EQ(window.RoomJID(), room);
}

// A stranger owning rooms invites through them again and again, and through
// more rooms than may wait.
TEST_F(InvitedTest, OneWindowPerRoomAndOnlySoManyRoomsWait)
{
    const auto room = [](std::size_t i) { return u"r" + Utf8ToWide(std::to_string(i)) + u"@conference.kelvo.test"; };
    ASSERT_EQ(Offer(u"first@conference.kelvo.test", u"first"), TInvitationFate::Shown);
    QPointer<TfrmInited> first = Shown().front();
    // The room shown, and a room waiting, once more: nothing waits for them.
    ASSERT_EQ(Offer(room(0), u"0"), TInvitationFate::Waiting);
    const struct {
        WideString room;
        TInvitationFate fate;
    } again[] = {{u"first@conference.kelvo.test/someone", TInvitationFate::Repeated},
                 {u"first@CONFERENCE.kelvo.test", TInvitationFate::Repeated},
                 {room(0), TInvitationFate::Repeated}};
    for (const auto& c : again)
        EXPECT_EQ(Offer(c.room, u"again"), c.fate) << WideToUtf8(c.room);
    EXPECT_EQ(WaitingInvitations(), 1u);
    for (std::size_t i = 1; i < kWaitingInvitationRooms + 10; ++i)
        EXPECT_EQ(Offer(room(i), Utf8ToWide(std::to_string(i))),
                  i < kWaitingInvitationRooms ? TInvitationFate::Waiting : TInvitationFate::TooMany)
            << i;
    EXPECT_EQ(WaitingInvitations(), kWaitingInvitationRooms);
    EXPECT_EQ(Shown().size(), 1u);
    EXPECT_EQ(given.size(), 1u);

    // Each closed window gives way to the next room's, in the order they
    // came, each with its first invitation.
    for (std::size_t i = 0; i < kWaitingInvitationRooms; ++i) {
        QPointer<TfrmInited> open = Shown().front();
        open->close();
        ASSERT_TRUE(Settles([&] { return open.isNull() && Shown().size() == 1; })) << i;
        EXPECT_EQ(Shown().front()->RoomJID(), room(i));
        EXPECT_EQ(Shown().front()->memMessage->toPlainText().toStdString(), std::to_string(i));
    }
    EXPECT_EQ(WaitingInvitations(), 0u);
    // The queue emptied: a room past the bound before is taken again.
    EXPECT_EQ(Offer(room(kWaitingInvitationRooms), u"later"), TInvitationFate::Waiting);
    EXPECT_EQ(given.size(), kWaitingInvitationRooms + 1);
    EXPECT_TRUE(boxes.empty());
}

} // namespace
