/*
 * Connects a stream's socket and feeds what it receives to the parser, one step per round of the
 * thread. Run connects while _stage is 0 and makes a single read in later rounds, so termination
 * is checked between reads. The client is shared with other threads under clientLock_, while
 * _stage, the buffer and the pacing state are touched by the rounds alone. An exception that
 * leaves a round ends in GotException, which turns it into an error text and one event.
 * LingerAndClose stands apart and drains a connection on its own thread.
 */
#include "REZAVoz/oxel/stream/SocketThread.h"

#include "REZAVoz/oxel/stream/XMLStream.h"
#include "platform/net/NetError.h"
#include "platform/net/TcpClient.h"
#include "platform/net/TlsIOHandler.h"

#include <thread>

namespace vx {

namespace {

class TLingerThread final : public Thread {
public:
    explicit TLingerThread(std::shared_ptr<TcpClient> client) : client_(std::move(client)) {}

protected:
    void Run() override
    {
        client_->ShutdownWrite();
        client_->DrainUntilClosed(kLingerLimit);
        client_->Disconnect();
        // One round does the whole job; without this Run would be called again on the closed
        // client.
        Terminate();
    }
    void TerminatedSet() override { client_->Disconnect(); }

private:
    const std::shared_ptr<TcpClient> client_;
};

} // namespace

void LingerAndClose(std::shared_ptr<TcpClient> client)
{
    if (!client)
        return;
    auto thread = Thread::Create<TLingerThread>(std::move(client));
    thread->Start();
    // The local handle ends here, so the kept list takes over ownership until the thread can be
    // joined.
    KeepReaderThread(std::move(thread));
}

TlsConfig TlsConfigOf(const TConnectionSettings& settings)
{
    TlsConfig config;
    config.useSystemStore = settings.useSystemStore;
    config.caFile = settings.caFile;
    config.clientCertFile = settings.sslCert;
    return config;
}

TSocketThread::TSocketThread(TXMLStream* stream, WideString rootName, const TConnectionSettings& settings)
    : TParseThread(stream, std::move(rootName), settings.maxStanza, {settings.queueCount, settings.queueBytes}),
      settings_(settings)
{
    SetOnException([this](Thread&, std::exception_ptr e) { GotException(e); });
    UseBuilder();
}

TSocketThread::~TSocketThread() = default;

std::shared_ptr<TcpClient> TSocketThread::Client() const
{
    // The caller gets its own reference, so the client stays alive even if ForgetClient runs
    // meanwhile.
    std::lock_guard lock(clientLock_);
    return _socket;
}

void TSocketThread::CloseClient() noexcept
{
    std::lock_guard lock(clientLock_);
    // Set under the lock that ConnectStage holds to publish a client: either the client is already
    // visible here and is disconnected, or ConnectStage sees the flag and stops.
    closed_ = true;
    if (_socket)
        _socket->Disconnect();
}

void TSocketThread::TerminatedSet() { CloseClient(); }

void TSocketThread::ForgetClient()
{
    std::lock_guard lock(clientLock_);
    _socket.reset();
}

void TSocketThread::Run()
{
    if (Terminated())
        return;
    if (_stage == 0)
        ConnectStage();
    else
        ReadStage();
}

void TSocketThread::ConnectStage()
{
    std::string error = "No address to connect to";
    const std::string server = WideToUtf8(settings_.server);
    const bool directTls = settings_.ssl == TSslMode::DirectTls && TlsIOHandler::Available();
    for (const TConnectionSettings::Address& address : settings_.addresses) {
        auto client = std::make_shared<TcpClient>(address.host, address.port);
        client->SetProxy(settings_.proxy);
        client->SetConnectTimeout(settings_.connectTimeout);
        client->SetWriteTimeout(settings_.writeTimeout);
        {
            std::lock_guard lock(clientLock_);
            if (closed_)
                break;
            _socket = client;
        }
        try {
            client->Connect();
            // The configured server name is passed, not address.host, so it stays the same
            // whichever address is tried.
            if (directTls)
                client->StartTls(TlsConfigOf(settings_), server);
            // Set before the event goes out, so the next round reads.
            _stage = 1;
            doMessage(WM_CONNECTED);
            return;
        } catch (const ENetError& e) {
            error = e.what();
            if (e.Cancelled())
                break;
        } catch (const std::exception& e) {
            error = e.what();
        }
        // The next address, as RFC 2782 asks for SRV targets.
        client->Disconnect();
        ForgetClient();
    }
    ForgetClient();
    // The text is stored before the event, so the stream finds it when it handles the disconnect.
    SetErrorText(error);
    // A failed attempt is "disconnected" alone.
    doMessage(WM_DISCONNECTED);
    Terminate();
}

void TSocketThread::ReadStage()
{
    const std::shared_ptr<TcpClient> client = Client();
    if (!client) {
        Terminate();
        return;
    }
    if (buffer_.empty())
        buffer_.resize(kReceiveBufferSize);
    if (smallRead_ && StreamConnected()) {
        // What arrives meanwhile is read, parsed and handed over in one go.
        const auto due = lastRead_ + kReadPace;
        // With a small read started at 0 µs, the next may start at 1000 µs: if it returned at 200,
        // this sleeps about 800; if it blocked until 5000, there is no sleep.
        if (std::chrono::steady_clock::now() < due)
            std::this_thread::sleep_until(due);
        // Termination does not cut the sleep short, so it is checked again before a read that may
        // block.
        if (Terminated())
            return;
    }
    // Taken before the read, so time spent blocked in it counts towards the pace.
    lastRead_ = std::chrono::steady_clock::now();
    const std::size_t n = client->Read(buffer_.data(), buffer_.size());
    smallRead_ = n < kPacedReadBelow;
    if (n == 0) {
        // The server closed the connection gracefully, after all it sent.
        ForgetClient();
        // Elements still with the builder must be queued first, or the disconnect would overtake
        // them.
        WaitBuilt();
        doMessage(WM_DISCONNECTED);
        Terminate();
        return;
    }
    if (Terminated())
        return;
    if (!PushUtf8(std::string_view(buffer_.data(), n))) {
        // The stream's end tag: nothing more is read.
        ForgetClient();
        Terminate();
    }
}

void TSocketThread::GotException(std::exception_ptr e)
{
    ForgetClient();
    bool closedHere = false;
    try {
        std::rethrow_exception(e);
    } catch (const ENetError& error) {
        // A cancelled operation leaves an empty error text, so a local close does not show up as a
        // failure.
        closedHere = error.Cancelled();
        SetErrorText(closedHere ? std::string() : error.what());
    } catch (const std::exception& error) {
        SetErrorText(error.what());
    } catch (...) {
        SetErrorText("Unknown error");
    }
    try {
        // Closed locally: the stream already knows. Anything else is a failure.
        doMessage(closedHere ? WM_DISCONNECTED : WM_COMMERROR);
    } catch (...) {
        // No main thread to tell (the loop has ended).
    }
    _stage = 0;
}

} // namespace vx
