// The roster objects through their COM interfaces against the harness's
// ejabberd, with core sessions of other accounts as the contacts: adding,
// renaming, moving and removing a contact, the subscription handshake both
// ways, requests from strangers and blocked contacts, and the resources a
// contact is online with.
#include "REZAVoz/oxel/xml/Base64.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "REZAVoz/session/CorePeer.h"
#include "REZAVoz/session/XmppHost.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "support/XmppServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

using namespace vx;
using namespace vxtest;

namespace {

constexpr const char16_t* kItemAdd = EVENT_XMPP_ROSTER_ITEMADD;
constexpr const char16_t* kItemDelete = EVENT_XMPP_ROSTER_ITEMDELETE;
constexpr const char16_t* kItemChange = EVENT_XMPP_ROSTER_ITEMCHANGE;
constexpr const char16_t* kBeforeAdd = EVENT_XMPP_ROSTER_BEFOREADD;
constexpr const char16_t* kPresenceChange = EVENT_XMPP_PRESENCE_CHANGE;
constexpr const char16_t* kSubscribe = EVENT_XMPP_PRESENCE_SUBSCRIBE;
constexpr const char16_t* kReceived = EVENT_XMPP_RECEIVEXML;

// Lets a test read a property within an expression: T follows from the getter, so Get_Name gives a
// WideString. The result code goes through OleCheck, which keeps the call from being taken for a
// value when it fails.
template <class I, class T>
T Read(I* object, HRESULT (I::*get)(T*))
{
    T out{};
    OleCheck((object->*get)(&out));
    return out;
}

// Puts the host under test and the server in one process with the peers. Tests log in with Online,
// act through the COM interfaces or a CorePeer, and then pump until the effect shows, since every
// answer comes over the network.
class RosterServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // OpenSSL takes its trusted authorities from this variable, so it must be set before the
        // login starts TLS. The 1 replaces a value already in the environment.
        setenv("SSL_CERT_FILE", server.CaFile().c_str(), 1);
        for (const char16_t* path : {kItemAdd, kItemDelete, kItemChange, kPresenceChange})
            host.Hook(path);
        // WaitReceived and Journal search what this hook records; without it they would find
        // nothing.
        host.Hook(kReceived);
        // The result is true only if the requester is the address in accept. The comparison is
        // made when the event fires, so a test can change its answer by assigning accept later.
        host.Hook(kSubscribe, [this](const Variant& w, Variant* result) { *result = Variant(w.ToString() == accept); });
    }
    // The roster is fetched only after a successful login, because it belongs to the session.
    // False covers both a failed login and a missing roster.
    bool Online(std::string_view user)
    {
        if (!host.Login(XmppHost::Profile(user, server.StartTlsPort())))
            return false;
        OleCheck(host.Session()->Get_Roster(roster.ReleaseAndGetAddressOf()));
        return roster != nullptr;
    }
    // Gives null for an address that is not listed; that is a successful lookup, so OleCheck does
    // not object.
    ComPtr<IVxXMPPRosterItem> Item(const WideString& jid)
    {
        ComPtr<IVxXMPPRosterItem> item;
        OleCheck(roster->Get_Items(Variant(jid), item.ReleaseAndGetAddressOf()));
        return item;
    }
    // Pumps until the contact is listed in that state (or the time is up).
    ComPtr<IVxXMPPRosterItem> WaitState(const WideString& jid, TVxXMPPSubscriptionState state)
    {
        ComPtr<IVxXMPPRosterItem> item;
        // Looked up anew on each turn, because the contact may not be listed yet when the wait
        // starts.
        XmppHost::Pump([&] {
            item = Item(jid);
            return item && Read(item.Get(), &IVxXMPPRosterItem::Get_SubscriptionState) == state;
        });
        // After a time-out item may still hold the contact in another state, so the state is
        // tested again and null returned if it is wrong.
        return item && Read(item.Get(), &IVxXMPPRosterItem::Get_SubscriptionState) == state ? item : nullptr;
    }
    // Pumps until the server sent a text holding all the pieces.
    bool WaitReceived(std::initializer_list<WideStringView> pieces)
    {
        // One text must hold all the pieces. The search covers everything recorded so far, so a
        // text that came before the call counts too, and the pieces must be specific enough not to
        // match an older one.
        return XmppHost::Pump([&] {
            for (const TFired& f : host.Fired(kReceived)) {
                const WideString text = f.wParam.ToString();
                if (std::all_of(pieces.begin(), pieces.end(),
                                [&](WideStringView p) { return text.find(p) != WideString::npos; }))
                    return true;
            }
            return false;
        });
    }
    // What the server sent that mentions the text, for a failure's message.
    std::string Journal(WideStringView text)
    {
        std::string out;
        for (const TFired& f : host.Fired(kReceived))
            if (f.wParam.ToString().find(text) != WideString::npos)
                out += WideToUtf8(f.wParam.ToString()) + "\n";
        return out;
    }
    // Clears earlier runs' traces from both rosters.
    static void Forget(CorePeer& peer, const WideString& other)
    {
        // Removing a roster item also ends the subscriptions in both directions, so the handshake
        // can start from nothing. The answer is not awaited, and an error for a contact that was
        // not listed does no harm.
        peer.Send(u"<iq type='set' id='forget'><query xmlns='jabber:iq:roster'><item jid='" + other +
                  u"' subscription='remove'/></query></iq>");
    }

    // Must stay ahead of the address members below, whose initialisers read it.
    const XmppServer& server = XmppServer::Get();
    MessageLoop loop;
    // Declared after the loop, so it is destroyed while the loop still exists.
    XmppHost host;
    ComPtr<IVxXMPPRoster> roster;
    // The stranger whose subscription request the host accepts.
    WideString accept;
    const WideString me = Utf8ToWide(server.User("con1").jid);
    const WideString dave = Utf8ToWide(server.User("con2").jid);
    const WideString erin = Utf8ToWide(server.User("con3").jid);
    const WideString frank = Utf8ToWide(server.User("con4").jid);
};

} // namespace

// One long scenario whose steps build on each other: the contacts, the subscription states and the
// count of recorded events carry over from each step to the next.
TEST_F(RosterServerTest, ContactIsAddedRenamedMovedAndRemovedWithTheHandshakeBothWays)
{
    {
        // The inner block ends this session before the host logs in with the same account.
        CorePeer clean("con1", "clean", false);
        for (const WideString& contact : {dave, erin, frank})
            Forget(clean, contact);
    }
    bool asked = false; // before the contact, whose listener writes it
    CorePeer peer("con2", "peer");
    Forget(peer, me);
    // Only notes that the request came. The test sends the approval itself, which lets it look at
    // each state in between.
    peer.js.RegisterCallback("/packet/presence[@type=\"subscribe\"]",
                             {[&](const std::string&, TXMLTag*) { asked = true; }});
    ASSERT_TRUE(Online("con1"));

    // Right after login only the own item is listed, bound to the own account.
    ComPtr<IVxXMPPRosterItem> self = Item(me);
    ASSERT_TRUE(self);
    EXPECT_EQ(Read(self.Get(), &IVxXMPPRosterItem::Get_SubscriptionState), XMPPssBoth);
    EXPECT_EQ(Read(self.Get(), &IVxXMPPRosterItem::Get_FullJID), me + u"/kelvo");
    ComPtr<IVxXMPPRosterItem> user;
    ASSERT_EQ(host.Session()->Get_User(user.ReleaseAndGetAddressOf()), S_OK);
    // The same object, not merely an equal one: the session's user is the roster's own item.
    EXPECT_EQ(user.Get(), self.Get());

    // A hook changes the group of the contact being added; another add is cancelled.
    host.Hook(kBeforeAdd, [](const Variant& w, Variant* result) {
        // The record can still be changed here, and a false result cancels the add. The hook stays
        // in place, so it also runs when Frank is added further down.
        const ComPtr<IVxXMPPRosterAddItem> record = w.ToInterface<IVxXMPPRosterAddItem>();
        ASSERT_TRUE(record);
        WideString jid;
        OleCheck(record->Get_JID(&jid));
        if (jid.starts_with(u"con3"))
            *result = Variant(false);
        else
            OleCheck(record->Set_Group(u"Hooked"));
    });
    // The cancelled add reports S_OK as well; only the missing item shows that it was stopped.
    ASSERT_EQ(roster->Add(erin, u"Erin", u"X", VARIANT_FALSE), S_OK);
    // This add has to send the subscription request that the peer waits for below.
    ASSERT_EQ(roster->Add(dave, u"Dave", u"Friends", VARIANT_TRUE), S_OK);
    ComPtr<IVxXMPPRosterItem> item;
    ASSERT_TRUE(XmppHost::Pump([&] { return (item = Item(dave)) != nullptr; }));
    // Looked at only once Dave is listed: his add was made later, so Erin's has had its time to
    // show.
    EXPECT_FALSE(Item(erin));
    // The outcome of this wait is ignored on purpose; the check after it shows the group actually
    // found.
    XmppHost::Pump([&] { return Read(item.Get(), &IVxXMPPRosterItem::Get_Group) == u"Hooked"; });
    EXPECT_EQ(Read(item.Get(), &IVxXMPPRosterItem::Get_Group), u"Hooked");
    EXPECT_EQ(Read(item.Get(), &IVxXMPPRosterItem::Get_Name), u"Dave");

    // Our request is accepted: "to"; the contact's own request is approved
    // without asking the host: "both".
    ASSERT_TRUE(XmppHost::Pump([&] { return asked; }));
    peer.Send(u"<presence to='" + me + u"' type='subscribed'/>");
    ASSERT_TRUE(WaitState(dave, XMPPssTo));
    peer.Send(u"<presence to='" + me + u"' type='subscribe'/>");
    ASSERT_TRUE(WaitState(dave, XMPPssBoth));
    // Also fixes the count for what follows: the next request recorded is entry 0, Frank's, and
    // the one after it entry 1, Erin's.
    EXPECT_TRUE(host.Fired(kSubscribe).empty());

    // A blocked contact's request reaches the host like a stranger's (who refuses it).
    ASSERT_EQ(roster->Add(frank, u"Frank", u"", VARIANT_FALSE), S_OK);
    ComPtr<IVxXMPPRosterItem> blocked;
    ASSERT_TRUE(XmppHost::Pump([&] { return (blocked = Item(frank)) != nullptr; }));
    ASSERT_EQ(blocked->Set_Blocked(VARIANT_TRUE), S_OK);
    // The server holds the block as a roster group named 'block'. Waiting for its text shows that
    // the change was stored there and not just in the host's item.
    ASSERT_TRUE(WaitReceived({u"jabber:iq:roster", u"<group>block</group>"}));
    EXPECT_EQ(Read(blocked.Get(), &IVxXMPPRosterItem::Get_Blocked), VARIANT_TRUE);
    {
        CorePeer other("con4", "blocked");
        other.Send(u"<presence to='" + me + u"' type='subscribe'/>");
        // The hook refuses Frank because accept does not name him; being listed in the roster does
        // not spare him the question while he is blocked.
        ASSERT_TRUE(host.WaitFor(kSubscribe));
        EXPECT_EQ(host.Fired(kSubscribe)[0].wParam.ToString(), frank);
    }
    ASSERT_EQ(blocked->Set_Blocked(VARIANT_FALSE), S_OK);
    EXPECT_EQ(Read(blocked.Get(), &IVxXMPPRosterItem::Get_Blocked), VARIANT_FALSE);
    ASSERT_EQ(roster->Remove(frank), S_OK);

    // Renamed, moved, given a second group: each reaches the server.
    ASSERT_EQ(item->Set_Name(u"David"), S_OK);
    ASSERT_EQ(item->Set_Group(u"Work"), S_OK);
    ComPtr<IVxWideStringList> groups;
    // The list is tied to the item: adding to it is enough to send the change, and nothing is
    // handed back.
    ASSERT_EQ(item->Get_SubGroup(groups.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(groups->Add(u"Team"), S_OK);
    // Name and both groups must stand in one text, which only the state after the last of the
    // three changes can give. The main group comes first, then the added one.
    ASSERT_TRUE(WaitReceived({u"name=\"David\"", u"<group>Work</group><group>Team</group>"}));
    {
        // A second session of the same account reads the roster afresh, so the check rests on what
        // the server stored and not on the host's copy.
        CorePeer check("con1", "check", false);
        bool fetched = false;
        check.js.RegisterRosterCallback("/roster/end", {[&](const std::string&, TXMLTag*, TJabberRosterItem*) {
                                            fetched = true;
                                        }});
        check.js.Roster().Fetch();
        // Find is of use only when the whole roster is in, which the end callback signals.
        ASSERT_TRUE(XmppHost::Pump([&] { return fetched; }));
        // The pointer leads into the roster of check and is used only inside this block.
        const TJabberRosterItem* stored = check.js.Roster().Find(dave);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->Text, u"David");
        EXPECT_EQ(stored->Groups(), (std::vector<WideString>{u"Work", u"Team"}));
    }
    EXPECT_EQ(Read(item.Get(), &IVxXMPPRosterItem::Get_Name), u"David");

    // The contact comes online and leaves again: its resources follow.
    ComPtr<IVxXMPPPresence> own;
    ASSERT_EQ(self->Get_Presence(own.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(own->ChangePresence(u"", 0, XMPPswNone), S_OK);
    // Our presence is out once the contact's answer to its probe is in.
    ASSERT_TRUE(XmppHost::Pump([&] { return Read(item.Get(), &IVxXMPPRosterItem::Get_FullJID) == dave + u"/peer"; }));
    peer.js.setPresence(u"away", u"busy", 3);
    ComPtr<IVxXMPPPresence> presence;
    // This object is kept through the rest of the step and follows the resource: it is read as
    // away and later as offline without being fetched again.
    ASSERT_EQ(item->ResPresence(u"peer", presence.ReleaseAndGetAddressOf()), S_OK);
    // The journal is put together only if the check fails.
    ASSERT_TRUE(XmppHost::Pump([&] { return Read(presence.Get(), &IVxXMPPPresence::Get_Show) == XMPPswAway; }))
        << Journal(u"con2@kelvo.test/peer");
    EXPECT_EQ(Read(presence.Get(), &IVxXMPPPresence::Get_Show), XMPPswAway);
    EXPECT_EQ(Read(presence.Get(), &IVxXMPPPresence::Get_Status), u"busy");
    EXPECT_EQ(presence->ChangePresence(u"", 0, XMPPswAway), E_FAIL); // not the own account
    peer.js.setPresence(u"unavailable", u"", 0);
    // With its last resource gone the contact's full address falls back to the bare one.
    ASSERT_TRUE(XmppHost::Pump([&] { return Read(item.Get(), &IVxXMPPRosterItem::Get_FullJID) == dave; }));
    EXPECT_EQ(Read(presence.Get(), &IVxXMPPPresence::Get_Show), XMPPswOffline);
    EXPECT_FALSE(host.Fired(kPresenceChange).empty());

    // A stranger's request: the host accepts it.
    accept = erin;
    bool approved = false;
    {
        CorePeer stranger("con3", "stranger");
        // Takes the own account off Erin's roster, so that her request does not meet a
        // subscription left by an earlier run.
        Forget(stranger, me);
        stranger.js.RegisterCallback("/packet/presence[@type=\"subscribed\"]",
                                     {[&](const std::string&, TXMLTag*) { approved = true; }});
        stranger.Send(u"<presence to='" + me + u"' type='subscribe'/>");
        stranger.Send(u"<presence to='" + me + u"' type='subscribe'/>");
        EXPECT_TRUE(XmppHost::Pump([&] { return approved; }));
        // Frank's request is entry 0, so at least one more is needed before entry 1 can be read.
        ASSERT_GE(host.Fired(kSubscribe).size(), 2u);
        EXPECT_EQ(host.Fired(kSubscribe)[1].wParam.ToString(), erin);
    }

    // Removed: itemdelete, and the item is gone.
    const std::size_t deletes = host.Fired(kItemDelete).size();
    ASSERT_EQ(roster->Remove(dave), S_OK);
    ASSERT_TRUE(host.WaitFor(kItemDelete, deletes + 1));
    EXPECT_EQ(host.Fired(kItemDelete).back().wParam.ToString(), dave);
    EXPECT_FALSE(Item(dave));
    // The own account and an unknown address are not removed.
    EXPECT_EQ(roster->Remove(me), S_OK);
    // S_OK does not mean that something was removed, which is why the own item is looked up
    // afterwards.
    EXPECT_EQ(roster->Remove(u"nobody@kelvo.test"), S_OK);
    EXPECT_TRUE(Item(me));

    ComPtr<IVxXMPPRosterItem> none;
    // An empty variant is neither an address nor an index and is an error, whereas an index past
    // the end succeeds and gives null.
    EXPECT_EQ(roster->Get_Items(Variant(), none.ReleaseAndGetAddressOf()), E_INVALIDARG);
    EXPECT_EQ(roster->Get_Items(Variant(std::int32_t{99}), none.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(none);
}

namespace {

// A 24-bit uncompressed BMP of that size, rows of one grey.
std::string Bitmap(int width, int height)
{
    // BMP rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and takes 16, a
    // width of 64 needs 192 and takes just that.
    const int row = (width * 3 + 3) / 4 * 4;
    // The 54 are the file header of 14 bytes and the info header of 40. For 64x64 this makes 54 +
    // 192 * 64 = 12,342.
    const std::uint32_t size = 54 + static_cast<std::uint32_t>(row * height);
    std::string b(size, '\0');
    // Writes the low byte first, as BMP wants it: 12,342 is 0x3036 and becomes 36 30 00 00. Header
    // fields not written keep the zero from the fill, among them the compression, where zero means
    // none.
    const auto put = [&](std::size_t at, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            b[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    b[0] = 'B';
    b[1] = 'M';
    put(2, size, 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, static_cast<std::uint32_t>(width), 4);
    put(22, static_cast<std::uint32_t>(height), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    // Padding is filled as well; with every byte alike the order of the rows does not matter.
    for (std::size_t i = 54; i < size; ++i)
        b[i] = static_cast<char>(0x80);
    return b;
}

} // namespace

// Follows the own picture from none to set and back to none, and checks each time both what the
// host reads and what another account gets on asking.
TEST_F(RosterServerTest, OwnHeadImageIsSetRefusedWhenInvalidOrTooLargeAndRemoved)
{
    host.Hook(u"/event/xmpp/presence/change/photo");
    ASSERT_TRUE(Online("con1"));
    ComPtr<IVxXMPPPresence> own;
    ASSERT_EQ(Item(me)->Get_Presence(own.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IVxPicture> picture;
    ASSERT_EQ(own->Get_HeadImage(picture.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(picture);

    const auto file = [&](const char* name, const std::string& bytes) {
        const std::filesystem::path path = host.ConfigFolder() / name;
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before its path is given out.
        std::ofstream(path, std::ios::binary) << bytes;
        return Utf8ToWide(path.string());
    };
    // 64x64: 12,342 bytes; 120x120: 43,254 bytes, whose base64 text passes 54,613 characters.
    EXPECT_EQ(own->ChangeImage(file("none.png", "not a picture")), static_cast<HRESULT>(0x8004A0F1));
    // A valid picture, so only its size can be the reason: 43,254 bytes make 14,418 groups of
    // three and 57,672 characters of base64.
    EXPECT_EQ(own->ChangeImage(file("large.bmp", Bitmap(120, 120))), static_cast<HRESULT>(0x8004A0F2));
    ASSERT_EQ(own->ChangeImage(file("small.bmp", Bitmap(64, 64))), S_OK);
    ASSERT_EQ(own->Get_HeadImage(picture.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_TRUE(picture);
    // Waits for the presence as the server sends it back, which shows that the avatar notice
    // really went out.
    ASSERT_TRUE(WaitReceived({u"<presence", u"jabber:x:avatar"}));
    ASSERT_TRUE(host.WaitFor(u"/event/xmpp/presence/change/photo", 2)); // ours and the roster's
    EXPECT_EQ(host.Fired(u"/event/xmpp/presence/change/photo")[0].wParam.ToString(), me + u"/kelvo");

    // A peer asking for the picture gets the one just set, then none once removed.
    CorePeer peer("con2", "asker");
    // Sends one request and pumps until the answer with that id is in; null if the time runs out.
    // Each call needs an id of its own, or a late answer to an earlier request could be taken for
    // this one.
    const auto askAvatar = [&](const WideString& id) {
        std::unique_ptr<TXMLTag> answer;
        const int cb = peer.js.RegisterCallback("/packet/iq", {[&](const std::string&, TXMLTag* tag) {
                                                    if (tag->GetAttribute(u"id") == id)
                                                        answer = std::make_unique<TXMLTag>(*tag);
                                                }});
        peer.Send(u"<iq type='get' to='" + me + u"/kelvo' id='" + id + u"'><query xmlns='jabber:iq:avatar'/></iq>");
        XmppHost::Pump([&] { return answer != nullptr; });
        // The callback refers to locals of this function and must be gone before it returns.
        peer.js.UnRegisterCallback(cb);
        return answer;
    };
    auto avatar = askAvatar(u"av1");
    ASSERT_TRUE(avatar);
    EXPECT_EQ(avatar->AttributeView(u"type"), u"result") << WideToUtf8(avatar->XML());
    // The peer gets the bytes of the file as they were, not a picture encoded anew.
    EXPECT_EQ(avatar->QueryXPData(u"/iq/query/data"), Utf8ToWide(Base64Encode(Bitmap(64, 64))));
    EXPECT_EQ(avatar->QueryXPData(u"/iq/query/data@mimetype"), u"image/x-ms-bmp");

    // An empty path removes the picture; reading it then succeeds with null, as it did at the
    // start.
    ASSERT_EQ(own->ChangeImage(u""), S_OK);
    ASSERT_EQ(own->Get_HeadImage(picture.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(picture);
    avatar = askAvatar(u"av2");
    ASSERT_TRUE(avatar);
    EXPECT_EQ(avatar->AttributeView(u"type"), u"error");
    EXPECT_EQ(avatar->QueryXPData(u"/iq/error@code"), u"404");
}
