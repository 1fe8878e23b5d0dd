#include "kelvo/transfer/TransferNotice.h"

#include "kelvo/language/Language.h"

#include <cstdio>

namespace vx::transfer {

namespace {

WideString Phrase(WideStringView text) { return HtmlText(host::TranslateText(text)); }

WideString Head(const WideString& fileName, WideStringView phrase)
{
    return u"<div class=\"messagesystext\">" + HtmlText(fileName) + u"&nbsp;&nbsp;" + Phrase(phrase) + u"</div>";
}

} // namespace

WideString HtmlText(WideStringView text)
{
    WideString out;
    out.reserve(text.size());
    for (const char16_t c : text) {
        switch (c) {
        case u'&': out += u"&amp;"; break;
        case u'<': out += u"&lt;"; break;
        case u'>': out += u"&gt;"; break;
        case u'"': out += u"&quot;"; break;
        case u'\'': out += u"&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

WideString ScriptStringText(WideStringView text)
{
    WideString out;
    out.reserve(text.size());
    for (const char16_t c : text) {
        if (c == u'\\') {
            out += u"\\\\";
        } else if (c < 0x20 || c == 0x7F || c == 0x2028 || c == 0x2029 || c == u'\'' || c == u'"' || c == u'<' ||
                   c == u'>' || c == u'&') {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned>(c));
            for (const char* p = code; *p; ++p)
                out += static_cast<char16_t>(*p);
        } else {
            out += c;
        }
    }
    return out;
}

WideString TransferNoticeHtml(TTransferNotice kind, const WideString& fileName, const std::string& localPath)
{
    switch (kind) {
    case TTransferNotice::SendComplete: return Head(fileName, u"Send complete.");
    case TTransferNotice::SendFailed: return Head(fileName, u"Send faild.");
    case TTransferNotice::RecvFailed: return Head(fileName, u"Recv faild.");
    case TTransferNotice::RecvComplete: break;
    }
    const WideString path = HtmlText(ScriptStringText(Utf8ToWide(localPath)));
    return Head(fileName, u"Recv complete.") + u"<br/><a href=\"#\" onclick=\"external.OpenTransferFile('" + path +
           u"');\">" + Phrase(u"Open file") +
           u"</a>&nbsp;&nbsp;&nbsp;<a href=\"#\" onclick=\"external.OpenTransferFilePath('" + path + u"');\">" +
           Phrase(u"Locate file") + u"</a>";
}

WideString TransferNoticeBody(TTransferNotice kind)
{
    switch (kind) {
    case TTransferNotice::SendComplete: return host::TranslateText(u"Send file complete.");
    case TTransferNotice::SendFailed: return host::TranslateText(u"Send file failed.");
    case TTransferNotice::RecvComplete: return host::TranslateText(u"Recv file complete.");
    case TTransferNotice::RecvFailed: return host::TranslateText(u"Recv file failed.");
    }
    return {};
}

} // namespace vx::transfer
