// Feeds a generated ~100 MB XMPP stream in 4 KiB pieces through our cutter and
// tag parser (building element trees: in one pass from the spans the cutter
// records, and in two, the tag parser scanning each fragment again), expat (SAX callbacks only) and
// libxml2's reader, and prints MB/s and stanzas/s of CPU time (best of the
// runs) and our ratio to each. The
// client's whole reader road runs too: a socket stream on loopback, its
// reader threads (once connected, one reads and cuts, the other builds the
// trees), the main thread's loop handing every element to a listener, as a
// session hears them once connected. Its figure
// is its rate by the wall clock over expat's; the CPU time of each of its
// threads is printed beside it, and the bench's own server writes in large
// pieces so that its writes through the loopback stack, not the reader,
// cannot be what the wall clock measures.
//   xml_bench [megabytes] [road]   ("road": the client's road alone, for a profile)
//   xml_bench [megabytes] only <ours|twopass|cut|parse|road|expat|libxml2|none>
//     one run of one road and nothing else, for instruction counts that a
//     loaded machine does not change: run it under valgrind --tool=callgrind
//     and subtract the count of "none" (the generator alone), e.g.
//     scripts of the form: valgrind --tool=callgrind --callgrind-out-file=/dev/null xml_bench 20 only expat
#include "StreamGenerator.h"

#include "REZAVoz/oxel/stream/ParseQueue.h"
#include "REZAVoz/oxel/stream/StreamCutter.h"
#include "REZAVoz/oxel/stream/Utf8Tail.h"
#include "REZAVoz/oxel/stream/XMLSocketStream.h"
#include "REZAVoz/oxel/xml/XMLTagParser.h"
#include "platform/loop/MessageLoop.h"
#include "platform/loop/StandaloneBackend.h"

#include <arpa/inet.h>
#include <expat.h>
#include <libxml/xmlreader.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <ctime>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kPiece = 4096;
// What the bench's server writes at once: large, so that its own writes
// through the loopback stack cost less than the reader it measures.
constexpr size_t kSendPiece = 256 * 1024;

// Whether the cutter takes bytes itself (it did not always; the bench builds on both).
template <class C>
concept TakesBytes = requires(C& c, std::string_view b) { c.PushUtf8(b); };
template <class Dependent, class T>
T& Later(T& t)
{
    return t;
}

// The reader thread's road: UTF-8 pieces keep an incomplete last character
// for the next piece, are decoded, and cut into top-level fragments (by the
// cutter itself where it takes bytes).
class Reader {
public:
    template <class Sink>
    void Push(std::string_view piece, Sink&& sink)
    {
        if constexpr (TakesBytes<vx::TStreamCutter>) {
            for (const std::u16string_view f : Later<Sink>(cutter_).PushUtf8(piece).fragments)
                sink(f);
        } else {
            carry_.append(piece);
            const size_t keep = vx::IncompleteUtf8Tail(carry_);
            const std::u16string text = vx::Utf8ToWide(std::string_view(carry_).substr(0, carry_.size() - keep));
            carry_.erase(0, carry_.size() - keep);
            for (const auto& f : cutter_.Push(text).fragments)
                sink(std::u16string_view(f));
        }
    }

private:
    std::string carry_;
    vx::TStreamCutter cutter_;
};

struct Result {
    double seconds = 1e9;
    size_t stanzas = 0;
};

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The best of the runs by the CPU time of this thread, which a loaded
// machine disturbs less than the clock on the wall.
Result Best(int runs, const std::function<size_t()>& body)
{
    Result r;
    for (int i = 0; i < runs; ++i) {
        const double t0 = ThreadCpuSeconds();
        const size_t n = body();
        const double s = ThreadCpuSeconds() - t0;
        if (s < r.seconds)
            r = {s, n};
    }
    return r;
}

// The reader thread's road: cut, and each fragment's tree built from the spans
// the cutter recorded.
size_t RunOurs(const std::string& data)
{
    vx::TStreamCutter cutter;
    vx::TXMLTagParser parser;
    size_t stanzas = 0;
    for (size_t at = 0; at < data.size(); at += kPiece) {
        const vx::TStreamCutter::Cut& cut = cutter.PushUtf8(std::string_view(data).substr(at, kPiece));
        for (size_t i = 0; i < cut.fragments.size(); ++i) {
            const auto tag = parser.BuildCut(cut.fragments[i], cut.Spans(i), u"stream:stream");
            if (tag && tag->Name() != u"stream:stream")
                ++stanzas;
        }
    }
    return stanzas;
}

// Cut, and each fragment scanned again by the tag parser.
size_t RunOursTwoPass(const std::string& data)
{
    Reader reader;
    vx::TXMLTagParser parser;
    size_t stanzas = 0;
    for (size_t at = 0; at < data.size(); at += kPiece) {
        reader.Push(std::string_view(data).substr(at, kPiece), [&](std::u16string_view fragment) {
            parser.ParseString(fragment, u"stream:stream");
            while (auto tag = parser.popTag())
                if (tag->Name() != u"stream:stream")
                    ++stanzas;
        });
    }
    return stanzas;
}

size_t RunOursParseOnly(const std::vector<std::u16string>& fragments)
{
    vx::TXMLTagParser parser;
    size_t stanzas = 0;
    for (const auto& f : fragments) {
        parser.ParseString(f, u"stream:stream");
        while (auto tag = parser.popTag())
            if (tag->Name() != u"stream:stream")
                ++stanzas;
    }
    return stanzas;
}

// The tag parser on stanzas cut beforehand, each still in UTF-8: the
// conversion to UTF-16 is counted, the cutting is not.
size_t RunOursConvertAndParse(const std::vector<std::string>& frames)
{
    vx::TXMLTagParser parser;
    size_t stanzas = 0;
    for (const auto& f : frames) {
        parser.ParseString(vx::Utf8ToWide(f), u"stream:stream");
        while (auto tag = parser.popTag())
            if (tag->Name() != u"stream:stream")
                ++stanzas;
    }
    return stanzas;
}

struct ExpatState {
    int depth = 0;
    size_t stanzas = 0;
};

size_t RunExpat(const std::string& data)
{
    XML_Parser p = XML_ParserCreate(nullptr);
    ExpatState st;
    XML_SetUserData(p, &st);
    XML_SetElementHandler(
        p, [](void* u, const XML_Char*, const XML_Char**) { ++static_cast<ExpatState*>(u)->depth; },
        [](void* u, const XML_Char*) {
            auto* s = static_cast<ExpatState*>(u);
            if (--s->depth == 1)
                ++s->stanzas;
        });
    XML_SetCharacterDataHandler(p, [](void*, const XML_Char*, int) {});
    for (size_t at = 0; at < data.size(); at += kPiece) {
        const size_t n = std::min(kPiece, data.size() - at);
        if (XML_Parse(p, data.data() + at, int(n), at + n == data.size()) != XML_STATUS_OK) {
            std::fprintf(stderr, "expat: %s\n", XML_ErrorString(XML_GetErrorCode(p)));
            break;
        }
    }
    XML_ParserFree(p);
    return st.stanzas;
}

struct Feed {
    const std::string* data;
    size_t at = 0;
};

size_t RunLibxml2(const std::string& data)
{
    Feed feed{&data};
    xmlTextReaderPtr r = xmlReaderForIO(
        [](void* ctx, char* buf, int len) -> int {
            auto* f = static_cast<Feed*>(ctx);
            const size_t n = std::min({kPiece, size_t(len), f->data->size() - f->at});
            std::memcpy(buf, f->data->data() + f->at, n);
            f->at += n;
            return int(n);
        },
        nullptr, &feed, nullptr, nullptr, 0);
    size_t stanzas = 0;
    while (xmlTextReaderRead(r) == 1) {
        const int type = xmlTextReaderNodeType(r);
        if (xmlTextReaderDepth(r) == 1 &&
            (type == XML_READER_TYPE_END_ELEMENT || (type == XML_READER_TYPE_ELEMENT && xmlTextReaderIsEmptyElement(r))))
            ++stanzas;
    }
    xmlFreeTextReader(r);
    return stanzas;
}

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A server on loopback that writes the whole stream in 4 KiB writes once the
// client has opened its stream.
class StreamServer {
public:
    explicit StreamServer(const std::string& data) : data_(data)
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listen_, 1) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            std::perror("listen");
            std::exit(2);
        }
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~StreamServer()
    {
        thread_.join();
        ::close(listen_);
    }
    std::uint16_t Port() const { return port_; }
    // The CPU time the server spent writing; read after the client has all.
    double Cpu() const { return cpu_; }

private:
    void Serve()
    {
        const int fd = ::accept(listen_, nullptr, nullptr);
        char buf[4096];
        std::string got;
        while (got.find('>') == std::string::npos) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, size_t(n));
        }
        for (size_t at = 0; at < data_.size();) {
            const ssize_t n = ::write(fd, data_.data() + at, std::min(kSendPiece, data_.size() - at));
            if (n <= 0)
                break;
            at += size_t(n);
        }
        cpu_ = ThreadCpuSeconds();
        // The client closes after the stream's end tag.
        while (::read(fd, buf, sizeof buf) > 0) {
        }
        ::close(fd);
    }

    const std::string& data_;
    std::atomic<double> cpu_{0};
    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

struct RoadResult {
    Result wall;
    // CPU seconds of the client's threads (the reader's two and main), and
    // the reader's and main's apart.
    double cpu = 0;
    double readerCpu = 0;
    double mainCpu = 0;
    double serverCpu = 0;
    size_t peakQueueBytes = 0;
    long heapGrowthKiB = 0;
};

size_t HeapInUse();

// The client's reader road: TXMLSocketStream, its reader thread and the main
// thread's loop, connected (so elements are posted, as after login).
RoadResult RunReaderRoad(const std::string& data, size_t expected)
{
    vx::StandaloneBackend backend;
    vx::MessageLoop loop(backend);
    StreamServer server(data);
    vx::TXMLSocketStream stream;
    size_t stanzas = 0;
    bool ended = false;
    size_t peak = 0;
    stream.RegisterStreamCallback({[&](const std::string& event, vx::TXMLTag* tag) {
        if (event == "connected") {
            stream.SetConnected(true);
            stream.Send(u"<stream:stream to='kelvo.test' xmlns='jabber:client' "
                        u"xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>");
        } else if (event == "xml") {
            if (tag->Name() != u"stream:stream")
                ++stanzas;
        } else if (event == "disconnected" || event == "commerror") {
            ended = true;
        }
    }});
    vx::TConnectionSettings settings;
    settings.addresses = {{"127.0.0.1", server.Port()}};
    settings.server = u"kelvo.test";
    settings.keepAliveInterval = std::chrono::milliseconds(0);
    settings.writeTimeout = std::chrono::milliseconds(0);
    settings.maxStanza = 1 << 20;
    const size_t heapBefore = HeapInUse();
    const double cpu0 = CpuSeconds();
    const double main0 = ThreadCpuSeconds();
    const auto t0 = Clock::now();
    stream.Connect(settings);
    while (!ended && stanzas < expected) {
        backend.ProcessPending(std::chrono::milliseconds(50));
        if (const vx::TParseQueue* q = stream.ParseQueue())
            peak = std::max(peak, q->PeakBytes());
    }
    RoadResult r;
    r.wall = {std::chrono::duration<double>(Clock::now() - t0).count(), stanzas};
    // The client's threads only: the server's writes are not the client's work.
    r.cpu = CpuSeconds() - cpu0 - server.Cpu();
    r.mainCpu = ThreadCpuSeconds() - main0;
    r.readerCpu = r.cpu - r.mainCpu;
    r.serverCpu = server.Cpu();
    r.peakQueueBytes = peak;
    r.heapGrowthKiB = (long(HeapInUse()) - long(heapBefore)) / 1024;
    stream.Disconnect();
    loop.ProcessMessages();
    return r;
}

size_t HeapInUse()
{
    const struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

} // namespace

int main(int argc, char** argv)
{
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    std::printf("generating %zu MB ...\n", megabytes);
    const auto stream = bench::GenerateStream(megabytes << 20);
    const double mb = double(stream.text.size()) / (1 << 20);

    if (argc > 3 && std::string(argv[2]) == "only") {
        const std::string road = argv[3];
        size_t n = 0;
        if (road == "ours") {
            n = RunOurs(stream.text);
        } else if (road == "twopass") {
            n = RunOursTwoPass(stream.text);
        } else if (road == "parse") {
            // The frames are cut and copied first: subtract the count of "cut".
            std::vector<std::u16string> fragments;
            Reader r;
            for (size_t at = 0; at < stream.text.size(); at += kPiece)
                r.Push(std::string_view(stream.text).substr(at, kPiece),
                       [&](std::u16string_view f) { fragments.emplace_back(f); });
            n = RunOursParseOnly(fragments);
        } else if (road == "cut") {
            Reader r;
            for (size_t at = 0; at < stream.text.size(); at += kPiece)
                r.Push(std::string_view(stream.text).substr(at, kPiece),
                       [&](std::u16string_view) { ++n; });
        } else if (road == "road") {
            n = RunReaderRoad(stream.text, stream.stanzas).wall.stanzas;
        } else if (road == "expat") {
            n = RunExpat(stream.text);
        } else if (road == "libxml2") {
            n = RunLibxml2(stream.text);
        } else if (road != "none") {
            std::fprintf(stderr, "unknown road %s\n", road.c_str());
            return 2;
        }
        std::printf("%s: %zu\n", road.c_str(), n);
        return 0;
    }
    if (argc > 2 && std::string(argv[2]) == "road") {
        // The client's road alone (for a profile).
        const RoadResult r = RunReaderRoad(stream.text, stream.stanzas);
        std::printf("client reader road: %.1f MB/s of CPU time, %.1f MB/s by the wall clock\n", mb / r.cpu,
                    mb / r.wall.seconds);
        std::printf("  wall %.3f s; CPU: reader threads %.3f s, main %.3f s, sender %.3f s\n", r.wall.seconds, r.readerCpu,
                    r.mainCpu, r.serverCpu);
        return 0;
    }
    // The fragments, cut once, for the parse-only figure and the memory figure.
    std::vector<std::u16string> fragments;
    {
        Reader r;
        for (size_t at = 0; at < stream.text.size(); at += kPiece)
            r.Push(std::string_view(stream.text).substr(at, kPiece),
                   [&](std::u16string_view s) { fragments.emplace_back(s); });
    }

    std::vector<std::string> utf8Frames;
    utf8Frames.reserve(fragments.size());
    for (const auto& f : fragments)
        utf8Frames.push_back(vx::WideToUtf8(f));

    const int runs = 5;
    const Result ours = Best(runs, [&] { return RunOurs(stream.text); });
    const Result twoPass = Best(runs, [&] { return RunOursTwoPass(stream.text); });
    const Result parseOnly = Best(runs, [&] { return RunOursParseOnly(fragments); });
    const Result convertAndParse = Best(runs, [&] { return RunOursConvertAndParse(utf8Frames); });
    // The parts of the reader's road before the parser, for comparison.
    const Result decodeOnly = Best(runs, [&] {
        size_t units = 0;
        for (size_t at = 0; at < stream.text.size(); at += kPiece)
            units += vx::Utf8ToWide(std::string_view(stream.text).substr(at, kPiece)).size();
        return units;
    });
    const Result cutOnly = Best(runs, [&] {
        size_t n = 0;
        Reader r;
        for (size_t at = 0; at < stream.text.size(); at += kPiece)
            r.Push(std::string_view(stream.text).substr(at, kPiece), [&](std::u16string_view) { ++n; });
        return n;
    });
    // The server's CPU time (4 KiB writes) is counted in too; it is small.
    // Best of the runs by CPU time, and apart from it by the wall clock.
    RoadResult road;
    road.cpu = 1e9;
    RoadResult roadWall;
    for (int i = 0; i < 5; ++i) {
        const RoadResult r = RunReaderRoad(stream.text, ours.stanzas);
        if (r.cpu < road.cpu)
            road = r;
        if (r.wall.seconds < roadWall.wall.seconds)
            roadWall = r;
    }
    const Result expat = Best(runs, [&] { return RunExpat(stream.text); });
    const Result libxml = Best(runs, [&] { return RunLibxml2(stream.text); });

    std::printf("stream: %.1f MB, %zu stanzas (%zu generated)\n", mb, ours.stanzas, stream.stanzas);
    const auto line = [&](const char* name, const Result& r) {
        std::printf("%-44s %8.1f MB/s %10.0f stanzas/s  (%zu stanzas, %.3f s)\n", name, mb / r.seconds,
                    double(r.stanzas) / r.seconds, r.stanzas, r.seconds);
    };
    line("ours: UTF-8 -> UTF-16 -> cutter -> trees", ours);
    line("ours: the same, the parser scanning again", twoPass);
    line("ours: tag parser only (UTF-16 frames)", parseOnly);
    line("ours: UTF-8 frames -> UTF-16 -> trees", convertAndParse);
    line("client reader road (socket, reader, main loop)", {road.cpu, road.wall.stanzas});
    std::printf("%-44s %8.1f MB/s by the wall clock (two threads), queue peak %zu KiB, heap after %+ld KiB\n",
                "  reader road", mb / roadWall.wall.seconds, roadWall.peakQueueBytes / 1024, roadWall.heapGrowthKiB);
    std::printf("%-44s reader threads %.3f s, main %.3f s, sender %.3f s of CPU; %.3f s on the wall\n", "  its threads",
                roadWall.readerCpu, roadWall.mainCpu, roadWall.serverCpu, roadWall.wall.seconds);
    std::printf("%-44s %8.1f MB/s\n", "  UTF-8 decoding alone (Utf8ToWide)", mb / decodeOnly.seconds);
    std::printf("%-44s %8.1f MB/s\n", "  decoding and cutting alone (TStreamCutter)", mb / cutOnly.seconds);
    line("expat: SAX callbacks only", expat);
    line("libxml2: xmlTextReader", libxml);
    std::printf("ratio ours/expat   %.2f (two passes %.2f, parser only %.2f, parser with conversion %.2f, client reader road %.2f)\n",
                expat.seconds / ours.seconds, expat.seconds / twoPass.seconds, expat.seconds / parseOnly.seconds, expat.seconds / convertAndParse.seconds,
                expat.seconds / road.cpu);
    // The road's figure: its rate by the wall clock over expat's.
    std::printf("ratio client reader road by the wall clock / expat %.2f\n", expat.seconds / roadWall.wall.seconds);
    std::printf("ratio ours/libxml2 %.2f (two passes %.2f, parser only %.2f)\n", libxml.seconds / ours.seconds,
                libxml.seconds / twoPass.seconds, libxml.seconds / parseOnly.seconds);

    // Memory of the trees kept alive, against the text they came from.
    const size_t sample = std::min<size_t>(fragments.size(), 50000);
    std::vector<std::unique_ptr<vx::TXMLTag>> trees;
    trees.reserve(sample);
    size_t utf8Bytes = 0;
    size_t utf16Bytes = 0;
    size_t treeBytes = 0;
    vx::TXMLTagParser parser;
    // Size the scanner's buffer for the largest fragment first; it is not part of the trees.
    const auto largest = std::max_element(fragments.begin(), fragments.begin() + std::ptrdiff_t(sample),
                                          [](const auto& a, const auto& b) { return a.size() < b.size(); });
    parser.ParseString(*largest, u"stream:stream");
    while (parser.popTag()) {
    }
    const size_t before = HeapInUse();
    for (size_t i = 0; i < sample; ++i) {
        parser.ParseString(fragments[i], u"stream:stream");
        while (auto t = parser.popTag()) {
            treeBytes += t->TreeBytes();
            trees.push_back(std::move(t));
        }
        utf8Bytes += vx::WideToUtf8(fragments[i]).size();
        utf16Bytes += fragments[i].size() * 2;
    }
    const size_t after = HeapInUse();
    const double heap = double(after - before);
    std::printf("memory over %zu trees: heap %.2f x UTF-8 text, %.2f x UTF-16 text (objects alone %.2f x UTF-8)\n",
                trees.size(), heap / double(utf8Bytes), heap / double(utf16Bytes),
                double(treeBytes) / double(utf8Bytes));
    return 0;
}
