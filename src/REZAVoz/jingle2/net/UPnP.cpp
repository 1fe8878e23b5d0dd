// SSDP over a datagram socket, descriptions and SOAP over UPnPHttp and pugixml.
#include "REZAVoz/jingle2/net/UPnP.h"

#include "REZAVoz/jingle2/net/NetSwitches.h"
#include "REZAVoz/jingle2/net/SocketHelpers.h"
#include "REZAVoz/jingle2/net/Soap.h"
#include "REZAVoz/jingle2/net/UPnPHttp.h"
#include "REZAVoz/jingle2/net/UPnPXml.h"
#include "platform/sys/FileDescriptor.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace vx {
namespace {

// Finds UPnP gateways on the local network and drives their port mappings. Search sends one SSDP
// datagram, takes the LOCATION out of each answer and hands it to CreateRoot, which fetches the
// XML and passes it to FromDescription. There a DescriptionReader builds a tree of owned devices
// and services, and FindWANIPConnection then picks the service whose methods callers use. Those
// methods each fill a SOAP request and send it through DoRequest, which needs the service type and
// control URL stored while the description was read.
constexpr const char* kUserAgent = "User-Agent: kelvo UPnP/1.0";
// Both limits end up as libcurl's limit for the whole transfer, connecting included, and not for
// each read.
constexpr long kSoapTimeOutMs = 1000;
constexpr long kDescriptionTimeOutMs = 2000;

// The answer of one action into the response; how it went.
TUPnPResult DoRequest(const TUPnPService& service, const TSoapBaseRequest& request, TSoapBaseResponse& response)
{
    const std::string body = request.XML(service.FserviceType);
    // The SOAPAction value joins the service type and the action name with '#', and the body is
    // built from the same service type, so the two agree. The bare "Expect:" line makes libcurl
    // drop its own Expect: 100-continue header, which would otherwise make it wait for an interim
    // answer before sending a larger body.
    const std::vector<std::string> headers{
        "Content-Type: text/xml; charset=\"utf-8\"",
        "SOAPAction: " + service.FserviceType + "#" + request.GetAction(),
        kUserAgent,
        "Expect:",
    };
    const TUPnPHttpAnswer answer = UPnPHttpRequest(service.FcontrolURL, headers, &body, kSoapTimeOutMs);
    TUPnPResult result;
    // Status 500 is let through because SOAP delivers its faults with it; the body is needed to
    // get the error code.
    if (!answer.ok || (answer.status != 200 && answer.status != 500))
        return result;
    if (!response.ParserXML(answer.body)) {
        NetTrace("UPnP: unreadable answer to %s", request.GetAction().c_str());
        return result;
    }
    // The fault is looked for before the status, so a fault sent with 200 still counts as Fault. A
    // 500 whose body parses but holds no fault matches neither branch and stays Failed.
    if (response.HasFault()) {
        result.kind = TUPnPResult::Fault;
        result.errorCode = response.FerrorCode;
    } else if (answer.status == 200) {
        result.kind = TUPnPResult::Done;
    }
    return result;
}

// A URL of the description resolved against the base (or, without one,
// against the description's own URL).
std::string Resolve(const std::string& base, const std::string& text)
{
    if (text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0 || base.empty())
        return text;
    const std::size_t authorityEnd = base.find('/', std::strlen("http://"));
    const std::string origin = authorityEnd == std::string::npos ? base : base.substr(0, authorityEnd);
    if (!text.empty() && text[0] == '/')
        return origin + text;
    if (authorityEnd == std::string::npos)
        return origin + "/" + text;
    return base.substr(0, base.rfind('/') + 1) + text;
}

// "host:port" of an http URL (port 80 when none is written), empty when the
// text is no http URL.
std::string UrlOrigin(const std::string& url)
{
    const std::string host = UrlHost(url);
    if (host.empty())
        return {};
    const std::size_t after = std::strlen("http://") + host.size();
    std::string port = "80";
    if (after < url.size() && url[after] == ':') {
        // The port text runs to the path, query or fragment, or to the end of the URL. It is kept
        // as text and not checked for being a number.
        const std::size_t end = url.find_first_of("/?#", after + 1);
        port = url.substr(after + 1, end == std::string::npos ? std::string::npos : end - after - 1);
    }
    return host + ":" + port;
}

// Carries what the whole recursion shares: one base for relative URLs, one origin that control
// URLs must match, and one entry count for the entire tree. FromDescription sets base and origin
// before the first call of Device; with an empty origin no service would be kept.
struct DescriptionReader {
    std::string base;
    std::string origin; // where the description came from: the device itself
    int entries = 0;

    // Fills one device from its node, first its services and then its sub-devices by recursion.
    // Lists that are missing come back as null nodes, whose children are an empty range, so the
    // loops simply do not run.
    void Device(const pugi::xml_node& node, TUPnPDevice& device, int depth)
    {
        device.FdeviceType = ChildText(node, "deviceType");
        device.FpresentationURL = ChildText(node, "presentationURL");
        device.FfriendlyName = ChildText(node, "friendlyName");
        device.Fmanufacturer = ChildText(node, "manufacturer");
        device.FmanufacturerURL = ChildText(node, "manufacturerURL");
        device.FmodelDescription = ChildText(node, "modelDescription");
        device.FmodelName = ChildText(node, "modelName");
        device.FmodelNumber = ChildText(node, "modelNumber");
        device.FUDN = ChildText(node, "UDN");
        device.FUPC = ChildText(node, "UPC");
        for (auto item : ChildElement(node, kUPnPDeviceNs, "serviceList").children()) {
            // The order of the test matters: only matching elements raise the count. Services and
            // sub-devices share it over all levels, and a service dropped later for its control
            // URL has already been counted. The 64th entry is still read, the 65th is skipped; the
            // root device itself is not counted.
            if (!IsElement(item, kUPnPDeviceNs, "service") || ++entries > kUPnPMaxEntries)
                continue;
            const std::string type = ChildText(item, "serviceType");
            // The class is chosen by the exact type text, and FindIn later recognises the
            // connection by that class alone. A service of another type or version is listed as a
            // plain TUPnPService and offers no port-mapping actions.
            std::unique_ptr<TUPnPService> service = type == kWANIPConnection1
                                                        ? std::make_unique<TUPnPWANIPConnection>()
                                                        : std::make_unique<TUPnPService>();
            service->FserviceType = type;
            service->FserviceId = ChildText(item, "serviceId");
            service->FcontrolURL = Resolve(base, ChildText(item, "controlURL"));
            // Actions go to the device that described them, nowhere else.
            if (UrlOrigin(service->FcontrolURL).empty() || UrlOrigin(service->FcontrolURL) != origin) {
                NetTrace("UPnP: ignored control URL %s of a device at %s", service->FcontrolURL.c_str(),
                         origin.c_str());
                continue;
            }
            service->FeventSubURL = Resolve(base, ChildText(item, "eventSubURL"));
            service->FSCPDURL = Resolve(base, ChildText(item, "SCPDURL"));
            device.FServiceList.push_back(std::move(service));
        }
        // The root device is read at depth 1, so with a limit of 8 the devices on level 8 still
        // get their services, but their own device list is not followed.
        if (depth >= kUPnPMaxDepth)
            return;
        for (auto item : ChildElement(node, kUPnPDeviceNs, "deviceList").children()) {
            if (!IsElement(item, kUPnPDeviceNs, "device") || ++entries > kUPnPMaxEntries)
                continue;
            auto sub = std::make_unique<TUPnPDevice>();
            // The parent pointer does not own. It stays valid because each device lives on the
            // heap: moving the unique_ptr into the list does not move the device.
            sub->FParent = &device;
            Device(item, *sub, depth + 1);
            device.FSubDevices.AddDevice(std::move(sub));
        }
    }
};

// The pointer returned belongs to the device tree and is gone with it, so the root device has to
// outlive each use of it.
TUPnPWANIPConnection* FindIn(const TUPnPDevice& device)
{
    for (const auto& service : device.FServiceList)
        if (auto* wan = dynamic_cast<TUPnPWANIPConnection*>(service.get()))
            return wan;
    for (int i = 0; i < device.FSubDevices.Count(); ++i)
        if (auto* wan = FindIn(*device.FSubDevices.Devices(i)))
            return wan;
    return nullptr;
}

} // namespace

TUPnPResult TUPnPWANIPConnection::AddPortMapping(std::int32_t externalPort, const std::string& protocol,
                                                 std::int32_t internalPort, const std::string& internalClient,
                                                 bool enabled, const std::string& description,
                                                 std::int32_t leaseDuration)
{
    TSoapAddPortMappingRequest request;
    // An empty remote host is the wildcard: the mapping accepts traffic from any outside address.
    // DeletePortMapping sends the same empty value, since a gateway identifies a mapping by remote
    // host, external port and protocol together.
    request.WriteParam("NewRemoteHost", std::string());
    request.WriteParam("NewExternalPort", std::int64_t(externalPort));
    request.WriteParam("NewProtocol", protocol);
    request.WriteParam("NewInternalPort", std::int64_t(internalPort));
    request.WriteParam("NewInternalClient", internalClient);
    request.WriteParam("NewEnabled", enabled);
    request.WriteParam("NewPortMappingDescription", description);
    request.WriteParam("NewLeaseDuration", std::int64_t(leaseDuration));
    TSoapBaseResponse response;
    return DoRequest(*this, request, response);
}

TUPnPResult TUPnPWANIPConnection::GetPortMappingByPortAndProtocol(std::int32_t externalPort,
                                                                  const std::string& protocol,
                                                                  const std::string& remoteHost,
                                                                  TUPnPPortMapping& mapping)
{
    TSoapGetSpecificPortMappingEntryRequest request;
    request.WriteParam("NewRemoteHost", remoteHost);
    request.WriteParam("NewExternalPort", std::int64_t(externalPort));
    request.WriteParam("NewProtocol", protocol);
    TSoapBaseResponse response;
    const TUPnPResult result = DoRequest(*this, request, response);
    // The mapping is written only on success and otherwise keeps what the caller had in it. The
    // first three fields are copied from the arguments, because they are the key of the query and
    // the action returns only the rest. A Fault with kUPnPNoSuchEntry means that no mapping has
    // this key.
    if (result.ok()) {
        mapping.NewExternalPort = externalPort;
        mapping.NewProtocol = protocol;
        mapping.NewRemoteHost = remoteHost;
        mapping.NewInternalPort = response.ReadIntParam("NewInternalPort");
        mapping.NewInternalClient = response.ReadParam("NewInternalClient");
        mapping.NewEnabled = response.ReadBoolParam("NewEnabled");
        mapping.NewPortMappingDescription = response.ReadParam("NewPortMappingDescription");
        mapping.NewLeaseDuration = response.ReadIntParam("NewLeaseDuration");
    }
    return result;
}

TUPnPResult TUPnPWANIPConnection::GetExternalIP(std::string& address)
{
    TSoapGetExternalIPAddressRequest request;
    TSoapBaseResponse response;
    const TUPnPResult result = DoRequest(*this, request, response);
    // The address is overwritten in either case, so a failed query leaves no older address behind.
    address = result.ok() ? response.ReadParam("NewExternalIPAddress") : std::string();
    return result;
}

TUPnPResult TUPnPWANIPConnection::DeletePortMapping(std::int32_t externalPort, const std::string& protocol)
{
    TSoapDeletePortMappingRequest request;
    // These three values must match those given to AddPortMapping, or the gateway looks for a
    // different entry.
    request.WriteParam("NewRemoteHost", std::string());
    request.WriteParam("NewExternalPort", std::int64_t(externalPort));
    request.WriteParam("NewProtocol", protocol);
    TSoapBaseResponse response;
    return DoRequest(*this, request, response);
}

std::unique_ptr<TUPnPDevice> TUPnPDevice::CreateRoot(const std::string& descriptionUrl)
{
    // The null body makes this a GET.
    const TUPnPHttpAnswer answer = UPnPHttpRequest(descriptionUrl, {kUserAgent}, nullptr, kDescriptionTimeOutMs);
    if (!answer.ok || answer.status != 200)
        return nullptr;
    return FromDescription(descriptionUrl, answer.body);
}

std::unique_ptr<TUPnPDevice> TUPnPDevice::FromDescription(const std::string& descriptionUrl, const std::string& xml)
{
    pugi::xml_document doc;
    if (!ParseUPnPXml(doc, xml))
        return nullptr;
    const pugi::xml_node root = doc.document_element();
    // The namespace is checked here as well as the name, so XML of another kind that happens to
    // have a "root" element is refused.
    if (!IsElement(root, kUPnPDeviceNs, "root"))
        return nullptr;
    const pugi::xml_node deviceNode = ChildElement(root, kUPnPDeviceNs, "device");
    if (!deviceNode)
        return nullptr;
    auto device = std::make_unique<TUPnPDevice>();
    device->FIsRoot = true;
    DescriptionReader reader;
    reader.origin = UrlOrigin(descriptionUrl);
    if (const pugi::xml_node urlBase = ChildElement(root, kUPnPDeviceNs, "URLBase")) {
        device->FURLBase = urlBase.text().get();
        if (device->FURLBase.empty()) {
            const std::size_t slash = descriptionUrl.find('/', 9);
            device->FURLBase = descriptionUrl.substr(0, slash);
        }
        reader.base = device->FURLBase;
    } else {
        reader.base = descriptionUrl;
    }
    reader.Device(deviceNode, *device, 1);
    return device;
}

TUPnPWANIPConnection* TUPnPDevice::FindWANIPConnection() const
{
    return FindIn(*this);
}

std::string SsdpLocation(const std::string& answer)
{
    if (answer.find("200 OK") == std::string::npos)
        return {};
    const std::size_t at = answer.find("LOCATION: ");
    if (at == std::string::npos)
        return {};
    const std::size_t start = at + std::strlen("LOCATION: ");
    const std::size_t end = answer.find_first_of("\r\n", start);
    return answer.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void TUPnPFinder::Search()
{
    // Cleared first, so a search that fails early leaves an empty list. Device and service
    // pointers taken from an earlier search are invalid from here on.
    FDeviceList.Clear();
    FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket.Get() < 0)
        return;
    const TSsdpTarget target = NetSwitches::SsdpTarget();
    // The HOST line names the SSDP multicast group even when the switches direct the datagram to
    // another target. The empty line at the end closes the request.
    const std::string request = "M-SEARCH * HTTP/1.1\r\n"
                                "HOST: 239.255.255.250:1900\r\n"
                                "MAN:\"ssdp:discover\"\r\n"
                                "MX:3\r\n"
                                "ST:UPnP:rootdevice\r\n"
                                "\r\n";
    const sockaddr_in to = GetSocketAddr(target.host, target.port);
    if (::sendto(socket.Get(), request.data(), request.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) < 0)
        return;
    const auto sent = std::chrono::steady_clock::now();
    for (;;) {
        // The limit changes from firstAnswer to moreAnswers once a device is listed, and both are
        // counted from the moment of sending. Time spent fetching a description inside the loop
        // counts too.
        const auto window = FDeviceList.Count() > 0 ? target.moreAnswers : target.firstAnswer;
        const auto left = window - std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - sent);
        if (left.count() < 0)
            break;
        // Each receive waits at most 500 ms, and never past the window.
        const auto wait = std::min<std::int64_t>(500, left.count() + 1);
        bool readable = false;
        if (!Select(socket.Get(), &readable, nullptr, static_cast<std::int32_t>(wait), nullptr) || !readable)
            continue;
        // One byte more than is received stays zero, so strlen always finds an end inside the
        // buffer. Longer datagrams are cut at 1024 bytes.
        char buffer[1025] = {};
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t got = ::recvfrom(socket.Get(), buffer, 1024, 0, reinterpret_cast<sockaddr*>(&from), &length);
        // With a full list the datagram is still taken off the socket, but no further description
        // is fetched.
        if (got <= 0 || FDeviceList.Count() >= kUPnPMaxEntries)
            continue;
        const std::string location = SsdpLocation(std::string(buffer, std::strlen(buffer)));
        if (location.empty())
            continue;
        if (UrlHost(location) != SocketAddrText(from)) {
            NetTrace("UPnP: ignored LOCATION %s from %s", location.c_str(), SocketAddrText(from).c_str());
            continue;
        }
        // An exception while one device is read costs only that device; the search goes on with
        // the next answer.
        try {
            if (auto device = TUPnPDevice::CreateRoot(location))
                FDeviceList.AddDevice(std::move(device));
        } catch (const std::exception& e) {
            NetTrace("UPnP: %s", e.what());
        }
    }
}

} // namespace vx
