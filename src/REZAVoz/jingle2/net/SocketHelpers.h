// Address helpers, a select wrapper and the trace line of the media network
// code, shared by the UDP socket, the STUN client and the candidate gatherer.
// Any thread.
#pragma once

#include "platform/com/Errors.h"

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace vx {

// A failing system call: the system's text, with its error number.
class EOSError : public Exception {
public:
    EOSError(int code, std::string message) : Exception(std::move(message)), code_(code) {}
    int ErrorCode() const noexcept { return code_; }

private:
    int code_;
};
// Raises EOSError for errno `code`.
[[noreturn]] void RaiseLastOSError(int code);

// "0.0.0.0" for empty text; a name (first character not a digit) looked up,
// giving its first IPv4 address or empty text; a text starting with a digit
// returned unchanged when it is a dotted IPv4 address, else empty text.
std::string LookupHostAddr(const std::string& host);
// 0 for empty text; the port of a known service name, else the decimal
// number; cut to 16 bits.
std::uint16_t LookupPort(const std::string& port);
// An IPv4 socket address of the host text and the port (network order inside).
sockaddr_in GetSocketAddr(const std::string& host, std::int32_t port);
// "%d.%d.%d.%d" of the address, and its port in host order.
std::string SocketAddrText(const sockaddr_in& addr);

// Waits on one socket for what is asked; a negative time waits without limit.
// True when at least one asked condition is set; each is reported back.
bool Select(int handle, bool* readReady, bool* writeReady, std::int32_t milliseconds, bool* exceptReady);

// One trace line of the network code (the debug log, when it is there).
void NetTrace(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

} // namespace vx
