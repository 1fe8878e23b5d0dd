/*
 * Checks a handler that deflates what is written through it and inflates what is read, against
 * peers that call zlib directly. Up to the last test it sits on a scripted handler, which hands
 * out prepared reads and records writes, so compressed bytes can be cut, joined or corrupted at
 * will. The last test runs the exchange over a socket, between a client and a fake server. Each
 * peer object holds one zlib stream for its whole life, so its calls must follow the order of the
 * bytes on the wire.
 */
#include "platform/net/NetError.h"
#include "platform/net/NetTestSupport.h"
#include "platform/net/TcpClient.h"
#include "platform/net/ZlibIOHandler.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <zlib.h>

#include <random>

using namespace vx;
using namespace vxtest;

namespace {

// The peer's side of the compression, written plainly with zlib.
class PeerDeflater {
public:
    PeerDeflater() { deflateInit(&z_, Z_DEFAULT_COMPRESSION); }
    ~PeerDeflater() { deflateEnd(&z_); }
    // Returns the bytes this text adds to the stream. Z_SYNC_FLUSH ends them on a byte boundary
    // but keeps the window for the next call; Z_FINISH ends the stream, after which the object can
    // take no more text. A full buffer means deflate may hold more output, so the loop goes on.
    std::string operator()(const std::string& text, int flush = Z_SYNC_FLUSH)
    {
        std::string out;
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        z_.avail_in = static_cast<uInt>(text.size());
        int r;
        do {
            unsigned char buffer[4096];
            z_.next_out = buffer;
            z_.avail_out = sizeof buffer;
            r = deflate(&z_, flush);
            out.append(reinterpret_cast<char*>(buffer), sizeof buffer - z_.avail_out);
        } while (z_.avail_out == 0 || (flush == Z_FINISH && r != Z_STREAM_END));
        return out;
    }

private:
    // Zeroed, because deflateInit reads the allocator fields and takes null ones as a request for
    // its defaults.
    z_stream z_{};
};

class PeerInflater {
public:
    PeerInflater() { inflateInit(&z_); }
    ~PeerInflater() { inflateEnd(&z_); }
    std::string operator()(const std::string& data)
    {
        std::string out;
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z_.avail_in = static_cast<uInt>(data.size());
        do {
            unsigned char buffer[4096];
            z_.next_out = buffer;
            z_.avail_out = sizeof buffer;
            const int r = inflate(&z_, Z_SYNC_FLUSH);
            // Z_BUF_ERROR only means no progress: after output of exactly 4096 bytes the loop runs
            // once more and finds nothing left. Z_STREAM_END throws too, so this peer suits
            // streams that stay open.
            if (r != Z_OK && r != Z_BUF_ERROR)
                throw std::runtime_error("inflate");
            out.append(reinterpret_cast<char*>(buffer), sizeof buffer - z_.avail_out);
        } while (z_.avail_out == 0);
        return out;
    }

private:
    z_stream z_{};
};

// Reads until the handler reports the close; every read is checked against the buffer size.
std::string ReadAll(IOHandler& h, std::size_t bufferSize, std::size_t* calls = nullptr)
{
    std::string out;
    std::vector<char> buffer(bufferSize);
    for (;;) {
        const std::size_t n = h.Read(buffer.data(), buffer.size());
        if (n == 0)
            return out;
        EXPECT_LE(n, bufferSize);
        out.append(buffer.data(), n);
        // The final read of zero bytes is not counted.
        if (calls)
            ++*calls;
    }
}

struct Zlib {
    explicit Zlib(std::deque<std::string> reads = {})
    {
        auto s = std::make_unique<ScriptedHandler>(std::move(reads));
        // Taken before the move; the handler owns the object from then on, so this pointer is good
        // only while the handler lives.
        scripted = s.get();
        handler = std::make_unique<TZlibIOHandler>(std::move(s));
    }
    ScriptedHandler* scripted;
    std::unique_ptr<TZlibIOHandler> handler;
};

const std::string kStanza = "<message to='a@b'><body>Hello, world! \xe4\xb8\xad</body></message>";

} // namespace

TEST(ZlibIOHandler, EachSendEndsOnAByteBoundaryThePeerCanInflate)
{
    Zlib z;
    PeerInflater peer;
    std::size_t seen = 0;
    for (const std::string stanza : {"<presence/>", "<iq type='get' id='1'/>", "    "}) {
        z.handler->Write(stanza);
        // The inflater keeps its state between stanzas, so it must get just the bytes this Write
        // added; from the second stanza on they carry no zlib header.
        EXPECT_EQ(peer(z.scripted->written.substr(seen)), stanza);
        seen = z.scripted->written.size();
    }
}

TEST(ZlibIOHandler, SendOfMoreThan64KiBCompressedArrivesWhole)
{
    // Random bytes do not compress, so 300 KiB stay well above 64 KiB when deflated. The fixed
    // seed makes each run the same.
    std::mt19937 random(7);
    std::string photo(300 * 1024, '\0');
    for (auto& c : photo)
        c = static_cast<char>(random());
    Zlib z;
    z.handler->Write(photo);
    EXPECT_GT(z.scripted->writes, 1u) << "the output buffer filled and was written out";
    PeerInflater peer;
    EXPECT_EQ(peer(z.scripted->written), photo);
}

TEST(ZlibIOHandler, ReceivedCases)
{
    struct Case {
        const char* name;
        std::deque<std::string> reads;
        std::string expected;
    };
    PeerDeflater a, b, c;
    const std::string one = a(kStanza);
    // Two statements, because the operands of + may be evaluated in either order and b would then
    // deflate the stanzas in the wrong order.
    std::string first = b("<presence/>");
    first += b(kStanza);
    // Z_FINISH closes this stream with its trailer, so the bytes of the next deflater start with a
    // header of their own and the handler has to begin again in mid-read.
    const std::string ended = c("<a/>", Z_FINISH);
    PeerDeflater next;
    const std::string restarted = ended + next("<b/>"); // ended is made already
    const Case cases[] = {
        {"a deflate block split over two reads", {one.substr(0, one.size() / 2), one.substr(one.size() / 2)}, kStanza},
        {"split after the first byte", {one.substr(0, 1), one.substr(1)}, kStanza},
        {"two stanzas in one read", {first}, "<presence/>" + kStanza},
        {"a new zlib stream within the same read", {restarted}, "<a/><b/>"},
    };
    for (const auto& k : cases) {
        Zlib z(k.reads);
        EXPECT_EQ(ReadAll(*z.handler, 65536), k.expected) << k.name;
    }
}

TEST(ZlibIOHandler, TwoStanzasInOneReadComeBackInOneCall)
{
    PeerDeflater peer;
    std::string both = peer("<presence/>");
    both += peer(kStanza);
    Zlib z({both});
    // Larger than both stanzas together, so a short result could only come from stopping between
    // them.
    char buffer[4096];
    const std::size_t n = z.handler->Read(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, n), "<presence/>" + kStanza);
}

TEST(ZlibIOHandler, InflationIsBoundedByTheCallersBufferAndLosesNothing)
{
    // 8 MiB that deflate to a few KiB: each read gives at most the buffer,
    // and what zlib still holds comes out before anything more is read.
    const std::string bomb(8 * 1024 * 1024, '<');
    PeerDeflater peer;
    Zlib z({peer(bomb)});
    std::size_t calls = 0;
    EXPECT_EQ(ReadAll(*z.handler, 4096, &calls), bomb);
    // 8 MiB / 4096 is 2048, so the count holds only if every read fills the buffer completely.
    EXPECT_EQ(calls, bomb.size() / 4096);
    EXPECT_EQ(z.scripted->readCalls, 2u) << "one read of input, one that saw the close";
}

TEST(ZlibIOHandler, CorruptInputIsADecompressionError)
{
    // 0x78 0x9c is a valid zlib header; the 0xff after it announces a reserved block type, so
    // inflate fails in the data and not at the header. The length is 6 escaped bytes plus 8 of
    // text.
    Zlib z({std::string("\x78\x9c\xff\xff\xff\xff garbage", 14)});
    char buffer[64];
    try {
        z.handler->Read(buffer, sizeof buffer);
        FAIL() << "inflated garbage";
    } catch (const EDecompressionError& e) {
        EXPECT_STREQ(e.what(), "Decompression Error");
    }
}

TEST(ZlibIOHandler, CloseUnderneathReadsZeroAndCloseIsPassedDown)
{
    Zlib z;
    char buffer[64];
    EXPECT_EQ(z.handler->Read(buffer, sizeof buffer), 0u);
    z.handler->Close();
    EXPECT_TRUE(z.scripted->closed);
}

TEST(ZlibIOHandler, CompressionBothWaysOverAConnection)
{
    // The fake server inflates what it gets and sends it back deflated.
    FakeServer server([](int fd) {
        PeerInflater in;
        PeerDeflater out;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            const std::string text = in(std::string(buffer, static_cast<std::size_t>(n)));
            // A piece from the socket may end inside a deflate block and yield no text yet; the
            // inflater keeps it until the rest arrives.
            if (!text.empty())
                WriteAll(fd, out(text));
        }
    });
    TcpClient client("127.0.0.1", server.Port());
    client.Connect();
    client.StartCompression();
    EXPECT_TRUE(client.Compressed());
    for (const std::string& stanza : {std::string("<presence/>"), kStanza, std::string(100000, 'x')}) {
        client.Write(stanza);
        std::string got;
        char buffer[8192];
        // The echo can come in parts: 100000 bytes need at least 13 reads of 8192. The assertion
        // on n ends the loop if the connection closes early.
        while (got.size() < stanza.size()) {
            const std::size_t n = client.Read(buffer, sizeof buffer);
            ASSERT_GT(n, 0u);
            got.append(buffer, n);
        }
        EXPECT_EQ(got, stanza);
    }
}
