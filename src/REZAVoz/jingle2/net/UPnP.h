// Gateway discovery by SSDP, device descriptions and the WAN IP connection
// service with its port-mapping actions. Runs on the caller's thread and
// blocks it (the search up to 2 s, each action up to 1 s).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vx {

inline constexpr const char* kWANIPConnection1 = "urn:schemas-upnp-org:service:WANIPConnection:1";
inline constexpr const char* kUPnPDeviceNs = "urn:schemas-upnp-org:device-1-0";
// At most this many devices and services are read from one description.
inline constexpr int kUPnPMaxEntries = 64;

struct TUPnPPortMapping {
    bool NewEnabled = false;
    std::string NewRemoteHost;
    std::int32_t NewExternalPort = 0;
    std::string NewInternalClient;
    std::int32_t NewInternalPort = 0;
    std::int32_t NewLeaseDuration = 0;
    std::string NewPortMappingDescription;
    std::string NewProtocol;
};

// How an action went: done, refused by the gateway with a UPnP error (its
// code in the result), or no usable answer (time-out, other status, garbage).
struct TUPnPResult {
    enum Kind { Done, Fault, Failed } kind = Failed;
    std::int32_t errorCode = 0;
    bool ok() const { return kind == Done; }
};

// The gateway's answer "no such entry in the array" to an entry query.
inline constexpr std::int32_t kUPnPNoSuchEntry = 714;

class TUPnPService {
public:
    virtual ~TUPnPService() = default;
    std::string FserviceType;
    std::string FserviceId;
    std::string FcontrolURL;
    std::string FeventSubURL;
    std::string FSCPDURL;
};

class TUPnPWANIPConnection : public TUPnPService {
public:
    TUPnPResult AddPortMapping(std::int32_t externalPort, const std::string& protocol, std::int32_t internalPort,
                               const std::string& internalClient, bool enabled, const std::string& description,
                               std::int32_t leaseDuration);
    TUPnPResult GetPortMappingByPortAndProtocol(std::int32_t externalPort, const std::string& protocol,
                                                const std::string& remoteHost, TUPnPPortMapping& mapping);
    TUPnPResult GetExternalIP(std::string& address);
    TUPnPResult DeletePortMapping(std::int32_t externalPort, const std::string& protocol);
};

class TUPnPDevice;

class TUPnPDevices {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    TUPnPDevice* Devices(int index) const { return FItems.at(static_cast<std::size_t>(index)).get(); }
    void AddDevice(std::unique_ptr<TUPnPDevice> device) { FItems.push_back(std::move(device)); }
    void Clear() { FItems.clear(); }

private:
    std::vector<std::unique_ptr<TUPnPDevice>> FItems;
};

class TUPnPDevice {
public:
    // A root device read from the description at the URL; empty when the
    // fetch fails or the answer is no device description.
    static std::unique_ptr<TUPnPDevice> CreateRoot(const std::string& descriptionUrl);
    // The same from a description text already fetched.
    static std::unique_ptr<TUPnPDevice> FromDescription(const std::string& descriptionUrl, const std::string& xml);

    // The first WAN IP connection: own services in order, then the
    // sub-devices, depth first; none when there is none.
    TUPnPWANIPConnection* FindWANIPConnection() const;

    std::string FdeviceType, FfriendlyName, Fmanufacturer, FmanufacturerURL, FmodelDescription, FmodelName,
        FmodelNumber, FpresentationURL, FUDN, FUPC;
    std::string FURLBase;
    bool FIsRoot = false;
    TUPnPDevice* FParent = nullptr;
    std::vector<std::unique_ptr<TUPnPService>> FServiceList;
    TUPnPDevices FSubDevices;
};

class TUPnPFinder {
public:
    // Sends one search to the SSDP target of the switches and lists the root
    // devices that answered (answers whose LOCATION names another host than
    // the one answering are ignored). Stops 500 ms after the first device
    // came, or after 2000 ms without one.
    void Search();
    const TUPnPDevices& DeviceList() const { return FDeviceList; }

private:
    TUPnPDevices FDeviceList;
};

// The LOCATION of an SSDP answer ("200 OK" and "LOCATION: " as written), empty
// when the text is no such answer.
std::string SsdpLocation(const std::string& answer);

} // namespace vx
