// Contact pictures over the real Plugins/VxREZAVoz.so against the harness's
// ejabberd: pic1 logs in through the plugin, pic2 and pic3 (with photos) and
// pic4 (without) are core sessions in its roster.
#include "SessionFixture.h"

#include "REZAVoz/session/CorePeer.h"
#include "VxCommon/VxUtils.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/skin/RosterImages.h"

#include <QBuffer>

#include <optional>

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::host;
using vxtest::CorePeer;

namespace {

constexpr const char16_t* kFetchResult = EVENT_XMPP_VCARD_FETCHRESULT;
constexpr const char16_t* kPresenceChange = EVENT_XMPP_PRESENCE_CHANGE;

WideString PngBase64(QColor colour)
{
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64()).toStdU16String();
}

// Publishes the peer's card, with a photo or without one.
void PublishCard(CorePeer& peer, const WideString& photo)
{
    WideString card = u"<iq type='set' id='card'><vCard xmlns='vcard-temp'><NICKNAME>n</NICKNAME>";
    if (!photo.empty())
        card += u"<PHOTO><TYPE>image/png</TYPE><BINVAL>" + photo + u"</BINVAL></PHOTO>";
    peer.Send(card + u"</vCard></iq>");
}

class RosterImagesServerTest : public vxtest::SessionFixture {
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        for (const char16_t* path : {kFetchResult, kPresenceChange}) {
            auto sink = MakeCom<vxtest::TEventSink>(path, &fired);
            sessionHooks.push_back(HookEvent(path, sink.Get()));
        }
    }
    static WideString Jid(const char* user) { return Utf8ToWide(vxtest::XmppServer::Get().User(user).jid); }
    // Clears the peer from the roster of `owner`, as earlier runs left it.
    static void Forget(CorePeer& owner, const WideString& other)
    {
        owner.Send(u"<iq type='set' id='forget'><query xmlns='jabber:iq:roster'><item jid='" + other +
                   u"' subscription='remove'/></query></iq>");
    }
    // Fetches the contact's card and waits for its outcome. Other cards'
    // outcomes come in meanwhile: the library fetches the card of whoever
    // announces a photo in a presence, the own account's (which has none) too.
    bool Fetch(IVxXMPPSession* session, const WideString& jid)
    {
        const std::size_t from = fired.size();
        ComPtr<IVxXMPPVCard> card;
        OleCheck(session->QueryVCard(jid, card.ReleaseAndGetAddressOf()));
        OleCheck(card->Fetch());
        std::optional<std::int32_t> code;
        loop.PumpUntil(
            [&] {
                for (std::size_t i = from; i < fired.size() && !code; ++i)
                    if (fired[i].path == kFetchResult && fired[i].wParam.ToString() == jid)
                        code = fired[i].lParam.ToInt32();
                return code.has_value();
            },
            std::chrono::seconds(20));
        return code == 0;
    }
};

TEST_F(RosterImagesServerTest, PhotosArePairedGrayedWhenOfflineAndDroppedWithTheirPhoto)
{
    const WideString me = Jid("pic1"), ann = Jid("pic2"), bob = Jid("pic3"), cid = Jid("pic4");
    {
        CorePeer clean("pic1", "clean", false);
        for (const WideString& other : {ann, bob, cid})
            Forget(clean, other);
    }
    std::vector<std::unique_ptr<CorePeer>> peers;
    for (const char* user : {"pic2", "pic3", "pic4"}) {
        peers.push_back(std::make_unique<CorePeer>(user, "desk"));
        Forget(*peers.back(), me);
        // Every request of the test's account is granted.
        CorePeer* peer = peers.back().get();
        peer->js.RegisterCallback("/packet/presence[@type=\"subscribe\"]", {[peer, me](const std::string&, TXMLTag*) {
                                      peer->Send(u"<presence to='" + me + u"' type='subscribed'/>");
                                  }});
    }
    PublishCard(*peers[0], PngBase64(Qt::red));
    PublishCard(*peers[1], PngBase64(Qt::blue));
    PublishCard(*peers[2], {});

    TVxPluginManager manager;
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ASSERT_TRUE(session);
    TVxPngImageList list(20, 20);
    list.Assign(std::vector<QImage>(18, QImage(20, 20, QImage::Format_ARGB32_Premultiplied)));
    TVxRosterImages images;
    images.SetImageList(&list);
    EXPECT_EQ(images.GetImageIndex(ann), -1); // not connected: no picture

    const vxtest::XmppServer& server = vxtest::XmppServer::Get();
    TVxXMPPProfile profile;
    profile.JID = me;
    profile.Password = Utf8ToWide(server.User("pic1").password);
    profile.Resource = u"kelvo";
    profile.Host = Utf8ToWide(server.Host());
    profile.Port = server.StartTlsPort();
    ASSERT_TRUE(Login(session.Get(), profile));
    ComPtr<IVxXMPPRoster> roster;
    OleCheck(session->Get_Roster(roster.ReleaseAndGetAddressOf()));
    for (const WideString& other : {ann, bob, cid})
        ASSERT_EQ(roster->Add(other, u"", u"Pictures", VARIANT_TRUE), S_OK);
    ComPtr<IVxXMPPRosterItem> user;
    OleCheck(session->Get_User(user.ReleaseAndGetAddressOf()));
    ComPtr<IVxXMPPPresence> own;
    OleCheck(user->Get_Presence(own.ReleaseAndGetAddressOf()));
    auto show = [&](const WideString& jid) {
        ComPtr<IVxXMPPRosterItem> item;
        ComPtr<IVxXMPPPresence> presence;
        TVxXMPPPresenceShow value = XMPPswOffline;
        if (Succeeded(roster->Get_Items(Variant(jid), item.ReleaseAndGetAddressOf())) && item &&
            Succeeded(item->Get_Presence(presence.ReleaseAndGetAddressOf())) && presence)
            OleCheck(presence->Get_Show(&value));
        return value;
    };
    // Subscribed to all three, then online: their presence comes in.
    ASSERT_TRUE(loop.PumpUntil(
        [&] {
            for (const WideString& other : {ann, bob, cid}) {
                ComPtr<IVxXMPPRosterItem> item;
                TVxXMPPSubscriptionState state = XMPPssNone;
                if (Failed(roster->Get_Items(Variant(other), item.ReleaseAndGetAddressOf())) || !item ||
                    Failed(item->Get_SubscriptionState(&state)) || (state != XMPPssTo && state != XMPPssBoth))
                    return false;
            }
            return true;
        },
        std::chrono::seconds(20)));
    ASSERT_EQ(own->ChangePresence(u"", 0, XMPPswNone), S_OK);
    ASSERT_TRUE(loop.PumpUntil([&] { return show(ann) == XMPPswNone && show(bob) == XMPPswNone && show(cid) == XMPPswNone; },
                               std::chrono::seconds(20)));
    for (const WideString& other : {ann, bob, cid})
        ASSERT_TRUE(Fetch(session.Get(), other));

    // Two photos: two pairs in the order asked; no photo, no entry.
    EXPECT_EQ(images.GetImageIndex(ann), 18);
    EXPECT_EQ(images.GetImageIndex(bob + u"/desk"), 20);
    EXPECT_EQ(images.GetImageIndex(cid), TVxRosterImages::ImgOnline);
    EXPECT_EQ(images.AvatarJIDs(), (std::vector<WideString>{ann, bob}));
    EXPECT_EQ(list.Count(), 22);
    const QImage bobColour = list.Get(20);
    EXPECT_GT(qRed(list.Get(18).pixel(4, 4)), qBlue(list.Get(18).pixel(4, 4)));

    // Ann goes offline: her pair stays, and she is shown by its gray twin.
    peers[0]->js.setPresence(u"unavailable", u"", 0);
    ASSERT_TRUE(loop.PumpUntil([&] { return show(ann) == XMPPswOffline; }, std::chrono::seconds(20)));
    loop.ProcessMessages();
    EXPECT_EQ(images.GetImageIndex(ann), 19);
    const QRgb gray = list.Get(19).pixel(4, 4);
    EXPECT_EQ(qRed(gray), qGreen(gray));
    EXPECT_EQ(list.Count(), 22);

    // Ann drops her photo: her pair goes, Bob's moves down by two. (Her new
    // card may reach the server after our first fetch: fetched until it did.)
    PublishCard(*peers[0], {});
    for (int i = 0; i < 50 && images.AvatarJIDs().size() != 1; ++i) {
        ASSERT_TRUE(Fetch(session.Get(), ann));
        loop.ProcessMessages();
    }
    EXPECT_EQ(images.AvatarJIDs(), (std::vector<WideString>{bob}));
    EXPECT_EQ(list.Count(), 20);
    EXPECT_EQ(images.GetImageIndex(bob), 18);
    EXPECT_EQ(list.Get(18), bobColour);
    EXPECT_EQ(images.GetImageIndex(ann), TVxRosterImages::ImgOffline);

    Logout(session.Get());
    EXPECT_EQ(images.GetImageIndex(bob), -1);
}

} // namespace
