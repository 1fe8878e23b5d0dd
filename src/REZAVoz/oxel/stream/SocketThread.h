// TSocketThread: the reader thread of the socket stream. Stage 0 connects,
// trying the addresses in order (through the proxy, with TLS from the first
// byte when asked); stage 1 reads, carries an incomplete UTF-8 character over
// to the next read and pushes the decoded text (connected, a builder thread
// builds the trees of what it cut while it reads on: see TParseThread). The
// client it made stays reachable for the stream's writes.
//
// Once the stream is connected, small reads are paced: after a read that
// brought less than kPacedReadBelow bytes, the next one starts no sooner than
// kReadPace after the start of that read. A message after a quiet spell is
// read at once; a flood of small stanzas (each in its own segment) is read,
// parsed and handed to the main thread in batches instead of with two
// wake-ups per stanza. Pacing never holds back a fast stream: it only follows
// a read that found little, and what arrives meanwhile waits in the socket.
#pragma once

#include "REZAVoz/oxel/prefs/ConnectionSettings.h"
#include "REZAVoz/oxel/stream/ParseThread.h"
#include "platform/net/TlsConfig.h"

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vx {

class TcpClient;

class TSocketThread final : public TParseThread {
public:
    // One read returns at most this much: small enough that the bytes, their
    // decoded text and the trees made from it stay in the processor's cache.
    static constexpr std::size_t kReceiveBufferSize = 64 * 1024;
    // The least time from the start of a small read to the start of the
    // next; what arrives a stanza at a time waits at most this.
    static constexpr std::chrono::microseconds kReadPace{1000};
    static constexpr std::size_t kPacedReadBelow = 2048;

    TSocketThread(TXMLStream* stream, WideString rootName, const TConnectionSettings& settings);
    ~TSocketThread() override;

    // The client of the attempt or the connection; none before and after.
    std::shared_ptr<TcpClient> Client() const;
    // Any thread, never blocks: ends the attempt or the connection, and no
    // further attempt is made.
    void CloseClient() noexcept;

protected:
    void Run() override;
    void TerminatedSet() override;

private:
    void ConnectStage();
    void ReadStage();
    void GotException(std::exception_ptr e);
    void ForgetClient();

    const TConnectionSettings settings_;
    int _stage = 0;
    std::vector<char> buffer_;
    // When the last read started, and whether it brought little.
    std::chrono::steady_clock::time_point lastRead_{};
    bool smallRead_ = false;

    mutable std::mutex clientLock_;
    std::shared_ptr<TcpClient> _socket;
    bool closed_ = false;
};

// Main thread: closes a connection we just ended with a stream error the
// way that lets the server read it: our direction is shut, what the server
// still sends is read and dropped until it closes (or kLingerLimit passes),
// then the connection closes. Closing at once with unread data would reset
// it, and the server could lose the error. Runs on a thread of its own.
inline constexpr std::chrono::milliseconds kLingerLimit{3000};
void LingerAndClose(std::shared_ptr<TcpClient> client);

// The TLS set-up the settings ask for.
TlsConfig TlsConfigOf(const TConnectionSettings& settings);

} // namespace vx
