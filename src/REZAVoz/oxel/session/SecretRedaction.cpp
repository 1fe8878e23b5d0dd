// Redaction of secrets in stream texts for the data listeners. Any thread (pure text).
#include "REZAVoz/oxel/session/SecretRedaction.h"

namespace vx {

namespace {

constexpr WideStringView kRedacted = u"[redacted]";

// Replaces the content of every element named `name` (start tags with
// attributes included) that lies in the text from `from` on.
void RedactElements(WideString& text, WideStringView name)
{
    size_t pos = 0;
    for (;;) {
        pos = text.find(u'<' + WideString(name), pos);
        if (pos == WideString::npos)
            return;
        const size_t after = pos + 1 + name.size();
        if (after >= text.size())
            return;
        const char16_t next = text[after];
        if (next != u'>' && next != u' ' && next != u'\t' && next != u'\r' && next != u'\n' && next != u'/') {
            pos = after;
            continue;
        }
        const size_t close = text.find(u'>', after);
        if (close == WideString::npos)
            return;
        if (text[close - 1] == u'/') { // empty element
            pos = close;
            continue;
        }
        const WideString endTag = u"</" + WideString(name) + u'>';
        size_t end = text.find(endTag, close + 1);
        if (end == WideString::npos)
            end = text.size(); // cut off: hide the rest
        if (end > close + 1)
            text.replace(close + 1, end - close - 1, kRedacted);
        pos = close + 1 + kRedacted.size();
    }
}

// The value of every form field whose start tag holds `secret` (a var naming a password).
void RedactSecretFields(WideString& text, WideStringView secret)
{
    size_t pos = 0;
    while ((pos = text.find(u"<field", pos)) != WideString::npos) {
        const size_t close = text.find(u'>', pos);
        if (close == WideString::npos)
            return;
        const WideStringView start(text.data() + pos, close - pos);
        const size_t end = text.find(u"</field>", close);
        if (start.find(secret) != WideStringView::npos && end != WideString::npos) {
            WideString inner = text.substr(close + 1, end - close - 1);
            RedactElements(inner, u"value");
            text.replace(close + 1, end - close - 1, inner);
        }
        pos = close + 1;
    }
}

} // namespace

WideString RedactSecrets(WideStringView text)
{
    WideString out(text);
    if (text.find(u"urn:ietf:params:xml:ns:xmpp-sasl") != WideStringView::npos) {
        RedactElements(out, u"auth");
        RedactElements(out, u"response");
    }
    if (text.find(u"jabber:iq:auth") != WideStringView::npos ||
        text.find(u"jabber:iq:register") != WideStringView::npos) {
        RedactElements(out, u"password");
        RedactElements(out, u"digest");
        RedactElements(out, u"hash");
        RedactSecretFields(out, u"password");
    }
    // Room passwords: the one a join or an invitation carries, the one kept
    // in the bookmarks, and the secret a room's configuration sets.
    if (text.find(u"http://jabber.org/protocol/muc") != WideStringView::npos ||
        text.find(u"storage:bookmarks") != WideStringView::npos) {
        RedactElements(out, u"password");
        RedactSecretFields(out, u"muc#roomconfig_roomsecret");
    }
    // The organisation's apps service ("http://<domain>/protocol/apps") is
    // started with the login password as its "certificate".
    if (text.find(u"/protocol/apps") != WideStringView::npos)
        RedactElements(out, u"certificate");
    return out;
}

} // namespace vx
