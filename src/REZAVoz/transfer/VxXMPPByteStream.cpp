/*
 * Implements both ends of an XMPP bytestream, a direct or proxied SOCKS5 connection negotiated by
 * IQ packets. The sending end offers a list of stream hosts, learns which one the target used, and
 * then either takes the connection made to the local host or connects to the chosen proxy and
 * activates it. The receiving end tries the offered hosts in parallel threads, keeps the first
 * that connects and reports it to the initiator. On each end a lock guards state and connection,
 * while blocking reads and writes run outside it, so another thread can close the connection under
 * them.
 */
#include "REZAVoz/transfer/VxXMPPByteStream.h"

#include "REZAVoz/oxel/signals/JabberSessionLink.h"
#include "REZAVoz/oxel/xml/Random.h"
#include "REZAVoz/oxel/xml/SecHash.h"
#include "REZAVoz/transfer/TransferNames.h"
#include "VxCommon/VxDebug.h"
#include "platform/net/NetError.h"

#include <algorithm>

namespace vx {

namespace {

constexpr int kStreamHostAnswerSeconds = 60;
constexpr int kActivateSeconds = 15;
constexpr std::chrono::milliseconds kProxyConnectTimeout{15000};
constexpr std::chrono::milliseconds kReadTimeout{10000};

std::unique_ptr<TXMLTag> ByteStreamQuery(const WideString& sid)
{
    auto query = std::make_unique<TXMLTag>(u"query");
    query->setAttribute(u"xmlns", kNsByteStreams);
    query->setAttribute(u"sid", sid);
    return query;
}

[[noreturn]] void RaiseNotConnected() { throw ENetError("Not connected."); }

} // namespace

// Both ends must arrive at the same text, so the order of the parts matters: the sender passes its
// own full JID as initiator, the receiver passes its own as target. The result names the
// connection in the SOCKS5 handshake.
std::string StreamHash(const WideString& sid, const WideString& initiator, const WideString& target)
{
    return WideToUtf8(Sha1Hash(sid + initiator + target));
}

// --- sending end -------------------------------------------------------------------

// Connects through the proxy the target chose and asks the proxy to join
// the two connections.
class TVxXMPPByteStreamSend::ProxyThread : public TVxThread {
public:
    ProxyThread(TVxXMPPByteStreamSend& owner, TStreamHost proxy) : FOwner(owner), FProxy(std::move(proxy)) {}

protected:
    void Execute() override { FOwner.ActivateProxy(FProxy); }

private:
    // A plain reference, so the owner must wait for this thread before it goes away; its
    // destructor does.
    TVxXMPPByteStreamSend& FOwner;
    TStreamHost FProxy;
};

TVxXMPPByteStreamSend::TVxXMPPByteStreamSend() : TVxXMPPByteStreamSend(TTransferSession()) {}

TVxXMPPByteStreamSend::TVxXMPPByteStreamSend(TTransferSession session) : FSession(session)
{
    std::uint32_t random = 0;
    TRandom::GenRandom(sizeof random, &random);
    WideString id;
    FSession.Call([&](TJabberSessionLink& s) { id = s.generateID(); });
    // The remainder keeps the random part to seven digits at most: 4294967295 adds 4967295. A
    // caller with an agreed id replaces the whole text through SetSessionID.
    FStreamID = id + Utf8ToWide(std::to_string(random % 10000000));
}

TVxXMPPByteStreamSend::~TVxXMPPByteStreamSend()
{
    // Leaves the local stream host first, then breaks off a proxy connect that may still be
    // running. The thread has to be finished before the members go, as ActivateProxy uses them
    // through its reference to this object.
    TcpServer().RemoveSession(this);
    FProxyCancel->Cancel();
    if (FProxyThread) {
        FProxyThread->Terminate();
        FProxyThread->WaitFor();
    }
    if (FConnection)
        FConnection->Close();
}

WideString TVxXMPPByteStreamSend::SessionID() const
{
    std::lock_guard lock(FLock);
    return FStreamID;
}

void TVxXMPPByteStreamSend::SetSessionID(const WideString& sid)
{
    std::lock_guard lock(FLock);
    FStreamID = sid;
}

WideString TVxXMPPByteStreamSend::TargetJID() const
{
    std::lock_guard lock(FLock);
    return FTargetJID;
}

void TVxXMPPByteStreamSend::SetTargetJID(const WideString& jid)
{
    std::lock_guard lock(FLock);
    FTargetJID = jid;
}

// Takes FLock itself, so callers release it first. Waiters are woken after the lock is free again.
void TVxXMPPByteStreamSend::SetState(TVxXMPPByteStreamState state)
{
    {
        std::lock_guard lock(FLock);
        FState = state;
    }
    FStateChanged.notify_all();
    // One stream can reach this several times, for example after a failed write, a disconnect and
    // the destructor, so RemoveSession has to accept a session it no longer holds.
    if (state == XMPPbssDisconnected)
        TcpServer().RemoveSession(this);
}

void TVxXMPPByteStreamSend::Wake() { FStateChanged.notify_all(); }

// Returns at the first state other than connecting, or after the limit with the state as it is
// then. The caller must check the result, since a timeout still gives XMPPbssConnecting.
TVxXMPPByteStreamState TVxXMPPByteStreamSend::WaitWhileConnecting(std::chrono::milliseconds limit)
{
    std::unique_lock lock(FLock);
    FStateChanged.wait_for(lock, limit, [&] { return FState != XMPPbssConnecting; });
    return FState;
}

// Starts the negotiation and returns without waiting for it; the outcome arrives through
// StreamHostAnswer, and the caller follows it with WaitWhileConnecting. Session id and target must
// be set before, as both go into the hash. An empty target raises an error before any state
// changes.
void TVxXMPPByteStreamSend::DoConnect()
{
    const WideString target = TargetJID();
    if (target.empty())
        RaiseHResult(XMPP_E_INVALID_ARGUMENT);
    SetState(XMPPbssConnecting);
    const WideString sid = SessionID();
    FHashCode = StreamHash(sid, FSession.FullJid(), target);
    const std::vector<TStreamHost> hosts = StreamHostCatch().StreamHosts(FSession);
    {
        // Kept because the answer names just a JID; StreamHostAnswer looks up the address and the
        // proxy flag here.
        std::lock_guard lock(FLock);
        FStreamHosts = hosts;
    }
    // The target may connect as soon as it has the list, so the local stream host must know this
    // session before the request is sent.
    TcpServer().AddSession(this);

    auto query = ByteStreamQuery(sid);
    for (const TStreamHost& host : hosts) {
        TXMLTag* entry = query->AddTag(u"streamhost");
        entry->setAttribute(u"jid", Utf8ToWide(host.JID));
        entry->setAttribute(u"host", Utf8ToWide(host.IP));
        entry->setAttribute(u"port", Utf8ToWide(host.Port));
        entry->setAttribute(u"priority", Utf8ToWide(host.Priority));
    }
    // The pending answer keeps the stream alive.
    ComPtr<TVxXMPPByteStreamSend> self(this);
    FSession.SendIQ(u"set", target, std::move(query), kStreamHostAnswerSeconds,
                    [self](const std::string& event, TXMLTag* tag) { self->StreamHostAnswer(event, tag); });
}

// Decides how the stream goes on after the target's choice. A timeout, an error or a JID that was
// not offered ends it. A direct host needs a connection that has already been handed over, while a
// proxy still has to be connected and activated on its own thread.
void TVxXMPPByteStreamSend::StreamHostAnswer(const std::string& event, TXMLTag* tag)
{
    // A late answer must not revive a stream that has been disconnected.
    if (FState == XMPPbssDisconnected)
        return;
    if (event != "xml" || !tag || tag->AttributeView(u"type") != u"result") {
        SetState(XMPPbssDisconnected);
        return;
    }
    const TXMLTag* query = tag->GetFirstTag(u"query");
    const TXMLTag* used = query ? query->GetFirstTag(u"streamhost-used") : nullptr;
    const std::string jid = used ? WideToUtf8(used->GetAttribute(u"jid")) : std::string();
    std::unique_lock lock(FLock);
    // An empty JID matches no host, so an answer without streamhost-used ends the stream even if a
    // listed host has no JID.
    const auto found = std::find_if(FStreamHosts.begin(), FStreamHosts.end(),
                                    [&](const TStreamHost& h) { return !jid.empty() && h.JID == jid; });
    if (found == FStreamHosts.end()) {
        lock.unlock();
        SetState(XMPPbssDisconnected);
        return;
    }
    // The index into the offered list: if the second host was chosen, this is 1.
    FActiveStreamHost = static_cast<int>(found - FStreamHosts.begin());
    if (!found->IsProxy) {
        // Only a connection the local stream host really handed over counts.
        const bool handedOver = FHandedOver;
        lock.unlock();
        SetState(handedOver ? XMPPbssConnected : XMPPbssDisconnected);
        return;
    }
    // Copied while the lock is held, because the thread uses it after the lock is released.
    const TStreamHost proxy = *found;
    lock.unlock();
    // Not waiting for the target on the local stream host any more.
    TcpServer().RemoveSession(this);
    FProxyThread = Thread::Create<ProxyThread>(*this, proxy);
    FProxyThread->Start();
}

// Runs on the proxy thread. The target is already connected to this proxy, so the sender connects
// with the same hash and then asks the proxy by IQ to start relaying. A port that is not a number
// makes stoi throw and ends the stream like a failed connection.
void TVxXMPPByteStreamSend::ActivateProxy(const TStreamHost& proxy)
{
    try {
        const int port = std::stoi(proxy.Port);
        auto connection = TStreamConnection::ConnectSocks5(proxy.IP, static_cast<std::uint16_t>(port), FHashCode,
                                                           kProxyConnectTimeout, FProxyCancel);
        auto query = ByteStreamQuery(SessionID());
        query->AddBasicTag(u"activate", TargetJID());
        const auto answer = FSession.SendIQWait(u"set", Utf8ToWide(proxy.JID), std::move(query), kActivateSeconds);
        if (!answer || answer->AttributeView(u"type") != u"result") {
            SetState(XMPPbssDisconnected);
            return;
        }
        {
            // Stored after the proxy has confirmed, and before the state changes: whoever sees
            // XMPPbssConnected must find a connection here.
            std::lock_guard lock(FLock);
            FConnection = std::move(connection);
        }
        SetState(XMPPbssConnected);
    } catch (const std::exception& e) {
        DebugMsg(kDebugNormal, "ByteStream: proxy %s failed: %s", proxy.JID.c_str(), e.what());
        SetState(XMPPbssDisconnected);
    }
}

// Takes over a connection accepted by the local stream host. It does not change the state: the
// stream counts as connected once the target's answer names that host. If the target connects
// twice, the earlier connection is closed and the later one kept.
void TVxXMPPByteStreamSend::TakeConnection(std::unique_ptr<TStreamConnection> connection)
{
    std::lock_guard lock(FLock);
    if (FConnection)
        FConnection->Close();
    FConnection = std::move(connection);
    FHandedOver = true;
}

// Writes the whole block or throws. Any failure also moves the stream to disconnected, so later
// calls fail at once instead of writing after a partly sent block.
void TVxXMPPByteStreamSend::SendBytes(const char* data, std::size_t size)
{
    TStreamConnection* connection = nullptr;
    {
        std::lock_guard lock(FLock);
        // The lock covers picking the pointer but not the write; otherwise DoDisconnect would wait
        // for a blocked write instead of ending it.
        connection = FState == XMPPbssConnected ? FConnection.get() : nullptr;
    }
    if (!connection || connection->Closed()) {
        SetState(XMPPbssDisconnected);
        RaiseNotConnected();
    }
    try {
        connection->WriteAll(data, size);
    } catch (...) {
        SetState(XMPPbssDisconnected);
        throw;
    }
}

// Fills the whole buffer or throws. A read that fails, also by running out of time, ends the
// stream, since part of the data may already have been consumed.
void TVxXMPPByteStreamSend::RecvBytes(char* buffer, std::size_t size)
{
    TStreamConnection* connection = nullptr;
    {
        std::lock_guard lock(FLock);
        connection = FState == XMPPbssConnected ? FConnection.get() : nullptr;
    }
    if (!connection || connection->Closed()) {
        SetState(XMPPbssDisconnected);
        RaiseNotConnected();
    }
    try {
        connection->ReadExact(buffer, size, kReadTimeout);
    } catch (...) {
        SetState(XMPPbssDisconnected);
        throw;
    }
}

// Without a connection it returns true at once, so that the caller goes on to read and gets the
// error there instead of waiting again and again.
bool TVxXMPPByteStreamSend::WaitReadable(std::chrono::milliseconds limit)
{
    TStreamConnection* connection = nullptr;
    {
        std::lock_guard lock(FLock);
        connection = FState == XMPPbssConnected ? FConnection.get() : nullptr;
    }
    return !connection || connection->WaitReadable(limit);
}

void TVxXMPPByteStreamSend::DoDisconnect() noexcept
{
    // Breaks off a proxy connect in progress, which has no connection in FConnection to close yet.
    FProxyCancel->Cancel();
    {
        std::lock_guard lock(FLock);
        // Closed but not destroyed: a SendBytes on another thread may still hold the pointer.
        if (FConnection)
            FConnection->Close();
    }
    SetState(XMPPbssDisconnected);
}

HRESULT TVxXMPPByteStreamSend::Connect() { return SafeCall([&] { DoConnect(); }); }
HRESULT TVxXMPPByteStreamSend::Disconnect() { return SafeCall([&] { DoDisconnect(); }); }

// The buffer's address comes as a 64-bit integer. A zero address is accepted with size 0 and
// refused with any larger size. The count is 0 until everything is written, so after a failure it
// does not show how much went out.
HRESULT TVxXMPPByteStreamSend::Send(std::int64_t DataAddr, std::int32_t cbDataSize, std::int32_t* pcbSent)
{
    return SafeCall([&] {
        if (cbDataSize < 0 || (!DataAddr && cbDataSize > 0))
            RaiseHResult(E_INVALIDARG);
        *pcbSent = 0;
        SendBytes(reinterpret_cast<const char*>(static_cast<std::intptr_t>(DataAddr)),
                  static_cast<std::size_t>(cbDataSize));
        *pcbSent = cbDataSize;
    });
}

// Waits for exactly cbBuffSize bytes, so the count is either 0 or the full size.
HRESULT TVxXMPPByteStreamSend::Recv(std::int64_t BuffAddr, std::int32_t cbBuffSize, std::int32_t* pcbReceived)
{
    return SafeCall([&] {
        if (cbBuffSize < 0 || (!BuffAddr && cbBuffSize > 0))
            RaiseHResult(E_INVALIDARG);
        *pcbReceived = 0;
        RecvBytes(reinterpret_cast<char*>(static_cast<std::intptr_t>(BuffAddr)), static_cast<std::size_t>(cbBuffSize));
        *pcbReceived = cbBuffSize;
    });
}

HRESULT TVxXMPPByteStreamSend::Get_TargetJID(WideString* result) { return SafeCall([&] { *result = TargetJID(); }); }
HRESULT TVxXMPPByteStreamSend::Set_TargetJID(const WideString& value) { return SafeCall([&] { SetTargetJID(value); }); }
HRESULT TVxXMPPByteStreamSend::Get_State(TVxXMPPByteStreamState* result) { return SafeCall([&] { *result = FState; }); }

HRESULT TVxXMPPByteStreamSend::Get_Mode(TVxXMPPByteStreamMode* result)
{
    return SafeCall([&] {
        std::lock_guard lock(FLock);
        *result = FMode;
    });
}

HRESULT TVxXMPPByteStreamSend::Set_Mode(TVxXMPPByteStreamMode value)
{
    return SafeCall([&] {
        std::lock_guard lock(FLock);
        FMode = value;
    });
}

HRESULT TVxXMPPByteStreamSend::Get_Proxy(WideString* result)
{
    return SafeCall([&] {
        std::lock_guard lock(FLock);
        *result = FProxy;
    });
}

HRESULT TVxXMPPByteStreamSend::Set_Proxy(const WideString& value)
{
    return SafeCall([&] {
        std::lock_guard lock(FLock);
        FProxy = value;
    });
}

// --- receiving end -----------------------------------------------------------------

TVxXMPPBSChannelClient::TVxXMPPBSChannelClient(TVxXMPPByteStreamRecv& owner, TOfferedStreamHost host)
    : FByteStreamObj(owner), FHost(std::move(host))
{
}

// The pointer stays owned by this channel and is null until its handshake has succeeded.
TStreamConnection* TVxXMPPBSChannelClient::Connection() const
{
    std::lock_guard lock(FLock);
    return FConnection.get();
}

void TVxXMPPBSChannelClient::CloseConnection() noexcept
{
    // Cancelling comes before the lock. Execute stores its connection and then tests the flag
    // under the same lock, so either this call finds the connection or Execute sees the cancel and
    // closes it.
    FCancel->Cancel();
    std::lock_guard lock(FLock);
    if (FConnection)
        FConnection->Close();
}

void TVxXMPPBSChannelClient::TerminatedSet() { FCancel->Cancel(); }

// Tries one offered host and reports the result to the owner once, whether it worked or not; the
// owner counts these reports to know when all hosts have failed.
void TVxXMPPBSChannelClient::Execute()
{
    bool connected = false;
    try {
        // The priority delays the attempt: local addresses first, proxies last.
        if (FHost.DelayMs > 0) {
            try {
                // Used as a sleep that can be cancelled. Timing out means the delay has passed;
                // any other error, such as a cancel, goes to the outer handler and is reported as
                // not connected.
                FCancel->Wait(-1, 0, Cancellation::After(std::chrono::milliseconds(FHost.DelayMs)), "delay");
            } catch (const ENetError& e) {
                if (!e.TimedOut())
                    throw;
            }
        }
        auto connection = TStreamConnection::ConnectSocks5(FHost.Host, FHost.Port, FByteStreamObj.HashCode(),
                                                           TVxXMPPByteStreamRecv::kConnectTimeout, FCancel);
        std::lock_guard lock(FLock);
        FConnection = std::move(connection);
        connected = !FCancel->IsCancelled();
        // Cancelled as its handshake ended (another host was chosen, or the
        // stream ends): the canceller found no connection to close yet, so
        // it closes here rather than stay open beside the one in use.
        if (!connected)
            FConnection->Close();
    } catch (const std::exception& e) {
        DebugMsg(kDebugNormal, "ByteStream: stream host %s failed: %s", FHost.JID.c_str(), e.what());
    }
    // The channel's lock must be free by now. The owner takes its own lock first and then a
    // channel's, for example in Disconnect, so reporting with this one held could deadlock.
    FByteStreamObj.Report(this, connected);
}

TVxXMPPByteStreamRecv::TVxXMPPByteStreamRecv(TTransferSession session, const WideString& initiator,
                                             const WideString& sid)
    : FSession(session), FJID(initiator), FStreamID(sid)
{
    // The mirror of the sender's call: here the initiator is the peer and the target is this
    // session.
    FHashCode = StreamHash(sid, initiator, FSession.FullJid());
    FSession.Call([&](TJabberSessionLink& s) {
        // The path matches every bytestream request that sets something, whoever sent it;
        // StreamHostList picks out the one for this stream.
        FEHByteStream = s.RegisterCallback(
            "/packet/iq[@type=\"set\"]/query[@xmlns=\"http://jabber.org/protocol/bytestreams\"]",
            TSignalMethod<TSignalEvent>([this](const std::string&, TXMLTag* tag) { StreamHostList(tag); },
                                        "TVxXMPPByteStreamRecv", "StreamHostList"));
    });
}

TVxXMPPByteStreamRecv::~TVxXMPPByteStreamRecv()
{
    // Unregistered first, so that no new host list starts more threads while the old ones are
    // being ended.
    FSession.Call([&](TJabberSessionLink& s) {
        s.UnRegisterCallback(FEHByteStream);
        FEHByteStream = -1;
    });
    std::vector<std::shared_ptr<TVxXMPPBSChannelClient>> threads;
    {
        std::lock_guard lock(FLock);
        // Set under the lock that StreamHostList holds while it starts threads: either its threads
        // are in the copied list, or it sees the flag and starts none.
        FClosing = true;
        threads = FChannelList;
    }
    // All threads are told to stop before the first wait, so they wind down together. The waits
    // run without FLock, because each thread still has to take it in Report before it can finish.
    for (const auto& thread : threads) {
        thread->CloseConnection();
        thread->Terminate();
    }
    for (const auto& thread : threads)
        thread->WaitFor();
}

void TVxXMPPByteStreamRecv::SetState(TVxXMPPByteStreamState state)
{
    {
        std::lock_guard lock(FLock);
        FState = state;
    }
    FStateChanged.notify_all();
}

void TVxXMPPByteStreamRecv::Wake() { FStateChanged.notify_all(); }

TVxXMPPByteStreamState TVxXMPPByteStreamRecv::WaitWhileConnecting(std::chrono::milliseconds limit)
{
    std::unique_lock lock(FLock);
    FStateChanged.wait_for(lock, limit, [&] { return FState != XMPPbssConnecting; });
    return FState;
}

// Takes the initiator's offer and starts one connecting thread for each usable host. The first
// list that fits sender and stream id is the one used, as the callback is removed right after the
// match.
void TVxXMPPByteStreamRecv::StreamHostList(TXMLTag* tag)
{
    if (!tag)
        return;
    // Only the initiator's list for this stream counts; anything else is ignored.
    if (tag->AttributeView(u"from") != FJID)
        return;
    TXMLTag* query = tag->GetFirstTag(u"query");
    if (!query || query->AttributeView(u"sid") != FStreamID)
        return;
    FSession.Call([&](TJabberSessionLink& s) {
        s.UnRegisterCallback(FEHByteStream);
        FEHByteStream = -1;
    });
    if (FState == XMPPbssDisconnected)
        return;
    // Report needs this id so that the initiator can match the answer to its request.
    FStreamHostPacketID = tag->GetAttribute(u"id");
    const TXMLTagList children = query->ChildTags();
    if (children.Empty()) {
        SetState(XMPPbssDisconnected);
        return;
    }
    std::vector<TOfferedStreamHost> hosts;
    for (const TXMLTag* child : children) {
        // Bounds the number of threads a peer can make this end start. Entries that are not stream
        // hosts or cannot be read do not count towards the limit.
        if (hosts.size() >= kMaxOfferedStreamHosts)
            break;
        if (!WideSameText(child->Name(), u"streamhost"))
            continue;
        TOfferedStreamHost host;
        if (ReadOfferedStreamHost(WideToUtf8(child->GetAttribute(u"jid")), WideToUtf8(child->GetAttribute(u"host")),
                                  WideToUtf8(child->GetAttribute(u"port")),
                                  WideToUtf8(child->GetAttribute(u"priority")), host))
            hosts.push_back(std::move(host));
    }
    // Held until every thread has been started. A host that fails at once waits in Report for the
    // lock, so the counter cannot fall to 0 while others are still to come.
    std::lock_guard lock(FLock);
    if (FClosing)
        return;
    FChannel = nullptr;
    FState = XMPPbssConnecting;
    for (TOfferedStreamHost& host : hosts) {
        auto thread = Thread::Create<TVxXMPPBSChannelClient>(*this, std::move(host));
        FChannelList.push_back(thread);
        ++FChannelCount;
        thread->Start();
    }
}

// Called by each channel thread as it ends. With three hosts the counter starts at 3: the first
// fails and leaves 2, the second connects and is chosen, the third is closed and leaves 0. As a
// channel is set by then, no error is sent. Had all three failed, the last report would send it.
void TVxXMPPByteStreamRecv::Report(TVxXMPPBSChannelClient* channel, bool connected)
{
    std::unique_ptr<TXMLTag> answer;
    // Once one host carries the stream, the others' connections (made or
    // still being made) end: a peer's host list holds no more open sockets
    // than the one in use.
    std::vector<std::shared_ptr<TVxXMPPBSChannelClient>> losers;
    {
        std::lock_guard lock(FLock);
        --FChannelCount;
        if (FClosing)
            return;
        // Two hosts can connect at almost the same time. The one that takes the lock second gives
        // up its own connection.
        if (connected && FChannel) {
            for (const auto& other : FChannelList)
                if (other.get() == channel)
                    losers.push_back(other);
        } else if (connected && !FChannel) {
            for (const auto& other : FChannelList)
                if (other.get() != channel)
                    losers.push_back(other);
            // A plain pointer is enough, because FChannelList keeps every channel until this
            // object is destroyed.
            FChannel = channel;
            FState = XMPPbssConnected;
            answer = std::make_unique<TXMLTag>(u"iq");
            answer->setAttribute(u"type", u"result");
            answer->setAttribute(u"id", FStreamHostPacketID);
            answer->setAttribute(u"to", FJID);
            TXMLTag* query = answer->AddTagNS(u"query", kNsByteStreams);
            query->setAttribute(u"sid", FStreamID);
            query->AddTag(u"streamhost-used")->setAttribute(u"jid", Utf8ToWide(channel->Host().JID));
        } else if (FChannelCount == 0 && !FChannel) {
            // The last host has failed and none was chosen, so the initiator is told instead of
            // being left to its timeout.
            FState = XMPPbssDisconnected;
            answer = std::make_unique<TXMLTag>(u"iq");
            answer->setAttribute(u"type", u"error");
            answer->setAttribute(u"id", FStreamHostPacketID);
            answer->setAttribute(u"to", FJID);
            TXMLTag* error = answer->AddTag(u"error");
            error->setAttribute(u"code", u"406");
            error->setAttribute(u"type", u"cancel");
            error->AddTagNS(u"item-not-found", kNsStanzas);
        }
    }
    FStateChanged.notify_all();
    // Done after the lock is released, as is sending the answer, so that neither holds up other
    // threads using the stream.
    for (const auto& loser : losers) {
        loser->CloseConnection();
        loser->Terminate();
    }
    if (answer)
        FSession.SendElement(std::move(answer));
}

// Gives the chosen host's connection or ends the stream and throws. The reference stays valid
// after a disconnect, which closes the connection but leaves the object with its channel.
TStreamConnection& TVxXMPPByteStreamRecv::Channel()
{
    TStreamConnection* connection = nullptr;
    {
        std::lock_guard lock(FLock);
        if (FChannel)
            connection = FChannel->Connection();
    }
    if (!connection || connection->Closed()) {
        SetState(XMPPbssDisconnected);
        RaiseNotConnected();
    }
    return *connection;
}

// Reads exactly size bytes or ends the stream and rethrows. The read runs without FLock, so
// Disconnect can close the connection meanwhile.
void TVxXMPPByteStreamRecv::Recv(char* buffer, std::size_t size)
{
    TStreamConnection& connection = Channel();
    try {
        connection.ReadExact(buffer, size, kReadTimeout);
    } catch (...) {
        SetState(XMPPbssDisconnected);
        throw;
    }
}

void TVxXMPPByteStreamRecv::Send(const char* data, std::size_t size)
{
    TStreamConnection& connection = Channel();
    try {
        connection.WriteAll(data, size);
    } catch (...) {
        SetState(XMPPbssDisconnected);
        throw;
    }
}

// As on the sending end, true without a connection lets the caller go on to Recv, which raises the
// error.
bool TVxXMPPByteStreamRecv::WaitReadable(std::chrono::milliseconds limit)
{
    TStreamConnection* connection = nullptr;
    {
        std::lock_guard lock(FLock);
        if (FChannel && FState == XMPPbssConnected)
            connection = FChannel->Connection();
    }
    return !connection || connection->WaitReadable(limit);
}

// Closes the chosen channel alone; threads still trying other hosts are ended by Report or the
// destructor.
void TVxXMPPByteStreamRecv::Disconnect() noexcept
{
    {
        std::lock_guard lock(FLock);
        if (FChannel)
            FChannel->CloseConnection();
    }
    SetState(XMPPbssDisconnected);
}

} // namespace vx
