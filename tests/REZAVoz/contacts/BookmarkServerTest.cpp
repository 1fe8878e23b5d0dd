// Room bookmarks through their COM interfaces against the harness's ejabberd:
// fetched from private storage, edited, saved back with everything the
// storage and its entries hold that the list does not know, fetched again.
#include "REZAVoz/session/XmppHost.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "support/XmppServer.h"

#include <gtest/gtest.h>

using namespace vx;
using namespace vxtest;

namespace {

constexpr const char16_t* kFetch = EVENT_XMPP_BOOKMARK_FETCH;

// Wraps a getter that returns its value through a pointer, so a check can compare the value
// directly. T comes from the getter's parameter type, and the HRESULT goes through OleCheck
// instead of being dropped.
template <class I, class T>
T Read(I* object, HRESULT (I::*get)(T*))
{
    T out{};
    OleCheck((object->*get)(&out));
    return out;
}

class BookmarkServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // OpenSSL looks up its default CA file through this variable, so it has to be set before a
        // test logs in. The last argument, 1, replaces a value already in the environment.
        setenv("SSL_CERT_FILE", server.CaFile().c_str(), 1);
        // Hooked before the login, because the first fetch event comes without the test calling
        // Fetch. Hooked later, that event could be missed and the counts 2 and 3 below would be
        // wrong.
        host.Hook(kFetch);
    }
    // The storage as the server keeps it.
    WideString Stored()
    {
        WideString answer;
        // A raw IQ goes around the bookmark list, so the answer shows what the server holds and
        // not what the list remembers.
        OleCheck(host.Session()->SendIQ(u"", u"", XMPPiqGet,
                                        u"<query xmlns='jabber:iq:private'><storage xmlns='storage:bookmarks'/></query>",
                                        VARIANT_TRUE, &answer));
        return answer;
    }
    // Takes a jid string or an integer index. An entry that is not there comes back as a null
    // pointer, not as a failure.
    ComPtr<IVxXMPPBKConference> Item(const Variant& jidOrIndex)
    {
        ComPtr<IVxXMPPBKConference> entry;
        OleCheck(bookmarks->Get_Items(jidOrIndex, entry.ReleaseAndGetAddressOf()));
        return entry;
    }

    const XmppServer& server = XmppServer::Get();
    // Members are destroyed in reverse order: the bookmark list is released first, then the host
    // goes, and the loop after it.
    MessageLoop loop;
    XmppHost host;
    ComPtr<IVxXMPPBookmarkList> bookmarks;
};

} // namespace

TEST_F(BookmarkServerTest, StorageIsFetchedEditedAndSavedWithWhatTheListDoesNotKnow)
{
    ASSERT_TRUE(host.Login(XmppHost::Profile("con7", server.StartTlsPort())));
    ASSERT_TRUE(host.WaitFor(kFetch));
    EXPECT_EQ(host.Fired(kFetch)[0].wParam.ToInt32(), S_OK);
    ASSERT_EQ(host.Session()->Get_Bookmarks(bookmarks.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(bookmarks);

    WideString answer;
    // Seeds the account past the list. The three autojoin texts cover "1", "TRUE" and "no"; the
    // extra child and the url are the parts the list has to carry through a save.
    ASSERT_EQ(host.Session()->SendIQ(
                  u"", u"", XMPPiqSet,
                  u"<query xmlns='jabber:iq:private'><storage xmlns='storage:bookmarks'>"
                  u"<conference jid='r1@conference.kelvo.test' name='R1' autojoin='1'><nick>n1</nick>"
                  u"<extra xmlns='urn:kelvo:test'>kept</extra></conference>"
                  u"<conference jid='r2@conference.kelvo.test' name='R2' autojoin='TRUE'/>"
                  u"<conference jid='r4@conference.kelvo.test' name='R4' autojoin='no'/>"
                  u"<url name='site' url='http://a.test/'/></storage></query>",
                  VARIANT_TRUE, &answer),
              S_OK);

    // A second fetch replaces what the first one brought.
    ASSERT_EQ(bookmarks->Fetch(), S_OK);
    // The count includes the login's fetch, so this one is the second event, at index 1.
    ASSERT_TRUE(host.WaitFor(kFetch, 2));
    EXPECT_EQ(host.Fired(kFetch)[1].wParam.ToInt32(), S_OK);
    // The url element is in the storage but is not counted as an entry.
    ASSERT_EQ(Read(bookmarks.Get(), &IVxXMPPBookmarkList::Get_Count), 3);
    ComPtr<IVxXMPPBKConference> r1 = Item(Variant(u"R1@CONFERENCE.kelvo.test/someone"));
    EXPECT_FALSE(r1); // the name part compares exactly
    // The domain matches in any case and the resource "/someone" is ignored.
    r1 = Item(Variant(u"r1@CONFERENCE.kelvo.test/someone"));
    ASSERT_TRUE(r1);
    EXPECT_EQ(Read(r1.Get(), &IVxXMPPBKConference::Get_NickName), u"n1");
    EXPECT_EQ(Read(r1.Get(), &IVxXMPPBKConference::Get_AutoJoin), VARIANT_TRUE);
    // Indexes follow the order in the storage: 1 is r2 and 2 is r4.
    EXPECT_EQ(Read(Item(Variant(std::int32_t{1})).Get(), &IVxXMPPBKConference::Get_AutoJoin), VARIANT_TRUE);
    EXPECT_EQ(Read(Item(Variant(std::int32_t{2})).Get(), &IVxXMPPBKConference::Get_AutoJoin), VARIANT_FALSE);
    // One past the end: the lookup succeeds with a null entry, while Delete below fails for the
    // same index.
    EXPECT_FALSE(Item(Variant(std::int32_t{3})));
    ComPtr<IVxXMPPBKConference> none;
    // An empty Variant is neither a jid nor an index.
    EXPECT_EQ(bookmarks->Get_Items(Variant(), none.ReleaseAndGetAddressOf()), E_INVALIDARG);
    EXPECT_TRUE(Failed(bookmarks->Delete(3)));

    // Edited: one changed, one added without nick or password, one deleted.
    ASSERT_EQ(r1->Set_Password(u"secret"), S_OK);
    ASSERT_EQ(r1->Set_Name(u"Room one"), S_OK);
    ComPtr<IVxXMPPBKConference> r3;
    ASSERT_EQ(bookmarks->AddConference(u"R3", u"r3@conference.kelvo.test", VARIANT_FALSE, u"", u"",
                                       r3.ReleaseAndGetAddressOf()),
              S_OK);
    // Index 2 is still r4, because the added r3 went behind it.
    ASSERT_EQ(bookmarks->Delete(2), S_OK);
    ASSERT_EQ(bookmarks->Save(), S_OK);

    const WideString stored = Stored();
    EXPECT_NE(stored.find(u"<url"), WideString::npos) << WideToUtf8(stored);
    EXPECT_NE(stored.find(u"urn:kelvo:test"), WideString::npos);
    EXPECT_NE(stored.find(u"Room one"), WideString::npos);
    EXPECT_NE(stored.find(u"<password>secret</password>"), WideString::npos);
    EXPECT_NE(stored.find(u"r3@conference.kelvo.test"), WideString::npos);
    EXPECT_EQ(stored.find(u"r4@conference.kelvo.test"), WideString::npos);

    ASSERT_EQ(bookmarks->Fetch(), S_OK);
    ASSERT_TRUE(host.WaitFor(kFetch, 3));
    // Three fetched, one added and one deleted leave three.
    ASSERT_EQ(Read(bookmarks.Get(), &IVxXMPPBookmarkList::Get_Count), 3);
    // Replaces the pointer from AddConference, so the checks below read the entry that came from
    // the server.
    r3 = Item(Variant(u"r3@conference.kelvo.test"));
    ASSERT_TRUE(r3);
    EXPECT_EQ(Read(r3.Get(), &IVxXMPPBKConference::Get_NickName), u"");
    EXPECT_EQ(Read(r3.Get(), &IVxXMPPBKConference::Get_AutoJoin), VARIANT_FALSE);

    // Takes the entry itself where Delete takes an index. The count drops at once, without a Save.
    ASSERT_EQ(bookmarks->Remove(r3.Get()), S_OK);
    EXPECT_EQ(Read(bookmarks.Get(), &IVxXMPPBookmarkList::Get_Count), 2);

    // Without a connection the save reports the failure.
    host.Logout();
    EXPECT_TRUE(Failed(bookmarks->Save()));
}
