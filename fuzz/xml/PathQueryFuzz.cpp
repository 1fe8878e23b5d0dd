// Path queries: an arbitrary path (and an arbitrary tree) must neither crash
// nor disagree with itself.
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "REZAVoz/oxel/xml/XPLite.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

const vx::TXMLTag& FixedTree()
{
    static const std::unique_ptr<vx::TXMLTag> tree = vx::CreateTagFromXML(
        u"<message from='room@conf.example/nick' to='me@example.com' type='groupchat' id='1'>"
        u"<body>hi</body><x xmlns='jabber:x:event'><composing/></x>"
        u"<x xmlns='http://jabber.org/protocol/muc#user'><item affiliation='member' role='participant'/>"
        u"<status code='110'/><status code='201'/><x><status code='1'/></x></x>"
        u"<error code='404'><item-not-found/></error></message>");
    return *tree;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Input: path, then optionally a NUL and a document to query instead.
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = all.find('\0');
    const vx::WideString path = vx::Utf8ToWide(all.substr(0, cut));
    std::unique_ptr<vx::TXMLTag> own;
    if (cut != std::string_view::npos)
        own = vx::CreateTagFromXML(vx::Utf8ToWide(all.substr(cut + 1)));
    const vx::TXMLTag& tree = own ? *own : FixedTree();

    const vx::TXPLite xp(path);
    const bool match = xp.Compare(tree);
    const vx::TXMLTagList all_ = xp.GetTags(tree, false);
    const vx::TXMLTagList first = xp.GetTags(tree, true);
    // A stanza that matches has something to collect.
    if (match && xp.Count() > 0 && all_.Count() == 0)
        std::abort();
    if (first.Count() > all_.Count())
        std::abort();
    tree.QueryXPData(path);
    tree.QueryXPTag(path);
    return 0;
}
