/*
 * Splits an address into node, domain and resource, then runs each part through its stringprep
 * profile. ParseJID does the work in two stages: a split that depends on whether the text is
 * escaped, and a preparation that both forms share. The node is kept twice, escaped in _user and
 * readable in _userDisplay, and the two are brought back in step after preparation. The object
 * counts as valid only when ParseJID reaches its last line.
 */
#include "REZAVoz/oxel/jid/JabberID.h"

#include <stringprep.h>

#include <array>
#include <cstring>

namespace vx {

namespace {

struct Escape {
    char16_t ch;
    const char16_t* code;
};

// Escaping applies these in order; the backslash first, so escapes made
// afterwards are not escaped again.
constexpr Escape kEscapes[] = {
    {u'\\', u"\\5C"}, {u' ', u"\\20"}, {u'"', u"\\22"}, {u'&', u"\\26"}, {u'\'', u"\\27"},
    {u'/', u"\\2F"},  {u':', u"\\3A"}, {u'<', u"\\3C"}, {u'>', u"\\3E"}, {u'@', u"\\40"},
};

// Unescaping order: the backslash last.
constexpr Escape kUnescapes[] = {
    {u' ', u"\\20"}, {u'"', u"\\22"}, {u'&', u"\\26"}, {u'\'', u"\\27"}, {u'/', u"\\2F"},
    {u':', u"\\3A"}, {u'<', u"\\3C"}, {u'>', u"\\3E"}, {u'@', u"\\40"}, {u'\\', u"\\5C"},
};

// Works in one pass from left to right and does not look again at what it has inserted. The
// searched text must not be empty, since the position would then never advance.
WideString ReplaceAll(WideStringView text, WideStringView what, WideStringView with, bool ignoreCase)
{
    WideString out;
    size_t i = 0;
    while (i < text.size()) {
        const bool match = i + what.size() <= text.size() &&
                           (ignoreCase ? WideSameText(text.substr(i, what.size()), what)
                                       : text.substr(i, what.size()) == what);
        if (match) {
            out += with;
            i += what.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

bool Prepare(const WideString& in, WideString& out, const Stringprep_profile* profile)
{
    // Copying the input first is what leaves it in place as the result on each failing return.
    out = in;
    std::array<char, 1024> buf{};
    const std::string utf8 = WideToUtf8(in);
    // stringprep rewrites the buffer in place and needs a terminating zero, so at most 1023 bytes
    // of UTF-8 are accepted.
    if (utf8.size() + 1 > buf.size())
        return false;
    std::memcpy(buf.data(), utf8.c_str(), utf8.size() + 1);
    if (stringprep(buf.data(), buf.size(), static_cast<Stringprep_profile_flags>(0), profile) != STRINGPREP_OK)
        return false;
    out = Utf8ToWide(buf.data());
    return true;
}

} // namespace

bool xmpp_nodeprep(const WideString& in, WideString& out) { return Prepare(in, out, stringprep_xmpp_nodeprep); }
bool xmpp_nameprep(const WideString& in, WideString& out) { return Prepare(in, out, stringprep_nameprep); }
bool xmpp_resourceprep(const WideString& in, WideString& out)
{
    return Prepare(in, out, stringprep_xmpp_resourceprep);
}

TJabberID::TJabberID(const WideString& text, bool isEscaped) : _raw(text)
{
    if (!text.empty())
        ParseJID(text, isEscaped);
}

// Leaves _raw empty, as no whole text was given.
TJabberID::TJabberID(const WideString& user, const WideString& domain, const WideString& resource)
    : _user(user), _userDisplay(removeJEP106(user)), _domain(domain), _resource(resource)
{
}

WideString TJabberID::applyJEP106(WideStringView node)
{
    WideString out(node);
    // For example "a b\c" becomes "a b\5Cc" in the first round and "a\20b\5Cc" in the second. Text
    // that is already escaped would be escaped twice: "\20" turns into "\5C20".
    for (const auto& e : kEscapes)
        out = ReplaceAll(out, WideStringView(&e.ch, 1), e.code, false);
    return out;
}

WideString TJabberID::removeJEP106(WideStringView node)
{
    WideString out(node);
    // Because the backslash comes last, "\5C20" yields the literal text "\20"; restoring it first
    // would let the next round turn that into a blank. Codes match in either case, so "\5c" works
    // too.
    for (const auto& e : kUnescapes)
        out = ReplaceAll(out, e.code, WideStringView(&e.ch, 1), true);
    return out;
}

void TJabberID::ParseJID(const WideString& text, bool isEscaped)
{
    _user.clear();
    _userDisplay.clear();
    _domain.clear();
    _resource.clear();
    // Stays false through the early returns below, which leave the parts found so far in place.
    _valid = false;
    _raw = text;

    WideStringView rest = text;
    if (isEscaped) {
        // Wire form: the resource starts at the first "/", and the node ends
        // at the first "@" before it, so "host/x@other" is never a user at "other".
        if (const size_t slash = rest.find(u'/'); slash != WideStringView::npos) {
            _resource = WideString(rest.substr(slash + 1));
            rest = rest.substr(0, slash);
        }
        if (const size_t at = rest.find(u'@'); at != WideStringView::npos) {
            _user = WideString(rest.substr(0, at));
            _domain = WideString(rest.substr(at + 1));
        } else {
            _domain = WideString(rest);
        }
        _userDisplay = removeJEP106(_user);
    } else {
        // Typed form: the node may hold "@" and "/", so the node ends at the
        // last "@"; the domain holds neither, so the resource starts at the
        // first "/" after it (and keeps any further ones).
        const size_t at = rest.rfind(u'@');
        // Starting after the "@" keeps a slash in the node from being taken for the separator:
        // "a/b@host/r" gives the node "a/b", the domain "host" and the resource "r".
        const size_t slash = rest.find(u'/', at == WideStringView::npos ? 0 : at + 1);
        if (slash != WideStringView::npos) {
            _resource = WideString(rest.substr(slash + 1));
            rest = rest.substr(0, slash);
        }
        if (at != WideStringView::npos) {
            _userDisplay = WideString(rest.substr(0, at));
            _domain = WideString(rest.substr(at + 1));
        } else {
            _domain = WideString(rest);
        }
        // Escaping has to come before nodeprep, which prohibits characters such as "@" and "/":
        // "a/b" goes on as "a\2Fb".
        _user = applyJEP106(_userDisplay);
    }

    WideString prepared;
    if (!_user.empty()) {
        // A profile can map characters to nothing, so a part that ends up empty is refused as
        // well.
        if (!xmpp_nodeprep(_user, prepared) || prepared.empty())
            return;
        _user = prepared;
        // Nodeprep folds case, so the readable form is derived again from the prepared node.
        _userDisplay = removeJEP106(_user);
    }
    // The escaped form splits at the first "@", so "a@b@c" arrives here with the domain "b@c" and
    // is refused. An address without a domain, such as "a@", fails on the empty result.
    if (_domain.find_first_of(u"@/") != WideString::npos || !xmpp_nameprep(_domain, prepared) || prepared.empty())
        return;
    _domain = prepared;
    if (!_resource.empty()) {
        if (!xmpp_resourceprep(_resource, prepared) || prepared.empty())
            return;
        _resource = prepared;
    }
    _valid = true;
}

WideString TJabberID::jid() const { return _user.empty() ? _domain : _user + u"@" + _domain; }

WideString TJabberID::full() const { return _resource.empty() ? jid() : jid() + u"/" + _resource; }

WideString TJabberID::getDisplayFull() const
{
    if (_userDisplay.empty())
        return jid();
    return _userDisplay + u"@" + _domain + u"/" + _resource;
}

} // namespace vx
