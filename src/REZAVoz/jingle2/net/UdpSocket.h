// The UDP socket of a Jingle session: one IPv4 datagram socket, bound to a set
// port or to a free one found by a walk, with the source of the last datagram
// remembered for replies. Opened on the session's worker thread; sends may
// come from the main thread while one thread receives.
#pragma once

#include "VxCommon/VxComObj.h"

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vx {

struct IDrtpSocket : IUnknown {
    static constexpr GUID iid = "{5B1F0C3A-8E2D-4F47-9A61-3C0D7E2B9F14}"_guid;
    virtual bool GetActive() = 0;
    virtual std::string GetLastRecvAddr() = 0;
    virtual std::int32_t GetLastRecvPort() = 0;
    virtual std::string GetLocalIP() = 0;
    virtual std::int32_t GetLocalPort() = 0;
    // The descriptor, -1 while closed.
    virtual int GetHandle() = 0;
    virtual std::int32_t GetTimeout() = 0;
    // Bytes received, -1 on an error or time-out, 0 while closed.
    virtual std::int32_t RecvBuffer(void* buffer, std::int32_t size) = 0;
    // To the source of the last receive; -1 while closed or before any receive.
    virtual std::int32_t ReplyBuffer(const void* buffer, std::int32_t size) = 0;
    // One datagram to the address text and port; bytes sent or -1.
    virtual std::int32_t SendBuffer(const void* buffer, std::int32_t size, std::int32_t port,
                                    const std::string& address) = 0;
    // Opens or closes; opening raises EOSError when the socket cannot be bound.
    virtual void SetActive(bool value) = 0;
    virtual void SetLocalIP(const std::string& value) = 0;
    virtual void SetLocalPort(std::int32_t value) = 0;
    virtual void SetTimeout(std::int32_t value) = 0;
    // Readable within the time and no error condition on it.
    virtual bool WaitForData(std::int32_t milliseconds) = 0;
    // Hands the descriptor over (to UDT): returns it and forgets it, so this
    // object never uses or closes it again. -1 while closed.
    virtual int ReleaseHandle() = 0;
};

class TDRtpUdpSocket : public VxImplementsUnknown<TVxInterfacedObject, IDrtpSocket> {
public:
    static constexpr std::int32_t kFirstFreePort = 10000;
    static constexpr std::int32_t kLastFreePort = 20000;

    TDRtpUdpSocket() = default;

    bool GetActive() override { return FActive; }
    std::string GetLastRecvAddr() override;
    std::int32_t GetLastRecvPort() override;
    std::string GetLocalIP() override { return FLocalIP; }
    std::int32_t GetLocalPort() override { return FLocalPort; }
    int GetHandle() override { return FSocket; }
    std::int32_t GetTimeout() override { return FTimeOut; }
    std::int32_t RecvBuffer(void* buffer, std::int32_t size) override;
    std::int32_t ReplyBuffer(const void* buffer, std::int32_t size) override;
    std::int32_t SendBuffer(const void* buffer, std::int32_t size, std::int32_t port,
                            const std::string& address) override;
    void SetActive(bool value) override;
    void SetLocalIP(const std::string& value) override { FLocalIP = value; }
    void SetLocalPort(std::int32_t value) override { FLocalPort = value; }
    void SetTimeout(std::int32_t value) override;
    bool WaitForData(std::int32_t milliseconds) override;
    int ReleaseHandle() override;

    std::int32_t BufferSize() const { return FBufferSize; }
    void SetBufferSize(std::int32_t value);
    // The range of the free-port walk (tests narrow it).
    void SetPortRange(std::int32_t lowest, std::int32_t highest);
    // Something that lives as long as the socket (a gateway mapping of its port).
    void Attach(std::shared_ptr<void> companion) { FCompanions.push_back(std::move(companion)); }

protected:
    ~TDRtpUdpSocket() override;

private:
    void Open();
    void Close();
    void ApplyOptions();

    bool FActive = false;
    std::int32_t FBufferSize = 65536;
    sockaddr_in FLastRecvAddress{};
    std::int32_t FLastRecvAddressLen = 0;
    std::string FLocalIP;
    std::int32_t FLocalPort = 0;
    int FSocket = -1;
    std::int32_t FTimeOut = 100;
    std::int32_t FLowestPort = kFirstFreePort;
    std::int32_t FHighestPort = kLastFreePort;
    std::vector<std::shared_ptr<void>> FCompanions;
};

// Binds the socket to the first free port of a walk that starts at
// lowest + a*b + c (a in 0..4, b in 0..99, c in 0..9, drawn afresh; taken
// modulo the range's width when the range is narrower) and goes up to highest;
// the port, or -1 when none was free.
std::int32_t BindFreePort(int socket, const std::string& localAddress, std::int32_t lowest, std::int32_t highest);

} // namespace vx
