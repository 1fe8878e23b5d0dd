// The first things an XMPP server sends (stream header and features), taken apart
// with plain string searches: enough for checking the test server, not a parser.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace vxtest {

struct StreamOpening {
    std::string header;   // the <stream:stream ...> start tag, empty when none arrived
    std::string features; // what stands inside <stream:features>, empty when none arrived
    bool hasFeatures = false;

    // Takes apart what a server sent after our stream header.
    static StreamOpening Parse(std::string_view received);

    // The value of attribute `name` on the header, empty when absent.
    std::string HeaderAttribute(std::string_view name) const;
    // The SASL mechanisms offered.
    std::set<std::string> Mechanisms() const;
    bool Offers(std::string_view element) const; // e.g. "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'"
};

// The client's stream header for `domain`, with the XML declaration.
std::string ClientStreamHeader(std::string_view domain);

inline constexpr std::string_view kFeaturesEnd = "</stream:features>";
inline constexpr std::string_view kStartTls = "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'";

} // namespace vxtest
