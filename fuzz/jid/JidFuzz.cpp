// Addresses typed by a user and received on the wire: any text parses; a
// valid address of a user (a node, and a domain that is a host name, without
// "@" or "/") keeps its parts through its wire form, and preparing a prepared
// address changes nothing.
#include "REZAVoz/oxel/jid/JabberID.h"

#include <cstdint>
#include <cstdlib>

namespace {

bool SameParts(const vx::TJabberID& a, const vx::TJabberID& b)
{
    return a.isValid() == b.isValid() && a.user() == b.user() && a.userDisplay() == b.userDisplay() &&
           a.domain() == b.domain() && a.resource() == b.resource();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096)
        return 0;
    const vx::WideString text = vx::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const bool escaped : {true, false}) {
        const vx::TJabberID jid(text, escaped);
        (void)jid.getDisplayFull();
        const bool hostName = jid.domain().find_first_of(u"@/") == vx::WideString::npos;
        if (!jid.isValid() || jid.user().empty() || !hostName)
            continue;
        // What goes on the wire reads back as the same address, and again.
        const vx::TJabberID wire(jid.full(), true);
        if (!SameParts(jid, wire))
            std::abort();
        const vx::TJabberID again(wire.full(), true);
        if (!SameParts(wire, again) || again.full() != wire.full())
            std::abort();
        if (vx::TJabberID::removeJEP106(vx::TJabberID::applyJEP106(jid.userDisplay())) != jid.userDisplay())
            std::abort();
    }
    return 0;
}
