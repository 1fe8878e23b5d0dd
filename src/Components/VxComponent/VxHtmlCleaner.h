// The allowlist every piece of HTML from outside passes before a chat view or
// the composer takes it: a message's HtmlBody from a peer (or from the history
// store), and HTML dropped or pasted into the composer. Pure functions over an
// HTML5 parser (gumbo); any thread. Texts are UTF-8.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vx {

// Parses the text as the content of a <div> (upper- or lower-case tags alike,
// as browsers do) and writes back only what is safe to show:
//   - text formatting: div p br span b i u em strong font; attributes: style
//     with text styles only (colour, font, decoration, alignment; no url(),
//     no expression), align and dir on blocks, face color size on font;
//   - links: <a href> with an http, https, ftp, mailto or xmpp address
//     (IsSafeLinkUrl) or one `ownLink` answers true for (the program's own
//     links, which carry their own proof), and title; a link without such an
//     address keeps its text;
//   - pictures: <img> whose src is a picture URL of the given sender
//     (IsSenderPictureUrl), with alt, title, width, height and class "vximg";
//     any other picture is dropped; with an empty sender no picture is kept.
// Scripts, styles, frames, objects, forms' controls, svg and math go with their
// content; comments go; any other element is replaced by its content. Text
// and attribute values are written escaped, so the result parses back to
// exactly what was kept, but for the direction controls, which are marked. Nesting deeper than a fixed bound is flattened; a
// text of more tags than any message needs (4096) is written escaped, as text.
using TVxLinkCheck = std::function<bool(std::string_view url)>;
// Whose pictures a message may carry: a contact's (any resource of its bare
// address) or a room occupant's (exactly its occupant address).
enum class TVxPictureSender { Contact, RoomOccupant };
// Without sizes, no text size of the sender's is kept (size styles and the
// font's size): the view's own lines keep theirs apart.
std::string CleanPeerHtml(std::string_view html, std::string_view senderJid, const TVxLinkCheck& ownLink = {},
                          TVxPictureSender senderKind = TVxPictureSender::Contact, bool keepSizes = true);

// True for an address a link may carry: http, https, ftp, mailto and xmpp
// (scheme in any letter case), with no control character. Relative
// addresses, javascript:, data:, file: and the like are refused.
bool IsSafeLinkUrl(std::string_view url);

// True for "xmpp:" JID "?recvfile;" parameters with a "sid" value, whose JID
// has the sender's bare JID (node and domain compared ignoring ASCII case);
// for a room occupant the JID must be the sender's full occupant JID (the
// nickname compared exactly). Any other command, another party's JID or an
// empty sender answers false.
bool IsSenderPictureUrl(std::string_view url, std::string_view senderJid,
                        TVxPictureSender senderKind = TVxPictureSender::Contact);

// The program's one HTML escaper: text (element content or a quoted
// attribute value) written so that HTML reads back exactly that text. & < >
// always become references, so "&amp;" stays the text "&amp;"; NUL, which
// HTML never shows, becomes U+FFFD; characters outside the basic plane pass
// whole. The rest as asked.
// An apostrophe stays, or becomes "&apos;" or "&#39;" (which every HTML reader knows).
enum class TVxApostrophe { Keep, Named, Numeric };
struct TVxHtmlEscaping {
    bool Quote = false;                             // " as &quot; (double-quoted attribute values)
    TVxApostrophe Apostrophe = TVxApostrophe::Keep; // ' in single-quoted ones
    bool LineBreaks = false;                        // a line feed as "<br/>"
    bool MarkDirection = true;                      // the direction controls as marks (below)
};
std::string HtmlEscape(std::string_view utf8, const TVxHtmlEscaping& how);
std::u16string HtmlEscape(std::u16string_view text, const TVxHtmlEscaping& how);
// Text for the chat view: ' and " when asked, a line feed becomes "<br/>",
// and the direction controls are marked. Every other character, carriage
// return included, is kept.
std::string HtmlEscape(std::string_view text, bool escapeApostrophe, bool escapeQuote);

// The explicit direction controls (embeddings, overrides, isolates and the
// marks that end them: U+202A-U+202E, U+2066-U+2069) show letters in another
// order than the one they were written in ("\u202Etcejbus live" shows as
// "evil subject"), and reach into the text around them. Text from outside
// never takes them to the screen: each is written as a visible mark, "[U+202E]".
// The implicit marks (U+200E, U+200F, U+061C), which right-to-left writing
// needs, stay. Every text HtmlEscape and CleanPeerHtml write gets this.
std::string MarkDirectionControls(std::string_view utf8);
// True for the code points MarkDirectionControls marks.
constexpr bool IsDirectionControl(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

} // namespace vx
