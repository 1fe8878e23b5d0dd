// The per-login file-transfer objects against session doubles: what goes on
// the wire for offers, answers, publications and stream-host lists, and what
// is refused from whom.
#include "../jingle2/net/FakeGateway.h"
#include "REZAVoz/MediaTestHost.h"
#include "REZAVoz/ScriptedStream.h"
#include "REZAVoz/jingle2/net/NetSwitches.h"
#include "REZAVoz/jingle2/net/VxXMPPUPnPCenter.h"
#include "REZAVoz/oxel/signals/JabberIQ.h"
#include "REZAVoz/transfer/StreamHostCatch.h"
#include "REZAVoz/transfer/VxXMPPByteStream.h"
#include "REZAVoz/transfer/VxXMPPFileTransfer.h"
#include "REZAVoz/transfer/VxXMPPFileTransferRecv.h"
#include "REZAVoz/transfer/VxXMPPTcpServer.h"
#include "platform/net/NetError.h"
#include "REZAVoz/transfer/TransferTestSupport.h"
#include "VxCommon/VxStream.h"
#include "support/TempDir.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <unistd.h>

using namespace vx;
using namespace std::chrono_literals;

namespace {

class FileTransferTest : public vxtest::MediaTestHost {
protected:
    // Fills the file with the letters a to z in a cycle, so a size of 28 ends in "ab". A size of 0
    // leaves an empty file, and a repeated name replaces the earlier content. The stream closes on
    // return, so the caller finds the bytes on disk.
    std::filesystem::path MakeFile(const std::string& name, std::size_t size)
    {
        const auto path = dir.Path() / name;
        std::ofstream out(path, std::ios::binary);
        for (std::size_t i = 0; i < size; ++i)
            out.put(static_cast<char>('a' + i % 26));
        return path;
    }
    void TearDown() override
    {
        // Runs before the base class's TearDown because the pending offers are looked up by the
        // session, which has to exist still.
        TJabberIQ::FreePending(session); // offers still waiting for an answer
        ClearStreamHost();
        MediaTestHost::TearDown();
    }
    vxtest::TempDir dir;
};

TEST_F(FileTransferTest, AnOfferNamesTheFileItsSizeAndItsHashBelowTenMiB)
{
    auto transfer = MakeCom<TVxXMPPFileTransfer>(session);
    struct Case {
        std::size_t size;
        bool hashed;
    };
    // 10 * 1024 * 1024 is 10485760, so the last two cases are the largest size that gets a hash
    // and the first that gets none. Size 0 shows that an empty file is hashed as well.
    for (const Case c : {Case{0, true}, Case{10485759, true}, Case{10485760, false}}) {
        SCOPED_TRACE(c.size);
        // The packets of the previous size are dropped, so the count of one below speaks for this
        // case alone.
        session.sent.clear();
        const auto path = MakeFile("big.bin", c.size);
        ComPtr<IVxAsynchronous> operation;
        ASSERT_EQ(transfer->Send(u"bob@kelvo.test/pc", Utf8ToWide(path.string()), u"the plan", u"text/plain", u"s-1",
                                 operation.ReleaseAndGetAddressOf()),
                  S_OK);
        EXPECT_EQ(vxtest::StateOf(operation.Get()), VxasStarting);
        ASSERT_EQ(session.sent.size(), 1u);
        const auto offer = CreateTagFromXML(session.sent[0]);
        EXPECT_EQ(offer->GetAttribute(u"type"), u"set");
        EXPECT_EQ(offer->GetAttribute(u"to"), u"bob@kelvo.test/pc");
        const TXMLTag* si = offer->GetFirstTag(u"si");
        ASSERT_NE(si, nullptr);
        EXPECT_EQ(si->GetAttribute(u"id"), u"s-1");
        EXPECT_EQ(si->GetAttribute(u"mime-type"), u"binary/octet-stream"); // whatever the caller named
        const TXMLTag* file = si->GetFirstTag(u"file");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->GetAttribute(u"name"), u"big.bin");
        EXPECT_EQ(file->GetAttribute(u"size"), Utf8ToWide(std::to_string(c.size)));
        EXPECT_EQ(!file->GetAttribute(u"hash").empty(), c.hashed);
        // The empty file is the one case whose exact hash is compared; for the other sizes the
        // test looks at whether a hash is present.
        if (c.size == 0) {
            EXPECT_EQ(file->GetAttribute(u"hash"), u"d41d8cd98f00b204e9800998ecf8427e");
        }
        EXPECT_EQ(si->GetBasicText(u"desc"), u"the plan");
        EXPECT_NE(si->GetFirstTag(u"url"), nullptr);
        EXPECT_EQ(offer->QueryXPData(u"/iq/si/feature/x/field/option/value"), u"http://jabber.org/protocol/bytestreams");
        // A refusal ends it with the refusal's text.
        session.Receive(u"<iq type='error' id='" + offer->GetAttribute(u"id") +
                        u"' from='bob@kelvo.test/pc'><query/><error code='403'>Declined</error></iq>");
        // The refusal above carries the id read from the offer, which is how it finds this
        // operation. It also ends the operation, so nothing of this round is pending when the next
        // size is offered.
        EXPECT_EQ(vxtest::StateOf(operation.Get()), VxasFaild);
        EXPECT_EQ(vxtest::ErrorOf(operation.Get()), u"Declined");
    }
}

// The two failures surface differently. A missing file makes Send itself fail and return no
// operation; an inactive session lets Send succeed but hands back an operation that has already
// failed. A caller therefore has to look at both the result and the state.
TEST_F(FileTransferTest, AnOfferWithoutASessionOrAFileFails)
{
    auto transfer = MakeCom<TVxXMPPFileTransfer>(session);
    ComPtr<IVxAsynchronous> operation;
    EXPECT_NE(transfer->Send(u"bob@kelvo.test/pc", Utf8ToWide((dir.Path() / "missing").string()), u"", u"", u"s",
                             operation.ReleaseAndGetAddressOf()),
              S_OK);
    EXPECT_FALSE(operation);

    session.active = false;
    const auto path = MakeFile("a.txt", 3);
    ASSERT_EQ(transfer->Send(u"bob@kelvo.test/pc", Utf8ToWide(path.string()), u"", u"", u"s",
                             operation.ReleaseAndGetAddressOf()),
              S_OK);
    EXPECT_EQ(vxtest::StateOf(operation.Get()), VxasFaild);
    EXPECT_TRUE(session.sent.empty());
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
    // This is 4294967301, one 32-bit range plus 5, so a getter that cuts the size short shows up
    // in the checks below.
    offer->FFileSize = 0x1'0000'0005;
    // The half is exact in binary, which lets the test compare the doubles for equality.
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
    // The 32-bit getter returns the low half: 0x100000005 loses its top bit and leaves 5.
    EXPECT_EQ(size32, 5);
    EXPECT_EQ(date, 45306.5);

    // A refusal that cannot be sent still reports success and does not use the offer up: once the
    // session is active again, the same offer sends its refusal.
    session.active = false;
    EXPECT_EQ(seenByHost->Deny(), S_OK); // nothing can go out
    EXPECT_TRUE(session.sent.empty());
    session.active = true;
    EXPECT_EQ(seenByHost->Deny(), S_OK);
    ASSERT_EQ(session.sent.size(), 1u);
    // The whole packet is compared as text, so the attribute order matters as well. The id is the
    // offer's packet id, not its session id s1.
    EXPECT_EQ(session.sent[0], u"<iq id=\"o9\" to=\"bob@kelvo.test/pc\" type=\"error\"><query/>"
                               u"<error code=\"403\">Declined</error></iq>");
}

// An offer that came on the library's own session, refused after that login
// ended (a logout closes the receive window): the refusal goes nowhere.
class OfferOnTheLibrarySession : public vxtest::ScriptedSession {};

TEST_F(OfferOnTheLibrarySession, ARefusalAfterTheLoginEndedSendsNothing)
{
    ASSERT_TRUE(js.GetActive());
    auto offer = MakeCom<TVxXMPPFileTransferRecv>();
    offer->FFromJID = u"bob@kelvo.test/pc";
    offer->FPacketID = u"o9";
    // The scripted login has already written to the stream, so the test remembers the position and
    // looks at what follows it.
    const std::size_t before = stream->sent.size();
    // The offer was made without a session argument, so it depends on this global. It is cleared
    // between making the offer and refusing it, since the order is what the test is about.
    MainSession = nullptr; // the login's session is gone for the library
    EXPECT_EQ(offer->Deny(), S_OK);
    EXPECT_EQ(SentSince(before), u"");
}

TEST_F(FileTransferTest, AcceptingSendsTheRangeOnlyWhenThereIsOneAndRefusesRangesOutsideTheFile)
{
    struct Case {
        std::int64_t offset;
        std::int64_t length;
        HRESULT result;
        const char16_t* range; // of the acceptance, empty for none
    };
    // The file has 4294967301 bytes. Offset 4294967296 with length 5 ends exactly at its end and
    // is accepted; length 6 would go one byte past it and is refused, as is an offset of
    // 4294967302. A length of 0 sets no limit, so the answer for offset 1000 names the offset
    // alone. A null range marks the rows that must be refused.
    const Case cases[] = {
        {0, 0, S_OK, u""},
        {1000, 0, S_OK,
         u"<file xmlns=\"http://jabber.org/protocol/si/profile/file-transfer\"><range offset=\"1000\"/></file>"},
        {4294967296, 5, S_OK,
         u"<file xmlns=\"http://jabber.org/protocol/si/profile/file-transfer\">"
         u"<range length=\"5\" offset=\"4294967296\"/></file>"},
        {0x1'0000'0006, 0, XMPP_E_INVALID_ARGUMENT, nullptr},
        {0x1'0000'0000, 6, XMPP_E_INVALID_ARGUMENT, nullptr},
        {-1, 0, XMPP_E_INVALID_ARGUMENT, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        session.sent.clear();
        auto offer = MakeCom<TVxXMPPFileTransferRecv>(session);
        offer->FFromJID = u"bob@kelvo.test/pc";
        offer->FPacketID = u"o1";
        offer->FSessionID = u"s1";
        offer->FFileSize = 0x1'0000'0005;
        offer->FRanged = true; // its offer announced that a part may be asked for
        ComPtr<IVxAsynchronous> operation;
        const auto path = dir.Path() / "in.bin";
        EXPECT_EQ(offer->Accept(Utf8ToWide(path.string()), c.offset, c.length, operation.ReleaseAndGetAddressOf()),
                  c.result);
        // A refused range leaves no trace: no operation to cancel and no packet, so the other
        // side's offer is still unanswered.
        if (!c.range) {
            EXPECT_FALSE(operation);
            EXPECT_TRUE(session.sent.empty());
            continue;
        }
        ASSERT_EQ(session.sent.size(), 1u);
        EXPECT_EQ(session.sent[0],
                  WideString(u"<iq id=\"o1\" to=\"bob@kelvo.test/pc\" type=\"result\">"
                             u"<si id=\"s1\" xmlns=\"http://jabber.org/protocol/si\">"
                             u"<feature xmlns=\"http://jabber.org/protocol/feature-neg\">"
                             u"<x type=\"submit\" xmlns=\"jabber:x:data\"><field var=\"stream-method\">"
                             u"<value>http://jabber.org/protocol/bytestreams</value></field></x></feature>") +
                      c.range + u"</si></iq>");
        // No stream hosts were ever sent, so the accepted transfer would go on waiting for them;
        // the cancel is what ends it.
        operation->Cancel();
        EXPECT_EQ(vxtest::StateOf(operation.Get()), VxasCanced);
        // The receiving thread ends, lets go of the offer and stops listening.
        operation = nullptr;
        // The one reference left is the local variable. Waiting for that keeps a receiving thread
        // of this case from reaching into the next one, which clears the same session's packets,
        // or into the fixture's teardown.
        ASSERT_TRUE(vxtest::PumpPolling([&] { return offer->RefCount() == 1; }, 10s));
    }
}

// The whole file received over one that is there (a part kept from an
// offer that cannot be resumed, a replace the user chose) starts it anew:
// nothing of the older, longer bytes is left behind what arrives.
TEST_F(FileTransferTest, TheWholeFileReceivedOverAnotherStartsItAnew)
{
    const auto path = dir.Path() / "kept.bin";
    // The unnamed stream closes at the end of the statement, so the 20480 old bytes are on disk
    // before the acceptance opens the file.
    std::ofstream(path, std::ios::binary) << std::string(20480, 'o');
    auto offer = MakeCom<TVxXMPPFileTransferRecv>(session);
    offer->FFromJID = u"bob@kelvo.test/pc";
    offer->FPacketID = u"o1";
    offer->FSessionID = u"s1";
    offer->FFileSize = 30000;
    ComPtr<IVxAsynchronous> operation;
    ASSERT_EQ(offer->Accept(Utf8ToWide(path.string()), 0, 0, operation.ReleaseAndGetAddressOf()), S_OK);
    // No data has arrived yet, so the size of 0 shows that the acceptance itself empties the file
    // rather than the first block overwriting its start.
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    operation->Cancel();
    operation = nullptr;
    ASSERT_TRUE(vxtest::PumpPolling([&] { return offer->RefCount() == 1; }, 10s));
}

// A received file is written only through the file opened for it, never
// through a link at its name: not for a new file (the link's target is not
// made) nor for one resumed (the target keeps its bytes). The acceptance
// fails saying why, and nothing is sent.
TEST_F(FileTransferTest, ALinkAtTheReceivedFilesNameIsNotFollowed)
{
    for (const bool resumed : {false, true}) {
        SCOPED_TRACE(resumed ? "resumed" : "new");
        session.sent.clear();
        auto offer = MakeCom<TVxXMPPFileTransferRecv>(session);
        offer->FFromJID = u"bob@kelvo.test/pc";
        offer->FPacketID = u"o1";
        offer->FSessionID = u"s1";
        offer->FFileSize = 10;
        offer->FRanged = true;
        // In the new case the target is not created, so the link dangles and a write that followed
        // it would make made.txt. In the resumed case the target exists with four bytes that have
        // to survive.
        const auto target = dir.Path() / (resumed ? "notes.txt" : "made.txt");
        if (resumed)
            std::ofstream(target) << "mine";
        const auto path = dir.Path() / (resumed ? "in-resumed.bin" : "in-new.bin");
        std::filesystem::create_symlink(target, path);
        ComPtr<IVxAsynchronous> operation;
        // The resumed offset of 4 is the length of "mine", so the resume position matches what is
        // found behind the link and cannot be the reason for the refusal.
        EXPECT_TRUE(Failed(offer->Accept(Utf8ToWide(path.string()), resumed ? 4 : 0, 0,
                                         operation.ReleaseAndGetAddressOf())));
        WideString why;
        // The reason travels in the COM error information and not in the result code. It is read
        // right after the failed call because a later call may replace it.
        const ComPtr<IErrorInfo> info = GetErrorInfo();
        ASSERT_TRUE(info);
        info->GetDescription(&why);
        EXPECT_NE(why.find(u"it is a link, and a write never follows one"), WideString::npos) << WideToUtf8(why);
        EXPECT_FALSE(operation);
        EXPECT_TRUE(session.sent.empty());
        EXPECT_TRUE(std::filesystem::is_symlink(path));
        // True for the resumed case, where the test made the target itself, and false for the new
        // one, where nothing may have been created through the link.
        EXPECT_EQ(std::filesystem::exists(target), resumed);
        if (resumed) {
            std::ifstream in(target);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine");
        }
    }
}

// A name another account made in a shared receive folder between the
// window's check and the acceptance (a plain file anyone may write): it gets
// none of the data, new or resumed, and the acceptance says why.
TEST_F(FileTransferTest, AFileAnotherAccountMadeAtTheReceivedFilesNameGetsNoData)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can make a file another account owns";
    const auto theirs = dir.Path() / "report.pdf";
    std::ofstream(theirs) << "theirs";
    // Everyone may read and write the file, so its mode gives no ground for a refusal; the owner,
    // changed next, has to be the reason.
    std::filesystem::permissions(theirs, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                             std::filesystem::perms::group_read | std::filesystem::perms::group_write |
                                             std::filesystem::perms::others_read | std::filesystem::perms::others_write);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    // Offset 6 is the length of "theirs", a resume position that fits the file. Both rounds use
    // the same file, so the second one also relies on the first having left it unchanged.
    for (const std::int64_t offset : {std::int64_t(0), std::int64_t(6)}) {
        SCOPED_TRACE(offset);
        session.sent.clear();
        auto offer = MakeCom<TVxXMPPFileTransferRecv>(session);
        offer->FFromJID = u"bob@kelvo.test/pc";
        offer->FPacketID = u"o1";
        offer->FSessionID = u"s1";
        offer->FFileSize = 10;
        offer->FRanged = true;
        ComPtr<IVxAsynchronous> operation;
        EXPECT_TRUE(Failed(offer->Accept(Utf8ToWide(theirs.string()), offset, 0, operation.ReleaseAndGetAddressOf())));
        WideString why;
        const ComPtr<IErrorInfo> info = GetErrorInfo();
        ASSERT_TRUE(info);
        info->GetDescription(&why);
        EXPECT_NE(why.find(u"it belongs to another user"), WideString::npos) << WideToUtf8(why);
        EXPECT_FALSE(operation);
        EXPECT_TRUE(session.sent.empty());
        std::ifstream in(theirs);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "theirs");
    }
}

TEST_F(FileTransferTest, AnOfferIsAcceptedOnlyOnce)
{
    for (const bool toStream : {false, true}) {
        SCOPED_TRACE(toStream ? "AcceptToStream" : "Accept");
        session.sent.clear();
        auto offer = MakeCom<TVxXMPPFileTransferRecv>(session);
        offer->FFromJID = u"bob@kelvo.test/pc";
        offer->FPacketID = u"o1";
        offer->FSessionID = u"s1";
        offer->FFileSize = 10;
        const auto path = Utf8ToWide((dir.Path() / "once.bin").string());
        // Both ways of accepting go through this one helper, so the same checks hold the path and
        // the stream variant to a single acceptance per offer.
        const auto accept = [&](ComPtr<IVxAsynchronous>& operation) {
            if (!toStream)
                return offer->Accept(path, 0, 0, operation.ReleaseAndGetAddressOf());
            // The stream variant takes an open target instead of a name, so each attempt opens one
            // for itself, the refused second attempt included.
            auto target = MakeCom<TVxStream>(WideToUtf8(path), fmCreate);
            return offer->AcceptToStream(target.Get(), 0, 0, operation.ReleaseAndGetAddressOf());
        };
        ComPtr<IVxAsynchronous> first, second;
        ASSERT_EQ(accept(first), S_OK);
        // The second attempt fails without disturbing the first: it yields no operation and sends
        // no packet, and the first can still be cancelled below.
        EXPECT_EQ(accept(second), E_FAIL);
        EXPECT_FALSE(second);
        EXPECT_EQ(session.sent.size(), 1u) << "one acceptance only";
        first->Cancel();
        first = nullptr;
        ASSERT_TRUE(vxtest::PumpPolling([&] { return offer->RefCount() == 1; }, 10s));
    }
}

TEST_F(FileTransferTest, TheMappedStreamHostStaysMappedAcrossLogins)
{
    vxtest::FakeGateway gateway;
    // Port mapping is pointed at the fake gateway on the loopback address, and the local address
    // list is fixed, so the outcome does not depend on the network of the machine. These switches
    // outlive the test body, hence the reset at its end.
    NetSwitches::SetUPnP(true, {"127.0.0.1", gateway.SsdpPort()});
    NetSwitches::SetLocalAddresses(std::vector<std::string>{"127.0.0.1"});
    const TTransferSession link(session);
    // Picks out the mapped entry by the ending of its JID and gives it as "address:port". With no
    // such entry the result is empty, which fails the comparison in the loop.
    const auto mapped = [](const std::vector<TStreamHost>& hosts) {
        const auto it = std::find_if(hosts.begin(), hosts.end(),
                                     [](const TStreamHost& h) { return h.JID.ends_with("/Address_Map"); });
        return it == hosts.end() ? std::string() : it->IP + ":" + it->Port;
    };
    for (int login = 1; login <= 3; ++login) {
        SCOPED_TRACE(login);
        EXPECT_EQ(mapped(StreamHostCatch().StreamHosts(link)), "203.0.113.9:22000");
        ClearStreamHost(); // the disconnect
    }
    // Every login renewed the one entry; none was deleted under the list.
    EXPECT_EQ(gateway.Seen("#AddPortMapping").size(), 3u);
    // Clearing the stream-host list after each login must not remove the mapping, or the next
    // login would offer an address the gateway no longer forwards.
    EXPECT_TRUE(gateway.Seen("#DeletePortMapping").empty());
    {
        // The gateway's table is guarded by its own lock, since the gateway may be serving
        // requests while the test reads it.
        std::lock_guard g(gateway.lock);
        EXPECT_EQ(gateway.table.count({"TCP", 22000}), 1u);
    }
    ReleaseUPnPCenter();
    // Releasing the center is what finally deletes the mapping: three logins added it under the
    // same port, and one deletion is enough.
    EXPECT_EQ(gateway.Seen("#DeletePortMapping").size(), 1u);
    // Without this, later tests would go on using the port of a gateway that ends with this one.
    NetSwitches::Reset();
}

TEST_F(FileTransferTest, APublishedFileStartsOnlyForTheJIDItWasPublishedTo)
{
    auto transfer = MakeCom<TVxXMPPFileTransfer>(session);
    const auto path = Utf8ToWide(MakeFile("pub.txt", 10).string());
    ASSERT_EQ(transfer->Publish(u"bob@kelvo.test", path, u"c", u"text/plain", u"pub-1"), S_OK);
    // A repeated id reports success but publishes nothing more. Three calls with two different ids
    // therefore leave two packets.
    ASSERT_EQ(transfer->Publish(u"bob@kelvo.test", path, u"c", u"text/plain", u"pub-1"), S_OK);
    ASSERT_EQ(transfer->Publish(u"carol@kelvo.test/home", path, u"c", u"text/plain", u"pub-2"), S_OK);
    ASSERT_EQ(session.sent.size(), 2u); // once per id
    const auto publication = CreateTagFromXML(session.sent[0]);
    EXPECT_EQ(publication->GetAttribute(u"to"), u"bob@kelvo.test");
    const TXMLTag* sipub = publication->QueryXPTag(u"/iq/pubsub/publish/sipub");
    ASSERT_NE(sipub, nullptr);
    EXPECT_EQ(sipub->GetAttribute(u"from"), u"alice@kelvo.test");
    EXPECT_EQ(sipub->GetAttribute(u"id"), u"pub-1");
    EXPECT_EQ(sipub->GetAttribute(u"mime-type"), u"text/plain");
    EXPECT_EQ(publication->QueryXPData(u"/iq/pubsub/publish/sipub/file@size"), u"10");
    EXPECT_EQ(publication->QueryXPData(u"/iq/pubsub/publish/sipub/file/desc"), u"c");

    const WideString refused = u"<start xmlns=\"http://jabber.org/protocol/sipub\">";
    struct Case {
        const char16_t* from;
        const char16_t* id;
        bool starts;
    };
    // The match depends on how the publication was addressed. A bare JID admits whatever resource
    // asks, so bob's /pc may start pub-1, while a full JID admits that resource alone, so carol's
    // /work is turned away from pub-2 and her /home is not.
    const Case cases[] = {
        {u"bob@kelvo.test/pc", u"pub-1", true},       // any resource of a bare JID
        {u"mallory@kelvo.test/x", u"pub-1", false},   // someone else
        {u"carol@kelvo.test/work", u"pub-2", false},  // published to another resource
        {u"carol@kelvo.test/home", u"pub-2", true},
        {u"bob@kelvo.test/pc", u"pub-9", false},      // never published
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.from));
        session.sent.clear();
        session.Receive(WideString(u"<iq type='get' id='r1' from='") + c.from +
                        u"'><start xmlns='http://jabber.org/protocol/sipub' id='" + c.id + u"'/></iq>");
        if (!c.starts) {
            ASSERT_EQ(session.sent.size(), 1u);
            EXPECT_NE(session.sent[0].find(u"type=\"error\""), WideString::npos);
            // The refusal gives the requested id back as the text of the start element, followed
            // by the error, and not as an attribute. For pub-9 the text searched for runs on with
            // "pub-9" directly after the opening tag.
            EXPECT_NE(session.sent[0].find(refused + c.id + u"<error code=\"405\" type=\"modify\">"), WideString::npos);
            continue;
        }
        // A granted request sends two packets in a fixed order: first the answer to the request,
        // then the file offer itself.
        ASSERT_EQ(session.sent.size(), 2u);
        // The same request again is answered again but starts nothing more.
        session.Receive(WideString(u"<iq type='get' id='r1' from='") + c.from +
                        u"'><start xmlns='http://jabber.org/protocol/sipub' id='" + c.id + u"'/></iq>");
        ASSERT_EQ(session.sent.size(), 3u);
        // The repeat adds one packet, from 2 to 3, and it equals the first answer; a second offer
        // would have made it 4.
        EXPECT_EQ(session.sent[2], session.sent[0]);
        EXPECT_EQ(session.sent[0], WideString(u"<iq id=\"r1\" to=\"") + c.from +
                                       u"\" type=\"result\"><starting id=\"" + c.id +
                                       u"\" xmlns=\"http://jabber.org/protocol/sipub\"/></iq>");
        const auto offer = CreateTagFromXML(session.sent[1]);
        // The offer goes to the full JID that asked, even where the file was published to the bare
        // one, and it takes the publication's id as its session id. That lets the receiver tie the
        // two together.
        EXPECT_EQ(offer->GetAttribute(u"to"), c.from);
        EXPECT_EQ(offer->QueryXPData(u"/iq/si@id"), c.id);
    }
}

TEST_F(FileTransferTest, AStreamHostListCountsOnlyFromTheInitiatorForThisSid)
{
    // The connections the receiver makes fail there: no SOCKS5.
    vxtest::TCountingListener listener;
    const WideString port = Utf8ToWide(std::to_string(listener.Port()));
    const auto streamhost = [&](int i, const WideString& host, const WideString& p, const WideString& priority) {
        return u"<streamhost jid='h" + Utf8ToWide(std::to_string(i)) + u"@kelvo.test' host='" + host + u"' port='" +
               p + u"' priority='" + priority + u"'/>";
    };
    // Builds a stream-host list whose sender and sid can be varied separately. The packet id stays
    // sh1 throughout, so a reply to an ignored list would be told from the final one by its
    // recipient.
    const auto list = [&](const WideString& from, const WideString& sid, const WideString& hosts) {
        return u"<iq type='set' id='sh1' from='" + from + u"'><query xmlns='http://jabber.org/protocol/bytestreams' sid='" +
               sid + u"'>" + hosts + u"</query></iq>";
    };
    {
        // The object listens from its construction, so it has to exist before the lists are
        // received. It is bound to the full JID and the sid given here, and a list has to match
        // both.
        TVxXMPPByteStreamRecv stream(TTransferSession(session), u"bob@kelvo.test/pc", u"s-7");
        // Another sender, the bare address, another sid: ignored, still listening.
        session.Receive(list(u"mallory@kelvo.test/x", u"s-7", streamhost(1, u"127.0.0.1", port, u"0")));
        session.Receive(list(u"bob@kelvo.test", u"s-7", streamhost(1, u"127.0.0.1", port, u"0")));
        session.Receive(list(u"bob@kelvo.test/pc", u"s-8", streamhost(1, u"127.0.0.1", port, u"0")));
        // The initiator's hostile list: only 16 usable hosts are tried.
        WideString hosts = streamhost(0, u"0.0.0.0", port, u"0") + streamhost(0, u"224.0.0.1", port, u"0") +
                           streamhost(0, u"127.0.0.1", u"0", u"0");
        // With the three unusable entries in front, the list has 103 hosts. Those three must not
        // use up places: if they did, 13 connections would reach the listener instead of the 16
        // checked below.
        for (int i = 1; i <= 100; ++i)
            hosts += streamhost(i, u"127.0.0.1", port, u"0");
        session.Receive(list(u"bob@kelvo.test/pc", u"s-7", hosts));
        // The wait returns once the attempts are over, so the number of accepted connections read
        // next is final.
        EXPECT_EQ(stream.WaitWhileConnecting(10s), XMPPbssDisconnected);
        EXPECT_EQ(listener.Accepted(), 16);
        // Every host failed: the initiator hears item-not-found.
        ASSERT_TRUE(loop.PumpUntil([&] { return !session.sent.empty(); }, 5s));
        // The answer may be sent only once the loop runs, hence the pumping before this check. It
        // is addressed to the initiator with the id of the list that was acted on.
        EXPECT_EQ(session.sent.back(),
                  u"<iq id=\"sh1\" to=\"bob@kelvo.test/pc\" type=\"error\"><error code=\"406\" type=\"cancel\">"
                  u"<item-not-found xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>");
    }
}

// The stream's hash as a stream host waits for it; keeps what arrives.
class HostWaiter final : public TStreamHostWaiter {
public:
    // The hash is what a host matches an incoming connection against, so waiters given the same
    // hash can each receive a connection for the same stream.
    explicit HostWaiter(std::string hash) : hash_(std::move(hash)) {}
    const std::string& WaitingHash() const override { return hash_; }
    void TakeConnection(std::unique_ptr<TStreamConnection> connection) override
    {
        // A connection may be handed over from another thread than the test's, so access to the
        // pointer is guarded. A later connection would replace and close the one held.
        std::lock_guard lock(mutex_);
        connection_ = std::move(connection);
    }
    // The connection arrived and its other end closed it.
    bool Closed()
    {
        // A connection that is readable but gives no byte has reached its end. The probe really
        // reads, so a byte of data would be swallowed and lost; the test therefore stops probing
        // before it sends anything.
        std::lock_guard lock(mutex_);
        if (!connection_ || !connection_->WaitReadable(1ms))
            return false;
        char byte;
        try {
            connection_->ReadExact(&byte, 1, 1ms);
        } catch (const ENetError&) {
            return true;
        }
        return false;
    }
    TStreamConnection* Connection()
    {
        // The lock covers fetching the pointer, not its use. The waiter keeps ownership, and the
        // pointer stays valid as long as no further connection is taken.
        std::lock_guard lock(mutex_);
        return connection_.get();
    }

private:
    std::string hash_;
    std::mutex mutex_;
    std::unique_ptr<TStreamConnection> connection_;
};

// Of the stream hosts a sender offers, the one that carries the stream is the
// one connection left open: the others end once it is chosen.
TEST_F(FileTransferTest, OnlyTheChosenStreamHostStaysConnected)
{
    // Made before the hosts because its hash is what they have to wait for.
    TVxXMPPByteStreamRecv stream(TTransferSession(session), u"bob@kelvo.test/pc", u"s-9");
    std::vector<std::unique_ptr<TVxXMPPTcpServer>> hosts;
    std::vector<std::unique_ptr<HostWaiter>> waiters;
    WideString list;
    for (int i = 0; i < 3; ++i) {
        // Each host is a server of its own with its own port, so the three entries differ by port
        // on the same address. Their priorities are equal, so the test does not assume which one
        // wins and looks for it afterwards.
        hosts.push_back(std::make_unique<TVxXMPPTcpServer>());
        waiters.push_back(std::make_unique<HostWaiter>(stream.HashCode()));
        hosts.back()->AddSession(waiters.back().get());
        list += u"<streamhost jid='h" + Utf8ToWide(std::to_string(i)) + u"@kelvo.test' host='127.0.0.1' port='" +
                Utf8ToWide(std::to_string(hosts.back()->LocalPort())) + u"' priority='0'/>";
    }
    session.Receive(u"<iq type='set' id='sh2' from='bob@kelvo.test/pc'><query "
                    u"xmlns='http://jabber.org/protocol/bytestreams' sid='s-9'>" +
                    list + u"</query></iq>");
    ASSERT_EQ(stream.WaitWhileConnecting(10s), XMPPbssConnected);
    // Each other host's connection, where it was made, is closed from this end.
    const auto open = [&] {
        // Counts the hosts that were reached and whose connection has not been closed from the
        // other end; a host that was never reached is left out.
        std::vector<HostWaiter*> found;
        for (const auto& waiter : waiters)
            if (waiter->Connection() && !waiter->Closed())
                found.push_back(waiter.get());
        return found;
    };
    // Several connections may be open for a moment while the losing ones are being closed, so the
    // test polls until one is left. The check after it is reversed: it waits 500 ms for the number
    // to change and expects to time out.
    ASSERT_TRUE(vxtest::PumpPolling([&] { return open().size() == 1; }, 5s)) << open().size();
    // and stays so while the hosts still being tried finish.
    EXPECT_FALSE(vxtest::PumpPolling([&] { return open().size() != 1; }, 500ms)) << open().size();
    // The one left carries the stream.
    HostWaiter* chosen = open().front();
    // Sent after the last probe, so the byte is still there for the read below. Its arrival at the
    // chosen host shows that the open connection is the stream's own and not just one that was
    // forgotten.
    stream.Send("x", 1);
    char byte = 0;
    chosen->Connection()->ReadExact(&byte, 1, 5s);
    EXPECT_EQ(byte, 'x');
}

} // namespace
