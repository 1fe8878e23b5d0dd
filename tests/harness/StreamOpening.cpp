/*
 * Cuts the server's first bytes into a header and a features text by string search, and builds the
 * client's own header. Parse fills the struct, and the lookups then search only those two copies.
 * Text that is missing or cut short gives empty results, not errors.
 */
#include "harness/StreamOpening.h"

namespace vxtest {

StreamOpening StreamOpening::Parse(std::string_view received)
{
    StreamOpening opening;
    const auto start = received.find("<stream:stream");
    if (start == std::string_view::npos)
        return opening;
    const auto headerEnd = received.find('>', start);
    if (headerEnd == std::string_view::npos)
        return opening;
    opening.header = std::string(received.substr(start, headerEnd + 1 - start));

    constexpr std::string_view open = "<stream:features>";
    // Both searches start behind the header's end, and an end tag without an opening tag before it
    // does not count.
    const auto begin = received.find(open, headerEnd);
    const auto end = received.find(kFeaturesEnd, headerEnd);
    if (begin != std::string_view::npos && end != std::string_view::npos && begin < end) {
        opening.hasFeatures = true;
        opening.features = std::string(received.substr(begin + open.size(), end - begin - open.size()));
    }
    return opening;
}

std::string StreamOpening::HeaderAttribute(std::string_view name) const
{
    for (const char quote : {'\'', '"'}) {
        // The leading space keeps a name from matching the tail of a longer one. For id in
        // <stream:stream id='42'> the key is found at 14 and is 5 long, so the value runs from 19
        // up to the quote at 21.
        std::string key = " ";
        key.append(name).append("=").push_back(quote);
        const auto at = header.find(key);
        if (at == std::string::npos)
            continue;
        const auto from = at + key.size();
        const auto to = header.find(quote, from);
        if (to != std::string::npos)
            return header.substr(from, to - from);
    }
    return {};
}

std::set<std::string> StreamOpening::Mechanisms() const
{
    constexpr std::string_view open = "<mechanism>";
    constexpr std::string_view close = "</mechanism>";
    std::set<std::string> found;
    // The closing bracket in the tag keeps <mechanisms ...> from matching. Each search goes on
    // from the last name, and the set merges repeated names.
    for (auto at = features.find(open); at != std::string::npos; at = features.find(open, at)) {
        at += open.size();
        const auto end = features.find(close, at);
        if (end == std::string::npos)
            break;
        found.insert(features.substr(at, end - at));
    }
    return found;
}

bool StreamOpening::Offers(std::string_view element) const
{
    // A plain text match, so quote style and attribute order must be the server's own.
    return features.find(element) != std::string::npos;
}

std::string ClientStreamHeader(std::string_view domain)
{
    return "<?xml version='1.0'?><stream:stream to='" + std::string(domain) +
        "' xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>";
}

} // namespace vxtest
