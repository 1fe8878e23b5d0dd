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
    const size_t slash = text.find(u'/');
    const size_t s = slash == WideStringView::npos ? text.size() : slash;
    jid.UserName = WideString(text.substr(0, at));
    if (s > at)
        jid.Host = WideString(text.substr(at + 1, s - at - 1));
    if (s < text.size())
        jid.Resource = WideString(text.substr(s + 1));
    return jid;
}

bool SameJID(WideStringView a, WideStringView b, bool withResource)
{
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

std::string Base64Encode(std::string_view bytes, std::string_view table)
{
    // Checked in every build: a short table would be read past its end.
    if (table.size() != 64)
        throw Exception("base64 table must hold 64 characters");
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

WideString RandomString()
{
    unsigned char b[16];
    size_t got = 0;
    while (got < sizeof b) {
        const ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n > 0)
            got += static_cast<size_t>(n);
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    char hex[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02X", b[i]);
    return Utf8ToWide(std::string_view(hex, 32));
}

} // namespace vx
