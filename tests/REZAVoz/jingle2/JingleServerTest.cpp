// Jingle sessions between two accounts through the harness's ejabberd: each
// has its own manager on its own core session, candidates on 127.0.0.1 only,
// and a third account tries to meddle.
#include "JingleServerFixture.h"
#include "REZAVoz/jingle2/VxJingleFileSession.h"
#include "VxCommon/VxStream.h"
#include "media/LoopbackCall.h"
#include "net/LoopbackUdp.h"
#include "REZAVoz/jingle2/net/NetSwitches.h"
#include "REZAVoz/oxel/session/JabberRoster.h"
#include "support/TempDir.h"

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

using namespace vx;
using vxtest::JingleServerTest;

namespace {

// Samples a loudspeaker played that carry sound (the tone, not silence).
std::size_t Loud(vxtest::Recording& r)
{
    std::lock_guard l(r.lock);
    std::size_t n = 0;
    for (std::size_t i = 0; i + 1 < r.written.size(); i += 2) {
        std::int16_t v;
        std::memcpy(&v, &r.written[i], 2);
        n += std::abs(v) > 1000;
    }
    return n;
}

TEST_F(JingleServerTest, CallIsOfferedAcceptedConnectedAndEnded)
{
    auto aliceSound = std::make_shared<vxtest::CallSound>();
    auto bobSound = std::make_shared<vxtest::CallSound>();
    ComPtr<IVxJingleSession> call;
    ASSERT_EQ(managerA->New(bob->FullJid(), XMPPJstAudio, call.ReleaseAndGetAddressOf()), S_OK);
    static_cast<TVxJingleAudioSession*>(call.Get())->MediaDevices.sound = aliceSound;
    ASSERT_EQ(call->Start(), S_OK);
    const WideString sid = Sid(call.Get());
    ComPtr<IVxJingleSession> answer = Offered(sid);
    ASSERT_TRUE(answer);
    WideString initiator;
    answer->Get_Initiator(&initiator);
    EXPECT_EQ(initiator, alice->FullJid());

    // A third account's stanzas for the live id change nothing, and no
    // datagram reaches the address it names.
    vxtest::LoopbackUdp watched;
    vxtest::CorePeer carol("carol", "meddle");
    const WideString port = Utf8ToWide(std::to_string(watched.port));
    const WideString head = u"<iq type='set' id='f' to='" + bob->FullJid() + u"'><jingle xmlns='urn:xmpp:jingle:1' sid='" +
                            sid + u"' initiator='" + alice->FullJid() + u"' action='";
    carol.Send(head + u"session-terminate'/></iq>");
    carol.Send(head + u"transport-info'><content><transport><candidate id='X1' ip='127.0.0.1' port='" + port +
               u"'/></transport></content></jingle></iq>");
    carol.Send(head + u"transport-accept'><content><transport><candidate-used cid='X1'/></transport></content>"
                      u"</jingle></iq>");
    carol.Send(head + u"session-info'/></iq>");
    // An offer naming someone else as its initiator makes no session.
    carol.Send(u"<iq type='set' id='g' to='" + bob->FullJid() + u"'><jingle xmlns='urn:xmpp:jingle:1' "
               u"action='session-initiate' sid='forged' initiator='" + alice->FullJid() + u"'><content>"
               u"<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'/></content></jingle></iq>");
    int errors = 0;
    carol.js.RegisterCallback("/packet/iq[@type=\"error\"]", {[&](const std::string&, TXMLTag*) { ++errors; }});
    ASSERT_TRUE(Pump([&] { return errors >= 3; }));
    EXPECT_EQ(StateOf(answer.Get()), XMPPJssInitiate);
    ComPtr<IVxJingleSession> forged;
    managerB->QuerySession(u"forged", forged.ReleaseAndGetAddressOf());
    EXPECT_FALSE(forged);

    static_cast<TVxJingleAudioSession*>(answer.Get())->MediaDevices.sound = bobSound;
    ASSERT_EQ(answer->Start(), S_OK);
    EXPECT_EQ(StateOf(answer.Get()), XMPPJssAccept);
    ASSERT_TRUE(Pump([&] {
        return StateOf(call.Get()) == XMPPJssEstablished && StateOf(answer.Get()) == XMPPJssEstablished;
    }));
    std::int32_t used = -1;
    call->Get_UsedTime(&used);
    EXPECT_GE(used, 0);
    EXPECT_TRUE(watched.Drain(100).empty());
    // Each side hears the other's first tone burst.
    EXPECT_TRUE(Pump([&] { return Loud(*bobSound->sink) > 800 && Loud(*aliceSound->sink) > 800; }));

    ASSERT_EQ(call->Terminate(), S_OK);
    ASSERT_TRUE(Pump([&] { return StateOf(answer.Get()) == XMPPJssTerminate && Reasons(sid).size() == 2; }));
    EXPECT_EQ(Reasons(sid), (std::vector<WideString>{u"0", u"0"}));
}

TEST_F(JingleServerTest, CallsCrossingEachOtherAreBothBusy)
{
    ComPtr<IVxJingleSession> fromAlice, fromBob;
    ASSERT_EQ(managerA->New(bob->FullJid(), XMPPJstAudio, fromAlice.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(managerB->New(alice->FullJid(), XMPPJstVideo, fromBob.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(fromAlice->Start(), S_OK);
    ASSERT_EQ(fromBob->Start(), S_OK);
    ASSERT_TRUE(Pump([&] {
        return StateOf(fromAlice.Get()) == XMPPJssTerminate && StateOf(fromBob.Get()) == XMPPJssTerminate;
    }));
    Pump([&] { return Reasons(Sid(fromAlice.Get())).size() == 1 && Reasons(Sid(fromBob.Get())).size() == 1; });
    EXPECT_EQ(Reasons(Sid(fromAlice.Get())), std::vector<WideString>{u"1"});
    EXPECT_EQ(Reasons(Sid(fromBob.Get())), std::vector<WideString>{u"1"});
}

// A file session from alice to bob: bob's stream starts with `held` bytes and
// asks for the range; the bytes bob ends up with.
struct FileRun {
    std::string received;
    std::int64_t sent = 0;
    std::int64_t got = 0;
    std::int32_t progress = 0;
    bool complete = false;
    std::size_t completeEvents = 0; // of the receiving session
};

TEST_F(JingleServerTest, FileSessionsResumeTakeRangesAndEmptyFiles)
{
    std::string data(5000, 0);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + i / 251);
    auto run = [&](const std::string& file, std::int64_t held, std::int64_t offset, std::int64_t length) {
        FileRun r;
        ComPtr<IVxJingleSession> out;
        EXPECT_EQ(managerA->New(bob->FullJid(), XMPPJstFile, out.ReleaseAndGetAddressOf()), S_OK);
        ComPtr<IVxJingleFileSession> send = out.As<IVxJingleFileSession>();
        auto source = MakeCom<TVxStream>();
        std::int64_t n = 0;
        source->Write(const_cast<char*>(file.data()), static_cast<std::int64_t>(file.size()), &n);
        send->Set_FileStream(source.As<IVxStream>().Get());
        send->Set_FileName(u"photo.png");
        EXPECT_EQ(out->Start(), S_OK);
        ComPtr<IVxJingleFileSession> recv = Offered<IVxJingleFileSession>(Sid(out.Get()));
        EXPECT_TRUE(recv);
        if (!recv)
            return r;
        WideString name;
        recv->Get_FileName(&name);
        EXPECT_EQ(name, u"photo.png");
        std::int64_t size = -1;
        recv->Get_FileSize(&size);
        EXPECT_EQ(size, static_cast<std::int64_t>(file.size()));
        auto target = MakeCom<TVxStream>();
        target->Write(const_cast<char*>(file.data()), held, &n);
        recv->Set_FileStream(target.As<IVxStream>().Get());
        recv->Set_RangeOffset(offset);
        recv->Set_RangeLength(length);
        ComPtr<IVxJingleSession> in = recv.As<IVxJingleSession>();
        EXPECT_EQ(in->Start(), S_OK);
        EXPECT_TRUE(Pump([&] { return StateOf(in.Get()) == XMPPJssTerminate && StateOf(out.Get()) == XMPPJssTerminate; }));
        WordBool complete = 0;
        recv->Get_IsComplete(&complete);
        r.complete = complete != 0;
        recv->Get_Progress(&r.progress);
        recv->Get_TransferSize(&r.got);
        send->Get_TransferSize(&r.sent);
        Deliver();
        for (const auto& e : seen) {
            if (e.path != "/event/xmpp/jingle/file/complete")
                continue;
            ComPtr<IVxJingleSession> of = e.wParam.ToDispatch().As<IVxJingleSession>();
            if (of && of.Get() == in.Get())
                ++r.completeEvents;
        }
        std::int64_t total = 0;
        target->Get_Size(&total);
        r.received.resize(static_cast<std::size_t>(total));
        target->Set_Position(0);
        target->Read(r.received.data(), total, &n);
        return r;
    };

    const FileRun resumed = run(data, 1000, 1000, 0);
    EXPECT_TRUE(resumed.complete);
    EXPECT_EQ(resumed.got, 4000);
    EXPECT_EQ(resumed.sent, 4000);
    EXPECT_EQ(resumed.progress, 10000);
    EXPECT_TRUE(resumed.received == data);

    const FileRun range = run(data, 0, 100, 50);
    EXPECT_TRUE(range.complete);
    EXPECT_EQ(range.got, 50);
    EXPECT_TRUE(range.received == data.substr(100, 50));

    const FileRun empty = run(std::string(), 0, 0, 0);
    EXPECT_TRUE(empty.complete);
    EXPECT_EQ(empty.progress, 10000);
    EXPECT_TRUE(empty.received.empty());

    // The receiving side's complete event fired once per session.
    EXPECT_EQ(resumed.completeEvents, 1u);
    EXPECT_EQ(range.completeEvents, 1u);
    EXPECT_EQ(empty.completeEvents, 1u);
}

// A receiver continues only into a file that can be the offer's start: one
// longer than the offer is refused and left as it is (continuing into it
// reported the file received with nothing received).
TEST_F(JingleServerTest, AReceiveDoesNotContinueIntoAFileLongerThanTheOffer)
{
    vxtest::TempDir dir;
    ComPtr<IVxJingleSession> out;
    ASSERT_EQ(managerA->New(bob->FullJid(), XMPPJstFile, out.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IVxJingleFileSession> send = out.As<IVxJingleFileSession>();
    auto source = MakeCom<TVxStream>();
    source->Assign(std::string(5000, 's'));
    send->Set_FileStream(source.As<IVxStream>().Get());
    send->Set_FileName(u"leftover.bin");
    ASSERT_EQ(out->Start(), S_OK);
    ComPtr<IVxJingleFileSession> recv = Offered<IVxJingleFileSession>(Sid(out.Get()));
    ASSERT_TRUE(recv);
    for (const std::size_t held : {std::size_t(6000), std::size_t(3000)}) {
        SCOPED_TRACE(held);
        const std::string path = (dir.Path() / ("leftover" + std::to_string(held))).string();
        std::ofstream(path, std::ios::binary) << std::string(held, 'o');
        EXPECT_EQ(Succeeded(recv->Init(Utf8ToWide(path))), held <= 5000);
        EXPECT_EQ(std::filesystem::file_size(path), held);
    }
    std::int64_t offset = -1;
    recv->Get_RangeOffset(&offset);
    EXPECT_EQ(offset, 3000);
    out->Terminate();
}

// A receiver writes only through the file it opened, never through a link at
// the file's name: a target that is there keeps its bytes (no continuing into
// it), one that is not is not made; the start fails saying why.
TEST_F(JingleServerTest, AReceiveDoesNotWriteThroughALink)
{
    vxtest::TempDir dir;
    ComPtr<IVxJingleSession> out;
    ASSERT_EQ(managerA->New(bob->FullJid(), XMPPJstFile, out.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IVxJingleFileSession> send = out.As<IVxJingleFileSession>();
    auto source = MakeCom<TVxStream>();
    source->Assign(std::string(5000, 's'));
    send->Set_FileStream(source.As<IVxStream>().Get());
    send->Set_FileName(u"linked.bin");
    ASSERT_EQ(out->Start(), S_OK);
    ComPtr<IVxJingleFileSession> recv = Offered<IVxJingleFileSession>(Sid(out.Get()));
    ASSERT_TRUE(recv);
    for (const bool targetThere : {true, false}) {
        SCOPED_TRACE(targetThere ? "a target that is there" : "a target that is not");
        const std::filesystem::path target = dir.Path() / (targetThere ? "notes.txt" : "made.txt");
        if (targetThere)
            std::ofstream(target, std::ios::binary) << "mine";
        const std::filesystem::path path = dir.Path() / (targetThere ? "linked-1.bin" : "linked-2.bin");
        std::filesystem::create_symlink(target, path);
        EXPECT_TRUE(Failed(recv->Init(Utf8ToWide(path.string()))));
        WideString why;
        if (const ComPtr<IErrorInfo> info = GetErrorInfo())
            info->GetDescription(&why);
        EXPECT_NE(why.find(u"it is a link, and a write never follows one"), WideString::npos) << WideToUtf8(why);
        EXPECT_TRUE(std::filesystem::is_symlink(path));
        EXPECT_EQ(std::filesystem::exists(target), targetThere);
        if (targetThere) {
            EXPECT_EQ(std::filesystem::file_size(target), 4u);
        }
    }
    out->Terminate();
}

// A file stream whose writes wait until it is let go: a receiver that stops
// taking what comes.
class HeldStream : public TVxStream {
public:
    HRESULT Write(void* data, std::int64_t count, std::int64_t* result) override
    {
        {
            std::unique_lock lock(FMutex);
            FEntered = true;
            FChanged.wait(lock, [this] { return FReleased; });
        }
        return TVxStream::Write(data, count, result);
    }
    bool Entered()
    {
        std::lock_guard lock(FMutex);
        return FEntered;
    }
    void LetGo()
    {
        std::lock_guard lock(FMutex);
        FReleased = true;
        FChanged.notify_all();
    }

private:
    std::mutex FMutex;
    std::condition_variable FChanged;
    bool FEntered = false, FReleased = false;
};

// A send to a receiver that takes nothing more waits in its send; ending
// its session ends its worker soon, without waiting for the peer.
TEST_F(JingleServerTest, ASendToAPeerThatTakesNothingEndsWithItsSession)
{
    ComPtr<IVxJingleSession> out;
    ASSERT_EQ(managerA->New(bob->FullJid(), XMPPJstFile, out.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IVxJingleFileSession> send = out.As<IVxJingleFileSession>();
    auto source = MakeCom<TVxStream>();
    source->Assign(std::string(32 << 20, 'x')); // far more than the buffers on the way hold
    source->Set_Position(0);
    send->Set_FileStream(source.As<IVxStream>().Get());
    send->Set_FileName(u"big.bin");
    ASSERT_EQ(out->Start(), S_OK);
    ComPtr<IVxJingleFileSession> recv = Offered<IVxJingleFileSession>(Sid(out.Get()));
    ASSERT_TRUE(recv);
    auto held = MakeCom<HeldStream>();
    recv->Set_FileStream(held.As<IVxStream>().Get());
    ComPtr<IVxJingleSession> in = recv.As<IVxJingleSession>();
    ASSERT_EQ(in->Start(), S_OK);
    ASSERT_TRUE(Pump([&] { return held->Entered(); }));
    // The sender fills the way and then waits in its send.
    Pump([] { return false; }, std::chrono::seconds(1));
    const std::shared_ptr<TVxJingleThread> worker = static_cast<TVxJingleSession*>(out.Get())->WorkerThread();
    ASSERT_TRUE(worker);
    EXPECT_EQ(out->Terminate(), S_OK);
    EXPECT_TRUE(worker->WaitFor(std::chrono::seconds(5)));
    held->LetGo();
    EXPECT_TRUE(Pump([&] { return StateOf(in.Get()) == XMPPJssTerminate; }));
}

// A send to a receiver that takes nothing fails at its limit, and the
// session ends with it: the worker goes soon after, without lingering over
// what the peer did not take (up to three minutes).
TEST_F(JingleServerTest, ASendFailingOnAPeerThatTakesNothingEndsItsWorkerSoon)
{
    ComPtr<IVxJingleSession> out;
    ASSERT_EQ(managerA->New(bob->FullJid(), XMPPJstFile, out.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IVxJingleFileSession> send = out.As<IVxJingleFileSession>();
    auto source = MakeCom<TVxStream>();
    source->Assign(std::string(32 << 20, 'x')); // far more than the buffers on the way hold
    source->Set_Position(0);
    send->Set_FileStream(source.As<IVxStream>().Get());
    send->Set_FileName(u"big.bin");
    static_cast<TVxJingleSession*>(out.Get())->SendLimitMs = 1000;
    ASSERT_EQ(out->Start(), S_OK);
    ComPtr<IVxJingleFileSession> recv = Offered<IVxJingleFileSession>(Sid(out.Get()));
    ASSERT_TRUE(recv);
    auto held = MakeCom<HeldStream>();
    recv->Set_FileStream(held.As<IVxStream>().Get());
    ComPtr<IVxJingleSession> in = recv.As<IVxJingleSession>();
    ASSERT_EQ(in->Start(), S_OK);
    ASSERT_TRUE(Pump([&] { return held->Entered(); }));
    const std::shared_ptr<TVxJingleThread> worker = static_cast<TVxJingleSession*>(out.Get())->WorkerThread();
    ASSERT_TRUE(worker);
    EXPECT_TRUE(worker->WaitFor(std::chrono::seconds(60))) << "the worker lingers";
    EXPECT_TRUE(Pump([&] { return StateOf(out.Get()) == XMPPJssTerminate; }));
    held->LetGo();
}

// Only the receiver's own Start takes an offer: the offering peer's
// session-info of any other type than "set" leaves it waiting. A receive into
// the session's own memory stops at what a picture may hold.
TEST_F(JingleServerTest, AnOfferIsTakenOnlyByTheReceiversStartAndMemoryReceivesAreBounded)
{
    constexpr std::int64_t kCap = 16 * 1024 * 1024;
    const std::string file(static_cast<std::size_t>(kCap + 600000), 'x');
    ComPtr<IVxJingleSession> out;
    ASSERT_EQ(managerA->New(bob->FullJid(), XMPPJstFile, out.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IVxJingleFileSession> send = out.As<IVxJingleFileSession>();
    auto source = MakeCom<TVxStream>();
    std::int64_t n = 0;
    source->Write(const_cast<char*>(file.data()), static_cast<std::int64_t>(file.size()), &n);
    send->Set_FileStream(source.As<IVxStream>().Get());
    send->Set_FileName(u"big.bin");
    ASSERT_EQ(out->Start(), S_OK);
    const WideString sid = Sid(out.Get());
    ComPtr<IVxJingleFileSession> recv = Offered<IVxJingleFileSession>(sid);
    ASSERT_TRUE(recv);
    ComPtr<IVxJingleSession> in = recv.As<IVxJingleSession>();

    int errors = 0;
    // Error answers keep coming while the fixture ends the sessions: the hook
    // goes with the counter it writes.
    struct Unhook {
        TJabberSession& js;
        int id;
        ~Unhook() { js.UnRegisterCallback(id); }
    } unhook{alice->js,
             alice->js.RegisterCallback("/packet/iq[@type=\"error\"]", {[&](const std::string&, TXMLTag*) { ++errors; }})};
    for (const char16_t* type : {u"result", u"get"})
        alice->Send(u"<iq type='" + WideString(type) + u"' id='info' to='" + bob->FullJid() +
                    u"'><jingle xmlns='urn:xmpp:jingle:1' action='session-info' sid='" + sid + u"' initiator='" +
                    alice->FullJid() + u"'/></iq>");
    // Answered with an error (no such session) only after the two above were handled.
    alice->Send(u"<iq type='set' id='mark' to='" + bob->FullJid() +
                u"'><jingle xmlns='urn:xmpp:jingle:1' action='transport-accept' sid='no-such' initiator='" +
                alice->FullJid() + u"'/></iq>");
    ASSERT_TRUE(Pump([&] { return errors >= 1; }));
    EXPECT_EQ(StateOf(in.Get()), XMPPJssInitiate);
    EXPECT_EQ(StateOf(out.Get()), XMPPJssInitiate);

    // Taken into the session's own memory stream: it stops at the bound.
    ASSERT_EQ(in->Start(), S_OK);
    ASSERT_TRUE(Pump([&] { return StateOf(in.Get()) == XMPPJssTerminate; }));
    WordBool complete = VARIANT_TRUE;
    recv->Get_IsComplete(&complete);
    EXPECT_EQ(complete, VARIANT_FALSE);
    ComPtr<IVxStream> held;
    ASSERT_EQ(recv->Get_FileStream(held.ReleaseAndGetAddressOf()), S_OK);
    std::int64_t size = 0;
    held->Get_Size(&size);
    EXPECT_LE(size, kCap);
}

TEST_F(JingleServerTest, WithoutADirectPathTheInitiatorGoesThroughTheRelay)
{
    // No local address at all: no direct candidate on either side.
    NetSwitches::SetLocalAddresses(std::vector<std::string>{});
    struct Restore {
        ~Restore() { NetSwitches::Reset(); }
    } restore;
    // The relay service is a third account answering the relay query with the
    // ports of a relay on loopback.
    vxtest::UdpRelay relay;
    vxtest::CorePeer bridge("carol", "bridge");
    WideString asked;
    bridge.js.RegisterCallback("/packet/iq[@type=\"get\"]/query", {[&](const std::string&, TXMLTag* tag) {
        asked = tag->QueryXPData(u"/iq/query@xmlns");
        bridge.Send(u"<iq type='result' id='" + tag->GetAttribute(u"id") + u"' to='" + tag->GetAttribute(u"from") +
                    u"'><query><candidate ip='127.0.0.1' porta='" + Utf8ToWide(std::to_string(relay.PortA())) +
                    u"' portb='" + Utf8ToWide(std::to_string(relay.PortB())) + u"'/></query></iq>");
    }});
    TVxJingleTranConfig config;
    config.proxyEnable = true;
    config.proxyServer = bridge.FullJid();
    managerA = MakeCom<TVxJingleManager>(alice->js, std::make_unique<vxtest::ServerIQLink>(alice->js), config);

    std::string data(5000, 0);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 13 + i / 97);
    ComPtr<IVxJingleSession> out;
    ASSERT_EQ(managerA->New(bob->FullJid(), XMPPJstFile, out.ReleaseAndGetAddressOf()), S_OK);
    static_cast<TVxJingleSession*>(out.Get())->RelayAfterMs = 200;
    auto source = MakeCom<TVxStream>();
    std::int64_t n = 0;
    source->Write(data.data(), static_cast<std::int64_t>(data.size()), &n);
    out.As<IVxJingleFileSession>()->Set_FileStream(source.As<IVxStream>().Get());
    ASSERT_EQ(out->Start(), S_OK);
    ComPtr<IVxJingleFileSession> recv = Offered<IVxJingleFileSession>(Sid(out.Get()));
    ASSERT_TRUE(recv);
    auto target = MakeCom<TVxStream>();
    recv->Set_FileStream(target.As<IVxStream>().Get());
    ComPtr<IVxJingleSession> in = recv.As<IVxJingleSession>();
    ASSERT_EQ(in->Start(), S_OK);
    ASSERT_TRUE(Pump([&] { return StateOf(in.Get()) == XMPPJssTerminate && StateOf(out.Get()) == XMPPJssTerminate; },
                     std::chrono::seconds(40)));
    EXPECT_EQ(asked, u"http://" + alice->js.GetServer() + u"/protocol/rtpbridge");
    WordBool complete = VARIANT_FALSE;
    recv->Get_IsComplete(&complete);
    EXPECT_TRUE(complete);
    std::string received(data.size(), 0);
    target->Set_Position(0);
    target->Read(received.data(), static_cast<std::int64_t>(received.size()), &n);
    EXPECT_EQ(n, static_cast<std::int64_t>(data.size()));
    EXPECT_TRUE(received == data);
    EXPECT_GT(relay.Forwarded(), 10); // checks, the UDT handshake and the data
}

TEST_F(JingleServerTest, ThePeersUnavailablePresenceEndsItsSessions)
{
    // Bob keeps alice in his roster: her presence reaches the roster signal.
    const WideString aliceBare = alice->FullJid().substr(0, alice->FullJid().find(u'/'));
    bob->Send(u"<iq type='set' id='r1'><query xmlns='jabber:iq:roster'><item jid='" + aliceBare +
              u"'/></query></iq>");
    ASSERT_TRUE(Pump([&] { return bob->js.Roster().Find(aliceBare) != nullptr; }));
    struct Forget {
        vxtest::CorePeer& bob;
        WideString jid;
        ~Forget()
        {
            bob.Send(u"<iq type='set' id='r2'><query xmlns='jabber:iq:roster'><item jid='" + jid +
                     u"' subscription='remove'/></query></iq>");
        }
    } forget{*bob, aliceBare};

    ComPtr<IVxJingleSession> call;
    ASSERT_EQ(managerA->New(bob->FullJid(), XMPPJstAudio, call.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(call->Start(), S_OK);
    ComPtr<IVxJingleSession> answer = Offered(Sid(call.Get()));
    ASSERT_TRUE(answer);
    // Alice shows herself to bob, then goes away: bob's side of the call ends.
    alice->Send(u"<presence to='" + bob->FullJid() + u"'/>");
    alice->Send(u"<presence type='unavailable' to='" + bob->FullJid() + u"'/>");
    ASSERT_TRUE(Pump([&] { return StateOf(answer.Get()) == XMPPJssTerminate; }));
    // The terminate told alice too.
    EXPECT_TRUE(Pump([&] { return StateOf(call.Get()) == XMPPJssTerminate; }));
}

} // namespace
