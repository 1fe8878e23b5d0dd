/*
 * Splits address texts into name, server and resource, encodes and decodes base64 over a table the
 * caller passes, and makes random identifiers. The address helpers work from the one split in
 * StrToJID, so its handling of a missing "@" or an early "/" decides what they return. The
 * functions keep no state between calls.
 */
#include "VxCommon/VxUtils.h"

#include "platform/com/Errors.h"

#include <cstdio>
#include <sys/random.h>

namespace vx {

TVxXMPPJID StrToJID(WideStringView text)
{
    TVxXMPPJID jid;
    const size_t at = text.find(u'@');
    if (at == WideStringView::npos) {
        jid.Host = WideString(text);
        return jid;
    }
    // The slash is searched from the start of the text, not from the "@". For "a/b@c" it lies at 1
    // and the "@" at 3, which gives the name "a/b", an empty server and the resource "b@c".
    const size_t slash = text.find(u'/');
    const size_t s = slash == WideStringView::npos ? text.size() : slash;
    jid.UserName = WideString(text.substr(0, at));
    if (s > at)
        jid.Host = WideString(text.substr(at + 1, s - at - 1));
    if (s < text.size())
        jid.Resource = WideString(text.substr(s + 1));
    return jid;
}

TVxXMPPJID SplitJID(WideStringView text)
{
    // JIDToStr does not undo this case: "bob" becomes a name without a server, which is written
    // back as "bob@".
    if (text.find(u'@') == WideStringView::npos)
        return TVxXMPPJID{WideString(text), {}, {}};
    return StrToJID(text);
}

WideString JIDToStr(const TVxXMPPJID& jid)
{
    WideString text = jid.UserName.empty() ? jid.Host : jid.UserName + u"@" + jid.Host;
    if (!jid.Resource.empty())
        text += u"/" + jid.Resource;
    return text;
}

// Looks at the raw text only, so "host/x" counts as having a resource although StrToJID puts all
// of it in Host.
bool HasResource(WideStringView text) { return text.find(u'/') != WideStringView::npos; }
bool IsBareJID(WideStringView text) { return !HasResource(text); }

bool SameJID(WideStringView a, WideStringView b, bool withResource)
{
    // An empty address equals nothing, not even another empty one.
    if (a.empty() || b.empty())
        return false;
    const TVxXMPPJID x = StrToJID(a);
    const TVxXMPPJID y = StrToJID(b);
    return x.UserName == y.UserName && WideSameText(x.Host, y.Host) && (!withResource || x.Resource == y.Resource);
}

WideString JIDName(WideStringView text) { return StrToJID(text).UserName; }
WideString JIDServer(WideStringView text) { return StrToJID(text).Host; }
WideString JIDResource(WideStringView text) { return StrToJID(text).Resource; }

WideString JIDWithoutRes(WideStringView text)
{
    const TVxXMPPJID jid = StrToJID(text);
    return jid.UserName.empty() ? jid.Host : jid.UserName + u"@" + jid.Host;
}

namespace {

// Checked in every build: a short table would be read past its end.
void CheckBase64Table(std::string_view table)
{
    if (table.size() != 64)
        throw Exception("base64 table must hold 64 characters");
}

} // namespace

std::string Base64Encode(std::string_view bytes, std::string_view table)
{
    CheckBase64Table(table);
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        const auto b2 = static_cast<unsigned char>(bytes[i + 2]);
        out += table[b0 >> 2];
        out += table[((b0 & 3) << 4) | (b1 >> 4)];
        out += table[((b1 & 15) << 2) | (b2 >> 6)];
        out += table[b2 & 63];
    }
    const size_t rest = bytes.size() - i;
    // One or two bytes are left over. The single byte 0x4D gives the indexes 19 and 16, then two
    // pads: "TQ==" in the standard table.
    if (rest > 0) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = rest > 1 ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        out += table[b0 >> 2];
        out += table[((b0 & 3) << 4) | (b1 >> 4)];
        out += rest > 1 ? table[(b1 & 15) << 2] : '=';
        out += '=';
    }
    return out;
}

std::string Base64Decode(std::string_view text, std::string_view table)
{
    CheckBase64Table(table);
    std::uint8_t value[256] = {};
    // Walking down lets the lowest index win if the table repeats a character.
    for (size_t i = table.size(); i-- > 0;)
        value[static_cast<unsigned char>(table[i])] = static_cast<std::uint8_t>(i);
    const auto at = [&](size_t i) -> unsigned { return i < text.size() ? value[static_cast<unsigned char>(text[i])] : 0; };
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i + 1 < text.size(); i += 4) {
        const unsigned c0 = at(i), c1 = at(i + 1), c2 = at(i + 2), c3 = at(i + 3);
        const char bytes[3] = {static_cast<char>((c0 << 2) | (c1 >> 4)), static_cast<char>(((c1 & 15) << 4) | (c2 >> 2)),
                               static_cast<char>(((c2 & 3) << 6) | c3)};
        // Only a "=" in the fourth place shortens a group. "TQ==" gives one byte, while an
        // unpadded "TQ" gives three, the last two zero.
        size_t count = 3;
        if (i + 3 < text.size() && text[i + 3] == '=')
            count = text[i + 2] == '=' ? 1 : 2;
        out.append(bytes, count);
    }
    return out;
}

WideString RandomString()
{
    unsigned char b[16];
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted, so the loop goes on until
    // all 16 are filled.
    while (got < sizeof b) {
        const ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n > 0)
            got += static_cast<size_t>(n);
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40); // version 4
    // The top two bits become 10, the GUID variant, so the 17th digit is 8, 9, A or B.
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    // The extra place takes the terminator of the last snprintf; each earlier terminator is
    // overwritten by the next pair.
    char hex[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02X", b[i]);
    return Utf8ToWide(std::string_view(hex, 32));
}

} // namespace vx
