// Cards through the session's COM interfaces against the harness's ejabberd:
// the card's XML, setting and fetching, the cache files between logins, and
// fetching again when a contact announces another photo.
#include "REZAVoz/oxel/xml/SecHash.h"
#include "REZAVoz/session/CorePeer.h"
#include "REZAVoz/session/VxXMPPVCardCatch.h"
#include "REZAVoz/session/XmppHost.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "support/XmppServer.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace vx;
using namespace vxtest;

namespace {

constexpr const char16_t* kFetchResult = EVENT_XMPP_VCARD_FETCHRESULT;
constexpr const char16_t* kUpdateResult = EVENT_XMPP_VCARD_UPDATERESULT;

class VCardServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        setenv("SSL_CERT_FILE", server.CaFile().c_str(), 1);
        host.Hook(kFetchResult);
        host.Hook(kUpdateResult);
    }
    ComPtr<IVxXMPPVCard> Card(const WideString& jid)
    {
        ComPtr<IVxXMPPVCard> card;
        OleCheck(host.Session()->QueryVCard(jid, card.ReleaseAndGetAddressOf()));
        return card;
    }
    WideString Jid(const char* user) const { return Utf8ToWide(server.User(user).jid); }
    // Puts the account in the roster of the login, without a subscription,
    // and waits for the roster to hold it.
    void AddToRoster(const char* user)
    {
        ASSERT_EQ(host.Session()->Send(u"<iq type='set' id='add-" + Utf8ToWide(user) +
                                       u"'><query xmlns='jabber:iq:roster'><item jid='" + Jid(user) +
                                       u"'/></query></iq>"),
                  S_OK);
        ComPtr<IVxXMPPRoster> roster;
        ASSERT_EQ(host.Session()->Get_Roster(roster.ReleaseAndGetAddressOf()), S_OK);
        ASSERT_TRUE(roster);
        ASSERT_TRUE(XmppHost::Pump([&] {
            ComPtr<IVxXMPPRosterItem> item;
            return Succeeded(roster->Get_Items(Variant(Jid(user)), item.ReleaseAndGetAddressOf())) && item;
        }));
    }

    const XmppServer& server = XmppServer::Get();
    MessageLoop loop;
    XmppHost host;
};

WideString XmlOf(IVxXMPPVCard* card)
{
    WideString xml;
    OleCheck(card->Get_XML(&xml));
    return xml;
}

} // namespace

TEST(VCardFileNameTest, NamesAreBase64OfTheAddressAndStayShort)
{
    EXPECT_EQ(TVxXMPPVCardCatch::JIDToFileName(u"a@b"), "YUBi.vCard");
    EXPECT_EQ(TVxXMPPVCardCatch::JIDToFileName(u"ab@cd"), "YWJAY2Q=.vCard");
    EXPECT_EQ(TVxXMPPVCardCatch::JIDToFileName(u"a@bc"), "YUBiYw==.vCard");
    // UTF-8 text; the alphabet has "_" and "@" for "+" and "/".
    EXPECT_EQ(TVxXMPPVCardCatch::JIDToFileName(u"\u00FF\u00FF\u00FF@x"), "w7@Dv8O@QHg=.vCard");
    const std::string longName = TVxXMPPVCardCatch::JIDToFileName(WideString(300, u'a') + u"@example.org");
    EXPECT_LE(longName.size(), 255u);
    EXPECT_NE(longName, TVxXMPPVCardCatch::JIDToFileName(WideString(301, u'a') + u"@example.org"));
}

TEST_F(VCardServerTest, TheCardsXmlFollowsItsFields)
{
    ASSERT_TRUE(host.Login(XmppHost::Profile("lib5", server.StartTlsPort())));
    ComPtr<IVxXMPPVCard> card = Card(u"nobody@" + Utf8ToWide(server.Domain()));
    const struct {
        const char* name;
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {"only a nickname", u"<vCard xmlns='vcard-temp'><NICKNAME>nick</NICKNAME></vCard>",
         u"<vCard xmlns=\"vcard-temp\"><NICKNAME>nick</NICKNAME></vCard>"},
        {"JID without N is not written", u"<vCard xmlns='vcard-temp'><JID>x@y</JID><TITLE>t</TITLE></vCard>",
         u"<vCard xmlns=\"vcard-temp\"><TITLE>t</TITLE></vCard>"},
        {"only a given name", u"<vCard xmlns='vcard-temp'><N><GIVEN>g</GIVEN></N></vCard>",
         u"<vCard xmlns=\"vcard-temp\"><N><FAMILY></FAMILY><GIVEN>g</GIVEN><MIDDLE></MIDDLE></N></vCard>"},
        {"the later work phone; a bare number is work",
         u"<vCard xmlns='vcard-temp'><TEL><WORK/><VOICE/><NUMBER>1</NUMBER></TEL><TEL><NUMBER>2</NUMBER></TEL>"
         u"<TEL><HOME/><FAX/><NUMBER>3</NUMBER></TEL></vCard>",
         u"<vCard xmlns=\"vcard-temp\"><TEL><WORK/><VOICE/><NUMBER>2</NUMBER></TEL>"
         u"<TEL><HOME/><FAX/><NUMBER>3</NUMBER></TEL></vCard>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(card->Set_XML(c.in), S_OK);
        EXPECT_EQ(XmlOf(card.Get()), c.out);
    }
    WideString shown;
    ASSERT_EQ(card->Get_ShowJID(&shown), S_OK);
    EXPECT_EQ(shown, u"nobody@" + Utf8ToWide(server.Domain()));
    // The same card object for every form of the address.
    EXPECT_EQ(Card(u"nobody@" + Utf8ToWide(server.Domain()) + u"/res").Get(), card.Get());
}

TEST_F(VCardServerTest, SetFetchCacheAndFetchAgainOnANewPhoto)
{
    // lib5 writes its card with a photo.
    ASSERT_TRUE(host.Login(XmppHost::Profile("lib5", server.StartTlsPort())));
    ComPtr<IVxXMPPVCard> own = Card(Jid("lib5"));
    ASSERT_TRUE(host.WaitFor(kFetchResult));
    ASSERT_EQ(own->Set_NickName(u"Five"), S_OK);
    ASSERT_EQ(own->Set_Name(TVxXMPPVCardName{u"Fam", u"", u"Giv"}), S_OK);
    ASSERT_EQ(own->Set_WorkPhone(u"+1 555"), S_OK);
    const std::string picture = (host.ConfigFolder() / "me.png").string();
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QString::fromStdString(picture)));
    EXPECT_EQ(own->ChangePhoto(Utf8ToWide(host.ConfigFolder().string() + "/missing.png")),
              MakeHResult(0x8004A0F1));
    ASSERT_EQ(own->ChangePhoto(Utf8ToWide(picture)), S_OK);
    ASSERT_TRUE(host.WaitFor(kUpdateResult));
    EXPECT_EQ(host.Fired(kUpdateResult)[0].lParam.ToInt32(), 0);
    host.Logout();
    // The own card was written to its file; another machine has none.
    const auto file = host.ConfigFolder() / "VCards" / TVxXMPPVCardCatch::JIDToFileName(Jid("lib5"));
    ASSERT_TRUE(std::filesystem::exists(file));
    std::filesystem::remove(file);

    // lib6 fetches it; the card is written to its file at the logout.
    host.journal.clear();
    ASSERT_TRUE(host.Login(XmppHost::Profile("lib6", server.StartTlsPort())));
    ComPtr<IVxXMPPVCard> five = Card(Jid("lib5"));
    ASSERT_TRUE(host.WaitFor(kFetchResult));
    EXPECT_EQ(host.Fired(kFetchResult)[0].lParam.ToInt32(), 0);
    WideString nick;
    ASSERT_EQ(five->Get_NickName(&nick), S_OK);
    EXPECT_EQ(nick, u"Five");
    TVxXMPPVCardName name;
    ASSERT_EQ(five->Get_Name(&name), S_OK);
    EXPECT_EQ(name.Given, u"Giv");
    ComPtr<IVxPicture> photo;
    ASSERT_EQ(five->Get_Photo(photo.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(photo);
    std::int32_t width = 0;
    ASSERT_EQ(photo->Get_Width(&width), S_OK);
    EXPECT_EQ(width, 8);
    const WideString xml = XmlOf(five.Get());
    host.Logout();
    ASSERT_TRUE(std::filesystem::exists(file));

    // The next login reads it from the file, without asking the server.
    host.journal.clear();
    ASSERT_TRUE(host.Login(XmppHost::Profile("lib6", server.StartTlsPort())));
    five = Card(Jid("lib5"));
    EXPECT_EQ(XmlOf(five.Get()), xml);
    ASSERT_EQ(host.Session()->Send(u"<presence/>"), S_OK);

    // An announcement of the photo it has causes nothing; another photo a fetch
    // (lib5 is a contact: only contacts' and occupants' photos are fetched).
    AddToRoster("lib5");
    CorePeer peer("lib5", "phone");
    const WideString me = Jid("lib6") + u"/kelvo";
    // The photo's hash: SHA-1 of the picture's bytes as they were sent.
    std::ifstream in(picture, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto digest = TSecHash::IntDigestToByteDigest(TSecHash().ComputeString(bytes));
    WideString sameHash;
    for (const std::uint8_t b : digest)
        for (const int nibble : {b >> 4, b & 15})
            sameHash += static_cast<char16_t>(nibble < 10 ? u'0' + nibble : u'a' + nibble - 10);
    // (The own presence comes back with the server's announcement of our own
    // card, which is fetched: only lib5's fetches count here.)
    const auto fetchesOfFive = [&] {
        std::size_t n = 0;
        for (const TFired& f : host.Fired(kFetchResult))
            n += f.wParam.ToString() == Jid("lib5");
        return n;
    };
    peer.Send(u"<presence to='" + me + u"'><x xmlns='vcard-temp:x:update'><photo>" + sameHash +
              u"</photo></x></presence>");
    XmppHost::Pump([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(fetchesOfFive(), 0u);
    // lib5 changes its photo elsewhere; the server announces the new hash.
    QImage other(4, 4, QImage::Format_RGB32);
    other.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(other.save(&buffer, "PNG"));
    peer.Send(u"<iq type='set' id='photo2'><vCard xmlns='vcard-temp'><NICKNAME>Five</NICKNAME><PHOTO>"
              u"<TYPE>image/png</TYPE><BINVAL>" + Utf8ToWide(png.toBase64().toStdString()) +
              u"</BINVAL></PHOTO></vCard></iq>");
    XmppHost::Pump([] { return false; }, std::chrono::milliseconds(300));
    peer.Send(u"<presence to='" + me + u"'/>");
    ASSERT_TRUE(XmppHost::Pump([&] { return fetchesOfFive() == 1; }));
    ComPtr<IVxPicture> newPhoto;
    ASSERT_TRUE(XmppHost::Pump([&] {
        std::int32_t w = 0;
        return Succeeded(five->Get_Photo(newPhoto.ReleaseAndGetAddressOf())) && newPhoto &&
               Succeeded(newPhoto->Get_Width(&w)) && w == 4;
    }));
}

// While we are visible, a photo announcement from a stranger (in no roster
// of ours, in no room of ours) asks nothing; a contact's, even one without
// any subscription, is still fetched.
TEST_F(VCardServerTest, AStrangersPhotoAnnouncementAsksNothing)
{
    host.Hook(EVENT_XMPP_MESSAGE_RECEIVE);
    ASSERT_TRUE(host.Login(XmppHost::Profile("lib6", server.StartTlsPort())));
    ASSERT_EQ(host.Session()->Send(u"<presence/>"), S_OK);
    // lib5 is in the roster without a subscription; lib4 is not.
    AddToRoster("lib5");
    const WideString me = Jid("lib6") + u"/kelvo";
    const auto photo = [&](const WideString& hash) {
        return u"<presence to='" + me + u"'><x xmlns='vcard-temp:x:update'><photo>" + hash + u"</photo></x></presence>";
    };
    const auto fetchesOf = [&](const WideString& jid) {
        std::size_t n = 0;
        for (const TFired& f : host.Fired(kFetchResult))
            n += f.wParam.ToString() == jid;
        return n;
    };

    CorePeer stranger("lib4", "stranger");
    stranger.Send(photo(u"0123456789abcdef0123456789abcdef01234567"));
    // A message after it: once it is here, the announcement was handled.
    stranger.Send(u"<message to='" + me + u"' type='chat'><body>after the photo</body></message>");
    ASSERT_TRUE(host.WaitFor(EVENT_XMPP_MESSAGE_RECEIVE));

    CorePeer contact("lib5", "tablet");
    contact.Send(photo(u"76543210fedcba9876543210fedcba9876543210"));
    ASSERT_TRUE(XmppHost::Pump([&] { return fetchesOf(Jid("lib5")) == 1; }));
    // Any fetch of the stranger's card would have been answered before it.
    EXPECT_EQ(fetchesOf(Jid("lib4")), 0u);
}
