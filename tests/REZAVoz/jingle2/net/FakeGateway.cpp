// The scripted gateway: blocking sockets with short time-outs, polled for stop.
#include "FakeGateway.h"

#include "LoopbackUdp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace vxtest {
namespace {

// Waits up to ms milliseconds and reports whether poll found an event. A time-out (0) and a poll
// error (-1) both give false, so the loops treat them alike and go round to look at stop_ again.
bool Readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

} // namespace

// Plain text search, not XML parsing: the opening tag must be exactly the name in angle brackets,
// so an element with attributes or a prefix is not found. A missing, unclosed or empty element
// gives the same empty string.
std::string ElementText(const std::string& xml, const std::string& name)
{
    const std::size_t open = xml.find("<" + name + ">");
    if (open == std::string::npos)
        return {};
    // The 2 covers the angle brackets: for "NewProtocol" (11 characters) the text starts 13 past
    // the tag's opening bracket.
    const std::size_t start = open + name.size() + 2;
    const std::size_t end = xml.find("</" + name + ">", start);
    return end == std::string::npos ? std::string() : xml.substr(start, end - start);
}

std::string FakeGateway::SsdpAnswer(const std::string& location)
{
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: upnp:rootdevice\r\nLOCATION: " + location +
           "\r\nSERVER: fake/1.0 UPnP/1.0\r\n\r\n";
}

std::string FakeGateway::Description(const std::string& controlUrl, const std::string* urlBase)
{
    // A null pointer leaves the element out, while a pointer to an empty string writes an empty
    // URLBase, so both forms can be served.
    std::string base = urlBase ? "<URLBase>" + *urlBase + "</URLBase>" : "";
    // The WANIPConnection service sits two device levels below the root, after a Layer3Forwarding
    // service with its own control URL. A client that took the first controlURL it met would post
    // to /l3f and not to controlUrl.
    return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
           "<specVersion><major>1</major><minor>0</minor></specVersion>" + base +
           "<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
           "<friendlyName>Fake gateway</friendlyName><UDN>uuid:1</UDN>"
           "<serviceList><service><serviceType>urn:schemas-upnp-org:service:Layer3Forwarding:1</serviceType>"
           "<serviceId>urn:upnp-org:serviceId:L3F</serviceId><controlURL>/l3f</controlURL>"
           "<eventSubURL>/l3fe</eventSubURL><SCPDURL>/l3f.xml</SCPDURL></service></serviceList>"
           "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>"
           "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
           "<serviceList><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
           "<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><controlURL>" + controlUrl +
           "</controlURL><eventSubURL>/evt</eventSubURL><SCPDURL>/wan.xml</SCPDURL></service></serviceList>"
           "</device></deviceList></device></deviceList></device></root>";
}

// The order matters: BaseUrl() needs the bound HTTP port, and the threads start last because their
// loops read the sockets, ssdpAnswers and descriptions filled in above them.
FakeGateway::FakeGateway()
{
    ssdp_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    ssdpPort_ = BindLoopback(ssdp_);
    http_ = ::socket(AF_INET, SOCK_STREAM, 0);
    httpPort_ = BindLoopback(http_);
    ::listen(http_, 16);
    ssdpAnswers = {SsdpAnswer(BaseUrl() + "/desc.xml")};
    descriptions["/desc.xml"] = Description("/ctl");
    ssdpThread_ = std::thread([this] { SsdpLoop(); });
    httpThread_ = std::thread([this] { HttpLoop(); });
}

// The descriptors are closed only after both joins, since the loops still use them until they see
// stop_. An idle loop sees it within 50 ms; a connection being read can hold the join longer, up
// to 2 seconds for each wait.
FakeGateway::~FakeGateway()
{
    stop_ = true;
    ssdpThread_.join();
    httpThread_.join();
    ::close(ssdp_);
    ::close(http_);
}

// Matches the end of the recorded SOAPAction value. "PortMapping" would find both AddPortMapping
// and DeletePortMapping, so give the name with its leading '#' to get one action; an empty text
// matches every request.
std::vector<FakeGateway::Request> FakeGateway::Seen(const std::string& action)
{
    // The matches are copied under the lock, so the caller can read them while the HTTP thread
    // goes on adding requests. The caller must not hold the lock itself: the mutex is not
    // recursive.
    std::lock_guard g(lock);
    std::vector<Request> out;
    for (const auto& r : requests)
        if (r.soapAction.size() >= action.size() &&
            r.soapAction.compare(r.soapAction.size() - action.size(), action.size(), action) == 0)
            out.push_back(r);
    return out;
}

bool FakeGateway::WaitSeen(const std::string& action, std::size_t count, std::chrono::milliseconds limit)
{
    std::unique_lock g(lock);
    // The predicate is tested before the first wait, so requests that came earlier count and a
    // count of 0 returns true at once. After the limit its last value is the result. It uses the
    // same suffix match as Seen.
    return changed.wait_for(g, limit, [&] {
        std::size_t n = 0;
        for (const auto& r : requests)
            if (r.soapAction.size() >= action.size() &&
                r.soapAction.compare(r.soapAction.size() - action.size(), action.size(), action) == 0)
                ++n;
        return n >= count;
    });
}

void FakeGateway::SsdpLoop()
{
    while (!stop_) {
        if (!Readable(ssdp_, 50))
            continue;
        char buf[2048];
        sockaddr_in from{};
        socklen_t l = sizeof from;
        const ssize_t n = ::recvfrom(ssdp_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &l);
        // The test of n comes first, so a failed read never reaches the cast to an unsigned size.
        // Only a datagram that begins with M-SEARCH is answered.
        if (n <= 0 || std::string(buf, std::size_t(n)).find("M-SEARCH") != 0)
            continue;
        // A copy taken under the lock lets a test change ssdpAnswers between searches without
        // holding up the sends. With several entries the searcher gets one datagram for each; with
        // none the gateway stays silent.
        std::vector<std::string> answers;
        {
            std::lock_guard g(lock);
            answers = ssdpAnswers;
        }
        for (const auto& a : answers)
            ::sendto(ssdp_, a.data(), a.size(), 0, reinterpret_cast<sockaddr*>(&from), l);
    }
}

// Serves one connection at a time and one request on each, then closes it, which is what the
// Connection: close header in the answer announces.
void FakeGateway::HttpLoop()
{
    while (!stop_) {
        if (!Readable(http_, 50))
            continue;
        const int c = ::accept(http_, nullptr, nullptr);
        if (c < 0)
            continue;
        std::string in;
        char buf[4096];
        // npos stands for a length not yet known: reading goes on until the blank line after the
        // headers has come and the full size can be worked out.
        std::size_t want = std::string::npos;
        // Two seconds of silence, or a peer that closes, ends the reading, and whatever came by
        // then is passed to Answer.
        while (in.size() < want && Readable(c, 2000)) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            in.append(buf, std::size_t(n));
            const std::size_t head = in.find("\r\n\r\n");
            if (head != std::string::npos && want == std::string::npos) {
                std::size_t length = 0;
                // The header counts only when it lies before the blank line, so the same words
                // inside a body are not taken for it. Without it the length stays 0 and the
                // request ends with its headers, as for a GET.
                const std::size_t cl = in.find("Content-Length: ");
                if (cl != std::string::npos && cl < head)
                    length = std::stoul(in.substr(cl + 16));
                // The 4 is the blank line's own CR LF CR LF: with head at 200 and a length of 300,
                // reading stops once 504 bytes are in.
                want = head + 4 + length;
            }
        }
        const std::string out = Answer(in);
        ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
        ::close(c);
    }
}

std::string FakeGateway::Answer(const std::string& request)
{
    // Splits the request line at its first two spaces. "GET /desc.xml HTTP/1.1" has them at 3 and
    // 13, so the method is the first 3 characters and the path the 9 from position 4.
    const std::size_t sp = request.find(' ');
    const std::size_t sp2 = request.find(' ', sp + 1);
    const std::string method = request.substr(0, sp);
    const std::string path = request.substr(sp + 1, sp2 - sp - 1);
    int status = 200;
    std::string body;
    // A GET is looked up in descriptions, with 404 for an unknown path. Whatever else comes is
    // taken as a SOAP action, on any path; the path is only recorded.
    if (method == "GET") {
        std::lock_guard g(lock);
        const auto it = descriptions.find(path);
        if (it == descriptions.end())
            status = 404;
        else
            body = it->second;
    } else {
        std::string action;
        const std::size_t at = request.find("SOAPAction: ");
        if (at != std::string::npos)
            action = request.substr(at + 12, request.find("\r\n", at) - at - 12);
        const std::string payload = request.substr(request.find("\r\n\r\n") + 4);
        {
            // This scope must end before the call of Soap, which takes the same non-recursive
            // mutex. The request is thus recorded before it is carried out, even if it then gets a
            // fault.
            std::lock_guard g(lock);
            requests.push_back({path, action, payload});
        }
        // Keeps what follows the '#', so "...WANIPConnection:1#AddPortMapping" gives
        // "AddPortMapping". Without a '#', npos + 1 wraps to 0 and the whole value is used.
        body = Soap(action.substr(action.find('#') + 1), payload, &status);
        changed.notify_all();
    }
    return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
           "\r\nContent-Type: text/xml\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

std::string FakeGateway::Soap(const std::string& action, const std::string& body, int* status)
{
    // Held for the whole answer, because the envelope, the fault settings and the table are all
    // open to the test.
    std::lock_guard g(lock);
    // The prefix and the namespace declaration must agree. Default has an empty prefix and
    // declares the envelope namespace as the default one, so the tags read plain Envelope and
    // Body.
    const std::string p = envelope == Envelope::S ? "s:" : envelope == Envelope::SoapEnv ? "SOAP-ENV:" : "";
    const std::string decl = envelope == Envelope::S         ? " xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\""
                             : envelope == Envelope::SoapEnv ? " xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
                                                             : " xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"";
    const auto wrap = [&](const std::string& inner) {
        return "<?xml version=\"1.0\"?><" + p + "Envelope" + decl + "><" + p + "Body>" + inner + "</" + p +
               "Body></" + p + "Envelope>";
    };
    // Sets the HTTP status to 500 along with the fault body, so a client can notice the failure
    // from either.
    const auto fault = [&](int code) {
        *status = 500;
        return wrap("<" + p + "Fault><faultcode>" + p + "Client</faultcode><faultstring>UPnPError</faultstring>"
                    "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
                    std::to_string(code) + "</errorCode><errorDescription>error</errorDescription></UPnPError>"
                    "</detail></" + p + "Fault>");
    };
    const auto response = [&](const std::string& args) {
        return wrap("<u:" + action + "Response xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">" + args +
                    "</u:" + action + "Response>");
    };
    // Read for every action; one that lacks these elements gets an empty protocol and port 0,
    // which the external address query never uses.
    const std::string protocol = ElementText(body, "NewProtocol");
    const std::int32_t port = std::atoi(ElementText(body, "NewExternalPort").c_str());
    if (action == "GetExternalIPAddress")
        return response("<NewExternalIPAddress>" + externalIP + "</NewExternalIPAddress>");
    if (action == "GetSpecificPortMappingEntry") {
        // A scripted fault goes before allForeign, and allForeign before the table. With
        // allForeign set, each port asked for appears to belong to another client, even one mapped
        // here.
        if (entryFault)
            return fault(entryFault);
        Entry e;
        if (allForeign)
            e = {"192.168.1.77", 4000, 0, "other"};
        else if (auto it = table.find({protocol, port}); it != table.end())
            e = it->second;
        else
            return fault(714);
        return response("<NewInternalPort>" + std::to_string(e.internalPort) + "</NewInternalPort><NewInternalClient>" +
                        e.client + "</NewInternalClient><NewEnabled>1</NewEnabled><NewPortMappingDescription>" +
                        e.description + "</NewPortMappingDescription><NewLeaseDuration>" + std::to_string(e.lease) +
                        "</NewLeaseDuration>");
    }
    if (action == "AddPortMapping") {
        if (addFault)
            return fault(addFault);
        // An entry already there for the same protocol and external port is replaced without a
        // conflict fault. When addFault is set the table is left as it was.
        table[{protocol, port}] = {ElementText(body, "NewInternalClient"),
                                   std::atoi(ElementText(body, "NewInternalPort").c_str()),
                                   std::atoi(ElementText(body, "NewLeaseDuration").c_str()),
                                   ElementText(body, "NewPortMappingDescription")};
        return response("");
    }
    if (action == "DeletePortMapping") {
        // erase gives the number of entries removed; 0 means there was no such mapping, which UPnP
        // reports as 714, the same code the entry query uses.
        if (table.erase({protocol, port}) == 0)
            return fault(714);
        return response("");
    }
    return fault(401);
}

} // namespace vxtest
