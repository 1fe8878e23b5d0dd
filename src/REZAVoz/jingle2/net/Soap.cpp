// SOAP documents over pugixml: no DTD, only predefined entities and character
// references, namespaces resolved through the xmlns attributes in scope.
#include "REZAVoz/jingle2/net/Soap.h"

#include "REZAVoz/jingle2/net/UPnPXml.h"

#include <pugixml.hpp>

#include <charconv>
#include <sstream>

namespace vx {

// Writes SOAP action requests and reads the answers to them. A request fixes its argument names
// and their order at construction, WriteParam fills in the values, and XML then produces the
// document for a given service type. On the answer side ParserXML must run first; it stores either
// the fault fields or the response arguments, which the Read methods then look up by name.
TSoapBaseRequest::TSoapBaseRequest(std::string action, std::vector<std::string> argumentNames)
    : FAction(std::move(action))
{
    for (auto& name : argumentNames)
        FArguments.emplace_back(std::move(name), std::string());
}

// A name that was not given to the constructor matches nothing and is ignored, so the set and
// order of arguments cannot change here.
void TSoapBaseRequest::WriteParam(const std::string& name, const std::string& value)
{
    for (auto& [key, text] : FArguments)
        if (key == name)
            text = value;
}

// A plain int would be ambiguous between this overload and the bool one, so callers need to pass a
// std::int64_t.
void TSoapBaseRequest::WriteParam(const std::string& name, std::int64_t value)
{
    WriteParam(name, std::to_string(value));
}

void TSoapBaseRequest::WriteParam(const std::string& name, bool value)
{
    // The explicit std::string matters: a bare "1" is a pointer, which converts to bool in
    // preference to std::string, and the call would recurse into this same overload.
    WriteParam(name, std::string(value ? "1" : "0"));
}

std::string TSoapBaseRequest::XML(const std::string& serviceType) const
{
    pugi::xml_document doc;
    auto decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "utf-8";
    auto envelope = doc.append_child("s:Envelope");
    envelope.append_attribute("xmlns:s") = kSoapEnvelopeNs;
    envelope.append_attribute("s:encodingStyle") = kSoapEncodingNs;
    // The u prefix used here is bound to the service type by the xmlns:u attribute added next;
    // without it the action element would have an undeclared prefix.
    auto action = envelope.append_child("s:Body").append_child(("u:" + FAction).c_str());
    action.append_attribute("xmlns:u") = serviceType.c_str();
    // Arguments that were not written still appear, as elements with empty text. Characters such
    // as & and < in values are escaped by pugixml on saving.
    for (const auto& [name, value] : FArguments)
        action.append_child(name.c_str()).text().set(value.c_str());
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
    return out.str();
}

TSoapAddPortMappingRequest::TSoapAddPortMappingRequest()
    : TSoapBaseRequest("AddPortMapping",
                       {"NewRemoteHost", "NewExternalPort", "NewProtocol", "NewInternalPort", "NewInternalClient",
                        "NewEnabled", "NewPortMappingDescription", "NewLeaseDuration"})
{
}

TSoapGetSpecificPortMappingEntryRequest::TSoapGetSpecificPortMappingEntryRequest()
    : TSoapBaseRequest("GetSpecificPortMappingEntry", {"NewRemoteHost", "NewExternalPort", "NewProtocol"})
{
}

TSoapGetExternalIPAddressRequest::TSoapGetExternalIPAddressRequest() : TSoapBaseRequest("GetExternalIPAddress", {})
{
}

TSoapDeletePortMappingRequest::TSoapDeletePortMappingRequest()
    : TSoapBaseRequest("DeletePortMapping", {"NewRemoteHost", "NewExternalPort", "NewProtocol"})
{
}

bool TSoapBaseResponse::ParserXML(const std::string& text)
{
    pugi::xml_document doc;
    if (!ParseUPnPXml(doc, text))
        return false;
    const pugi::xml_node envelope = doc.document_element();
    if (!IsElement(envelope, kSoapEnvelopeNs, "Envelope"))
        return false;
    const pugi::xml_node body = ChildElement(envelope, kSoapEnvelopeNs, "Body");
    if (!body)
        return false;
    pugi::xml_node first;
    // Comments or text may come before the element, so the first child of element type is searched
    // for rather than taking the first node.
    for (auto child : body.children())
        if (child.type() == pugi::node_element) {
            first = child;
            break;
        }
    if (!first)
        return false;
    // A fault also returns true, as it is a well-formed answer; callers have to look at HasFault
    // before using the arguments.
    if (IsElement(first, kSoapEnvelopeNs, "Fault")) {
        FHasFault = true;
        Ffaultcode = ChildText(first, "faultcode");
        Ffaultstring = ChildText(first, "faultstring");
        const pugi::xml_node error = ChildByLocalName(ChildByLocalName(first, "detail"), "UPnPError");
        FerrorCode = ToInt(ChildText(error, "errorCode"));
        FerrorDescription = ChildText(error, "errorDescription");
        return true;
    }
    // The name of the response element is not checked. If an argument name occurs twice, emplace
    // keeps the first text.
    for (auto child : first.children())
        if (child.type() == pugi::node_element)
            FParams.emplace(LocalName(child), child.text().get());
    return true;
}

std::string TSoapBaseResponse::ReadParam(const std::string& name) const
{
    const auto it = FParams.find(name);
    return it == FParams.end() ? std::string() : it->second;
}

std::int32_t TSoapBaseResponse::ReadIntParam(const std::string& name) const
{
    return ToInt(ReadParam(name));
}

bool TSoapBaseResponse::ReadBoolParam(const std::string& name) const
{
    // An absent argument reads as empty text and therefore gives false.
    const std::string text = ReadParam(name);
    return !text.empty() && text != "0";
}

} // namespace vx
