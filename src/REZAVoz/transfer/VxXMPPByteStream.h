// The two ends of a SOCKS5 bytestream. The sending end (initiator) offers the
// stream-host list and takes the target's connection from the local stream
// host or connects through a proxy; the receiving end (target) tries every
// offered host at once and keeps the first that connects. Connect/Create run
// on the user's worker thread, answers and listeners on the main thread,
// proxy and host connections on threads of their own; data moves on the
// user's worker thread only.
#pragma once

#include "REZAVoz/transfer/PeerInput.h"
#include "REZAVoz/transfer/StreamConnection.h"
#include "REZAVoz/transfer/StreamHostCatch.h"
#include "REZAVoz/transfer/TransferSession.h"
#include "REZAVoz/transfer/VxXMPPTcpServer.h"
#include "VxCommon/VxComObj.h"
#include "VxCommon/VxThread.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace vx {

enum TVxXMPPByteStreamState : std::int32_t {
    XMPPbssUnknown = 0, XMPPbssConnecting = 1, XMPPbssConnected = 2, XMPPbssDisconnecting = 3,
    XMPPbssDisconnected = 4
};
enum TVxXMPPByteStreamMode : std::int32_t { XMPPbsmTCP = 0, XMPPbsmUDP = 1 };

// Result of a call without its needed argument ("invalid offset" in the program's table).
inline constexpr HRESULT XMPP_E_INVALID_ARGUMENT = MakeHResult(0x8004A1B9);

struct IVxXMPPByteStreamSend : IDispatch {
    static constexpr GUID iid = "{7A0C8C1B-AD99-48F2-8CC5-267EEBBC999D}"_guid;
    virtual HRESULT Connect() = 0;
    virtual HRESULT Disconnect() = 0;
    // DataAddr and BuffAddr carry the address of the caller's buffer.
    virtual HRESULT Send(std::int64_t DataAddr, std::int32_t cbDataSize, std::int32_t* pcbSent) = 0;
    virtual HRESULT Recv(std::int64_t BuffAddr, std::int32_t cbBuffSize, std::int32_t* pcbReceived) = 0;
    virtual HRESULT Get_TargetJID(WideString* result) = 0;
    virtual HRESULT Set_TargetJID(const WideString& value) = 0;
    virtual HRESULT Get_State(TVxXMPPByteStreamState* result) = 0;
    virtual HRESULT Get_Mode(TVxXMPPByteStreamMode* result) = 0;
    virtual HRESULT Set_Mode(TVxXMPPByteStreamMode value) = 0;
    virtual HRESULT Get_Proxy(WideString* result) = 0;
    virtual HRESULT Set_Proxy(const WideString& value) = 0;
};

// The SOCKS5 address of a stream: SHA-1 of sid + initiator + target, in hex.
std::string StreamHash(const WideString& sid, const WideString& initiator, const WideString& target);

class TVxXMPPByteStreamSend : public VxImplements<TVxDispatchObject, IVxXMPPByteStreamSend>,
                              private TStreamHostWaiter {
public:
    // On the library's session, or a given one (tests).
    TVxXMPPByteStreamSend();
    explicit TVxXMPPByteStreamSend(TTransferSession session);
    ~TVxXMPPByteStreamSend() override;

    HRESULT Connect() override;
    HRESULT Disconnect() override;
    HRESULT Send(std::int64_t DataAddr, std::int32_t cbDataSize, std::int32_t* pcbSent) override;
    HRESULT Recv(std::int64_t BuffAddr, std::int32_t cbBuffSize, std::int32_t* pcbReceived) override;
    HRESULT Get_TargetJID(WideString* result) override;
    HRESULT Set_TargetJID(const WideString& value) override;
    HRESULT Get_State(TVxXMPPByteStreamState* result) override;
    HRESULT Get_Mode(TVxXMPPByteStreamMode* result) override;
    HRESULT Set_Mode(TVxXMPPByteStreamMode value) override;
    HRESULT Get_Proxy(WideString* result) override;
    HRESULT Set_Proxy(const WideString& value) override;

    // Raising forms for the owner's worker thread. A lost connection raises
    // and leaves the state 4.
    void DoConnect();
    void SendBytes(const char* data, std::size_t size);
    void RecvBytes(char* buffer, std::size_t size);
    void DoDisconnect() noexcept;
    // Waits at most `limit` for a byte to read, so a reader can wait longer
    // than a read's own limit: false when none came; true when one can be
    // read or the connection is gone (the next read raises then).
    bool WaitReadable(std::chrono::milliseconds limit);
    TVxXMPPByteStreamState State() const noexcept { return FState; }
    // Waits while the state is 1 (connecting), at most `limit`; the state then.
    TVxXMPPByteStreamState WaitWhileConnecting(std::chrono::milliseconds limit);
    // Ends a wait of WaitWhileConnecting at once.
    void Wake();
    const std::string& HashCode() const noexcept { return FHashCode; }
    WideString SessionID() const;
    void SetSessionID(const WideString& sid);
    WideString TargetJID() const;
    void SetTargetJID(const WideString& jid);

private:
    class ProxyThread;
    const std::string& WaitingHash() const override { return FHashCode; }
    void TakeConnection(std::unique_ptr<TStreamConnection> connection) override;
    void SetState(TVxXMPPByteStreamState state);
    void StreamHostAnswer(const std::string& event, TXMLTag* tag);
    void ActivateProxy(const TStreamHost& proxy); // on the proxy thread

    TTransferSession FSession;
    mutable std::mutex FLock;
    std::condition_variable FStateChanged;
    std::atomic<TVxXMPPByteStreamState> FState{XMPPbssUnknown};
    WideString FStreamID;
    WideString FTargetJID;
    WideString FProxy;
    TVxXMPPByteStreamMode FMode = XMPPbsmTCP;
    std::string FHashCode;
    std::vector<TStreamHost> FStreamHosts; // the list as offered
    int FActiveStreamHost = -1;            // index into it
    std::unique_ptr<TStreamConnection> FConnection;
    bool FHandedOver = false; // the local stream host gave a connection
    std::shared_ptr<Cancellation> FProxyCancel = std::make_shared<Cancellation>();
    std::shared_ptr<ProxyThread> FProxyThread;
};

class TVxXMPPByteStreamRecv;

// One connecting thread of a receiving stream: waits its delay, then connects
// through its stream host and reports.
class TVxXMPPBSChannelClient : public TVxThread {
public:
    TVxXMPPBSChannelClient(TVxXMPPByteStreamRecv& owner, TOfferedStreamHost host);
    const TOfferedStreamHost& Host() const noexcept { return FHost; }
    TStreamConnection* Connection() const;
    // Ends the attempt or the connection; any thread.
    void CloseConnection() noexcept;

protected:
    void Execute() override;
    void TerminatedSet() override;

private:
    TVxXMPPByteStreamRecv& FByteStreamObj;
    TOfferedStreamHost FHost;
    std::shared_ptr<Cancellation> FCancel = std::make_shared<Cancellation>();
    mutable std::mutex FLock;
    std::unique_ptr<TStreamConnection> FConnection;
};

class TVxXMPPByteStreamRecv {
public:
    static constexpr std::chrono::milliseconds kReadTimeout{10000};
    static constexpr std::chrono::milliseconds kConnectTimeout{15000};

    // Listens for the initiator's stream-host list of this sid. Any thread
    // but the main thread's listeners are registered on the main thread.
    TVxXMPPByteStreamRecv(TTransferSession session, const WideString& initiator, const WideString& sid);
    ~TVxXMPPByteStreamRecv();
    TVxXMPPByteStreamRecv(const TVxXMPPByteStreamRecv&) = delete;
    TVxXMPPByteStreamRecv& operator=(const TVxXMPPByteStreamRecv&) = delete;

    // On the chosen channel; raise (state 4) without one or when it fails.
    void Recv(char* buffer, std::size_t size);
    void Send(const char* data, std::size_t size);
    // As the sending end's WaitReadable.
    bool WaitReadable(std::chrono::milliseconds limit);
    void Disconnect() noexcept;
    TVxXMPPByteStreamState State() const noexcept { return FState; }
    // Waits while the state is 1, at most `limit`; the state then.
    TVxXMPPByteStreamState WaitWhileConnecting(std::chrono::milliseconds limit);
    void Wake();
    const std::string& HashCode() const noexcept { return FHashCode; }

private:
    friend class TVxXMPPBSChannelClient;
    void StreamHostList(TXMLTag* tag);
    void Report(TVxXMPPBSChannelClient* channel, bool connected);
    void SetState(TVxXMPPByteStreamState state);
    TStreamConnection& Channel();

    TTransferSession FSession;
    WideString FJID;
    WideString FStreamID;
    std::string FHashCode;
    int FEHByteStream = -1;
    std::mutex FLock;
    std::condition_variable FStateChanged;
    std::atomic<TVxXMPPByteStreamState> FState{XMPPbssConnecting};
    WideString FStreamHostPacketID;
    std::vector<std::shared_ptr<TVxXMPPBSChannelClient>> FChannelList;
    TVxXMPPBSChannelClient* FChannel = nullptr;
    int FChannelCount = 0;
    bool FClosing = false;
};

} // namespace vx
