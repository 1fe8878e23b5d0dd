// Avatars against the harness's ejabberd: one account publishes a vCard
// photo and announces its hash to another; that one's cache fetches the
// vCard, keeps the picture under the announcing full JID, and does not ask
// again for the same hash.
#include "REZAVoz/oxel/session/AvatarCache.h"
#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/signals/JabberIQ.h"
#include "REZAVoz/oxel/xml/Base64.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "platform/loop/MessageLoop.h"
#include "support/TempDir.h"
#include "support/XmppServer.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

using namespace vx;
using namespace std::chrono_literals;

namespace {

bool Wait(const std::function<bool()>& done) { return MessageLoop::Current()->PumpUntil(done, 20s); }

std::string Png()
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(0xff20a040);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// One resource of the account, logged in and online.
class Resource {
public:
    Resource(const vxtest::XmppServer::Account& account, const WideString& resource)
    {
        const auto& server = vxtest::XmppServer::Get();
        TJabberProfile* p = js.Prefs().CreateProfile(u"test");
        p->setUsername(Utf8ToWide(account.name));
        p->setServer(Utf8ToWide(server.Domain()));
        p->setResource(resource);
        p->setPassword(Utf8ToWide(account.password));
        p->ResolvedIP = Utf8ToWide(server.Host());
        p->ResolvedPort = server.StartTlsPort();
        js.ActivateProfile(0);
        js.Prefs().setString("ssl_ca_file", Utf8ToWide(server.CaFile().string()));
        js.Prefs().setBool("roster_avatars", true);
        js.RegisterCallback("/session", {[this](const std::string& ev, TXMLTag* tag) {
                                events.push_back(ev);
                                if (ev == "/session/avatars" && tag)
                                    avatarJids.push_back(tag->GetAttribute(u"jid"));
                            }});
        js.RegisterDataCallback({[this](const std::string& ev, TXMLTag*, const WideString& text) {
            (ev == "/data/send" ? sent : received) += text;
        }});
    }
    ~Resource()
    {
        if (js.GetActive()) {
            js.Disconnect();
            Wait([this] { return !js.GetActive(); });
        }
    }
    bool Online()
    {
        js.Connect();
        const auto heard = [this] {
            return std::find(events.begin(), events.end(), "/session/authenticated") != events.end();
        };
        Wait([&] { return heard() || !js.GetActive(); });
        if (!heard())
            return false;
        js.setPresence(u"", u"here", 1);
        return true;
    }
    // Requests of the vCard of that bare JID.
    std::size_t VCardRequests(const std::string& bare) const
    {
        const WideString request = u"to=\"" + Utf8ToWide(bare) + u"\" type=\"get\"><vCard xmlns=\"vcard-temp\"/>";
        std::size_t n = 0;
        for (std::size_t pos = 0; (pos = sent.find(request, pos)) != WideString::npos; ++pos)
            ++n;
        return n;
    }

    TJabberSession js;
    std::vector<std::string> events;
    std::vector<WideString> avatarJids;
    WideString sent;
    WideString received;
};

} // namespace

TEST(AvatarServerTest, AnnouncedVCardPhotoIsFetchedOnceAndCachedUnderTheFullJid)
{
    MessageLoop loop;
    const auto& server = vxtest::XmppServer::Get();
    // Accounts of this test alone: other tests' logins of spare accounts, with
    // subscriptions between them, announced the same picture from another
    // resource and so counted a second request.
    const auto& account = server.User("avatar1");
    const auto& other = server.User("avatar2");
    vxtest::TempDir dir;

    // Two accounts: the server adds the own account's photo hash to every
    // presence of that account, so the watcher is another one, reached by
    // directed presence.
    Resource publisher(account, u"publisher");
    Resource watcher(other, u"watcher");
    ASSERT_TRUE(publisher.Online());
    ASSERT_TRUE(watcher.Online());
    TAvatarCache cache(dir.Path() / "HeadImages");
    cache.setSession(&watcher.js, &watcher.js.Prefs());

    // The publisher stores its photo in its vCard.
    const std::string png = Png();
    bool stored = false;
    auto set = std::make_unique<TJabberIQ>(
        publisher.js, 15,
        TSignalMethod<TSignalEvent>{[&](const std::string& ev, TXMLTag* tag) {
            stored = ev == "xml" && tag && tag->GetAttribute(u"type") == u"result";
        }},
        publisher.js.generateID());
    set->iqType = u"set";
    set->RemoveTag(set->qTag);
    set->qTag = set->AddTagNS(u"vCard", u"vcard-temp");
    TXMLTag* photo = set->qTag->AddTag(u"PHOTO");
    photo->AddBasicTag(u"TYPE", u"image/png");
    photo->AddBasicTag(u"BINVAL", Utf8ToWide(Base64Encode(png)));
    TJabberIQ::Send(std::move(set));
    ASSERT_TRUE(Wait([&] { return stored; })) << WideToUtf8(publisher.received);

    // Its presence, directed to the watcher, announces the hash.
    TAvatar expected;
    ASSERT_TRUE(expected.LoadFromBytes(png));
    const auto announce = [&] {
        TXMLTag presence(u"presence");
        presence.setAttribute(u"to", Utf8ToWide(other.jid) + u"/watcher");
        presence.AddBasicTag(u"status", u"with picture");
        presence.AddTagNS(u"x", u"vcard-temp:x:update")->AddBasicTag(u"photo", Utf8ToWide(expected.getHash()));
        publisher.js.SendElement(presence);
    };
    announce();
    const WideString fullJid = Utf8ToWide(account.jid) + u"/publisher";
    ASSERT_TRUE(Wait([&] { return !watcher.avatarJids.empty(); })) << WideToUtf8(watcher.received);
    EXPECT_EQ(watcher.avatarJids.front(), fullJid);
    TAvatar* cached = cache.Find(fullJid);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->getHash(), expected.getHash());
    EXPECT_EQ(cached->Bytes(), png);
    EXPECT_EQ(watcher.VCardRequests(account.jid), 1u);

    // The same hash again: no second request. A marker stanza after it shows
    // the presence has been handled.
    announce();
    bool marked = false;
    watcher.js.RegisterCallback("/packet/message", {[&](const std::string&, TXMLTag*) { marked = true; }});
    TXMLTag marker(u"message");
    marker.setAttribute(u"to", Utf8ToWide(other.jid) + u"/watcher");
    marker.AddBasicTag(u"body", u"marker");
    publisher.js.SendElement(marker);
    ASSERT_TRUE(Wait([&] { return marked; }));
    EXPECT_EQ(watcher.VCardRequests(account.jid), 1u);
    EXPECT_EQ(watcher.avatarJids.size(), 1u);
    cache.setSession(nullptr, nullptr);
}
