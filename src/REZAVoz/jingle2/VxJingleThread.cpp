#include "REZAVoz/jingle2/VxJingleThread.h"

#include "REZAVoz/jingle2/VxJingleSession.h"
#include "VxCommon/VxDebug.h"
#include "platform/com/Errors.h"

#include <udt/udt.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace vx {

const char* const C_SPEEDSTRING[6] = {"Unkown", "Very slow", "Slow", "Normal", "Fast", "Very fast"};

TVxJingleNetSpeedType SpeedTypeOfRtt(double rttMs)
{
    if (rttMs <= 20)
        return XMPPJntVeryFast;
    if (rttMs <= 100)
        return XMPPJntFast;
    if (rttMs <= 300)
        return XMPPJntNormal;
    if (rttMs <= 1000)
        return XMPPJntSlow;
    return XMPPJntVerySlow;
}

std::array<std::uint8_t, TVxJingleCerPacket::kSize> TVxJingleCerPacket::Build() const
{
    std::array<std::uint8_t, kSize> out{};
    out[0] = 1;
    for (std::size_t i = 0; i < 32 && i < ID.size(); ++i)
        out[1 + i] = static_cast<std::uint8_t>(ID[i]);
    // An IPv4 socket address record: family little-endian, port and address
    // in network order, eight bytes of nothing.
    out[36] = AF_INET & 0xFF;
    out[37] = 0;
    out[38] = static_cast<std::uint8_t>(port >> 8);
    out[39] = static_cast<std::uint8_t>(port & 0xFF);
    in_addr a{};
    if (inet_pton(AF_INET, ip.c_str(), &a) == 1)
        std::memcpy(&out[40], &a.s_addr, 4);
    return out;
}

std::optional<TVxJingleCerPacket> TVxJingleCerPacket::Parse(std::span<const std::uint8_t> d)
{
    if (d.size() != kSize || d[0] != 1)
        return std::nullopt;
    TVxJingleCerPacket p;
    p.ID.assign(reinterpret_cast<const char*>(&d[1]), 32);
    p.port = static_cast<std::uint16_t>((d[38] << 8) | d[39]);
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    std::memcpy(&a.s_addr, &d[40], 4);
    inet_ntop(AF_INET, &a, text, sizeof text);
    p.ip = text;
    return p;
}

namespace {

// The workers that may still call UDT: from the start of their Execute to
// the close of their socket at its end.
std::mutex gWorkersLock;
std::condition_variable gWorkersGone;
int gWorkersInUDT = 0;

class WorkerInUDT {
public:
    WorkerInUDT()
    {
        std::lock_guard lock(gWorkersLock);
        ++gWorkersInUDT;
    }
    ~WorkerInUDT()
    {
        {
            std::lock_guard lock(gWorkersLock);
            --gWorkersInUDT;
        }
        gWorkersGone.notify_all();
    }
    WorkerInUDT(const WorkerInUDT&) = delete;
    WorkerInUDT& operator=(const WorkerInUDT&) = delete;
};

// How long the module's end waits for the workers still inside UDT: an ended
// session's worker leaves within a send or receive slice.
constexpr auto kWorkersBound = std::chrono::seconds(5);

// UDT's threads and tables, started at the first connection and freed when
// this module goes, once no worker is inside UDT any more: the program's end
// terminates the workers but does not wait for them, and one inside a send
// or receive slice would use freed state.
class UDTLife {
public:
    void Start()
    {
        std::call_once(once_, [this] {
            UDT::startup();
            started_ = true;
        });
    }
    ~UDTLife()
    {
        if (!started_)
            return;
        std::unique_lock lock(gWorkersLock);
        if (gWorkersGone.wait_for(lock, kWorkersBound, [] { return gWorkersInUDT == 0; }))
            UDT::cleanup();
        // Else a worker is still inside: its state is left to the process's end.
    }

private:
    std::once_flag once_;
    bool started_ = false;
};

UDTLife udtLife;

void StartUDT() { udtLife.Start(); }

std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

TVxJingleThread::TVxJingleThread(TVxJingleSession& session) : FJingleSession(&session)
{
    session.AddRef();
}

TVxJingleThread::~TVxJingleThread() { CloseUDT(); }

void TVxJingleThread::SetNetSpeedType(TVxJingleNetSpeedType value)
{
    if (FNetSpeedType.exchange(value) == value)
        return;
    DebugMsg(kDebugNormal, "network speed has turn on {%s} way!", C_SPEEDSTRING[value >= 0 && value <= 5 ? value : 0]);
    AdjustNetWork(value);
}

void TVxJingleThread::AdjustNetWork(TVxJingleNetSpeedType value)
{
    if (value < XMPPJntVerySlow || value > XMPPJntVeryFast)
        RaiseHResult(E_FAIL);
}

void TVxJingleThread::Run() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

void TVxJingleThread::Connected() { FJingleSession->SetState(XMPPJssEstablished); }

std::int32_t TVxJingleThread::UDTSend(const void* buffer, std::int32_t size)
{
    // UDT waits at most a slice per call (kSendSliceMs): a peer that reads
    // nothing holds a send only until the session ends or the send's own
    // limit (FOPTSendTimeout, none when negative) has passed.
    const char* p = static_cast<const char*>(buffer);
    const std::int64_t start = NowMs();
    for (;;) {
        const int n =
            FOPTSockType == 2 ? UDT::sendmsg(FUDTSocket, p, size, -1, true) : UDT::send(FUDTSocket, p, size, 0);
        if (n > 0 || (n == 0 && size == 0))
            return n;
        if (n < 0 && UDT::getlasterror_code() != UDT::ERRORINFO::ETIMEOUT)
            throw UDTSocketException(UDT::getlasterror_desc());
        if (Terminated())
            throw UDTSocketException("the session ended");
        if (FOPTSendTimeout >= 0 && NowMs() - start >= FOPTSendTimeout)
            throw UDTSocketException("the peer takes nothing");
    }
}

std::int32_t TVxJingleThread::UDTRecv(void* buffer, std::int32_t size)
{
    // UDT waits a slice per call too: a receive blocked inside UDT holds the
    // socket's receive lock, which closing an ended session needs (to drop
    // its lingering), so it must let go now and then until data comes or the
    // session ends.
    char* p = static_cast<char*>(buffer);
    for (;;) {
        const int n = FOPTSockType == 2 ? UDT::recvmsg(FUDTSocket, p, size) : UDT::recv(FUDTSocket, p, size, 0);
        if (n >= 0)
            return n;
        if (UDT::getlasterror_code() != UDT::ERRORINFO::ETIMEOUT)
            throw UDTSocketException(UDT::getlasterror_desc());
        if (Terminated())
            throw UDTSocketException("the session ended");
    }
}

bool TVxJingleThread::UDTWaitForData(std::int32_t milliseconds)
{
    if (FUDTPoll < 0)
        return false;
    std::set<UDTSOCKET> readable;
    const int n = UDT::epoll_wait(FUDTPoll, &readable, nullptr, milliseconds);
    if (n > 0 && !readable.empty())
        return true;
    // A broken connection reports no data here; the state tells it.
    const UDTSTATUS s = UDT::getsockstate(FUDTSocket);
    if (s == BROKEN || s == CLOSED || s == NONEXIST)
        throw UDTSocketException("connection lost");
    return false;
}

bool TVxJingleThread::WaitForData(std::int32_t milliseconds)
{
    ComPtr<IDrtpSocket> socket = FJingleSession->Socket();
    return socket && !FCheckOver && socket->WaitForData(milliseconds);
}

void TVxJingleThread::TestNetwork()
{
    DebugMsg("start network test!");
    const std::int64_t start = NowMs();
    std::vector<char> buffer(10240, 0x5A);
    auto sendAll = [&] {
        std::int32_t done = 0;
        while (done < 10240)
            done += UDTSend(buffer.data() + done, 10240 - done);
    };
    auto recvAll = [&] {
        std::int32_t done = 0;
        while (done < 10240) {
            const std::int32_t n = UDTRecv(buffer.data() + done, 10240 - done);
            if (FOPTSockType == 2)
                break; // one message is the whole block
            done += n;
        }
    };
    if (FJingleSession->IsInitiator()) {
        sendAll();
        recvAll();
    } else {
        recvAll();
        sendAll();
    }
    DebugMsg(kDebugNormal, "network test over, used time: %d ms!", static_cast<int>(NowMs() - start));
    CheckNetWork();
}

void TVxJingleThread::CheckNetWork()
{
    UDT::TRACEINFO perf{};
    if (UDT::perfmon(FUDTSocket, &perf, true) == UDT::ERROR)
        return;
    DebugMsg(kDebugNormal,
             "reply from host bandwidth=%0.2f Mb/s sndspeed=%0.2f Mb/s rcvspeed=%0.2f Mb/s rtt=%0.2f ms",
             perf.mbpsBandwidth, perf.mbpsSendRate, perf.mbpsRecvRate, perf.msRTT);
    SetNetSpeedType(SpeedTypeOfRtt(perf.msRTT));
}

void TVxJingleThread::Execute()
{
    const WorkerInUDT inUDT;
    try {
        BeforeExectue();
        FUDTSocket = 0;
        FJingleSession->SendTransport();
        for (const auto& c : FJingleSession->UncheckedRemoteCandidates())
            FJingleSession->CheckCandidate(c.id, c.ip, c.port);
        FCheckOver = false;
        DebugMsg("=================start candidate check!================");
        CheckLoop();
        FCheckOver = true;
        FJingleSession->EndCheck();
        DebugMsg("=================candidate check over================");
        if (FJingleSession->HasSuccCandidate() && !Terminated() && InitUDTSocket()) {
            Connected();
            while (!Terminated()) {
                try {
                    Run();
                } catch (const std::exception& e) {
                    DebugMsg(kDebugNormal, "run error: %s", e.what());
                    break;
                }
            }
        }
    } catch (const std::exception& e) {
        DebugMsg(kDebugNormal, "jingle thread error: %s", e.what());
    }
    FCheckOver = true;
    FJingleSession->EndCheck();
    if (FUDTSocket)
        DebugMsg("thread terminate and close socket");
    CloseUDT();
    try {
        AfterExectue();
    } catch (...) {
    }
}

void TVxJingleThread::BodyEnded()
{
    // The session ends with its thread, and the thread's reference goes
    // back, both on the main thread; also when the session ended before the
    // thread began (a peer that accepts and hangs up at once) and Execute
    // never ran. The call owns the reference: a call the loop's end drops,
    // or no loop takes, still lets go of it.
    PostToMainThread([session = ComPtr<TVxJingleSession>::Adopt(FJingleSession)] { session->DoTerminate(); });
}

void TVxJingleThread::CheckLoop()
{
    const auto now = [this] { return CheckClock ? CheckClock() : NowMs(); };
    const std::int64_t start = now();
    std::vector<std::uint8_t> buffer(102400);
    ComPtr<IDrtpSocket> socket = FJingleSession->Socket();
    if (!socket)
        return;
    const bool initiator = FJingleSession->IsInitiator();
    while (!Terminated()) {
        const std::int64_t elapsed = now() - start;
        if (initiator && !FRelayAsked && !FJingleSession->HasSuccCandidate() && elapsed > RelayAfterMs) {
            FRelayAsked = true;
            DebugMsg("p2p connect was faild!, try to use relay candidate");
            ComPtr<TVxJingleSession> session(FJingleSession);
            PostToMainThread([session] { session->SendReplyCandidate(); });
        }
        if (FJingleSession->HasSuccCandidate())
            return;
        if (socket->WaitForData(1)) {
            const std::int32_t n = socket->RecvBuffer(buffer.data(), static_cast<std::int32_t>(buffer.size()));
            if (n > 0) {
                if (auto packet = TVxJingleCerPacket::Parse({buffer.data(), static_cast<std::size_t>(n)}))
                    HandleCheckPacket(*packet, socket->GetLastRecvAddr(),
                                      static_cast<std::uint16_t>(socket->GetLastRecvPort()));
            }
        }
        if (!FJingleSession->HasSuccCandidate() && now() - start > GiveUpAfterMs)
            return; // the end terminates the session
    }
}

void TVxJingleThread::HandleCheckPacket(const TVxJingleCerPacket& packet, const std::string& fromIp,
                                        std::uint16_t fromPort)
{
    const WideString id = Utf8ToWide(packet.ID);
    TVxJingleSession::CandidateAddr passed;
    if (FJingleSession->RemoteCandidatePassed(id, &passed)) {
        FJingleSession->SetLastCheckSource(fromIp, fromPort);
        if (passed.type == u"srflx" && !FJingleSession->HasLocalCandidateAt(packet.ip, packet.port)) {
            DebugMsg(kDebugNormal, "Found a new prflx candidate %s %d", packet.ip.c_str(), packet.port);
            FJingleSession->SendNewCandidate(packet.ip, packet.port, u"prflx");
        }
    }
    if (FJingleSession->HasLocalCandidate(id)) {
        FJingleSession->SetLastCheckSource(fromIp, fromPort);
        if (!FJingleSession->HasSuccCandidate()) {
            TVxJingleCerPacket reply;
            reply.ID = packet.ID;
            reply.ip = fromIp;
            reply.port = fromPort;
            const auto bytes = reply.Build();
            if (ComPtr<IDrtpSocket> socket = FJingleSession->Socket())
                socket->SendBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()), fromPort, fromIp);
            DebugMsg(kDebugNormal, "reply cer packet candidate %s %d", fromIp.c_str(), fromPort);
        }
    }
}

bool TVxJingleThread::InitUDTSocket()
{
    StartUDT();
    DebugMsg("UDT: Init udt socket");
    FUDTSocket = UDT::socket(AF_INET, FOPTSockType == 2 ? SOCK_DGRAM : SOCK_STREAM, 0);
    if (FUDTSocket == UDT::INVALID_SOCK) {
        FUDTSocket = 0;
        return false;
    }
    const int sendTimeout = kSendSliceMs;
    const int mss = FOPTMaxPacketSize;
    const int window = FOPTMaxWinSize;
    const int sendBuffer = FOPTSendBufferSize;
    const int recvBuffer = FOPTRecvBufferSize;
    const bool rendezvous = FOPTRendezvous;
    const linger lingering{FOPTLiner ? 1 : 0, FOPTLiner ? 180 : 0};
    UDT::setsockopt(FUDTSocket, 0, UDT_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    UDT::setsockopt(FUDTSocket, 0, UDT_RCVTIMEO, &sendTimeout, sizeof sendTimeout);
    UDT::setsockopt(FUDTSocket, 0, UDT_MSS, &mss, sizeof mss);
    UDT::setsockopt(FUDTSocket, 0, UDT_FC, &window, sizeof window);
    UDT::setsockopt(FUDTSocket, 0, UDT_SNDBUF, &sendBuffer, sizeof sendBuffer);
    UDT::setsockopt(FUDTSocket, 0, UDT_RCVBUF, &recvBuffer, sizeof recvBuffer);
    UDT::setsockopt(FUDTSocket, 0, UDP_SNDBUF, &sendBuffer, sizeof sendBuffer);
    UDT::setsockopt(FUDTSocket, 0, UDP_RCVBUF, &recvBuffer, sizeof recvBuffer);
    UDT::setsockopt(FUDTSocket, 0, UDT_RENDEZVOUS, &rendezvous, sizeof rendezvous);
    UDT::setsockopt(FUDTSocket, 0, UDT_LINGER, &lingering, sizeof lingering);

    ComPtr<IDrtpSocket> socket = FJingleSession->Socket();
    const int handle = socket ? socket->ReleaseHandle() : -1;
    if (handle < 0 || UDT::bind2(FUDTSocket, handle) == UDT::ERROR) {
        if (handle >= 0)
            ::close(handle); // UDT did not take it
        DebugMsg(kDebugNormal, "UDT: bind socket faild! [%s]", UDT::getlasterror_desc());
        return false;
    }
    const auto peer = FJingleSession->LastCheckSource();
    if (!peer)
        return false;
    DebugMsg(kDebugNormal, "UDT: try to connect a udt socket, [%s  %d]", peer->first.c_str(), peer->second);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(peer->second);
    inet_pton(AF_INET, peer->first.c_str(), &address.sin_addr);
    // The connect runs without blocking so that an end of the session is seen
    // at once; sends and receives block again afterwards.
    const bool blocking = true;
    const bool polling = false;
    UDT::setsockopt(FUDTSocket, 0, UDT_RCVSYN, &polling, sizeof polling);
    for (int attempt = 1; attempt <= 3 && !Terminated(); ++attempt) {
        bool connected = false;
        if (UDT::connect(FUDTSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != UDT::ERROR) {
            const std::int64_t deadline = NowMs() + ConnectTimeoutMs;
            while (!Terminated() && NowMs() < deadline) {
                const UDTSTATUS state = UDT::getsockstate(FUDTSocket);
                if (state == CONNECTED) {
                    connected = true;
                    break;
                }
                if (state != CONNECTING && state != OPENED && state != INIT)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        if (connected) {
            UDT::setsockopt(FUDTSocket, 0, UDT_RCVSYN, &blocking, sizeof blocking);
            DebugMsg(kDebugNormal, "UDT: connect %s  %d success!", peer->first.c_str(), peer->second);
            FUDTPoll = UDT::epoll_create();
            const int events = UDT_EPOLL_IN;
            UDT::epoll_add_usock(FUDTPoll, FUDTSocket, &events);
            return true;
        }
        DebugMsg(kDebugNormal, "UDT: connect %s  %d faild!(%d)", peer->first.c_str(), peer->second, attempt);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    DebugMsg(kDebugNormal, "UDT: can not connect to %s  %d!", peer->first.c_str(), peer->second);
    return false;
}

void TVxJingleThread::CloseUDT()
{
    if (FUDTPoll >= 0) {
        UDT::epoll_release(FUDTPoll);
        FUDTPoll = -1;
    }
    if (FUDTSocket) {
        // Closed as the thread ends, and the session ends with it (terminated,
        // or its data loop failed: a send the peer took nothing of for its
        // limit): what the peer did not take is not waited for. Closing would
        // linger up to 180 s, holding the worker.
        const linger none{0, 0};
        UDT::setsockopt(FUDTSocket, 0, UDT_LINGER, &none, sizeof none);
        UDT::close(FUDTSocket);
        FUDTSocket = 0;
    }
}

} // namespace vx
