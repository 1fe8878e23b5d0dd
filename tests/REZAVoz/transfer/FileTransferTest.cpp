// The per-login file-transfer object and the incoming offer: what they answer
// peers, and what the session object and the host read of them.
#include "REZAVoz/MediaTestHost.h"
#include "REZAVoz/transfer/StreamHostCatch.h"
#include "REZAVoz/transfer/VxXMPPFileTransfer.h"
#include "REZAVoz/transfer/VxXMPPFileTransferRecv.h"

using namespace vx;

namespace {

class FileTransferTest : public vxtest::MediaTestHost {};

TEST_F(FileTransferTest, AStartRequestForAFileNeverPublishedIsRefused)
{
    {
        auto transfer = MakeCom<TVxXMPPFileTransfer>(session);
        session.Receive(u"<iq type='get' id='r1' from='bob@kelvo.test/pc' to='alice@kelvo.test/desk'>"
                        u"<start xmlns='http://jabber.org/protocol/sipub' id='pub-7'/></iq>");
        ASSERT_EQ(session.sent.size(), 1u);
        EXPECT_EQ(session.sent[0],
                  u"<iq id=\"r1\" to=\"bob@kelvo.test/pc\" type=\"error\">"
                  u"<start xmlns=\"http://jabber.org/protocol/sipub\">pub-7<error code=\"405\" type=\"modify\">"
                  u"<not-acceptable xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></start></iq>");
        // Other stanzas are not its business.
        session.Receive(u"<iq type='set' id='r2' from='bob@kelvo.test/pc'>"
                        u"<start xmlns='http://jabber.org/protocol/sipub' id='x'/></iq>");
        EXPECT_EQ(session.sent.size(), 1u);

        ComPtr<IVxAsynchronous> operation;
        EXPECT_EQ(transfer->Send(u"bob@kelvo.test/pc", u"/tmp/a", u"", u"", u"s", operation.ReleaseAndGetAddressOf()),
                  E_NOTIMPL);
        EXPECT_FALSE(operation);
    }
    // Gone with the login: no listener is left behind.
    session.Receive(u"<iq type='get' id='r3' from='bob@kelvo.test/pc'>"
                    u"<start xmlns='http://jabber.org/protocol/sipub' id='pub-7'/></iq>");
    EXPECT_EQ(session.sent.size(), 1u);
    ClearStreamHost();
}

TEST_F(FileTransferTest, AnOfferShowsWhatItOffersAndCanBeRefused)
{
    auto offer = MakeCom<TVxXMPPFileTransferRecv>(session);
    offer->FFromJID = u"bob@kelvo.test/pc";
    offer->FPacketID = u"o9";
    offer->FSessionID = u"s1";
    offer->FFileName = u"report.pdf";
    offer->FComment = u"q3";
    offer->FMimeType = u"application/pdf";
    offer->FHashCode = u"0cc175b9c0f1b6a831c399e269772661";
    offer->FFileSize = 0x1'0000'0005;
    offer->FModifyDate = 45306.5;

    ComPtr<IVxXMPPFileTransferRecv> seenByHost = offer;
    WideString text;
    EXPECT_EQ(seenByHost->Get_FromJID(&text), S_OK);
    EXPECT_EQ(text, u"bob@kelvo.test/pc");
    EXPECT_EQ(seenByHost->Get_FileName(&text), S_OK);
    EXPECT_EQ(text, u"report.pdf");
    std::int64_t size = 0;
    std::int32_t size32 = 0;
    double date = 0;
    EXPECT_EQ(seenByHost->Get_FileSize(&size), S_OK);
    EXPECT_EQ(seenByHost->Get_FileSize32(&size32), S_OK);
    EXPECT_EQ(seenByHost->Get_ModifyDate(&date), S_OK);
    EXPECT_EQ(size, 0x1'0000'0005);
    EXPECT_EQ(size32, 5);
    EXPECT_EQ(date, 45306.5);

    session.active = false;
    EXPECT_EQ(seenByHost->Deny(), S_OK); // nothing can go out
    EXPECT_TRUE(session.sent.empty());
    session.active = true;
    EXPECT_EQ(seenByHost->Deny(), S_OK);
    ASSERT_EQ(session.sent.size(), 1u);
    EXPECT_EQ(session.sent[0], u"<iq id=\"o9\" to=\"bob@kelvo.test/pc\" type=\"error\"><query/>"
                               u"<error code=\"403\">Declined</error></iq>");
    ComPtr<IVxAsynchronous> operation;
    EXPECT_EQ(seenByHost->Accept(u"/tmp/x", 0, 0, operation.ReleaseAndGetAddressOf()), E_NOTIMPL);
}

} // namespace
