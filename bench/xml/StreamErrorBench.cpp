// The reader's peak memory for a server's stream error whose text is 1, 10 or
// 50 MiB, received in reads of 64 KiB, against the same stream carrying a
// stream error of a few bytes: the growth of the peak resident size over it.
// Each size runs in a child process of its own, so one peak does not hide the
// next. Reader thread only (no main thread runs). Run by hand.
//   stream_error_bench
#include "REZAVoz/oxel/stream/ParseThread.h"
#include "REZAVoz/oxel/stream/XMLStream.h"
#include "REZAVoz/oxel/xml/XMLTag.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace vx;

namespace {

// A stream that hears nothing: what the reader queues stays queued.
class QuietStream final : public TXMLStream {
public:
    QuietStream() : TXMLStream(u"stream:stream") {}
    ~QuietStream() override { DetachThread(); }
    void JabberMessage(TJabberMsg&) override {}
    void Connect(const TConnectionSettings&) override {}
    void Send(const WideString&) override {}
    void Disconnect() override {}
    bool isSSLCapable() override { return false; }
    void EnableSSL() override {}
    void EnableCompression() override {}
};

long StatusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::string(field).size());
    return 0;
}

// Receives a stream error with a text of that many bytes; the peak resident
// size afterwards, in KiB, through the exit status's pipe.
long PeakFor(std::size_t textBytes)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        std::exit(1);
    const pid_t child = fork();
    if (child == 0) {
        QuietStream stream;
        const auto thread = Thread::Create<TParseThread>(&stream, u"stream:stream", TStreamCutter::kDefaultMaxStanza);
        thread->PushUtf8("<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
                         "from='kelvo.test' id='s1' version='1.0'>");
        thread->PushUtf8("<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
                         "<text xmlns='urn:ietf:params:xml:ns:xmpp-streams'>");
        const std::string chunk(64 * 1024, 'w');
        for (std::size_t sent = 0; sent < textBytes; sent += chunk.size())
            thread->PushUtf8(std::string_view(chunk).substr(0, std::min(chunk.size(), textBytes - sent)));
        thread->PushUtf8("</text></stream:error>");
        // The header, then the stream error.
        if (!thread->GetTag() || !thread->GetTag())
            _exit(2);
        const long peak = StatusKiB("VmHWM:");
        (void)!write(pipeEnds[1], &peak, sizeof peak);
        _exit(0);
    }
    long peak = 0;
    (void)!read(pipeEnds[0], &peak, sizeof peak);
    int status = 0;
    waitpid(child, &status, 0);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::exit(1);
    return peak;
}

} // namespace

int main()
{
    const long plain = PeakFor(16);
    std::printf("stream error with a text of 16 bytes: peak %ld KiB\n", plain);
    for (const std::size_t mebibytes : {1, 10, 50}) {
        const long peak = PeakFor(mebibytes << 20);
        std::printf("stream error with a text of %2zu MiB: peak %ld KiB, %+ld KiB over the plain one (text %zu KiB)\n",
                    mebibytes, peak, peak - plain, mebibytes << 10);
    }
    return 0;
}
