// The STUN client of the candidate gatherer: one binding request over a socket
// of its own, resent every 100 ms until an answer with the request's
// transaction identifier comes or the time-out passes. One call on one thread
// (a session's worker thread); it blocks for up to the time-out.
#pragma once

#include "REZAVoz/jingle2/net/DSMessage.h"
#include "platform/sys/FileDescriptor.h"

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace vx {

class TDStunClient {
public:
    // Creates the datagram socket; raises EOSError when the system has none to give.
    TDStunClient();

    // The MAPPED-ADDRESS of the answer, or all zero when no answer came in
    // time or it carried none. Binds the socket first (every address, port
    // FLocalPort): a failed bind raises "Bind Request faild!", and so does a
    // second call on the same client.
    TDSIPAddress BindRequest(const std::string& server, std::int32_t port);

    // After BindRequest: the port and address the socket was bound to.
    std::int32_t LocalPort() const { return FLocalPort; }
    const std::string& LocalIP() const { return FLocalIP; }
    void SetLocalPort(std::int32_t value) { FLocalPort = value; }
    std::int32_t TimeOut() const { return FTimeOut; }
    void SetTimeOut(std::int32_t milliseconds) { FTimeOut = milliseconds; }

private:
    void BindSocket();
    // Sends the request until its answer comes; true with the answer filled in.
    bool SendCommand(const TDSMessage& request, const sockaddr_in& server, TDSMessage& answer);

    sockaddr_in FBindAddr{};
    std::string FLocalIP;
    std::int32_t FLocalPort = 0;
    std::int32_t FTimeOut = 3000;
    FileDescriptor FUdpSocket;
};

} // namespace vx
