// The peer-HTML allowlist on arbitrary bytes: never crashes, and what it
// writes parses back to allowed elements and attributes only, with safe link
// and picture addresses and styles that load nothing, and with no direction
// control in any text or value.
#include "Components/VxComponent/VxHtmlCleaner.h"

#include <gumbo.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The cleaner and the picture check in Check both get this address, so a src is judged against the
// same sender it was cleaned for.
constexpr std::string_view kSender = "ann@kelvo.test/home";

// Folds ASCII letters only and ignores the locale; UTF-8 bytes above 0x7F pass through unchanged.
std::string Lowered(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A direction control's UTF-8 (E2 80 AA..AE, E2 81 A6..A9) anywhere in the text.
bool HasDirectionControl(std::string_view s)
{
    // Adding to i instead of subtracting from size() keeps texts under three bytes from wrapping
    // the unsigned bound.
    for (std::size_t i = 0; i + 2 < s.size(); ++i) {
        if (static_cast<unsigned char>(s[i]) != 0xE2)
            continue;
        const auto b = static_cast<unsigned char>(s[i + 1]);
        const auto c = static_cast<unsigned char>(s[i + 2]);
        if ((b == 0x80 && c >= 0xAA && c <= 0xAE) || (b == 0x81 && c >= 0xA6 && c <= 0xA9))
            return true;
    }
    return false;
}

// Walks the tree with its own stack, so deeply nested input cannot exhaust the call stack. The
// first broken rule aborts, which the fuzzer records as a crash.
void Check(const GumboNode* node)
{
    static const std::set<std::string> kTags{"div", "p", "br", "span", "b", "i", "u",
                                             "em", "strong", "font", "a", "img"};
    static const std::set<std::string> kAttrs{"style", "align", "dir", "face", "color", "size",
                                              "href", "title", "src", "alt", "width", "height", "class"};
    std::vector<const GumboNode*> todo{node};
    while (!todo.empty()) {
        const GumboNode* n = todo.back();
        todo.pop_back();
        if (n->type == GUMBO_NODE_COMMENT || n->type == GUMBO_NODE_CDATA || n->type == GUMBO_NODE_TEMPLATE)
            std::abort();
        if (n->type == GUMBO_NODE_TEXT && HasDirectionControl(n->v.text.text))
            std::abort();
        if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_DOCUMENT)
            continue;
        const GumboElement& e = n->v.element;
        // The starting node is the html element gumbo creates itself for a fragment. It is not in
        // kTags, so only its descendants are checked.
        if (n != node) {
            // The namespace counts too, because an SVG "a" has the same tag name as an HTML one.
            if (e.tag_namespace != GUMBO_NAMESPACE_HTML || !kTags.count(gumbo_normalized_tagname(e.tag)))
                std::abort();
            for (unsigned i = 0; i < e.attributes.length; ++i) {
                const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
                // gumbo has already decoded character references here, and lowering lets "URL("
                // match "url(" below.
                const std::string value = Lowered(a->value);
                if (!kAttrs.count(a->name) || HasDirectionControl(a->value))
                    std::abort();
                if (std::string_view(a->name) == "href" && !vx::IsSafeLinkUrl(a->value))
                    std::abort();
                if (std::string_view(a->name) == "src" && !vx::IsSenderPictureUrl(a->value, kSender))
                    std::abort();
                // A plain search does not decode CSS escapes: "u\72l(" means "url(" to a style
                // parser but would not be found, so any backslash fails.
                if (std::string_view(a->name) == "style" &&
                    (value.find("url(") != std::string::npos || value.find("expression(") != std::string::npos ||
                     value.find('\\') != std::string::npos || value.find('@') != std::string::npos))
                    std::abort();
            }
        }
        for (unsigned i = 0; i < e.children.length; ++i)
            todo.push_back(static_cast<const GumboNode*>(e.children.data[i]));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view html(reinterpret_cast<const char*>(data), size);
    const std::string clean = vx::CleanPeerHtml(html, kSender);
    GumboOptions options = kGumboDefaultOptions;
    // Parsed as the content of a div. As a whole document, gumbo would add head and body elements,
    // which Check rejects.
    options.fragment_context = GUMBO_TAG_DIV;
    GumboOutput* back = gumbo_parse_with_options(&options, clean.data(), clean.size());
    // The tree holds pointers into clean, which must outlive it.
    Check(back->root);
    gumbo_destroy_output(&options, back);
    return 0;
}
