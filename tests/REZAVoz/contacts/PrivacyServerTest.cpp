// Privacy lists and the invisible mode through their COM interfaces against
// the harness's ejabberd: lists made, activated, made default, fetched back
// and removed; refusals of the server; invisibility as another account sees it.
#include "REZAVoz/oxel/signals/JabberPres.h"
#include "REZAVoz/session/CorePeer.h"
#include "REZAVoz/session/XmppHost.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "support/XmppServer.h"

#include <gtest/gtest.h>

using namespace vx;
using namespace vxtest;

namespace {

// Fires when a fetch of the lists is done. The login causes the first one, so a test's own fetches
// are counted from 2.
constexpr const char16_t* kComplete = EVENT_XMPP_PRIVACY_COMPLETE;

// Gives a getter's out value as the result and passes its HRESULT through OleCheck. T starts from
// its empty value before the call.
template <class I, class T>
T Read(I* object, HRESULT (I::*get)(T*))
{
    T out{};
    OleCheck((object->*get)(&out));
    return out;
}

// Each test logs in through Online, which leaves the account without privacy lists. The helpers
// below turn failing calls over to OleCheck, so the tests spell out a result only where it is the
// thing being checked.
class PrivacyServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Has to be set before the login, since OpenSSL finds the harness's CA file through it.
        setenv("SSL_CERT_FILE", server.CaFile().c_str(), 1);
        // Hooked before the login, or the event Online waits for could pass unseen.
        host.Hook(kComplete);
    }
    // Logs in, waits for the fetch of the login and removes what earlier runs left.
    bool Online(std::string_view user)
    {
        // Waiting for the login's fetch matters: before it, the count of lists could be 0 although
        // the server still keeps some. A false result stops the test at its ASSERT_TRUE.
        if (!host.Login(XmppHost::Profile(user, server.StartTlsPort())) || !host.WaitFor(kComplete))
            return false;
        OleCheck(host.Session()->Get_Privacy(privacy.ReleaseAndGetAddressOf()));
        // An empty name declines the active list, and the next line the default one, so that the
        // removals below do not meet a list in use.
        OleCheck(privacy->Active(u""));
        OleCheck(privacy->Default(u""));
        // Takes index 0 every time, because the remaining lists move up after a removal. The loop
        // ends because each successful Remove lowers the count.
        while (Read(privacy.Get(), &IVxXMPPPrivacy::Get_Count) > 0)
            OleCheck(privacy->Remove(Read(List(0).Get(), &IVxXMPPPrivacyList::Get_Name)));
        return true;
    }
    // Takes a name or an index; a list that is not there gives a null pointer without a failure.
    ComPtr<IVxXMPPPrivacyList> List(const Variant& nameOrIndex)
    {
        ComPtr<IVxXMPPPrivacyList> list;
        OleCheck(privacy->Get_Lists(nameOrIndex, list.ReleaseAndGetAddressOf()));
        return list;
    }
    // A name already in use gives back the existing list, not a second one. The list stays local
    // until Update sends it.
    ComPtr<IVxXMPPPrivacyList> New(const WideString& name)
    {
        ComPtr<IVxXMPPPrivacyList> list;
        OleCheck(privacy->New(name, list.ReleaseAndGetAddressOf()));
        return list;
    }
    // Adding a type and value the list already has updates that rule and returns the same object,
    // so the caller may hold two pointers to one rule.
    static ComPtr<IVxXMPPPrivacyItem> Add(IVxXMPPPrivacyList* list, TVxXMPPPrivacyItemType type,
                                          const WideString& value, bool allow, std::int32_t order)
    {
        ComPtr<IVxXMPPPrivacyItem> item;
        OleCheck(list->Add(type, value, allow ? VARIANT_TRUE : VARIANT_FALSE, order, item.ReleaseAndGetAddressOf()));
        return item;
    }
    // The index counts in the list's own order, which for a fetched list is the reverse of the
    // order sent.
    static WideString ItemValue(IVxXMPPPrivacyList* list, std::int32_t index)
    {
        ComPtr<IVxXMPPPrivacyItem> item;
        OleCheck(list->Get_Items(index, item.ReleaseAndGetAddressOf()));
        return Read(item.Get(), &IVxXMPPPrivacyItem::Get_Value);
    }

    const XmppServer& server = XmppServer::Get();
    // The loop is declared before the host and so outlives it; the privacy interface, declared
    // last, is released first.
    MessageLoop loop;
    XmppHost host;
    ComPtr<IVxXMPPPrivacy> privacy;
};

} // namespace

// Follows two lists through their whole life: built locally, saved, marked active and default,
// fetched back, declined and removed. Refusals are tried in the middle, while list a is active, to
// show that they leave its mark alone.
TEST_F(PrivacyServerTest, ListsAreMadeActivatedDefaultedFetchedAndRemoved)
{
    ASSERT_TRUE(Online("con4"));

    ComPtr<IVxXMPPPrivacyList> a = New(u"a");
    Add(a.Get(), XMPPpiJID, u"x@kelvo.test", false, 1);
    Add(a.Get(), XMPPpiJID, u"y@kelvo.test", true, 2);
    ComPtr<IVxXMPPPrivacyItem> group = Add(a.Get(), XMPPpiGroup, u"g", false, 3);
    // Set before the rule is added a second time, so the fetched rule also shows that the update
    // kept the option.
    ASSERT_EQ(group->Set_OptionMessage(VARIANT_TRUE), S_OK);
    // The same type and value again: the same rule, updated.
    EXPECT_EQ(Add(a.Get(), XMPPpiGroup, u"g", false, 4).Get(), group.Get());
    // Four calls to Add, but the last one only changed the order of rule g from 3 to 4.
    EXPECT_EQ(Read(a.Get(), &IVxXMPPPrivacyList::Get_Count), 3);
    // Must come before Active: the server accepts only a list it has been sent, as the refused
    // list "bad" shows further down.
    ASSERT_EQ(a->Update(), S_OK);
    ComPtr<IVxXMPPPrivacyList> b = New(u"b");
    EXPECT_EQ(New(u"b").Get(), b.Get());
    // A rule without type and value matches everybody, so this list allows all.
    Add(b.Get(), XMPPpiNone, u"", true, 5);
    ASSERT_EQ(b->Update(), S_OK);
    // The active list holds for this session only, the default one for the account. Using a
    // different list for each shows that the two marks are kept apart.
    ASSERT_EQ(privacy->Active(u"a"), S_OK);
    ASSERT_EQ(privacy->Default(u"b"), S_OK);
    // The local mark is set by the successful call, before any fetch.
    EXPECT_EQ(Read(a.Get(), &IVxXMPPPrivacyList::Get_Active), VARIANT_TRUE);

    // Fetched back: the marks as the server reports them, the items last first.
    ASSERT_EQ(privacy->Fetch(), S_OK);
    // Second event: the login's fetch was the first.
    ASSERT_TRUE(host.WaitFor(kComplete, 2));
    EXPECT_EQ(host.Fired(kComplete)[1].wParam.ToInt32(), S_OK);
    ASSERT_EQ(Read(privacy.Get(), &IVxXMPPPrivacy::Get_Count), 2);
    // Looked up again and not read through a and b, so the checks are on what the fetch brought.
    ComPtr<IVxXMPPPrivacyList> gotA = List(Variant(u"a"));
    ComPtr<IVxXMPPPrivacyList> gotB = List(Variant(u"b"));
    ASSERT_TRUE(gotA && gotB);
    EXPECT_EQ(Read(gotA.Get(), &IVxXMPPPrivacyList::Get_Active), VARIANT_TRUE);
    EXPECT_EQ(Read(gotA.Get(), &IVxXMPPPrivacyList::Get_Default), VARIANT_FALSE);
    EXPECT_EQ(Read(gotB.Get(), &IVxXMPPPrivacyList::Get_Active), VARIANT_FALSE);
    EXPECT_EQ(Read(gotB.Get(), &IVxXMPPPrivacyList::Get_Default), VARIANT_TRUE);
    ASSERT_EQ(Read(gotA.Get(), &IVxXMPPPrivacyList::Get_Count), 3);
    // Rules were sent as x, y, g, so g is at index 0 and x at index 2.
    EXPECT_EQ(ItemValue(gotA.Get(), 0), u"g");
    EXPECT_EQ(ItemValue(gotA.Get(), 2), u"x@kelvo.test");
    ComPtr<IVxXMPPPrivacyItem> first;
    ASSERT_EQ(gotA->Get_Items(0, first.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(Read(first.Get(), &IVxXMPPPrivacyItem::Get_Types), XMPPpiGroup);
    // 4 is the order from the repeated Add, not the 3 it was first given.
    EXPECT_EQ(Read(first.Get(), &IVxXMPPPrivacyItem::Get_Order), 4);
    EXPECT_EQ(Read(first.Get(), &IVxXMPPPrivacyItem::Get_OptionMessage), VARIANT_TRUE);
    EXPECT_EQ(Read(first.Get(), &IVxXMPPPrivacyItem::Get_Allow), VARIANT_FALSE);

    // Refusals: a rule of type jid without a value, a list the server does
    // not know; the local marks stay as they were.
    ComPtr<IVxXMPPPrivacyList> bad = New(u"bad");
    Add(bad.Get(), XMPPpiJID, u"", true, 1);
    EXPECT_TRUE(Failed(bad->Update()));
    // The list exists locally, so the request does go out and it is the server that refuses it.
    // The name "ghost" below fails earlier, with E_INVALIDARG.
    EXPECT_TRUE(Failed(privacy->Active(u"bad")));
    EXPECT_EQ(Read(bad.Get(), &IVxXMPPPrivacyList::Get_Active), VARIANT_FALSE);
    EXPECT_EQ(Read(gotA.Get(), &IVxXMPPPrivacyList::Get_Active), VARIANT_TRUE);
    // A name no list has sends nothing and fails.
    EXPECT_EQ(privacy->Active(u"ghost"), E_INVALIDARG);

    // Declined, then removed.
    ASSERT_EQ(privacy->Active(u""), S_OK);
    ASSERT_EQ(privacy->Default(u""), S_OK);
    // Declining clears the mark on the list that had it, without a fetch.
    EXPECT_EQ(Read(gotA.Get(), &IVxXMPPPrivacyList::Get_Active), VARIANT_FALSE);
    ASSERT_EQ(privacy->Remove(u"a"), S_OK);
    ASSERT_EQ(privacy->Remove(u"b"), S_OK);
    // The server refused to save this list, yet removing it still succeeds and takes it from the
    // local lists.
    ASSERT_EQ(privacy->Remove(u"bad"), S_OK);
    EXPECT_EQ(Read(privacy.Get(), &IVxXMPPPrivacy::Get_Count), 0);
    ASSERT_EQ(privacy->Fetch(), S_OK);
    // A fetch that finds no lists still completes with an event. The zero after it is the server's
    // answer, where the zero before it was only the local count.
    ASSERT_TRUE(host.WaitFor(kComplete, 3));
    EXPECT_EQ(Read(privacy.Get(), &IVxXMPPPrivacy::Get_Count), 0);

    ComPtr<IVxXMPPPrivacyList> none;
    // An empty Variant is neither a name nor an index and is refused, unlike a name that is not
    // found.
    EXPECT_EQ(privacy->Get_Lists(Variant(), none.ReleaseAndGetAddressOf()), E_INVALIDARG);
}

// Two accounts become contacts of each other, then one goes visible, hidden and visible again
// while the other records the presence it receives. The mutual subscription comes first, since
// without it the server would not pass the presence on.
TEST_F(PrivacyServerTest, InvisibilityIsSeenFromAnotherAccount)
{
    const WideString me = Utf8ToWide(server.User("con5").jid);
    // The last presence of ours the contact received (declared before the
    // contact, whose listeners write it until it has logged out).
    WideString seen;
    bool asked = false;
    CorePeer peer("con6", "peer");
    // Keeps only the latest state as one text, for example "available:chat" or "unavailable".
    // Comparing the full address leaves out presence from other resources of the account.
    peer.js.RegisterCallback("/packet/presence", {[&](const std::string&, TXMLTag* tag) {
                                 if (tag->GetAttribute(u"from") == me + u"/kelvo")
                                     seen = tag->AttributeView(u"type") == u"unavailable"
                                                ? WideString(u"unavailable")
                                                : u"available:" + tag->GetBasicText(u"show");
                             }});
    ASSERT_TRUE(Online("con5"));

    // Friends both ways.
    ComPtr<IVxXMPPRoster> roster;
    ASSERT_EQ(host.Session()->Get_Roster(roster.ReleaseAndGetAddressOf()), S_OK);
    const WideString contact = Utf8ToWide(server.User("con6").jid);
    // Registered before the roster add that causes the request, so the request cannot arrive
    // unnoticed.
    peer.js.RegisterCallback("/packet/presence[@type=\"subscribe\"]",
                             {[&](const std::string&, TXMLTag*) { asked = true; }});
    // The last argument asks for a subscription; the test with the blocked contact passes
    // VARIANT_FALSE and gets only the roster entry.
    ASSERT_EQ(roster->Add(contact, u"", u"", VARIANT_TRUE), S_OK);
    ASSERT_TRUE(XmppHost::Pump([&] { return asked; }));
    // Grants our request. The next stanza asks for the other direction, and both are needed before
    // the state becomes XMPPssBoth.
    peer.Send(u"<presence to='" + me + u"' type='subscribed'/>");
    peer.Send(u"<presence to='" + me + u"' type='subscribe'/>");
    ASSERT_TRUE(XmppHost::Pump([&] {
        // Fetched anew in each round, with a null check, because the entry may not be there yet
        // when the pump starts.
        ComPtr<IVxXMPPRosterItem> item;
        OleCheck(roster->Get_Items(Variant(contact), item.ReleaseAndGetAddressOf()));
        return item && Read(item.Get(), &IVxXMPPRosterItem::Get_SubscriptionState) == XMPPssBoth;
    }));

    ComPtr<IVxXMPPRosterItem> user;
    // The own presence object is reached through the session's user item, not through the roster.
    ASSERT_EQ(host.Session()->Get_User(user.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IVxXMPPPresence> own;
    ASSERT_EQ(user->Get_Presence(own.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(own->ChangePresence(u"here", 1, XMPPswChat), S_OK);
    // The call returning does not mean the contact has heard of it, so the loop is pumped until
    // the presence has gone through the server.
    ASSERT_TRUE(XmppHost::Pump([&] { return seen == u"available:chat"; }));
    EXPECT_EQ(Read(own.Get(), &IVxXMPPPresence::Get_Show), XMPPswChat);
    EXPECT_EQ(Read(own.Get(), &IVxXMPPPresence::Get_Status), u"here");

    // Invisible: the contact sees us leave, and nothing while we stay hidden.
    ASSERT_EQ(own->ChangePresence(u"hidden", 1, XMPPswOffline), S_OK);
    ASSERT_TRUE(XmppHost::Pump([&] { return seen == u"unavailable"; }));
    EXPECT_EQ(Read(own.Get(), &IVxXMPPPresence::Get_Show), XMPPswOffline);
    // The test never makes this list: changing to the hidden state creates it, saves it and makes
    // it active.
    ComPtr<IVxXMPPPrivacyList> invisible;
    ASSERT_EQ(privacy->Get_Lists(Variant(u"invisible"), invisible.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(invisible);
    EXPECT_EQ(Read(invisible.Get(), &IVxXMPPPrivacyList::Get_Active), VARIANT_TRUE);
    // A new status and priority while hidden must not reach the contact. The marker message below
    // gives that a point in time to be checked at.
    ASSERT_EQ(own->ChangePresence(u"still hidden", 2, XMPPswOffline), S_OK);
    ComPtr<IVxXMPPChat> chat;
    ASSERT_EQ(host.Session()->Get_Chat(chat.ReleaseAndGetAddressOf()), S_OK);
    // The marker is the user's own message (the host's window sends it by hand).
    host.ByHand([&] { ASSERT_EQ(chat->SendMsg(peer.FullJid(), u"", u"marker", XMPPmtChat), S_OK); });
    // The server delivers stanzas from one sender to one receiver in order. Once the marker is in,
    // a presence sent before it would have arrived too, so no fixed delay is needed.
    ASSERT_TRUE(peer.WaitForMessage(u"marker"));
    EXPECT_EQ(seen, u"unavailable");

    // Visible again: the list goes and the contact sees the new show.
    ASSERT_EQ(own->ChangePresence(u"back", 0, XMPPswAway), S_OK);
    ASSERT_TRUE(XmppHost::Pump([&] { return seen == u"available:away"; }));
    EXPECT_EQ(Read(own.Get(), &IVxXMPPPresence::Get_Show), XMPPswAway);
    // The pointer is released before the call and comes back null, with S_OK, because the list has
    // been removed.
    ASSERT_EQ(privacy->Get_Lists(Variant(u"invisible"), invisible.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(invisible);

    // 6 is not a show the call accepts; it is rejected and does not fall back to another one.
    EXPECT_EQ(own->ChangePresence(u"", 0, static_cast<TVxXMPPPresenceShow>(6)), E_INVALIDARG);
    // Takes the contact off the roster again, so that the next run starts with a new subscription
    // request.
    ASSERT_EQ(roster->Remove(contact), S_OK);
}

namespace {

// Hidden, a contact in the block group stays blocked: the list made active
// to hide the user replaces the default block list for the session, so it
// carries the block list's rules first. A contact not blocked still gets through.
TEST_F(PrivacyServerTest, ABlockedContactStaysBlockedWhileHidden)
{
    ASSERT_TRUE(Online("con4"));
    const WideString me = Utf8ToWide(server.User("con4").jid) + u"/kelvo";
    const WideString blockedJid = Utf8ToWide(server.User("con6").jid);
    ComPtr<IVxXMPPRoster> roster;
    ASSERT_EQ(host.Session()->Get_Roster(roster.ReleaseAndGetAddressOf()), S_OK);
    // The third argument puts the contact in the group "block", which the rule below matches by
    // name.
    ASSERT_EQ(roster->Add(blockedJid, u"", u"block", VARIANT_FALSE), S_OK);
    // The add is complete only when the entry shows up in the roster, so the rule is not built
    // before the contact is there.
    ASSERT_TRUE(XmppHost::Pump([&] {
        ComPtr<IVxXMPPRosterItem> item;
        return Succeeded(roster->Get_Items(Variant(blockedJid), item.ReleaseAndGetAddressOf())) && item;
    }));
    ComPtr<IVxXMPPPrivacyList> block = New(u"block");
    const ComPtr<IVxXMPPPrivacyItem> rule = Add(block.Get(), XMPPpiGroup, u"block", false, 1);
    // The four setters have the same signature, so one loop over member pointers sets them all.
    // With these options the rule names messages, presence in both directions and IQs one by one.
    for (auto set : {&IVxXMPPPrivacyItem::Set_OptionMessage, &IVxXMPPPrivacyItem::Set_OptionPresenceIn,
                     &IVxXMPPPrivacyItem::Set_OptionPresenceOut, &IVxXMPPPrivacyItem::Set_OptionIQ})
        OleCheck((rule.Get()->*set)(VARIANT_TRUE));
    ASSERT_EQ(block->Update(), S_OK);
    // As the default list it applies while no other list is active, which is the state until the
    // user hides.
    ASSERT_EQ(privacy->Default(u"block"), S_OK);

    ComPtr<IVxXMPPRosterItem> user;
    ASSERT_EQ(host.Session()->Get_User(user.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IVxXMPPPresence> own;
    ASSERT_EQ(user->Get_Presence(own.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(own->ChangePresence(u"hidden", 0, XMPPswOffline), S_OK);
    const ComPtr<IVxXMPPPrivacyList> invisible = List(Variant(u"invisible"));
    ASSERT_TRUE(invisible);
    // At least the carried block rule and one more that does the hiding.
    ASSERT_GE(Read(invisible.Get(), &IVxXMPPPrivacyList::Get_Count), 2);
    ComPtr<IVxXMPPPrivacyItem> first;
    // Both the value and an option are checked, so a copy of the rule without its children would
    // be noticed.
    OleCheck(invisible->Get_Items(0, first.ReleaseAndGetAddressOf()));
    EXPECT_EQ(Read(first.Get(), &IVxXMPPPrivacyItem::Get_Value), u"block");
    EXPECT_EQ(Read(first.Get(), &IVxXMPPPrivacyItem::Get_OptionMessage), VARIANT_TRUE);

    // Hooked only now, so that the counts and texts below leave out the traffic of the setup.
    host.Hook(EVENT_XMPP_MESSAGE_RECEIVE);
    host.Hook(EVENT_XMPP_RECEIVEXML); // what reached the connection at all
    CorePeer blocked("con6", "blocked"), other("con5", "other");
    // The blocked contact sends first, which gives its message every chance to arrive before the
    // marker.
    blocked.Send(u"<message to='" + me + u"' type='chat'><body>blocked</body></message>");
    other.Send(u"<message to='" + me + u"' type='chat'><body>marker</body></message>");
    // Order is not guaranteed between two senders, so the blocked message could still come after
    // the marker. The pump that follows has a condition that is never true and simply runs for one
    // more second.
    ASSERT_TRUE(host.WaitFor(EVENT_XMPP_MESSAGE_RECEIVE, 1));
    (void)XmppHost::Pump([] { return false; }, std::chrono::seconds(1));
    const auto received = host.Fired(EVENT_XMPP_MESSAGE_RECEIVE);
    ASSERT_EQ(received.size(), 1u);
    WideString body;
    // The event carries the message object itself in wParam.
    OleCheck(received[0].wParam.ToInterface<IVxXMPPMessage>()->Get_Body(&body));
    EXPECT_EQ(body, u"marker");
    // Looks for the text with its brackets, because the sender's resource is also called "blocked"
    // and an address containing it would match the bare word. Checking the raw XML shows that the
    // server held the message back, not the client.
    for (const auto& xml : host.Fired(EVENT_XMPP_RECEIVEXML))
        EXPECT_EQ(xml.wParam.ToString().find(u">blocked<"), WideString::npos) << WideToUtf8(xml.wParam.ToString());
    // Makes the user visible again before the default list is declined and the contact removed.
    // The block list itself stays on the account until the next Online clears it.
    ASSERT_EQ(own->ChangePresence(u"", 0, XMPPswNone), S_OK);
    OleCheck(privacy->Default(u""));
    ASSERT_EQ(roster->Remove(blockedJid), S_OK);
}

} // namespace
