// The worker thread of a Jingle session once it is accepted: gathers and
// announces the local candidates, runs the connectivity check on the
// session's UDP socket, connects UDT (rendezvous) over that socket, measures
// the link, then runs the kind's data loop until told to stop. Its own thread;
// the members marked "any thread" are safe from others.
#pragma once

#include "platform/com/Unknown.h"
#include "platform/sys/Thread.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace vx {

class TVxJingleSession;

enum TVxJingleNetSpeedType : std::int32_t {
    XMPPJntUnkown = 0,
    XMPPJntVerySlow = 1,
    XMPPJntSlow = 2,
    XMPPJntNormal = 3,
    XMPPJntFast = 4,
    XMPPJntVeryFast = 5,
};

// Display texts of the speed classes, by value.
extern const char* const C_SPEEDSTRING[6];

// The speed class of a round-trip time in milliseconds (a boundary falls into
// the faster class).
TVxJingleNetSpeedType SpeedTypeOfRtt(double rttMs);

// A check packet: one datagram of exactly 52 bytes.
struct TVxJingleCerPacket {
    static constexpr std::size_t kSize = 52;
    std::string ID;        // 32 characters
    std::string ip;        // dotted IPv4
    std::uint16_t port = 0;

    // The datagram, written field by field.
    std::array<std::uint8_t, kSize> Build() const;
    // A check packet when the datagram is one (size 52, version 1, an IPv4
    // family), else none.
    static std::optional<TVxJingleCerPacket> Parse(std::span<const std::uint8_t> datagram);
};

// A UDT send or receive that failed; the message is the library's error text.
class UDTSocketException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TVxJingleThread : public Thread {
public:
    // Takes a reference on the session; it goes back on the main thread when
    // the thread ends, whether or not Execute ran. Create with
    // Thread::Create, then Start.
    explicit TVxJingleThread(TVxJingleSession& session);
    ~TVxJingleThread() override;

    TVxJingleSession& Session() const { return *FJingleSession; }
    // Any thread.
    bool CheckOver() const { return FCheckOver; }
    TVxJingleNetSpeedType NetSpeedType() const { return FNetSpeedType; }
    // Stores a new class, logs it and calls AdjustNetWork.
    void SetNetSpeedType(TVxJingleNetSpeedType value);

    // The data loops' UDT calls, on the connected socket: one message in
    // message mode, bytes of the stream in stream mode. Raise UDTSocketException.
    std::int32_t UDTSend(const void* buffer, std::int32_t size);
    std::int32_t UDTRecv(void* buffer, std::int32_t size);
    // Whether UDT data can be read within the time.
    bool UDTWaitForData(std::int32_t milliseconds);
    // Whether the session's UDP socket has a datagram waiting (check phase).
    bool WaitForData(std::int32_t milliseconds);

    // The first measurement: an exchange of 10240 bytes each way, then CheckNetWork.
    void TestNetwork();
    // Reads and clears UDT's counters and sets the speed class from the round-trip time.
    void CheckNetWork();

    // The limits of the check (tests shorten them).
    std::int32_t RelayAfterMs = 15000;
    std::int32_t GiveUpAfterMs = 30000;
    // The check's clock in milliseconds (tests give their own); empty: the
    // steady clock. Read on this thread.
    std::function<std::int64_t()> CheckClock;
    // How long one UDT connection attempt may take.
    std::int32_t ConnectTimeoutMs = 10000;
    // Replaces the kind's limit of a send without progress (before Start).
    void SetSendTimeout(std::int32_t ms) { FOPTSendTimeout = ms; }

protected:
    void Execute() override;
    void BodyEnded() override;
    // Accepts the classes 1 to 5; any other raises E_FAIL.
    virtual void AdjustNetWork(TVxJingleNetSpeedType value);
    virtual void BeforeExectue() {}
    virtual void AfterExectue() {}
    // The channel stands: the session becomes Established.
    virtual void Connected();
    // One round of the data loop; the base only waits a little.
    void Run() override;

    // How long UDT waits in one send or receive call; UDTSend calls again
    // until its data went, the session ended or FOPTSendTimeout passed, and
    // UDTRecv until data came or the session ended.
    static constexpr int kSendSliceMs = 200;
    // UDT options, set by the kind after construction.
    std::int32_t FOPTSockType = 2; // 2 messages, 1 stream
    std::int32_t FOPTSendTimeout = -1; // a send's limit without progress, ms; none when negative
    std::int32_t FOPTMaxPacketSize = 536;
    std::int32_t FOPTMaxWinSize = 1500;
    std::int32_t FOPTSendBufferSize = 30720;
    std::int32_t FOPTRecvBufferSize = 30720;
    bool FOPTRendezvous = true;
    bool FOPTLiner = false;

private:
    void CheckLoop();
    void HandleCheckPacket(const TVxJingleCerPacket& packet, const std::string& fromIp, std::uint16_t fromPort);
    bool InitUDTSocket();
    void CloseUDT();

    // The session; the reference is released on the main thread at the end.
    TVxJingleSession* FJingleSession;
    std::atomic<bool> FCheckOver{false};
    std::atomic<TVxJingleNetSpeedType> FNetSpeedType{XMPPJntUnkown};
    std::atomic<int> FUDTSocket{0}; // read by every thread that sends
    int FUDTPoll = -1;
    int FUDPHandle = -1;
    bool FRelayAsked = false;
};

} // namespace vx
