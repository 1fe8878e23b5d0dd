// SOAP requests to a gateway's WAN IP connection service and the reading of
// its answers: envelopes are read by namespace and local name, whatever
// prefixes the gateway writes. Any thread; one object per exchange.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vx {

inline constexpr const char* kSoapEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char* kSoapEncodingNs = "http://schemas.xmlsoap.org/soap/encoding/";

// One action: its name, the namespace of its element (the service type the
// SOAPAction header names) and its arguments in order.
class TSoapBaseRequest {
public:
    TSoapBaseRequest(std::string action, std::vector<std::string> argumentNames);
    virtual ~TSoapBaseRequest() = default;

    const std::string& GetAction() const { return FAction; }
    void WriteParam(const std::string& name, const std::string& value);
    void WriteParam(const std::string& name, std::int64_t value);
    void WriteParam(const std::string& name, bool value);
    // The request document for a service of this type.
    std::string XML(const std::string& serviceType) const;

private:
    std::string FAction;
    std::vector<std::pair<std::string, std::string>> FArguments;
};

class TSoapAddPortMappingRequest : public TSoapBaseRequest {
public:
    TSoapAddPortMappingRequest();
};
class TSoapGetSpecificPortMappingEntryRequest : public TSoapBaseRequest {
public:
    TSoapGetSpecificPortMappingEntryRequest();
};
class TSoapGetExternalIPAddressRequest : public TSoapBaseRequest {
public:
    TSoapGetExternalIPAddressRequest();
};
class TSoapDeletePortMappingRequest : public TSoapBaseRequest {
public:
    TSoapDeletePortMappingRequest();
};

// An answer: a fault (code, string, UPnP error code and description) or the
// action response's arguments by local name.
class TSoapBaseResponse {
public:
    virtual ~TSoapBaseResponse() = default;
    // False when the text is no SOAP envelope with a body holding an element.
    bool ParserXML(const std::string& text);

    bool HasFault() const { return FHasFault; }
    std::int32_t FerrorCode = 0;
    std::string FerrorDescription;
    std::string Ffaultcode;
    std::string Ffaultstring;

    // Argument texts of the response element; empty, 0 or false when absent.
    std::string ReadParam(const std::string& name) const;
    std::int32_t ReadIntParam(const std::string& name) const;
    bool ReadBoolParam(const std::string& name) const;

private:
    bool FHasFault = false;
    std::map<std::string, std::string> FParams;
};

} // namespace vx
